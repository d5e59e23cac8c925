// The host program's export and workbook dump, end to end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/commands.h"
#include "app/host.h"
#include "tools/sampledb.h"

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
