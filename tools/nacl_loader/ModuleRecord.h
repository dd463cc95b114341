// The record of a checked module file, kept beside it as the module path followed by ".verified": the
// file's identity when its SHA-256 was taken, then that digest, one per line:
//   DEVICE INODE SIZE MTIME_SECONDS.NANOSECONDS CTIME_SECONDS.NANOSECONDS
//   SHA-256 in lower-case hex
// A later start that finds the file with the same identity runs it without hashing it again. The change
// time is what makes this safe: no one can set it, every write or truncation moves it, and a file put in
// its place has another inode. The record is trusted as far as its folder is: the engine writes its home
// path only under names it chooses, and a module from a pak lands under the module's own name only.
#pragma once

#include <optional>
#include <string>

#include <sys/stat.h>
#include <time.h>

namespace NaClLoader {

// The identity line of an open file's status.
std::string FileIdentity(const struct stat& info);

// The digest recorded for that identity, or none when the record is missing, malformed or for another
// identity.
std::optional<std::string> RecordedDigest(const std::string& recordPath, const std::string& identity);

// True when a record of this identity would reveal every later change of the file: its file system
// keeps change times to the clock tick or finer, and its last change came before readStart (the coarse
// clock before the file was read), so a change during or after the read cannot keep the same time.
bool IdentityRevealsChanges(int fd, const struct stat& info, const timespec& readStart);

// Replaces the record (written beside it and renamed, so a reader sees the old or the new one); false
// with the reason in error when it cannot be written.
bool WriteRecord(const std::string& recordPath, const std::string& identity, const std::string& digest, std::string& error);

} // namespace NaClLoader
