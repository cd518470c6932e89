#include "hexfile/File.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <stdexcept>
#include <system_error>

namespace Io {

namespace {

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    int get() const { return fd; }

  private:
    int fd;
};

FileIdentity identityOf(const struct stat& status) {
    constexpr long long nano = 1000000000;
    FileIdentity identity;
    identity.regular = S_ISREG(status.st_mode);
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.size = status.st_size;
    identity.modified = status.st_mtim.tv_sec * nano + status.st_mtim.tv_nsec;
    identity.changed = status.st_ctim.tv_sec * nano + status.st_ctim.tv_nsec;
    return identity;
}

std::deque<std::string> linesOf(std::string_view text) {
    std::deque<std::string> lines;
    LineCursor cursor(text);
    std::string_view line;
    while (cursor.next(line)) {
        lines.emplace_back(line);
    }
    return lines;
}

// Reads up to count bytes, resuming after signals; -1 on a read error.
ssize_t readSome(int fd, char* buffer, std::size_t count) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, count);
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

const char* const kNoMemoryToRead = "not enough memory to read it";

// Reads the whole file into the container (see readFile).
template <class Container>
FileIdentity readWholeFile(const std::string& fileName, Container& content) {
    Descriptor file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        throw bad_open(fileName, systemReason(errno));
    }
    FileIdentity identity;
    try {
        std::size_t used = 0;
        struct stat status {};
        if (::fstat(file.get(), &status) == 0) {
            identity = identityOf(status);
        }
        if (identity.regular && status.st_size > 0) {
            content.resize(static_cast<std::size_t>(status.st_size));
        }
        char more[64 * 1024];
        for (;;) {
            // Into the room the file's size promised, then (the file may have grown, or its size was
            // not known) through a small buffer until the end.
            const bool intoContent = used < content.size();
            const ssize_t got = intoContent
                                    ? readSome(file.get(), content.data() + used, content.size() - used)
                                    : readSome(file.get(), more, sizeof more);
            if (got < 0) {
                throw bad_open(fileName, systemReason(errno));
            }
            if (got == 0) {
                break;
            }
            if (!intoContent) {
                content.insert(content.end(), more, more + got);
            }
            used += static_cast<std::size_t>(got);
        }
        content.resize(used);
        content.shrink_to_fit();
    } catch (const std::bad_alloc&) {
        throw bad_open(fileName, kNoMemoryToRead);
    } catch (const std::length_error&) {
        throw bad_open(fileName, kNoMemoryToRead);
    }
    return identity;
}

// The text of a file as its readers take it: a UTF-16 file as UTF-8, any other as it is. True when it
// was decoded.
bool takeText(std::vector<char, LargeAllocator<char>>& bytes) {
    std::vector<char, LargeAllocator<char>> decoded;
    if (!decodeUtf16(std::string_view(bytes.data(), bytes.size()), decoded)) {
        return false;
    }
    bytes.swap(decoded);
    return true;
}

// Holds SIGPIPE back while a target is written, so that a pipe whose reader has gone fails the write
// with EPIPE instead of ending the process; a SIGPIPE that the write raised is taken back.
class PipeSignalHeld {
  public:
    PipeSignalHeld() {
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        pendingBefore = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        held = ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous) == 0;
    }
    PipeSignalHeld(const PipeSignalHeld&) = delete;
    PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;
    // Keeps errno as the write left it.
    ~PipeSignalHeld() {
        if (!held) {
            return;
        }
        const int writeError = errno;
        sigset_t pending;
        sigemptyset(&pending);
        if (!pendingBefore && ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            const timespec none{};
            while (::sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        errno = writeError;
    }

  private:
    sigset_t pipeSignal;
    sigset_t previous;
    bool pendingBefore = false;
    bool held = false;
};

bool writeAll(int fd, std::string_view text) {
    const PipeSignalHeld pipeSignal;
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::atomic<unsigned> temporaryCounter{0};

}  // namespace

exception::~exception() = default;

bad_open::bad_open(const std::string& fileName, const std::string& reason)
    : message(std::make_shared<const std::string>("Could not open file " + fileName + ": " + reason)) {}

bad_open::~bad_open() = default;

const char* bad_open::what() const noexcept {
    return message ? message->c_str() : "Could not open file";
}

std::string systemReason(int errorNumber) {
    return std::error_code(errorNumber, std::generic_category()).message();
}

out_of_memory::out_of_memory(const std::string& fileName)
    : bad_open(fileName, "not enough memory for its content; it was left as it was") {}

out_of_memory::~out_of_memory() = default;

File::File(const char* fileName) : fileName(fileName != nullptr ? fileName : "") {}

File::~File() = default;

FileBytes readFile(const std::string& fileName) {
    FileBytes file;
    file.identity = readWholeFile(fileName, file.bytes);
    return file;
}

TextInFile::TextInFile(const char* fileName) : TextInFile(fileName, readFile(fileName)) {}

TextInFile::TextInFile(const char* fileName, FileBytes&& file)
    : File(fileName), text(std::move(file.bytes)), identity(file.identity) {
    decodedUtf16 = file.text == FileBytes::Text::notLookedAt ? takeText(text)
                                                             : file.text == FileBytes::Text::decodedUtf16;
    textLength = text.size();
}

TextInFile::~TextInFile() = default;

std::deque<std::string> TextInFile::getLines() const {
    if (!released) {
        return linesOf(content());
    }
    // Taken as the text was: a file that is UTF-16 only by its content is decoded as it was at first.
    FileBytes again = readFile(fileName);
    if ((decodedUtf16 && !takeText(again.bytes)) || again.identity != identity ||
        again.bytes.size() != textLength) {
        throw bad_open(fileName, "it has changed since it was read");
    }
    return linesOf(std::string_view(again.bytes.data(), again.bytes.size()));
}

void TextInFile::releaseLines() {
    if (identity.regular) {
        decltype(text)().swap(text);
        released = true;
    }
}

BinaryInFile::BinaryInFile(const char* fileName) : BinaryInFile(fileName, readFile(fileName)) {}

BinaryInFile::BinaryInFile(const char* fileName, FileBytes&& file)
    : File(fileName), bytes(std::move(file.bytes)) {}

BinaryInFile::~BinaryInFile() = default;

TextOutFile::TextOutFile(const char* fileName) : File(fileName) {}

TextOutFile::~TextOutFile() = default;

void TextOutFile::writeLines(const std::deque<std::string>& fileContent) {
    writeHeld(true, [&] {
        Replacement file(fileName);
        for (const std::string& entry : fileContent) {
            file.append(entry);
        }
        file.commit();
    });
}

namespace {

constexpr std::size_t flushSize = 1 << 20;
// The room of the write buffer: a flush leaves it with less than one record.
constexpr std::size_t bufferRoom = flushSize + 4096;
// Links followed in a row before a name counts as a loop, as the system counts them.
constexpr int maxLinks = 40;

// The missing file that a link names once the links after it are followed, as opening the link
// for writing would create it.
std::string fileNamedByDanglingLink(const std::string& fileName) {
    std::string name = fileName;
    for (int followed = 0;; ++followed) {
        struct stat status {};
        if (::lstat(name.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            return name;
        }
        char link[PATH_MAX];
        const ssize_t length = ::readlink(name.c_str(), link, sizeof link);
        if (length < 0) {
            throw bad_open(fileName, systemReason(errno));
        }
        if (followed == maxLinks || length == 0 || static_cast<std::size_t>(length) == sizeof link) {
            throw bad_open(fileName, systemReason(ELOOP));
        }
        const std::size_t slash = name.rfind('/');
        name = (link[0] == '/' || slash == std::string::npos ? "" : name.substr(0, slash + 1)) +
               std::string(link, static_cast<std::size_t>(length));
    }
}

// Gives the new file the owner, group and mode of the target it replaces; false when it cannot have
// that owner or group (only the owner's own processes and the superuser may give them).
bool takeOver(int fd, const struct stat& target) {
    struct stat own {};
    if (::fstat(fd, &own) != 0) {
        return false;
    }
    if ((own.st_uid != target.st_uid || own.st_gid != target.st_gid) &&
        ::fchown(fd, target.st_uid, target.st_gid) != 0) {
        return false;
    }
    ::fchmod(fd, target.st_mode & 07777);
    return true;
}

}  // namespace

TextOutFile::Replacement::Replacement(const std::string& fileName) : name(fileName), target(fileName) {
    try {
        pending.reserve(bufferRoom);
        struct stat status {};
        bool exists = ::stat(target.c_str(), &status) == 0;
        if (!exists && errno != ENOENT) {
            fail(errno);
        }
        struct stat link {};
        if (::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            // The file the link points to is written, not the link. A link of the system's own that
            // names no path (a pipe, say) is opened as it stands.
            if (!exists) {
                target = fileNamedByDanglingLink(target);
            } else if (char* resolved = ::realpath(target.c_str(), nullptr)) {
                target = resolved;
                std::free(resolved);
                exists = ::stat(target.c_str(), &status) == 0;
            }
        }
        if (exists && (!S_ISREG(status.st_mode) || status.st_nlink > 1)) {
            openInPlace();
            return;
        }
        if (exists) {
            // A file the user may not write is not replaced, whatever the folder lets the user do.
            const Descriptor writable(::open(target.c_str(), O_WRONLY | O_CLOEXEC));
            if (writable.get() < 0) {
                fail(errno);
            }
        }
        if (!createTemporary()) {
            if (!exists) {
                fail(EACCES);
            }
            openInPlace();
            return;
        }
        if (exists && !takeOver(fd, status)) {
            dropTemporary();
            openInPlace();
        }
    } catch (const std::bad_alloc&) {
        dropTemporary();
        throw out_of_memory(name);
    } catch (...) {
        dropTemporary();
        throw;
    }
}

void TextOutFile::Replacement::fail(int errorNumber) const {
    throw bad_open(name, systemReason(errorNumber));
}

bool TextOutFile::Replacement::createTemporary() {
    const std::size_t slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base =
        (slash == std::string::npos ? target : target.substr(slash + 1)).substr(0, NAME_MAX - 40);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = directory + "." + base + ".tmp" + std::to_string(::getpid()) + "-" +
                    std::to_string(temporaryCounter++);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            return true;
        }
        const int error = errno;
        if (error != EEXIST) {
            temporary.clear();
            if (error == EACCES || error == EPERM) {
                return false;
            }
            fail(error);
        }
    }
    temporary.clear();
    fail(EEXIST);
}

void TextOutFile::Replacement::dropTemporary() {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    if (!temporary.empty() && !keepTemporary) {
        ::unlink(temporary.c_str());
    }
    temporary.clear();
}

void TextOutFile::Replacement::openInPlace() {
    // A pipe that no process reads would hold a plain open until one comes, maybe forever: it is
    // refused at once instead, and written as any other target once a reader has it open.
    fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        struct stat status {};
        if (error == ENXIO && ::stat(target.c_str(), &status) == 0 && S_ISFIFO(status.st_mode)) {
            throw bad_open(name, "no process reads the pipe");
        }
        fail(error);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        fail(errno);
    }
    struct stat status {};
    holdText = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

void TextOutFile::Replacement::reserveInPlace(uint64_t length) {
    struct stat before {};
    if (::fstat(fd, &before) != 0) {
        fail(errno);
    }
    if (length == 0) {
        return;
    }
    int error = 0;
    do {
        error = ::posix_fallocate(fd, 0, static_cast<off_t>(length));
    } while (error == EINTR);
    if (error == 0) {
        return;
    }
    // A file system that reserves by writing may have grown the file before it gave up.
    struct stat after {};
    if (::fstat(fd, &after) == 0 && after.st_size > before.st_size) {
        static_cast<void>(::ftruncate(fd, before.st_size));
    }
    throw bad_open(name, "no room for the " + std::to_string(length) + " bytes of its new content (" +
                             systemReason(error) + "); it was left as it was");
}

void TextOutFile::Replacement::writeInPlace() {
    reserveInPlace(pending.size());
    if (!writeAll(fd, pending) || ::ftruncate(fd, static_cast<off_t>(pending.size())) != 0) {
        fail(errno);
    }
    pending.clear();
}

void TextOutFile::Replacement::copyIntoTarget() {
    bool reserved = false;
    try {
        const Descriptor from(::open(temporary.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat status {};
        if (from.get() < 0 || ::fstat(from.get(), &status) != 0) {
            fail(errno);
        }
        openInPlace();
        reserveInPlace(static_cast<uint64_t>(status.st_size));
        reserved = true;
        pending.resize(flushSize);
        uint64_t copied = 0;
        for (;;) {
            const ssize_t got = readSome(from.get(), pending.data(), pending.size());
            if (got < 0) {
                fail(errno);
            }
            if (got == 0) {
                break;
            }
            if (!writeAll(fd, std::string_view(pending.data(), static_cast<std::size_t>(got)))) {
                fail(errno);
            }
            copied += static_cast<uint64_t>(got);
        }
        pending.clear();
        if (holdText && ::ftruncate(fd, static_cast<off_t>(copied)) != 0) {
            fail(errno);
        }
        const int closing = fd;
        fd = -1;
        if (::close(closing) != 0) {
            fail(errno);
        }
    } catch (const bad_open&) {
        // The whole text stays in the temporary file; the target is as it was when it had no room,
        // else it may now hold a part of the text.
        keepTemporary = true;
        std::cout << "TextOutFile(writeFile-Operation). The file (" << target
                  << (reserved ? ") could not be written in full." : ") was left as it was.") << std::endl;
        std::cout << "  Its complete content was kept in (" << temporary << ")." << std::endl;
        throw;
    }
}

TextOutFile::Replacement::~Replacement() {
    dropTemporary();
}

void TextOutFile::Replacement::append(std::string_view text) {
    pending.append(text);
    flushIfFull();
}

void TextOutFile::Replacement::flushIfFull() {
    if (pending.size() >= flushSize && !holdText) {
        flush();
    }
}

void TextOutFile::Replacement::flush() {
    if (!writeAll(fd, pending)) {
        fail(errno);
    }
    pending.clear();
}

void TextOutFile::Replacement::commit() {
    if (holdText) {
        writeInPlace();
    } else {
        flush();
    }
    const int closing = fd;
    fd = -1;
    if (::close(closing) != 0) {
        fail(errno);
    }
    if (temporary.empty()) {
        return;
    }
    if (::rename(temporary.c_str(), target.c_str()) == 0) {
        temporary.clear();
        return;
    }
    // A target that is a mount point, or a folder that refuses the rename after all: the target takes
    // the text in place, as a plain write would give it.
    const int error = errno;
    if (error != EACCES && error != EPERM && error != EBUSY) {
        fail(error);
    }
    copyIntoTarget();
}

}  // namespace Io
