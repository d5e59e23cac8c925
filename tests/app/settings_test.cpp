// The host's settings file and log in a hostile world: devices, folders,
// endless pipes and a full disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/commands.h"
#include "app/host.h"

namespace {

// A fresh folder for each test that makes one, removed with all it holds when the object goes out
// of scope, also after a failed ASSERT.
struct TempDir {
  std::filesystem::path path = [] {
    std::string t = (std::filesystem::temp_directory_path() / "settings-test-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so it needs the string's own writable buffer; the
    // path is taken from `t` only afterwards.
    if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp failed");
    return std::filesystem::path(t);
  }();
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string File(const char* name) const { return (path / name).string(); }
};

// Turns a refusal into text that a table can check: the exception's message, or "" when the file
// loads. An exception not derived from std::runtime_error passes through and fails the test.
std::string LoadError(const std::string& path) {
  app::HostSettings s;
  try {
    s.LoadFile(path);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(SettingsFile, RefusesWhatIsNotASmallTextFile) {
  TempDir dir;
  const std::string big = dir.File("big.conf");
  {
    // The inner scope closes the stream, so the whole file is on disk before it is loaded.
    std::ofstream out(big);
    const std::string comment = "# " + std::string(1022, 'x') + "\n";
    // Each line is 2 + 1022 + 1 = 1025 bytes, and `<=` writes one more than fit whole: for a limit
    // of 1048576 that is 1024 lines, 1049600 bytes. Being all comments, they leave only the size
    // to refuse.
    for (size_t i = 0; i <= app::HostSettings::kMaxFileBytes / comment.size(); ++i) out << comment;
  }
  struct {
    std::string path, says;
  } cases[] = {
      {"/dev/zero", "not a regular file"},  // endless: read until memory runs out before
      {"/dev/null", "not a regular file"},
      {dir.path.string(), "folder"},
      {big, "larger than 1 MiB"},
      {dir.File("missing.conf"), "No such file"},
  };
  for (const auto& c : cases) {
    const std::string error = LoadError(c.path);
    EXPECT_NE(error.find("cannot read settings file " + c.path), std::string::npos) << c.path << ": " << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.path << ": " << error;
  }
}

TEST(SettingsFile, TheHostSaysWhyAndStops) {
  std::ostringstream out, err;
  const int status = app::RunCommand({"report", "--settings", "/dev/zero", "--db", "x.db", "--from", "2026-10-01", "--to",
                                      "2026-10-31"},
                                     out, err);
  EXPECT_NE(status, 0);
  EXPECT_NE(err.str().find("/dev/zero: not a regular file"), std::string::npos) << err.str();
  EXPECT_EQ(out.str(), "");
}

TEST(SettingsFile, ReadsAPipe) {
  // As `--settings <(make-settings)` hands it over.
  TempDir dir;
  const std::string fifo = dir.File("settings.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing blocks until a reader opens it, hence the thread. The temporary
  // stream closes at the end of the statement, which gives the reader its end of file.
  std::thread writer([&] { std::ofstream(fifo) << "# from a pipe\ntitle = 票务汇总\nstyle-sheets = off\n"; });
  app::HostSettings s;
  s.LoadFile(fifo);
  writer.join();
  EXPECT_EQ(s.title, "票务汇总");
  EXPECT_FALSE(s.styleSheets);
}

TEST(SettingsFile, ValuesAsPeopleWriteThem) {
  // Control bytes in a refused name or value are expected in caret form, the byte plus 0x40: 0x1b
  // becomes ^[ and 0x07 becomes ^G.
  struct {
    std::string text;
    bool paySplit;
    std::string error;  // empty: read
  } cases[] = {
      {"\xEF\xBB\xBFtitle = 带标记\npay-split = on\n", true, ""},  // saved by an editor that marks UTF-8
      {"pay-split = ON\n", true, ""},
      {"pay-split = True\n", true, ""},
      {"pay-split = YES\n", true, ""},
      {"pay-split = 1\n", true, ""},
      {"pay-split = Off\n", false, ""},
      {"pay-split = FALSE\n", false, ""},
      {"pay-split = No\n", false, ""},
      {"pay-split = 0\n", false, ""},
      {"pay-split = onn\n", false, "takes on or off, not 'onn'"},
      {"pay-split = o\x1b]0;x\an\n", false, "takes on or off, not 'o^[]0;x^Gn'"},
      {"ti\x1b[2Jtle = x\n", false, "unknown setting 'ti^[[2Jtle'"},
      {"title = a\n\xEF\xBB\xBFunit-code = b\n", false, "unknown setting '\xEF\xBB\xBFunit-code'"},  // a mark only starts a file
  };
  for (const auto& c : cases) {
    app::HostSettings s;
    // Starts from the opposite value, so a setting that is parsed but not stored fails the check.
    s.paySplit = !c.paySplit;
    std::string error;
    try {
      s.Parse(c.text, "t.conf");
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (c.error.empty()) {
      EXPECT_EQ(error, "") << c.text;
      EXPECT_EQ(s.paySplit, c.paySplit) << c.text;
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
    }
  }
}

TEST(Log, AFullDiskIsSaidOnceAndNoLineIsLost) {
  app::HostSettings settings;
  settings.logFile = "/dev/full";
  // Capturing starts before the services exist and ends after they are destroyed, so whatever they
  // write to stderr in between is counted.
  testing::internal::CaptureStderr();
  {
    app::HostServices services(settings, nullptr, nullptr);
    host::ILogIntf* log = services.Factory()->GetLogIntf();
    for (const char* line : {"first", "second", "third"}) log->WriteLog(line, 0);
    log->Release();
  }
  const std::string err = testing::internal::GetCapturedStderr();
  size_t warnings = 0;
  // `p` is left at each match and the increment steps past it, so the next search finds the next
  // warning.
  for (size_t p = 0; (p = err.find("cannot write the log file /dev/full", p)) != std::string::npos; ++p) ++warnings;
  EXPECT_EQ(warnings, 1u) << err;
  EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
  // The closing newline in the pattern shows that each line reached stderr whole.
  for (const char* line : {"first", "second", "third"})
    EXPECT_NE(err.find(std::string("[log] ") + line + "\n"), std::string::npos) << line << " lost: " << err;
}

}  // namespace
