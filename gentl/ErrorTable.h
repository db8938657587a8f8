#pragma once
// The producer's error texts and the per-thread last error that GCGetLastError reports. Every API
// function records its outcome here before it returns: a failure with its code and a text that
// says what went wrong, a success by clearing the record.
#include <string>

#include "gentl/GenTL.h"

namespace Kovon::GenTL {

// The standard's name and a short explanation of a code ("GC_ERR_INVALID_HANDLE: the handle is
// not one this producer handed out, or it was closed"); a text for codes outside the table too.
std::string ErrorText(GC_ERROR code);

// Records 'code' with 'detail' (may be empty) as the calling thread's last error; returns code.
GC_ERROR Fail(GC_ERROR code, const std::string& detail);
// Success: the record stays as it is; returns GC_ERR_SUCCESS.
GC_ERROR Succeed();
// Records 'code' with no detail when it is a failure, success otherwise; returns code.
GC_ERROR Record(GC_ERROR code);

// Inside an API call: notes why 'code' is returned; the call's record then carries the text.
GC_ERROR Explain(GC_ERROR code, std::string detail);
std::string TakeExplanation();

struct LastError {
    GC_ERROR code = GC_ERR_SUCCESS;
    std::string text;
};
const LastError& CurrentLastError();

}  // namespace Kovon::GenTL
