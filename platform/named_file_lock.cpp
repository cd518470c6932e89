#include "platform/named_file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/named_mutex.h"

namespace platform {

namespace {

// The file of systemName, opened for reading, which is all a lock needs; -1 with *error set when
// that failed. An existing file is opened without O_CREAT: where the system protects files in
// world-writable sticky folders (fs.protected_regular), an open with O_CREAT of another user's file
// is refused, whatever its mode. A missing one is made exclusively; one that another process makes
// or removes between the two steps sends the opener round again.
int openLockFile(const std::string& systemName, int* error) {
    constexpr int kAttempts = 8;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        int fd = shm_open(systemName.c_str(), O_RDONLY | O_CLOEXEC, 0);
        if (fd >= 0) {
            return fd;
        }
        if (errno != ENOENT) {
            break;
        }
        fd = shm_open(systemName.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, NamedFileLock::kMode);
        if (fd >= 0) {
            // The umask narrows the mode at creation.
            fchmod(fd, NamedFileLock::kMode);
            return fd;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    *error = errno;
    return -1;
}

}  // namespace

NamedFileLock::NamedFileLock(const std::string& name) {
    const std::string systemName = NamedMutex::systemNameFor(name);
    path_ = kFolder + systemName;
    if (systemName.empty()) {
        error_ = EINVAL;
        return;
    }
    fd_ = openLockFile(systemName, &error_);
    if (fd_ < 0) {
        return;
    }
    // A folder opens for reading as well, and locks: only a plain file is this lock's.
    struct stat st {};
    if (fstat(fd_, &st) != 0) {
        error_ = errno;
    } else if (!S_ISREG(st.st_mode)) {
        error_ = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    } else {
        int rc;
        while ((rc = flock(fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        if (rc == 0) {
            state_ = State::held;
            return;
        }
        if (errno == EWOULDBLOCK) {
            state_ = State::busy;
        } else {
            error_ = errno;
        }
    }
    close(fd_);
    fd_ = -1;
}

NamedFileLock::~NamedFileLock() {
    release();
}

void NamedFileLock::release() {
    // Closing the only descriptor of the open file drops its lock.
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (state_ == State::held) {
        state_ = State::released;
    }
}

}  // namespace platform
