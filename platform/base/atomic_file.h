// Files written for the user: the target is either the old file or the
// whole new one, whatever happens meanwhile (an error, a full disk, the
// process killed).
#pragma once
#include <cerrno>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace base {

// Gets the file's bytes as read back from the disk, before the file replaces
// its target; what it throws fails the write.
using WrittenCheck = std::function<void(std::span<const uint8_t> written)>;

// A file's bytes in pieces, written one after the other.
using Pieces = std::vector<std::vector<uint8_t>>;

// The reason a system call failed with `error` (an errno), as a clerk
// reads it: "没有权限", "磁盘空间不足", …
std::string SystemErrorText(int error);

// A target the writer would not replace, said in the clerk's words.
class TargetRefused : public std::system_error {
 public:
  TargetRefused(int error, std::string message)
      : std::system_error(error, std::generic_category()), message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// The target exists and may not be written: "目标文件只读：<path>". A file
// without write permission is never replaced behind its owner's back, not
// even by a user whom the system would let.
struct ReadOnlyTarget : TargetRefused {
  explicit ReadOnlyTarget(const std::string& path) : TargetRefused(EACCES, "目标文件只读：" + path) {}
};

// The target exists and the writer was asked not to replace it:
// "文件已存在：<path>".
struct TargetExists : TargetRefused {
  explicit TargetExists(const std::string& path) : TargetRefused(EEXIST, "文件已存在：" + path) {}
};

enum class Temporary {
  Unnamed,  // an O_TMPFILE file where the file system has them, else Named
  Named,    // always a hidden file beside the target
};

// Writes `bytes` to a temporary file in the target's folder, flushes it to
// disk, gives it to `check` (when given) as read back, and renames it over
// `path` (a read-only target throws ReadOnlyTarget, one that is no regular
// file is refused; the permissions of a file it replaces are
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

// A file that another writer (a database engine) makes under a temporary
// name of its own, published in one step. One StagedFile at a time holds
// a target: a second, in this process or another, is refused at once with
// "另一个进程正在写入 <path>". The target is refused as WriteFileAtomically
// refuses it, and when it exists and `existing` is Refuse (TargetExists),
// also if it appears meanwhile. What a process that dies leaves behind (its
// temporary, the target's lock file) is removed by the next StagedFile of the
// same target; an unpublished temporary goes when the StagedFile does.
class StagedFile {
 public:
  enum class Existing { Refuse, Replace };
  StagedFile(std::string path, Existing existing);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Where the writer makes the file: an empty file, hidden beside the target.
  const std::string& TemporaryPath() const { return temporary_; }
  // Flushes the temporary to disk and puts it in the target's place (rw-r--r--,
  // or the permissions of the file it replaces).
  void Publish();

 private:
  std::string path_, dir_, temporary_, lock_;
  Existing existing_;
  int lockFd_ = -1;
  bool published_ = false;
};

}  // namespace base
