#include "platform/base/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <system_error>

#include "platform/base/utf8.h"

namespace base {
namespace {

uint64_t Hash(std::string_view s) {  // FNV-1a
  uint64_t h = 0xcbf29ce484222325u;
  for (unsigned char c : s) h = (h ^ c) * 0x100000001b3u;
  return h;
}

std::string Hex(uint64_t v, int digits) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%0*llx", digits, static_cast<unsigned long long>(v));
  return buf;
}

// Which host made a temporary: on a shared folder only this host can tell
// whether the process that made it is gone.
const std::string& HostMark() {
  static const std::string mark = [] {
    char name[HOST_NAME_MAX + 1] = {};
    gethostname(name, sizeof name - 1);
    return Hex(Hash(name) & 0xFFFFFFFFu, 8);
  }();
  return mark;
}

// The temporaries of one target: ".<start of its name>.<hash of its name><host>-<pid>.<random>".
// The start is cut to keep the whole within NAME_MAX (at a character
// boundary, so that a listing shows whole characters); the hash tells
// targets with the same start apart.
constexpr size_t kStemMax = NAME_MAX - 64;

std::string TempPrefix(const std::string& base) {
  const size_t n = CharacterBoundary(base, kStemMax);
  return "." + base.substr(0, n) + "." + Hex(Hash(base), 16) + HostMark() + "-";
}

std::string RandomSuffix() {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  uint8_t r[8] = {};
  if (getrandom(r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
    static std::atomic<uint64_t> counter{0};
    uint64_t v = Hash(std::to_string(getpid()) + ":" + std::to_string(++counter) + ":" + std::to_string(time(nullptr)));
    for (auto& b : r) b = static_cast<uint8_t>(v), v >>= 8;
  }
  std::string s;
  for (uint8_t b : r) s.push_back(kChars[b % (sizeof kChars - 1)]);
  return s;
}

// A system_error whose whole message is the clerk's: what could not be
// done, then the system's reason, in Chinese.
class WriteError : public std::system_error {
 public:
  WriteError(int err, const std::string& what, const std::string& why)
      : std::system_error(err, std::generic_category()), message_(what + "：" + why) {}
  WriteError(int err, const std::string& what) : WriteError(err, what, SystemErrorText(err)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

[[noreturn]] void Fail(int err, const std::string& what) { throw WriteError(err, what); }

struct Place {
  std::string dir, base;
};

// The target's folder and name; a name that is a folder's is refused.
Place PlaceOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  Place p{slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash),
          slash == std::string::npos ? path : path.substr(slash + 1)};
  if (p.base.empty() || p.base == "." || p.base == "..") Fail(EISDIR, "无法写入 " + path);
  return p;
}

// The permissions the new file gets: those of the file it replaces, or
// rw-r--r--. What is there must be a file the user may write: a device or
// a pipe would be replaced by a file, and a file without write permission
// replaced behind its owner's back (the folder's permission is what the
// system asks for).
mode_t TargetMode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0644;
  if (S_ISDIR(st.st_mode)) Fail(EISDIR, "无法替换 " + path);
  if (!S_ISREG(st.st_mode)) throw WriteError(EINVAL, "无法替换 " + path, "这不是普通文件");
  if ((st.st_mode & 0222) == 0 || (access(path.c_str(), W_OK) != 0 && errno == EACCES)) throw ReadOnlyTarget(path);
  return st.st_mode & 07777;
}

// All pieces in order, as few calls as the system allows.
bool WriteAll(int fd, const Pieces& pieces) {
  std::vector<iovec> left;
  for (const auto& p : pieces)
    if (!p.empty()) left.push_back({const_cast<uint8_t*>(p.data()), p.size()});
  for (size_t first = 0; first < left.size();) {
    const int count = static_cast<int>(std::min<size_t>(left.size() - first, IOV_MAX));
    ssize_t n = writev(fd, left.data() + first, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    for (auto done = static_cast<size_t>(n); done > 0;) {
      iovec& v = left[first];
      const size_t take = std::min(done, v.iov_len);
      v.iov_base = static_cast<uint8_t*>(v.iov_base) + take;
      v.iov_len -= take;
      done -= take;
      if (v.iov_len == 0) ++first;
    }
  }
  return true;
}

// The file as it reads back: mapped, or read into memory where it cannot be.
class ReadBack {
 public:
  ReadBack(int fd, size_t size) : size_(size) {
    if (size == 0) return;
    void* p = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (p != MAP_FAILED) {
      mapped_ = static_cast<const uint8_t*>(p);
      return;
    }
    copy_.resize(size);
    for (size_t done = 0; done < size;) {
      ssize_t n = pread(fd, copy_.data() + done, size - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) errno = EIO;
        ok_ = false;
        return;
      }
      done += static_cast<size_t>(n);
    }
  }
  ~ReadBack() {
    if (mapped_) munmap(const_cast<uint8_t*>(mapped_), size_);
  }
  ReadBack(const ReadBack&) = delete;
  ReadBack& operator=(const ReadBack&) = delete;
  bool ok() const { return ok_; }
  std::span<const uint8_t> bytes() const { return mapped_ ? std::span(mapped_, size_) : std::span<const uint8_t>(copy_); }

 private:
  size_t size_;
  const uint8_t* mapped_ = nullptr;
  std::vector<uint8_t> copy_;
  bool ok_ = true;
};

// Makes a rename durable: the folder's entry written to disk.
void SyncFolder(const std::string& dir) {
  const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
}

// Removes temporaries of this target left by processes of this host that
// are gone (killed while writing, or a crash). Others' are left alone.
void RemoveStale(const std::string& dir, const std::string& prefix) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  const pid_t self = getpid();
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (!name.starts_with(prefix)) continue;
    const std::string_view rest = name.substr(prefix.size());
    const size_t dot = rest.find('.');
    if (dot == 0 || dot == std::string_view::npos || rest.substr(0, dot).find_first_not_of("0123456789") != std::string_view::npos)
      continue;
    const long pid = std::strtol(std::string(rest.substr(0, dot)).c_str(), nullptr, 10);
    if (pid <= 0 || pid == self || pid > INT_MAX) continue;
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      unlinkat(dirfd(d), e->d_name, 0);
  }
  closedir(d);
}

// Gives the unnamed file `fd` a temporary name in `dir`; false where the
// system cannot (no /proc, a file system without links).
bool LinkUnnamed(int fd, const std::string& dir, const std::string& prefix, std::string& linked) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    linked = dir + "/" + prefix + std::to_string(getpid()) + "." + RandomSuffix();
    if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, linked.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno == EEXIST) continue;
    if (linkat(fd, "", AT_FDCWD, linked.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno == EEXIST) continue;
    return false;
  }
  return false;
}

}  // namespace

std::string SystemErrorText(int error) {
  switch (error) {
    case EACCES:
    case EPERM: return "没有权限";
    case ENOENT: return "文件或文件夹不存在";
    case ENOTDIR: return "路径中有一段不是文件夹";
    case EISDIR: return "这是一个文件夹";
    case ENOTEMPTY: return "文件夹不是空的";
    case ENOSPC: return "磁盘空间不足";
    case EDQUOT: return "超出磁盘配额";
    case EROFS: return "文件系统是只读的";
    case EIO: return "磁盘读写出错";
    case ENAMETOOLONG: return "文件名太长";
    case EMFILE:
    case ENFILE: return "打开的文件太多";
    case EBUSY:
    case ETXTBSY: return "文件正被使用";
    case EXDEV: return "不在同一个文件系统上";
    default: return "系统错误 " + std::to_string(error) + "（" + std::generic_category().message(error) + "）";
  }
}

void WriteFileAtomically(const std::string& path, Pieces pieces, const WrittenCheck& check, Temporary temporary) {
  const auto [dir, base] = PlaceOf(path);
  const std::string prefix = TempPrefix(base);
  RemoveStale(dir, prefix);
  const mode_t mode = TargetMode(path);

  std::string named;  // the temporary's name once it has one
  int fd = -1;
  auto fail = [&](const std::string& what) {
    const int err = errno;
    if (fd >= 0) close(fd);
    if (!named.empty()) unlink(named.c_str());
    Fail(err, what);
  };
  auto writeAndFlush = [&] {
    if (fchmod(fd, mode) != 0) fail("无法设置 " + path + " 的权限");
    if (!WriteAll(fd, pieces)) fail("无法写入 " + path);
    if (check) {
      // The disk writes while the check reads: the flush below then waits
      // for what is left.
      sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
      size_t size = 0;
      for (const auto& p : pieces) size += p.size();
      // What the file gives back, not what we meant to write.
      const ReadBack back(fd, size);
      if (!back.ok()) fail("无法读回刚写入的 " + path);
      try {
        check(back.bytes());
      } catch (...) {
        close(fd);
        if (!named.empty()) unlink(named.c_str());
        throw;
      }
    }
    if (fsync(fd) != 0) fail("无法把 " + path + " 写到磁盘");
  };

  if (temporary == Temporary::Unnamed) {
    fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
      writeAndFlush();
      if (!LinkUnnamed(fd, dir, prefix, named)) {
        named.clear();
        close(fd);
        fd = -1;
      }
    }
  }
  if (named.empty()) {
    named = dir + "/" + prefix + std::to_string(getpid()) + ".XXXXXX";
    fd = mkstemp(named.data());
    if (fd < 0) {
      named.clear();
      fail("无法在 " + path + " 旁创建临时文件（文件夹 " + dir + "）");
    }
    writeAndFlush();
  }
  const int closed = close(fd);
  fd = -1;
  if (closed != 0) fail("无法关闭 " + path);
  if (rename(named.c_str(), path.c_str()) != 0) fail("无法替换 " + path);
  named.clear();
  SyncFolder(dir);
}

// ---- StagedFile ----

StagedFile::StagedFile(std::string path, Existing existing) : path_(std::move(path)), existing_(existing) {
  const auto [dir, base] = PlaceOf(path_);
  dir_ = dir;
  TargetMode(path_);  // before anything is made beside it; again once the lock is held
  // One lock file per target, the same name for every process and host. A
  // lock taken on a name that its holder removed meanwhile is no lock: the
  // name is opened again until the file locked is the file named.
  lock_ = dir_ + "/." + base.substr(0, CharacterBoundary(base, kStemMax)) + "." + Hex(Hash(base), 16) + ".lock";
  for (;;) {
    lockFd_ = open(lock_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) Fail(errno, "无法在 " + path_ + " 旁创建锁文件（文件夹 " + dir_ + "）");
    if (flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      close(lockFd_);
      lockFd_ = -1;
      if (err == EWOULDBLOCK) throw WriteError(EBUSY, "另一个进程正在写入 " + path_, "请等它完成");
      Fail(err, "无法锁定 " + path_);
    }
    struct stat held, named;
    if (fstat(lockFd_, &held) == 0 && ::stat(lock_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      break;
    close(lockFd_);
    lockFd_ = -1;
  }
  try {
    TargetMode(path_);
    struct stat st;
    if (existing_ == Existing::Refuse && lstat(path_.c_str(), &st) == 0) throw TargetExists(path_);
    const std::string prefix = TempPrefix(base);
    RemoveStale(dir_, prefix);
    for (int attempt = 0; temporary_.empty(); ++attempt) {
      std::string name = dir_ + "/" + prefix + std::to_string(getpid()) + "." + RandomSuffix();
      const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) {
        close(fd);
        temporary_ = std::move(name);
      } else if (errno != EEXIST || attempt == 100) {
        Fail(errno, "无法在 " + path_ + " 旁创建临时文件（文件夹 " + dir_ + "）");
      }
    }
  } catch (...) {
    unlink(lock_.c_str());
    close(lockFd_);
    throw;
  }
}

StagedFile::~StagedFile() {
  if (!published_ && !temporary_.empty()) unlink(temporary_.c_str());
  // Removed while held: whoever opened it meanwhile sees the name gone and
  // takes a new one.
  unlink(lock_.c_str());
  close(lockFd_);
}

void StagedFile::Publish() {
  const mode_t mode = TargetMode(path_);
  const int fd = open(temporary_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) Fail(errno, "无法写入 " + path_);
  const bool ok = fchmod(fd, mode) == 0 && fsync(fd) == 0;
  const int err = errno;
  close(fd);
  if (!ok) Fail(err, "无法把 " + path_ + " 写到磁盘");
  if (existing_ == Existing::Replace) {
    if (rename(temporary_.c_str(), path_.c_str()) != 0) Fail(errno, "无法替换 " + path_);
  } else if (renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) != 0) {
    // File systems without the flag: a link fails the same way on a name taken.
    if (errno == EEXIST) throw TargetExists(path_);
    if (errno != EINVAL && errno != ENOSYS) Fail(errno, "无法写入 " + path_);
    if (link(temporary_.c_str(), path_.c_str()) != 0) {
      if (errno == EEXIST) throw TargetExists(path_);
      Fail(errno, "无法写入 " + path_);
    }
    unlink(temporary_.c_str());
  }
  published_ = true;
  SyncFolder(dir_);
}

}  // namespace base
