#pragma once
// The files of the shared-memory folder that the named locks live in.

#include <string>

namespace platform {

// The file of systemName (a system-level name, NamedMutex::systemNameFor) opened with access (O_RDONLY
// or O_RDWR); a missing one is made with mode, whatever the umask. -1, with *error set to the system's
// error number, when that failed.
//
// An existing file is opened as it is, without O_CREAT: where the system protects files in
// world-writable sticky folders (fs.protected_regular), an open with O_CREAT of a file that belongs to
// another user is refused, the superuser's included, whatever its mode. Only a missing one is made,
// and exclusively, so that such an open never meets another user's file. A file that another process
// makes or removes between the two steps sends the opener round again.
int openSharedMemoryFile(const std::string& systemName, int access, unsigned mode, int* error);

}  // namespace platform
