// Atomic writes under a process killed while writing, long names and a
// read back that refuses: the target is the old file or the whole new one,
// and no temporary outlives its writer for long.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/base/atomic_file.h"
#include "xls/xls_test_util.h"

namespace base {
namespace {

using xls::testing::TempDir;

std::vector<uint8_t> Bytes(size_t n, uint8_t fill) { return std::vector<uint8_t>(n, fill); }

std::vector<uint8_t> Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Listing(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Writes in a child that the file size limit kills in mid-write (SIGXFSZ
// terminates as SIGKILL would: no handler, no clean-up).
void KilledWhileWriting(const std::string& path, Temporary t) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit none{0, 0}, small{64 << 10, 64 << 10};
    setrlimit(RLIMIT_CORE, &none);
    setrlimit(RLIMIT_FSIZE, &small);
    signal(SIGXFSZ, SIG_DFL);
    WriteFileAtomically(path, Bytes(1 << 20, 'n'), {}, t);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the writer was not killed: " << status;
}

TEST(AtomicFile, AWriterKilledMidWayLeavesTheOldFileAndNoTemporaryForLong) {
  for (Temporary t : {Temporary::Unnamed, Temporary::Named}) {
    TempDir dir;
    const std::string path = dir.File("report.xls");
    WriteFileAtomically(path, Bytes(100, 'o'), {}, t);
    // Another target's temporary is not this write's to remove.
    const std::string other = dir.File(".other.xls.0000000000000000ffffffff-1.abcdef");
    std::ofstream(other) << "x";
    KilledWhileWriting(path, t);
    EXPECT_EQ(Contents(path), Bytes(100, 'o'));
    // An unnamed temporary has no name to leave; a named one stays hidden.
    EXPECT_EQ(Listing(dir).size(), t == Temporary::Unnamed ? 2u : 3u);
    // The next write to the target removes what the dead writer left.
    WriteFileAtomically(path, Bytes(200, 'w'), {}, t);
    EXPECT_EQ(Contents(path), Bytes(200, 'w'));
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{std::filesystem::path(other).filename().string(), "report.xls"}));
  }
}

TEST(AtomicFile, NamesUpToTheLongestTheFolderTakes) {
  const std::string cjk = "票";  // three bytes in UTF-8
  std::string chinese;
  while (chinese.size() + cjk.size() + 4 <= 255) chinese += cjk;
  chinese += ".xls";
  for (Temporary t : {Temporary::Unnamed, Temporary::Named}) {
    for (const std::string& name : {std::string(248, 'a'), std::string(251, 'b') + ".xls", chinese}) {
      TempDir dir;
      const std::string path = dir.File(name);
      WriteFileAtomically(path, Bytes(10, '1'), {}, t);
      WriteFileAtomically(path, Bytes(20, '2'), {}, t);
      EXPECT_EQ(Contents(path), Bytes(20, '2')) << name.size();
      EXPECT_EQ(Listing(dir), std::vector<std::string>{name});
    }
  }
}

TEST(AtomicFile, TheCheckSeesWhatTheDiskHoldsAndCanRefuse) {
  for (Temporary t : {Temporary::Unnamed, Temporary::Named}) {
    TempDir dir;
    const std::string path = dir.File("r.xls");
    std::vector<uint8_t> seen;
    WriteFileAtomically(path, Bytes(5000, 'a'), [&](std::span<const uint8_t> b) { seen.assign(b.begin(), b.end()); }, t);
    EXPECT_EQ(seen, Bytes(5000, 'a'));
    // Pieces are written one after the other, empty ones too.
    Pieces pieces;
    for (size_t n : {size_t{3000}, size_t{0}, size_t{70000}, size_t{1}}) pieces.push_back(Bytes(n, static_cast<uint8_t>('p' + pieces.size())));
    std::vector<uint8_t> whole;
    for (const auto& p : pieces) whole.insert(whole.end(), p.begin(), p.end());
    WriteFileAtomically(dir.File("p.xls"), pieces, [&](std::span<const uint8_t> b) { seen.assign(b.begin(), b.end()); }, t);
    EXPECT_EQ(seen, whole);
    EXPECT_EQ(Contents(dir.File("p.xls")), whole);
    std::filesystem::remove(dir.File("p.xls"));
    EXPECT_THROW(WriteFileAtomically(path, Bytes(10, 'b'), [](std::span<const uint8_t>) { throw std::runtime_error("no"); }, t),
                 std::runtime_error);
    EXPECT_EQ(Contents(path), Bytes(5000, 'a'));
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"r.xls"});
  }
}

// What a clerk reads when the write cannot be done: the file or folder and
// the reason, in Chinese, and the old file as it was.
TEST(AtomicFile, AFailedWriteSaysWhatAndWhyInChinese) {
  TempDir dir;
  const std::string blocker = dir.File("不是文件夹");
  std::ofstream(blocker) << "x";
  std::filesystem::create_directory(dir.File("folder.xls"));
  std::ofstream(dir.File("folder.xls/keep")) << "x";
  struct Case {
    std::string path, says;
    int code;
  };
  const Case cases[] = {
      {dir.File("missing/r.xls"),
       "无法在 " + dir.File("missing/r.xls") + " 旁创建临时文件（文件夹 " + dir.File("missing") + "）：文件或文件夹不存在", ENOENT},
      {blocker + "/r.xls", "无法在 " + blocker + "/r.xls 旁创建临时文件（文件夹 " + blocker + "）：路径中有一段不是文件夹", ENOTDIR},
      {dir.File("folder.xls"), "无法替换 " + dir.File("folder.xls") + "：这是一个文件夹", EISDIR},
  };
  for (const Case& c : cases) {
    for (Temporary t : {Temporary::Unnamed, Temporary::Named}) {
      try {
        WriteFileAtomically(c.path, Bytes(10, 'b'), {}, t);
        ADD_FAILURE() << "written: " << c.path;
      } catch (const std::system_error& e) {
        EXPECT_EQ(std::string(e.what()), c.says);
        EXPECT_EQ(e.code().value(), c.code) << c.path;
      }
    }
  }
  EXPECT_EQ(Contents(blocker), Bytes(1, 'x'));
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"folder.xls", "不是文件夹"}));
  EXPECT_EQ(SystemErrorText(ENOSPC), "磁盘空间不足");
  EXPECT_NE(SystemErrorText(12345).find("12345"), std::string::npos);
}

}  // namespace
}  // namespace base
