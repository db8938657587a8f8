// The producer library's own translation unit: everything it exports is the GenTL C API of
// Api.cpp, linked in whole from the core archive.
#include "gentl/GenTL.h"
