#pragma once
// A named marker shared by every process of the machine, used only to learn whether a name is
// already taken: a camera that one object holds open cannot be opened by another object, in this
// process or in any other, of any user, in any network namespace (containers that share a USB
// camera or the host's network).
//
// A name is a one-byte lock in one lock file (/dev/shm/kovon40-camera-locks, or the same name in
// /tmp): holding the name is holding an open-file-description (OFD) write lock on the byte at the
// offset that the name's SHA-1 digest gives. The kernel owns the lock: it exists exactly as long
// as the holder's file description is open, so the name is free again as soon as its holder
// closes it or its process dies, however it dies; the file holds no data and nothing stale is
// ever left in it. Taking the lock is atomic, so two holders can never both see "created". The
// file is opened as it is when it exists and created only when it is missing (SharedFile.h), so
// every user shares it whoever made it.
//
// Names are arbitrary byte texts (NUL bytes included); two distinct names share a lock only if
// their 62-bit digests are equal.
//
// Limits: processes see each other's names when they see the same lock file: a container with a
// /dev/shm of its own must share the host's (or the same directory) to be kept apart from it. A
// child made by fork() without exec shares its parent's lock until both have closed it (the file
// is close-on-exec).
//
// Thread-safety: one NamedMutex object belongs to one thread at a time; distinct objects may be
// used from any threads at once.
#include <cstdint>
#include <string>

namespace Kovon::Platform {

class NamedMutex {
public:
    enum class Result {
        Created,        // the name was free; this object now holds it
        AlreadyExists,  // another object (of any process) holds the name; this object holds nothing
        Failed,         // this object already holds a name, or the lock file cannot be used
    };

    // The machine's lock file.
    NamedMutex();
    // A lock file of its own (tests).
    explicit NamedMutex(std::string storagePath);
    ~NamedMutex() { Close(); }
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Takes 'name' if no one holds it. Failed changes nothing.
    Result Create(const std::string& name);
    // Frees the held name, if any. Safe to call at any time.
    void Close();
    bool IsHeld() const { return fd_ >= 0; }

    // The byte of the lock file that stands for 'name'.
    static std::int64_t LockOffset(const std::string& name);
    static std::string DefaultStoragePath();

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace Kovon::Platform
