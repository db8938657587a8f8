#include "platform/SharedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Kovon::Platform {
namespace {

constexpr int kOpenFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
constexpr mode_t kSharedMode = 0666;
// A file created and removed again by others between our two opens sends us round once more;
// a bound keeps a path that keeps flickering from holding the caller.
constexpr int kOpenRounds = 8;

int CheckedRegular(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

}  // namespace

std::string SharedFileDirectory() {
    struct stat info {};
    const bool haveShm = stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode);
    return haveShm ? "/dev/shm/" : "/tmp/";
}

int OpenSharedFile(const std::string& path) {
    for (int round = 0; round < kOpenRounds; ++round) {
        const int fd = open(path.c_str(), kOpenFlags);
        if (fd >= 0) return CheckedRegular(fd);
        if (errno != ENOENT) return -1;
        const int created = open(path.c_str(), kOpenFlags | O_CREAT | O_EXCL, kSharedMode);
        if (created >= 0) {
            // The umask may have narrowed the mode; widen it so that other users can lock too.
            fchmod(created, kSharedMode);
            return CheckedRegular(created);
        }
        if (errno != EEXIST) return -1;  // EEXIST: another process created it first
    }
    errno = EAGAIN;
    return -1;
}

}  // namespace Kovon::Platform
