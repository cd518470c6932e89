#pragma once
// An exclusive lock on a file of the shared-memory folder, named as NamedMutex names its segments
// (the VOFLASH_MUTEX_PREFIX value in front), tried once and never waited for. Two holders of one
// name exclude each other, in one process as in two. The system drops the lock when its holder
// releases it or ends, however it ends, so a holder that was killed blocks nobody; the file stays
// in place for the next one.

#include <string>

namespace platform {

class NamedFileLock {
  public:
    enum class State {
        held,      // this object holds the lock
        busy,      // another holder has it
        failed,    // the file could not be opened or locked: error() says why
        released,  // this object held the lock and gave it back
    };

    // The folder the files live in, for messages.
    static constexpr const char* kFolder = "/dev/shm";
    // Mode a new file gets: every user can open it, and so take the lock.
    static constexpr unsigned kMode = 0644;

    // Opens the file of that name (made when missing) and tries once to lock it.
    explicit NamedFileLock(const std::string& name);
    // Releases the lock when held.
    ~NamedFileLock();
    NamedFileLock(const NamedFileLock&) = delete;
    NamedFileLock& operator=(const NamedFileLock&) = delete;

    State state() const { return state_; }
    // The system's error number when failed (EISDIR when something else than a plain file has the
    // name); 0 otherwise.
    int error() const { return error_; }
    // The file's path: kFolder and the system-level name (NamedMutex::systemNameFor).
    const std::string& path() const { return path_; }

    // Gives a held lock back (state released); otherwise does nothing.
    void release();

  private:
    std::string path_;
    int fd_ = -1;
    State state_ = State::failed;
    int error_ = 0;
};

}  // namespace platform
