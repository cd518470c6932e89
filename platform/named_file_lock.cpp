#include "platform/named_file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/named_mutex.h"
#include "platform/shared_memory_file.h"

namespace platform {

NamedFileLock::NamedFileLock(const std::string& name) {
    const std::string systemName = NamedMutex::systemNameFor(name);
    path_ = kFolder + systemName;
    if (systemName.empty()) {
        error_ = EINVAL;
        return;
    }
    // Reading is all a lock needs.
    fd_ = openSharedMemoryFile(systemName, O_RDONLY, kMode, &error_);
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
