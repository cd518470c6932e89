#include "hexfile/File.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "hexfile/IntelHexInFile.h"
#include "hexfile/MotorolaS_InFile.h"
#include "tests/hexfile/file_system_fixtures.h"
#include "tests/hexfile/hexfile_test_support.h"
#include "tests/support/other_user.h"

namespace {

using hexfile_test::asNobody;
using hexfile_test::CoutCapture;
using hexfile_test::namesIn;
using hexfile_test::PrivateMounts;

class FileTest : public hexfile_test::HexfileTest {};

// Gives the protected byte list of a binary file to the tests.
class BinaryContent : public Io::BinaryInFile {
  public:
    using Io::BinaryInFile::BinaryInFile;
    std::vector<char> content() const { return {bytes.begin(), bytes.end()}; }
};

struct LinesCase {
    const char* name;
    std::string content;
    std::deque<std::string> lines;
};

void PrintTo(const LinesCase& c, std::ostream* out) {
    *out << c.name;
}

class TextLines : public FileTest, public ::testing::WithParamInterface<LinesCase> {};

TEST_P(TextLines, SplitAtLineFeedsWithoutTheCarriageReturnBeforeThem) {
    const std::string file = writeText("text", GetParam().content);
    EXPECT_EQ(Io::TextInFile(file.c_str()).getLines(), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextLines,
    ::testing::Values(LinesCase{"CrLf", "a\r\nb", {"a", "b"}},
                      LinesCase{"EndsWithLineFeed", "a\nb\n", {"a", "b"}},
                      LinesCase{"TwoLineFeedsAtTheEnd", "a\n\n", {"a", ""}}, LinesCase{"Empty", "", {}},
                      LinesCase{"OnlyCrLf", "\r\n", {""}},
                      LinesCase{"CarriageReturnNotBeforeALineFeedStays", "a\rb\r", {"a\rb\r"}},
                      LinesCase{"CrCrLfDropsOnlyTheLast", "a\r\r\nb", {"a\r", "b"}},
                      LinesCase{"NulBytesAreText", std::string("a\0b\nc", 5), {std::string("a\0b", 3), "c"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A reader that has parsed its file still answers for its lines.
TEST_F(FileTest, ReadersKeepTheirLines) {
    const std::string intelHex = writeText("in.hex", ":0400000001020304F2\r\n\n:00000001FF");
    const std::string sRecords = writeText("in.s19", "S107000001020304EE\nS9030000FC\n");
    const std::string empty = writeText("empty", "");
    CoutCapture out;
    const Io::Import::IntelHexInFile intelHexReader(intelHex.c_str());
    const Io::Import::MotorolaS_InFile sRecordReader(sRecords.c_str());
    const Io::Import::IntelHexInFile emptyReader(empty.c_str());
    EXPECT_TRUE(intelHexReader.hasLines());
    EXPECT_EQ(intelHexReader.getLines(), (std::deque<std::string>{":0400000001020304F2", "", ":00000001FF"}));
    EXPECT_TRUE(sRecordReader.hasLines());
    EXPECT_EQ(sRecordReader.getLines(), (std::deque<std::string>{"S107000001020304EE", "S9030000FC"}));
    EXPECT_FALSE(emptyReader.hasLines());
    EXPECT_TRUE(emptyReader.getLines().empty());

    // Lines of a file that has changed since it was read are not given for its own.
    writeText("in.s19", "S107000001020304EE\n");
    EXPECT_THROW(sRecordReader.getLines(), Io::bad_open);
    std::filesystem::remove(intelHex);
    EXPECT_THROW(intelHexReader.getLines(), Io::bad_open);
}

// A reader that has given back its text reads the lines again as it took the text: a UTF-16 file's
// decoded, bytes that were handed to it as they are as they are, though they would decode.
TEST_F(FileTest, ReadersKeepTheLinesOfTheTextAsTheyTookIt) {
    using hexfile_test::utf16;
    const std::string file =
        writeText("in.hex", utf16(":0400000001020304F2\r\n:00000001FF\r\n", true, false));
    CoutCapture out;
    const Io::Import::IntelHexInFile decoded(file.c_str());
    EXPECT_EQ(decoded.getLines(), (std::deque<std::string>{":0400000001020304F2", ":00000001FF"}));
    Io::FileBytes bytes = Io::readFile(file);
    bytes.text = Io::FileBytes::Text::asTheyAre;
    const Io::Import::IntelHexInFile asTheyAre(file.c_str(), std::move(bytes));
    EXPECT_EQ(asTheyAre.getLines(),
              (std::deque<std::string>{utf16(":0400000001020304F2\r", true, false),
                                       std::string(1, '\0') + utf16(":00000001FF\r", true, false),
                                       std::string(1, '\0')}));
}

TEST_F(FileTest, BinaryFileGivesEveryByte) {
    const std::string bytes("\x0A\x0D\x1A\x00\xFF\r\n", 7);
    EXPECT_EQ(BinaryContent(writeText("bin", bytes).c_str()).content(),
              std::vector<char>(bytes.begin(), bytes.end()));
    EXPECT_TRUE(BinaryContent(writeText("empty", "").c_str()).content().empty());
}

// The message names the file and says why.
TEST_F(FileTest, MissingOrUnreadableFilesThrowBadOpen) {
    const std::pair<std::string, std::string> cases[] = {
        {path("missing"), "No such file or directory"},
        {path(), "Is a directory"},
        {path("missing/in.hex"), "No such file or directory"},
    };
    for (const auto& [name, reason] : cases) {
        SCOPED_TRACE(name);
        try {
            Io::TextInFile file(name.c_str());
            FAIL() << "no exception";
        } catch (const Io::exception& e) {
            EXPECT_EQ(std::string(e.what()), "Could not open file " + name + ": " + reason);
        }
        EXPECT_THROW(BinaryContent(name.c_str()), Io::bad_open);
    }
    EXPECT_STREQ(Io::bad_open().what(), "Could not open file");
}

// Writes the entries as a writer's file would.
class Lines : public Io::TextOutFile {
  public:
    using Io::TextOutFile::TextOutFile;
};

TEST_F(FileTest, WriteLinesReplacesTheWholeFile) {
    const std::string file = writeText("out", "old content that is longer than the new one\n");
    ::chmod(file.c_str(), 0640);
    Lines(file.c_str()).writeLines({"first\n", "sec", "ond\n"});
    EXPECT_EQ(readText("out"), "first\nsecond\n");
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    // Nothing is left beside the file.
    EXPECT_EQ(entries(), std::vector<std::string>{"out"});
}

TEST_F(FileTest, WriteLinesCreatesAMissingFile) {
    Lines(path("new").c_str()).writeLines({});
    EXPECT_EQ(entries(), std::vector<std::string>{"new"});
    EXPECT_EQ(readText("new"), "");
}

TEST_F(FileTest, WriteLinesIntoAMissingDirectoryThrowsAndCreatesNothing) {
    EXPECT_THROW(Lines(path("no/such/dir/out").c_str()).writeLines({"x\n"}), Io::bad_open);
    EXPECT_TRUE(entries().empty());
}

TEST_F(FileTest, WriteLinesThroughALinkReplacesTheFileItNames) {
    const std::string target = writeText("target", "old\n");
    std::filesystem::create_symlink(target, path("link"));
    Lines(path("link").c_str()).writeLines({"new\n"});
    EXPECT_TRUE(std::filesystem::is_symlink(path("link")));
    EXPECT_EQ(readText("target"), "new\n");
}

TEST_F(FileTest, WriteLinesKeepsOtherHardLinksOnTheFile) {
    const std::string file = writeText("out", "old content that is longer than the new one\n");
    ASSERT_EQ(::link(file.c_str(), path("other").c_str()), 0);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    Lines(file.c_str()).writeLines({"new\n"});
    EXPECT_EQ(readText("out"), "new\n");
    EXPECT_EQ(readText("other"), "new\n");
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(entries().size(), 2u);
}

// The lines written as nobody: 0 when written, 1 when refused with bad_open.
int writeAsNobody(const std::string& file, const std::deque<std::string>& lines) {
    return asNobody([&] {
        try {
            Lines(file.c_str()).writeLines(lines);
            return 0;
        } catch (const Io::bad_open&) {
            return 1;
        }
    });
}

enum class Owner { root, user };

struct SecondUserCase {
    const char* name;
    Owner folderOwner;
    mode_t folderMode;
    Owner fileOwner;
    mode_t fileMode;
    bool written;
};

void PrintTo(const SecondUserCase& c, std::ostream* out) {
    *out << c.name;
}

class SecondUserWrite : public testing_support::WithOtherUser<FileTest>,
                        public ::testing::WithParamInterface<SecondUserCase> {};

// Another user (nobody) writes a file where a plain write would, and only there: the file keeps its
// owner, mode and name, and nothing is left beside it. A file the user may not write stays as it was,
// also in a folder where the user could replace it.
TEST_P(SecondUserWrite, WritesWhereAPlainWriteWouldAndOnlyThere) {
    const SecondUserCase& c = GetParam();
    const auto uidOf = [&](Owner owner) { return owner == Owner::root ? 0 : user->uid; };
    const auto gidOf = [&](Owner owner) { return owner == Owner::root ? 0 : user->gid; };
    const std::string old = "old content that is longer than the new one\n";
    ASSERT_EQ(::chmod(path().c_str(), 0755), 0);
    const std::string folder = path("folder");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string file = writeText("folder/out", old);
    ASSERT_EQ(::chown(file.c_str(), uidOf(c.fileOwner), gidOf(c.fileOwner)), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
    ASSERT_EQ(::chown(folder.c_str(), uidOf(c.folderOwner), gidOf(c.folderOwner)), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);

    EXPECT_EQ(writeAsNobody(file, {"new\n"}), c.written ? 0 : 1);
    EXPECT_EQ(readText("folder/out"), c.written ? "new\n" : old);
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, uidOf(c.fileOwner));
    EXPECT_EQ(status.st_gid, gidOf(c.fileOwner));
    EXPECT_EQ(status.st_mode & 07777, c.fileMode);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"out"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SecondUserWrite,
    ::testing::Values(
        SecondUserCase{"FolderThatTakesNoNewFile", Owner::root, 0755, Owner::root, 0666, true},
        SecondUserCase{"StickyFolderOfAnotherUser", Owner::root, 01777, Owner::root, 0666, true},
        SecondUserCase{"FileTheUserMayNotWrite", Owner::root, 0755, Owner::root, 0644, false},
        SecondUserCase{"OwnReadOnlyFileInOwnFolder", Owner::user, 0755, Owner::user, 0444, false},
        SecondUserCase{"AnotherUsersFileInOwnFolder", Owner::user, 0755, Owner::root, 0644, false},
        SecondUserCase{"AnotherUsersWritableFileInOwnFolder", Owner::user, 0755, Owner::root, 0666, true},
        SecondUserCase{"OwnFileInOwnFolder", Owner::user, 0755, Owner::user, 0640, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Root's file in a sticky folder on a small file system, written by nobody with more than half the
// room: a replacement cannot be made there (nobody may not rename over root's file), so the file is
// written in place from the start, as a plain write would do, and takes the whole new content.
TEST_F(FileTest, SecondUserWriteInAStickyFolderOfASmallFileSystem) {
    if (!testing_support::nobodyUser()) {
        GTEST_SKIP() << "needs the superuser, to run a process as another user";
    }
    PrivateMounts mounts;
    if (const std::string why = mounts.unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    ASSERT_EQ(::chmod(path().c_str(), 0755), 0);
    const std::string folder = path("small");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_TRUE(mounts.smallFileSystem(folder, 1 << 20, 01777)) << std::strerror(errno);
    const std::string file = writeText("small/out", std::string(300 << 10, 'o'));
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);

    const std::string text(600 << 10, 'n');
    EXPECT_EQ(writeAsNobody(file, {text}), 0);
    EXPECT_TRUE(readText("small/out") == text) << readText("small/out").size() << " bytes";
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u);
    EXPECT_EQ(status.st_mode & 07777, 0666u);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"out"});
}

// A target that a rename cannot replace (a file mounted on it) takes a copy of the complete text.
// Where the copy fails, the complete text stays in the temporary file, which the message names.
TEST_F(FileTest, ACopyThatFailsKeepsTheCompleteTextAndNamesIt) {
    PrivateMounts mounts;
    if (const std::string why = mounts.unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string text(200 << 10, 'n');
    for (const bool room : {true, false}) {
        SCOPED_TRACE(room ? "room for the copy" : "no room for the copy");
        const std::string where = room ? "large" : "tiny";
        const std::string folder = path(where);
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        ASSERT_TRUE(mounts.smallFileSystem(folder, room ? 1 << 20 : 64 << 10, 0755)) << std::strerror(errno);
        writeText(where + "/backing", "old\n");
        const std::string target = writeText(where + ".out", "");
        ASSERT_TRUE(mounts.bind(folder + "/backing", target)) << std::strerror(errno);

        CoutCapture out;
        if (room) {
            Lines(target.c_str()).writeLines({text});
            EXPECT_EQ(out.take(), "");
            EXPECT_TRUE(readText(where + "/backing") == text);
            EXPECT_EQ(namesIn(path()), (std::vector<std::string>{"large", "large.out"}));
            continue;
        }
        // No room for the copy: the target is left as it was, and the text is kept.
        try {
            Lines(target.c_str()).writeLines({text});
            FAIL() << "no exception";
        } catch (const Io::bad_open& e) {
            EXPECT_EQ(std::string(e.what()), "Could not open file " + target + ": no room for the " +
                                                 std::to_string(text.size()) +
                                                 " bytes of its new content (No space left on device); it "
                                                 "was left as it was");
        }
        EXPECT_EQ(readText(where + "/backing"), "old\n");
        const std::string message = out.take();
        const std::string lead = "TextOutFile(writeFile-Operation). The file (" + target +
                                 ") was left as it was.\n  Its complete content was kept in (";
        ASSERT_EQ(message.substr(0, lead.size()), lead) << message;
        ASSERT_EQ(message.substr(message.size() - 3), ").\n") << message;
        const std::string kept = message.substr(lead.size(), message.size() - 3 - lead.size());
        EXPECT_EQ(kept.substr(0, path().size() + 1), path() + "/") << kept;
        EXPECT_TRUE(readText(kept.substr(path().size() + 1)) == text);
        EXPECT_EQ(namesIn(path()).size(), 5u);  // large, large.out, tiny, tiny.out and the kept file
    }
}

struct LinkCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link name, what it names
    std::vector<std::string> folders;
    std::string written;  // the file that takes the text; empty when the write fails
};

void PrintTo(const LinkCase& c, std::ostream* out) {
    *out << c.name;
}

class LinkWrite : public FileTest, public ::testing::WithParamInterface<LinkCase> {};

// A link that names a missing file is written through, as a plain write would do: the file it names is
// created and the link stays. Where a plain write fails, so does this one, and nothing is created.
TEST_P(LinkWrite, WritesThroughALinkToAMissingFile) {
    const LinkCase& c = GetParam();
    for (const std::string& folder : c.folders) {
        std::filesystem::create_directory(path(folder));
    }
    for (const auto& [link, named] : c.links) {
        std::filesystem::create_symlink(named, path(link));
    }
    const std::string link = path(c.links.front().first);
    if (c.written.empty()) {
        EXPECT_THROW(Lines(link.c_str()).writeLines({"new\n"}), Io::bad_open);
    } else {
        Lines(link.c_str()).writeLines({"new\n"});
        EXPECT_EQ(readText(c.written), "new\n");
    }
    for (const auto& [name, named] : c.links) {
        EXPECT_TRUE(std::filesystem::is_symlink(path(name))) << name;
        EXPECT_EQ(std::filesystem::read_symlink(path(name)).string(), named);
    }
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path())) {
        files += std::filesystem::is_regular_file(entry.symlink_status()) ? 1 : 0;
    }
    EXPECT_EQ(files, c.written.empty() ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkWrite,
    ::testing::Values(LinkCase{"ToAMissingFile", {{"link", "missing"}}, {}, "missing"},
                      LinkCase{"ToAMissingFileInAFolder", {{"link", "sub/missing"}}, {"sub"}, "sub/missing"},
                      LinkCase{"ThroughALinkInAFolder",
                               {{"link", "sub/inner"}, {"sub/inner", "../missing"}},
                               {"sub"},
                               "missing"},
                      LinkCase{"ToAFileInAMissingFolder", {{"link", "nowhere/missing"}}, {}, ""},
                      LinkCase{"InALoop", {{"link", "other"}, {"other", "link"}}, {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A link of the system's own that names no path, such as the one of an open pipe, is opened as it
// stands, as a plain write opens it.
TEST_F(FileTest, WritesThroughALinkToAPipe) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    Lines(("/proc/self/fd/" + std::to_string(ends[1])).c_str()).writeLines({"through ", "the pipe\n"});
    ::close(ends[1]);
    char received[64] = {};
    const ssize_t got = ::read(ends[0], received, sizeof received);
    ::close(ends[0]);
    EXPECT_EQ(std::string(received, got > 0 ? static_cast<std::size_t>(got) : 0), "through the pipe\n");
    EXPECT_TRUE(entries().empty());
}

// A write of entries into a file on a thread of its own, as a writer's file would be written.
class BackgroundWrite {
  public:
    BackgroundWrite(std::string fileName, std::deque<std::string> entries)
        : file(std::move(fileName)), result(done.get_future()), writer([this, entries = std::move(entries)] {
              try {
                  Lines(file.c_str()).writeLines(entries);
                  done.set_value("");
              } catch (const Io::exception& e) {
                  done.set_value(e.what());
              }
          }) {}
    BackgroundWrite(const BackgroundWrite&) = delete;
    BackgroundWrite& operator=(const BackgroundWrite&) = delete;
    ~BackgroundWrite() { static_cast<void>(outcome(std::chrono::seconds(0))); }

    // The exception's text, or "" when the write went through; "still waiting" when it has not ended
    // within the limit, and then a reader is let in, so that it ends.
    std::string outcome(std::chrono::seconds limit) {
        if (!writer.joinable()) {
            return text;
        }
        if (result.wait_for(limit) != std::future_status::ready) {
            const int release = ::open(file.c_str(), O_RDONLY | O_NONBLOCK);
            writer.join();
            if (release >= 0) {
                ::close(release);
            }
            text = "still waiting";
            return text;
        }
        writer.join();
        text = result.get();
        return text;
    }

  private:
    std::string file;
    std::promise<std::string> done;
    std::future<std::string> result;
    std::thread writer;
    std::string text;
};

// Far longer than a write into a pipe takes on a loaded machine; one that waits for a reader that
// never comes waits forever.
constexpr std::chrono::seconds kWriteLimit(20);

// A FIFO that no process reads, named or reached through a link, is refused at once, the pipe named
// with the reason; the FIFO stays as it was and nothing is made beside it.
TEST_F(FileTest, APipeThatNoProcessReadsIsRefusedAtOnce) {
    const std::string fifo = path("fifo.hex");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink(fifo, path("link.hex"));
    for (const std::string& name : {fifo, path("link.hex")}) {
        SCOPED_TRACE(name);
        BackgroundWrite write(name, {":00000001FF\n"});
        EXPECT_EQ(write.outcome(kWriteLimit), "Could not open file " + name + ": no process reads the pipe");
        struct stat status {};
        ASSERT_EQ(::lstat(fifo.c_str(), &status), 0);
        EXPECT_TRUE(S_ISFIFO(status.st_mode));
        EXPECT_EQ(entries(), (std::vector<std::string>{"fifo.hex", "link.hex"}));
    }
}

// A FIFO that a process reads gets the text, as a plain write gives it.
TEST_F(FileTest, APipeWithAReaderGetsTheText) {
    const std::string fifo = path("fifo.hex");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    BackgroundWrite write(fifo, {":0100100041AE\n", ":00000001FF\n"});
    EXPECT_EQ(write.outcome(kWriteLimit), "");
    char received[64] = {};
    const ssize_t got = ::read(reader, received, sizeof received);
    ::close(reader);
    EXPECT_EQ(std::string(received, got > 0 ? static_cast<std::size_t>(got) : 0),
              ":0100100041AE\n:00000001FF\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"fifo.hex"});
}

// A reader that goes away in the middle of the text fails the write with the reason; the writing
// process goes on (a write into a pipe without a reader would end it by SIGPIPE).
TEST_F(FileTest, APipeWhoseReaderGoesAwayFailsTheWrite) {
    const std::string fifo = path("fifo.hex");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    // Far more than the pipe holds, so the writer is still at it when the reader goes.
    BackgroundWrite write(fifo, {std::string(1 << 20, '0') + "\n"});
    char byte = 0;
    const auto deadline = std::chrono::steady_clock::now() + kWriteLimit;
    while (::read(reader, &byte, 1) != 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::close(reader);
    EXPECT_EQ(byte, '0');
    EXPECT_EQ(write.outcome(kWriteLimit), "Could not open file " + fifo + ": Broken pipe");
}

TEST_F(FileTest, AFailedWriteThrowsBadOpen) {
    // A device is written in place; a full one fails the write.
    EXPECT_THROW(Lines("/dev/full").writeLines({"x\n"}), Io::bad_open);
}

}  // namespace
