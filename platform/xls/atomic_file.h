// Files written for the user: the target is either the old file or the
// whole new one, whatever happens meanwhile (an error, a full disk, the
// process killed).
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace xls {

// Gets the file's bytes as read back from the disk, before the file replaces
// its target; what it throws fails the write.
using WrittenCheck = std::function<void(std::span<const uint8_t> written)>;

// A file's bytes in pieces, written one after the other.
using Pieces = std::vector<std::vector<uint8_t>>;

// The reason a system call failed with `error` (an errno), as a clerk
// reads it: "没有权限", "磁盘空间不足", …
std::string SystemErrorText(int error);

enum class Temporary {
  Unnamed,  // an O_TMPFILE file where the file system has them, else Named
  Named,    // always a hidden file beside the target
};

// Writes `bytes` to a temporary file in the target's folder, flushes it to
// disk, gives it to `check` (when given) as read back, and renames it over
// `path` (the permissions of a file it replaces are
// kept; a new one gets rw-r--r--). An unnamed temporary leaves nothing behind
// when the process dies; a named one is hidden, carries this host's and
// process's mark and is removed by the next write to the same target once
// its process is gone. Temporary names stay within NAME_MAX, so any name
// the folder takes works. On failure the old file is left as it was and
// std::system_error (or what `check` throws) is thrown, its message in
// Chinese: what could not be done, with the file or folder, and why. The check reads
// the file itself (mapped), not the bytes it was given.
void WriteFileAtomically(const std::string& path, Pieces pieces, const WrittenCheck& check = {},
                         Temporary temporary = Temporary::Unnamed);
inline void WriteFileAtomically(const std::string& path, std::vector<uint8_t> bytes, const WrittenCheck& check = {},
                                Temporary temporary = Temporary::Unnamed) {
  Pieces pieces;
  pieces.push_back(std::move(bytes));
  WriteFileAtomically(path, std::move(pieces), check, temporary);
}

}  // namespace xls
