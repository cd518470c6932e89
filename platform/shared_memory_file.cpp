/*
 * Opens the shared-memory object of a system name, plainly when it exists and by exclusive
 * creation when it is missing, and answers -1 with the last errno in *error when neither works.
 */
#include "platform/shared_memory_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>

namespace platform {

int openSharedMemoryFile(const std::string& systemName, int access, unsigned mode, int* error) {
    // Eight rounds bound the race in which other processes keep creating and removing the file.
    constexpr int kAttempts = 8;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        int fd = shm_open(systemName.c_str(), access | O_CLOEXEC, 0);
        if (fd >= 0) {
            return fd;
        }
        if (errno != ENOENT) {
            break;
        }
        fd = shm_open(systemName.c_str(), access | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            // The umask narrows the mode at creation.
            fchmod(fd, mode);
            return fd;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    *error = errno;
    return -1;
}

}  // namespace platform
