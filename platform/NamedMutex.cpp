#include "platform/NamedMutex.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/uuid.hpp>
#include <cerrno>
#include <utility>

#include "platform/SharedFile.h"

namespace Kovon::Platform {
namespace {

constexpr char kStorageName[] = "kovon40-camera-locks";

// Fixed namespace of the name digests (any constant value works; it only has to stay the same).
constexpr boost::uuids::uuid kDigestNamespace = {{0x6b, 0x6f, 0x76, 0x6f, 0x6e, 0x34, 0x30, 0x2d, 0x6d,
                                                  0x75, 0x74, 0x65, 0x78, 0x00, 0x00, 0x01}};

}  // namespace

NamedMutex::NamedMutex() : path_(DefaultStoragePath()) {}

NamedMutex::NamedMutex(std::string storagePath) : path_(std::move(storagePath)) {}

std::string NamedMutex::DefaultStoragePath() { return SharedFileDirectory() + kStorageName; }

std::int64_t NamedMutex::LockOffset(const std::string& name) {
    const boost::uuids::name_generator_sha1 digest(kDigestNamespace);
    const boost::uuids::uuid id = digest(name.data(), name.size());
    // 62 digest bits from the bytes that carry no version or variant bits (0 to 5 and 10 to 15):
    // a non-negative offset with room for the one locked byte after it.
    std::uint64_t bits = 0;
    for (int i : {0, 1, 2, 3, 4, 5, 10, 11}) bits = bits << 8 | id.data[i];
    return static_cast<std::int64_t>(bits >> 2);
}

NamedMutex::Result NamedMutex::Create(const std::string& name) {
    if (fd_ >= 0) return Result::Failed;
    // A description of its own: OFD locks of one description never conflict with each other, so
    // every object opens the file anew.
    const int fd = OpenSharedFile(path_);
    if (fd < 0) return Result::Failed;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(LockOffset(name));
    lock.l_len = 1;
    lock.l_pid = 0;  // required to be 0 for open-file-description locks
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        const int error = errno;
        close(fd);
        return error == EAGAIN || error == EACCES ? Result::AlreadyExists : Result::Failed;
    }
    fd_ = fd;
    return Result::Created;
}

void NamedMutex::Close() {
    if (fd_ < 0) return;
    close(fd_);  // closing the only descriptor of the description drops its lock
    fd_ = -1;
}

}  // namespace Kovon::Platform
