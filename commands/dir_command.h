// The file system commands of "dir" frames ("Existdir", "Crcfile",
// "Mkdir", "Ls", "Pwd") and the operations they share with the other
// commands, the file transfer and the configuration server: resolving a
// name against the work directory, listing a directory, testing one, and a
// file's checksum.  Write ReplyBuffer; one caller at a time (poll thread
// under NodeLock, or the server program's loop).
#ifndef QV_COMMANDS_DIR_COMMAND_H
#define QV_COMMANDS_DIR_COMMAND_H

#include <cstdint>

namespace qv {

// A path after resolution against the work directory: at most 519
// characters with the NUL in 520 bytes.
constexpr int kPathSize = 520;
// The current directory as "Ls" and "Pwd" read it: at most 599 characters
// ("Pwd" could take up to 1,000, but nothing longer than a path can be
// listed, so one bound serves both).
constexpr int kCurrentDirSize = 600;
// Text length after which a listing takes no more entries.
constexpr int32_t kListingLimit = 64412;
// Block size of FileCrc.
constexpr int kCrcBlockSize = 8192;

// Interprets text (the NUL-terminated data of a "dir" frame).  Returns the
// reply length in ReplyBuffer() (always > 0); the reply is typed "dir".
// With a `fileRoot` every name resolves inside it (ResolveRequestPath); a
// name that would leave it gets the command's refusal with the name as
// sent.
int32_t DirCommand(const char* text, const char* fileRoot = nullptr);

// Writes into dst (kPathSize bytes) the name to use for `name`: the work
// directory, a backslash and the name when the name has two or more
// characters, its second is not ':' and a work directory is set; else the
// name itself.  Returns false, with dst empty, when the result would not fit
// in kPathSize bytes.
bool ResolvePath(char* dst, const char* name);

// The name a request from outside gives, resolved: without a `fileRoot` as
// ResolvePath; with one as ResolveInRoot (commands/file_root.h), which
// refuses names that would leave it.  False, with dst empty, for a refused
// name or one that does not fit.
bool ResolveRequestPath(char* dst, const char* name, const char* fileRoot);

// Lists directory `name` into ReplyBuffer() and returns the text length.
// label names the command in the texts.  A blank name means the work
// directory, or the current directory when none is set.  namesOnly: only
// the names of plain files, each followed by a blank, no head line.
// deleteMode (implies namesOnly): deletes the plain files, writes nothing.
// When the directory cannot be searched (or its name does not fit, or
// leaves the file root): "?<label> can't_open <D>".  With a `fileRoot` the
// name resolves inside it, and a blank name is the root itself.
int32_t ListDirectory(const char* label, const char* name, bool namesOnly,
                      bool deleteMode, const char* fileRoot = nullptr);

// 0 when the directory `name` (resolved, inside `fileRoot` when given)
// exists, -1 when not or when the name does not fit or leaves the root.
// An empty name tests the root (of the drive, or the file root).
int DirectoryExists(const char* name, const char* fileRoot = nullptr);

// Checksum (Crc16 over the file in blocks of kCrcBlockSize) of file `name`
// (resolved, inside `fileRoot` when given).  Returns the number of bytes
// read, 0 when the file cannot be opened or its name is refused (dst left
// alone); when opened, dst (5 bytes) receives "%04X".
int32_t FileCrc(char* dst, const char* name, const char* fileRoot = nullptr);

}  // namespace qv

#endif  // QV_COMMANDS_DIR_COMMAND_H
