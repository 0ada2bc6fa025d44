#pragma once
// How the program makes the files it writes: never through a link, never
// into something that is not a regular file, and never leaving a failure
// unreported.  Every failure is a WriteError worded one way, "cannot write
// <file>: <reason>".
//
// An output path is usable when nothing stands there, when a symbolic link
// stands there (the link is replaced by a file of the program's own and its
// target is never opened), or when a regular file stands there that the
// process may write (emptied; one that has other hard links is replaced, so
// that another name of it keeps its contents).  A directory, a FIFO, a
// socket or a device under an output name is refused: writing to it would
// fail late, block, or write somewhere else.

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace kiv {

// A WriteError "cannot write <name>: <reason>"; `error` is an errno value.
[[noreturn]] void FailWrite(const std::string& name, int error);

// Whether `path` is usable as an output path, without changing anything; a
// WriteError naming it when it is not.
void CheckOutputPath(const std::string& path);

// The same for a partial name, whose leftover regular file is removed
// rather than written: it needs no write permission of its own.
void CheckPartialPath(const std::string& partial);

// A WriteError naming `path` when the regular file there is the one that
// standard output or standard error writes to (`nk-oee > fitness.csv`): the
// stream and the file's own writes would overwrite each other, or the stream
// would go on into a file that has been replaced, and be lost.
void CheckNotStandardStream(const std::string& path);

// Brings a rename of `path` to the disk by syncing its directory; where the
// directory cannot be synced (some file systems refuse it), the rename
// stands all the same.
void SyncDirectoryOf(const std::string& path);

// Makes `path` an empty regular file of its own, as the rules above say,
// and returns a descriptor open for writing to it (the caller closes it).
// Never blocks, also on a FIFO.
int OpenOutputFile(const std::string& path);

// Opens the regular file at `path`, never through a link and never
// creating it, for writing after the bytes it holds (a resumed run appends
// to the rows of the run it goes on from); returns a descriptor open for
// writing to it (the caller closes it).  A WriteError naming it when it
// cannot be opened so, or is not a regular file.
int ContinueOutputFile(const std::string& path);

// Writes all of `text` to `fd`, retrying writes that a signal interrupted;
// returns 0, or the errno value of the write that failed.
int WriteAll(int fd, std::string_view text);

// Makes `path` with OpenOutputFile and lets `write` fill it; a failure of a
// write, the flush or the close is a WriteError naming the file: a file
// written with pieces missing must not pass for a complete one.
void WriteFileOrFail(const std::string& path, const std::function<void(std::ostream&)>& write);

// The same, but `path` holds its old contents until the new ones are
// complete: they are written to `partial` (in the same directory; a regular
// file left there is removed first), synced to disk and then renamed to `path`, which
// replaces a link at `path` rather than writing through it.  When that
// fails, the partial file is removed and the WriteError names `path`.
void WriteFileAtomically(const std::string& path, const std::string& partial,
                         const std::function<void(std::ostream&)>& write);

// The partial name of a writer that holds the lock on its directory, so
// that no other process writes the same name: `path` + ".part".  A process
// killed in the middle leaves it behind.
std::string PartialName(const std::string& path);

// The partial name of a writer that may run beside another writing the same
// file: PartialName(path) with this process's id, so that two writers never
// share one.
std::string ProcessPartialName(const std::string& path);

}  // namespace kiv
