#include "platform/named_file_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/named_mutex.h"
#include "tests/support/child_process.h"
#include "tests/support/other_user.h"
#include "tests/support/shared_names.h"

namespace {

using platform::NamedFileLock;
using State = NamedFileLock::State;
using testing_support::ChildProcess;
using testing_support::freshName;
using testing_support::SegmentCleanup;

// A lock of that name taken in another process, which holds it until it is told to end, or to kill
// itself. prepare runs there first; when it returns false, that process ends at once.
class OtherHolder {
  public:
    explicit OtherHolder(const std::string& name, const std::function<bool()>& prepare = {})
        : child([name, prepare](ChildProcess& self) {
              if (prepare && !prepare()) {
                  return 3;
              }
              NamedFileLock lock(name);
              self.send(lock.state() == State::held ? 'H' : lock.state() == State::busy ? 'B' : 'F');
              if (self.receive(-1) == 'k') {
                  raise(SIGKILL);
              }
              return 0;
          }) {}

    // 'H' held, 'B' busy, 'F' failed; '\0' when the other process did not answer.
    char state() { return child.receive(); }
    // Ends it normally, or by SIGKILL, with the lock held; true when it ended so.
    bool end(bool killed) {
        child.send(killed ? 'k' : 'e');
        return child.wait() == (killed ? -1 : 0);
    }

  private:
    ChildProcess child;
};

TEST(NamedFileLock, OneHolderAtATimeInOneProcess) {
    const std::string name = freshName("file_lock_one");
    const SegmentCleanup cleanup(name);
    NamedFileLock first(name);
    ASSERT_EQ(first.state(), State::held) << first.error();
    {
        NamedFileLock second(name);
        EXPECT_EQ(second.state(), State::busy);
        EXPECT_EQ(second.error(), 0);
    }
    // Another name is another lock.
    EXPECT_EQ(NamedFileLock(name + "_other").state(), State::held);
    const SegmentCleanup otherCleanup(name + "_other");
    first.release();
    EXPECT_EQ(first.state(), State::released);
    EXPECT_EQ(NamedFileLock(name).state(), State::held);
}

TEST(NamedFileLock, GivenBackOnDestruction) {
    const std::string name = freshName("file_lock_destroyed");
    const SegmentCleanup cleanup(name);
    { EXPECT_EQ(NamedFileLock(name).state(), State::held); }
    EXPECT_EQ(NamedFileLock(name).state(), State::held);
}

// The file sits in the shared-memory folder under the name a named mutex of that name would have, the
// prefix in front.
TEST(NamedFileLock, FileNamedAsTheMutexSegments) {
    const std::string name = freshName("file_lock_path");
    const SegmentCleanup cleanup(name);
    const NamedFileLock lock(name);
    ASSERT_EQ(lock.state(), State::held);
    EXPECT_EQ(lock.path(), "/dev/shm" + platform::NamedMutex::systemNameFor(name));
    struct stat st {};
    ASSERT_EQ(stat(lock.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

// Something else than a plain file under the name: the lock cannot be had, and says why.
TEST(NamedFileLock, FolderInItsPlaceFails) {
    const std::string name = freshName("file_lock_folder");
    const std::string path = "/dev/shm" + platform::NamedMutex::systemNameFor(name);
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    const NamedFileLock lock(name);
    EXPECT_EQ(lock.state(), State::failed);
    EXPECT_EQ(lock.error(), EISDIR);
    rmdir(path.c_str());
    EXPECT_EQ(NamedFileLock(name).state(), State::held);
    const SegmentCleanup cleanup(name);
}

TEST(NamedFileLock, EmptyNameFails) {
    const char* prefix = std::getenv(platform::NamedMutex::kPrefixVariable);
    const std::string saved = prefix != nullptr ? prefix : "";
    unsetenv(platform::NamedMutex::kPrefixVariable);
    const NamedFileLock lock("");
    setenv(platform::NamedMutex::kPrefixVariable, saved.c_str(), 1);
    EXPECT_EQ(lock.state(), State::failed);
    EXPECT_EQ(lock.error(), EINVAL);
}

// Another process holds the lock until it ends, however it ends: a kill gives it up as a normal end
// does.
TEST(NamedFileLock, HeldByAnotherProcessUntilItEnds) {
    const std::string name = freshName("file_lock_process");
    const SegmentCleanup cleanup(name);
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "ended");
        OtherHolder other(name);
        ASSERT_EQ(other.state(), 'H');
        EXPECT_EQ(NamedFileLock(name).state(), State::busy);
        ASSERT_TRUE(other.end(killed));
        EXPECT_EQ(NamedFileLock(name).state(), State::held);
    }
}

class NamedFileLockUsers : public testing_support::WithOtherUser<> {};

// A file made by one user serves another user too.
TEST_F(NamedFileLockUsers, OtherUserTakesAFileMadeByThisOne) {
    const std::string name = freshName("file_lock_users");
    const SegmentCleanup cleanup(name);
    { ASSERT_EQ(NamedFileLock(name).state(), State::held); }
    OtherHolder other(name, [this] { return becomeOtherUser(); });
    ASSERT_EQ(other.state(), 'H');
    EXPECT_EQ(NamedFileLock(name).state(), State::busy);
    ASSERT_TRUE(other.end(false));
    EXPECT_EQ(NamedFileLock(name).state(), State::held);
}

}  // namespace
