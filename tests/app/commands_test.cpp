// The host program's export and workbook dump, end to end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/commands.h"
#include "app/host.h"
#include "platform/base/atomic_file.h"
#include "platform/xls/biff_writer.h"
#include "platform/xls/workbook.h"
#include "tools/sampledb.h"
#include "xlsx/xlsx_test_util.h"

namespace {

struct HostRun {
  int status;
  std::string out, err;
};

std::string Dir() {
  static std::string d = [] {
    auto p = std::filesystem::temp_directory_path() / ("commands_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(p);
    return p.string();
  }();
  return d;
}

HostRun Host(std::vector<std::string> args) {
  std::ostringstream out, err;
  int status = app::RunCommand(args, out, err);
  return {status, out.str(), err.str()};
}

const std::string& Db() {
  static std::string p = [] {
    std::string path = Dir() + "/s.db";
    sampledb::SampleOptions o;
    o.lines = 2000;
    o.replace = true;  // a folder an earlier process of the same id left
    sampledb::CreateSampleDatabase(path, o);
    return path;
  }();
  return p;
}

TEST(HostCommands, ExportWritesAWorkbookThatTheDumpReadsBack) {
  // Named without an extension: it says the name it wrote, and that the
  // file's sums were read back and agree.
  const std::string xls = Dir() + "/report.xls";
  HostRun r = Host({"report", "--db", Db(), "--from", "2026-10-01", "--to", "2026-10-31", "--format", "csv", "--export",
                    Dir() + "/report", "--log", Dir() + "/h.log"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(" 行到 " + xls + "（已校验 "), std::string::npos) << r.err;
  ASSERT_TRUE(std::filesystem::exists(xls));

  HostRun dump = Host({"xls-dump", xls, "--sheet", "0"});
  ASSERT_EQ(dump.status, 0) << dump.err;
  // Every group row of the report stands in the workbook.
  std::istringstream csv(r.out);
  std::string line;
  int groups = 0;
  while (std::getline(csv, line)) {
    if (line.rfind("group,", 0) != 0) continue;
    ++groups;
    // kind, agency, then the group row's text (quoted: it holds commas)
    const size_t at = line.find(",\"", 6) + 2;
    std::string text = line.substr(at, line.find('"', at) - at);
    EXPECT_NE(dump.out.find(text), std::string::npos) << text;
  }
  EXPECT_GT(groups, 3);
  // The title and what the report covers stand above the captions.
  EXPECT_EQ(dump.out.rfind("组合销售明细表,", 0), 0u) << dump.out.substr(0, 200);
  EXPECT_NE(dump.out.find("\n销售日期：2026-10-01 至 2026-10-31,"), std::string::npos) << dump.out.substr(0, 300);
  EXPECT_NE(dump.out.find("\n销售日期,票分组,"), std::string::npos) << dump.out.substr(0, 300);

  // The whole-book form names its sheets; tsv separates by tabs.
  HostRun all = Host({"xls-dump", xls, "--format", "tsv"});
  ASSERT_EQ(all.status, 0);
  EXPECT_EQ(all.out.rfind("# sheet 0: ", 0), 0u);
  EXPECT_NE(all.out.find("销售日期\t票分组"), std::string::npos);
}

TEST(HostCommands, TheTitleSettingHeadsTheExportToo) {
  const std::string xls = Dir() + "/titled.xls";
  HostRun r = Host({"report", "--db", Db(), "--from", "2026-10-01", "--to", "2026-10-31", "--title", "十月对账单",
                    "--export", xls, "--log", Dir() + "/h.log"});
  ASSERT_EQ(r.status, 0) << r.err;
  HostRun dump = Host({"xls-dump", xls, "--sheet", "0"});
  ASSERT_EQ(dump.status, 0) << dump.err;
  EXPECT_EQ(dump.out.rfind("十月对账单,", 0), 0u) << dump.out.substr(0, 200);
}

TEST(HostCommands, AFailedExportSaysSoAndKeepsTheOldFile) {
  // The target's folder is a regular file: the export cannot write there.
  const std::string blocker = Dir() + "/not-a-dir";
  { std::ofstream(blocker) << "x"; }
  HostRun r = Host({"report", "--db", Db(), "--from", "2026-10-01", "--to", "2026-10-31", "--export", blocker + "/r.xls",
                    "--log", Dir() + "/h.log"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("导出失败"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("SaveToExcel|导出Excel数据发生异常错误|"), std::string::npos) << r.err;
  std::ifstream in(blocker);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "x");
}

TEST(HostCommands, DumpReadsAnXlsxWorkbookByItsContent) {
  using namespace xlsx::testing;
  auto items = MinimalBook(SheetXml("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><v>2.5</v></c></row>"
                                    "<row r=\"3\"><c r=\"B3\"><f>B1*2</f><v>5</v></c><c r=\"C3\" t=\"b\"><v>1</v></c></row>"),
                           "<si><t>门票</t></si>");
  // Named .xls, holding .xlsx: the content decides.
  const std::string path = Dir() + "/really-xlsx.xls";
  WriteFile(path, Zip(items));
  HostRun values = Host({"xls-dump", path});
  ASSERT_EQ(values.status, 0) << values.err;
  EXPECT_EQ(values.out, "# sheet 0: Sheet1\n门票,2.5,\n,,\n,5,TRUE\n");
  HostRun formulas = Host({"xls-dump", path, "--formulas", "--format", "tsv"});
  ASSERT_EQ(formulas.status, 0) << formulas.err;
  EXPECT_EQ(formulas.out, "# sheet 0: Sheet1\n门票\t2.5\t\n\t\t\n\t=B1*2\tTRUE\n");
  // A hostile archive is refused with the reader's reason.
  items[3].name = "../evil.xml";
  WriteFile(path, Zip(items));
  HostRun refused = Host({"xls-dump", path});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("climbs out"), std::string::npos) << refused.err;
}

TEST(HostCommands, DumpRefusesWhatIsNoWorkbookAndBadUsage) {
  const std::string junk = Dir() + "/junk.xls";
  { std::ofstream(junk) << "not a workbook at all"; }
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  for (const Case& c : std::vector<Case>{{{"xls-dump", junk}, "ticket-host:"},
                                         {{"xls-dump", Dir() + "/missing.xls"}, "ticket-host:"},
                                         {{"xls-dump"}, "one file name"},
                                         {{"frobnicate"}, "unknown command"}}) {
    HostRun r = Host(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The names in a folder, hidden ones included.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Nothing the user already has is replaced, and nothing hidden is written
// beside it: every target below is refused with its reason, the file there
// stays as it was and the folder holds what it held.
TEST(HostCommands, WhatIsAlreadyThereIsNotReplacedBehindTheUsersBack) {
  const std::string dir = Dir() + "/targets";
  std::filesystem::remove_all(dir);  // an earlier process of the same id may have left it
  std::filesystem::create_directories(dir + "/folder");
  const std::string existingDb = dir + "/existing.db", readOnly = dir + "/read-only.xls", readOnlyPdf = dir + "/read-only.pdf";
  {
    sampledb::SampleOptions o;
    o.lines = 60;
    sampledb::CreateSampleDatabase(existingDb, o);
  }
  std::ofstream(dir + "/new.db.part") << "someone else's";
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);  // the name the sample used to write under
  for (const std::string& f : {readOnly, readOnlyPdf}) {
    std::ofstream(f) << "kept";
    chmod(f.c_str(), 0444);
  }
  const std::vector<std::string> report = {"report", "--db", Db(), "--from", "2026-10-01", "--to", "2026-10-31", "--log",
                                           Dir() + "/targets.log"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = report;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  const Case cases[] = {
      {{"sample-db", existingDb, "--lines", "100"}, 2, "文件已存在：" + existingDb + "（--replace 替换它）"},
      {{"sample-db", dir + "/folder", "--replace"}, 2, "这是一个文件夹"},
      {{"sample-db", dir + "/fifo", "--replace"}, 2, "这不是普通文件"},
      {{"sample-db", readOnly, "--replace"}, 2, "目标文件只读：" + readOnly},
      {with({"--export", readOnly}), 1, "目标文件只读：" + readOnly},
      {with({"--pdf", readOnlyPdf}), 1, "目标文件只读：" + readOnlyPdf},
      {with({"--pdf", "/proc/version"}), 1, "目标文件只读：/proc/version"},
      {with({"--export", ""}), 2, "--export takes a file name, not an empty name"},
      {with({"--export", dir + "/folder"}), 2, "--export takes a file name, not a folder: " + dir + "/folder"},
      {with({"--export", dir + "/"}), 2, "--export takes a file name, not a folder: " + dir + "/"},
      {with({"--pdf", ""}), 2, "--pdf takes a file name, not an empty name"},
      {with({"--pdf", dir + "/folder/"}), 2, "--pdf takes a file name, not a folder"},
      {with({"--pdf", "/dev/null"}), 2, "--pdf takes a file name, not a device or pipe: /dev/null"},
      {with({"--preview", readOnly}), 2, "--preview takes a folder, not a file: " + readOnly},
      {with({"--preview", ""}), 2, "--preview takes a folder, not an empty name"},
  };
  const std::string dbBytes = Slurp(existingDb);
  const std::vector<std::string> before = Listing(dir);
  for (const Case& c : cases) {
    HostRun r = Host(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[1] << " " << c.args.back() << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.says << "\n" << r.err;
    EXPECT_EQ(Listing(dir), before) << r.err;
    EXPECT_TRUE(Listing(dir + "/folder").empty());
  }
  EXPECT_EQ(Slurp(existingDb), dbBytes);
  EXPECT_EQ(Slurp(readOnly), "kept");
  EXPECT_EQ(Slurp(readOnlyPdf), "kept");

  // Asked to, it replaces; another program's FILE.part beside a new file is no business of its.
  EXPECT_EQ(Host({"sample-db", existingDb, "--lines", "100", "--replace"}).status, 0);
  EXPECT_NE(Slurp(existingDb), dbBytes);
  EXPECT_EQ(Host({"sample-db", dir + "/new.db", "--lines", "60"}).status, 0);
  EXPECT_EQ(Slurp(dir + "/new.db.part"), "someone else's");
  std::vector<std::string> after = before;
  after.push_back("new.db");
  std::sort(after.begin(), after.end());
  EXPECT_EQ(Listing(dir), after);
}

// Two real processes onto one path: one writes it and says so, the other
// stops with a status and the reason (the path taken, or the file there
// once the first is done); the file holds the winner's lines.
TEST(HostCommands, OfTwoSampleRunsOntoOnePathOneWins) {
  const std::string dir = Dir() + "/race";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string db = dir + "/s.db";
  struct Run {
    std::string lines;
    int status = -1;
    std::string err;
  } runs[2] = {{"40000"}, {"40001"}};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      const std::string errFile = dir + "/err" + std::to_string(i);
      const int raw = std::system((std::string(BIN_DIR) + "/ticket-host sample-db " + db + " --lines " + runs[i].lines +
                                   " 2>" + errFile)
                                      .c_str());
      runs[i].status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
      runs[i].err = Slurp(errFile);
      std::filesystem::remove(errFile);
    });
  for (auto& t : threads) t.join();
  ASSERT_EQ((runs[0].status == 0) + (runs[1].status == 0), 1) << runs[0].err << "\n" << runs[1].err;
  const Run& winner = runs[0].status == 0 ? runs[0] : runs[1];
  const Run& loser = runs[0].status == 0 ? runs[1] : runs[0];
  EXPECT_NE(winner.err.find("sample database written: " + db + " (" + winner.lines + " detail lines"), std::string::npos)
      << winner.err;
  EXPECT_TRUE(loser.err.find("另一个进程正在写入 " + db) != std::string::npos ||
              loser.err.find("文件已存在：" + db) != std::string::npos)
      << loser.err;
  HostRun report = Host({"report", "--db", db, "--from", "2026-01-01", "--to", "2026-12-31", "--format", "csv", "--log",
                         dir + "/h.log"});
  ASSERT_EQ(report.status, 0) << report.err;
  for (const std::string& name : Listing(dir)) EXPECT_NE(name[0], '.') << name << " left behind";

  // A run killed midway leaves its temporary and the path's lock; the next
  // run onto the path takes them away.
  const std::string ticketHost = std::string(BIN_DIR) + "/ticket-host";
  const std::string other = dir + "/killed.db";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    execl(ticketHost.c_str(), "ticket-host", "sample-db", other.c_str(), "--lines", "50000000", nullptr);
    _exit(127);
  }
  auto hidden = [&] {
    int n = 0;
    for (const std::string& name : Listing(dir)) n += name[0] == '.';
    return n;
  };
  int raw = 0;
  while (hidden() < 2) {  // its lock and temporary are made
    ASSERT_EQ(waitpid(pid, &raw, WNOHANG), 0) << "the run ended before it was killed";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &raw, 0);
  ASSERT_TRUE(WIFSIGNALED(raw));
  EXPECT_EQ(hidden(), 2);
  EXPECT_EQ(Host({"sample-db", other, "--lines", "60"}).status, 0);
  EXPECT_EQ(hidden(), 0) << "left behind by the killed run";

  // A run that holds the path, however long it takes, keeps a replacing one out too.
  base::StagedFile held(db, base::StagedFile::Existing::Replace);
  HostRun second = Host({"sample-db", db, "--replace"});
  EXPECT_EQ(second.status, 2);
  EXPECT_NE(second.err.find("另一个进程正在写入 " + db), std::string::npos) << second.err;
}

// Text from a database or a file reaches the terminal and the log with its
// control characters shown, never acted on: a title sequence, a screen
// clear, a bell, a fake line or a tab stays one visible line.
const std::string kHostile = "旅行社\x1b]0;owned\a\x1b[2J\r\n[提示] 伪造的一行\t末";

TEST(HostCommands, ControlCharactersAreShownNotActedOn) {
  std::ostringstream shown;
  app::TerminalBackend terminal(shown);
  terminal.MessageBox(nullptr, "统计数据填充失败：" + kHostile, "提示!" + kHostile, 0);
  terminal.ShowMessage(kHostile);
  terminal.ShowStatus(kHostile);
  std::istringstream lines(shown.str());
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  const std::string visible = "旅行社^[]0;owned^G^[[2J^M^J[提示] 伪造的一行^I末";
  EXPECT_EQ(got, (std::vector<std::string>{"[提示!" + visible + "] 统计数据填充失败：" + visible, visible, visible}));

  app::HostSettings settings;
  settings.logFile = Dir() + "/hostile.log";
  std::filesystem::remove(settings.logFile);
  {
    app::HostServices services(settings, nullptr, nullptr);
    host::ILogIntf* log = services.Factory()->GetLogIntf();
    log->WriteLog(("FillGrid|填充统计数据发生异常错误|C:\\报表\\" + kHostile + "\x7f").c_str(), 0);
    log->Release();
  }
  const std::string logged = Slurp(settings.logFile);
  EXPECT_EQ(logged.substr(19), "\tFillGrid|填充统计数据发生异常错误|C:\\\\报表\\\\旅行社\\x1b]0;owned\\x07\\x1b[2J\\r\\n[提示] 伪造的一行\\t末\\x7f\n");

  // A workbook's text, dumped: shown as the report shows it, and a formula
  // a spreadsheet would run stands behind an apostrophe; --raw gives the bytes.
  xls::Workbook book;
  xls::Sheet& sheet = book.AddSheet("表");
  sheet.SetText(0, 0, kHostile);
  sheet.SetText(0, 1, "=cmd|' /C calc'!A0");
  sheet.SetText(0, 2, "-12.5");
  sheet.SetText(0, 3, "@SUM(A1)");
  const std::string xls = Dir() + "/hostile.xls";
  xls::SaveWorkbook(book, xls);
  HostRun csv = Host({"xls-dump", xls});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out, "# sheet 0: 表\n" + visible + ",'=cmd|' /C calc'!A0,-12.5,'@SUM(A1)\n");
  HostRun tsv = Host({"xls-dump", xls, "--format", "tsv", "--sheet", "0"});
  EXPECT_EQ(tsv.out, visible + "\t=cmd|' /C calc'!A0\t-12.5\t@SUM(A1)\n");
  HostRun raw = Host({"xls-dump", xls, "--raw", "--sheet", "0"});
  EXPECT_EQ(raw.out, "\"" + kHostile + "\",=cmd|' /C calc'!A0,-12.5,@SUM(A1)\n");

  // The host's own complaints carry the names it was given.
  HostRun missing = Host({"xls-dump", Dir() + "/\x1b]0;x\a.xls"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("^[]0;x^G.xls"), std::string::npos) << missing.err;
}

}  // namespace

TEST(HostLog, EachWriteIsOneTimedLine) {
  app::HostSettings settings;
  settings.logFile = Dir() + "/lines.log";
  std::filesystem::remove(settings.logFile);
  {
    app::HostServices services(settings, nullptr, nullptr);
    host::ILogIntf* log = services.Factory()->GetLogIntf();
    log->WriteLog("SaveToExcel|导出失败|disk I/O error\nat line 2\r\nat line 3", 0);
    log->WriteLog("second", 0);
    log->Release();
  }
  std::ifstream in(settings.logFile);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) EXPECT_EQ(line.find('\t'), 19u) << line;  // "yyyy-mm-dd hh:nn:ss\t"
  EXPECT_NE(lines[0].find("at line 3"), std::string::npos);
}
