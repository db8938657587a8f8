#pragma once
// Opening the files that every process of the machine shares (the camera-index table, the camera
// locks), whichever user created them.
//
// An existing file is opened without O_CREAT: with fs.protected_regular on (the default of most
// distributions), the kernel refuses an O_CREAT open of a file that another user owns in a
// world-writable sticky directory such as /dev/shm or /tmp, even for root, while a plain open
// of the same file is allowed. Only a missing file is created, with O_CREAT | O_EXCL, and its mode
// is widened to 0666 so that every user can read, write and lock it.
#include <string>

namespace Kovon::Platform {

// The storage directory of shared files: "/dev/shm/", or "/tmp/" where /dev/shm is missing.
std::string SharedFileDirectory();

// Opens 'path' for reading and writing (close-on-exec, never through a symbolic link), creating it
// when it is missing. The file descriptor, or -1 (errno set) when the path cannot be opened or is
// not a regular file.
int OpenSharedFile(const std::string& path);

}  // namespace Kovon::Platform
