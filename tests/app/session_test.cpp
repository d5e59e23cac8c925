// The host session: what it sets up, what Close undoes on every path, and
// the Qt application the host starts with.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/session.h"
#include "platform/application.h"
#include "platform/controls.h"
#include "tests/app/sample_files.h"
#include "tools/sampledb.h"

namespace {

namespace fs = std::filesystem;

using sample_files::SampleDb;
using sample_files::TempPath;

app::HostSettings Settings(const std::string& database) {
  app::HostSettings s;
  s.database = database;
  s.logFile = TempPath("host.log");
  return s;
}

TEST(HostSession, DocksTheInitialisedWindowAndCloseUndoesEverything) {
  const size_t formsBefore = vcl::AllForms().size();
  vcl::TBackend backend;
  std::ostringstream messages;
  {
    app::HostSession session(Settings(SampleDb()), backend, messages);
    TDllWindowOperations* window = session.Window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->HostDockSite(), &session.DockSite());
    EXPECT_EQ(session.Application().MainForm(), &session.MainForm());
    EXPECT_EQ(session.ReportName(), "组合销售明细表");
    EXPECT_EQ(session.Services().WaitMessages(), std::vector<std::string>{"正在初始化，请稍候！"});
    EXPECT_FALSE(session.Services().Waiting());

    window->SetModified(true);
    EXPECT_EQ(session.DockSite().Caption(), window->Caption() + "*");

    session.Close();
    EXPECT_TRUE(session.Closed());
    EXPECT_EQ(session.Window(), nullptr);  // destroyed by CloseWindow
    EXPECT_TRUE(session.Services().Balanced());
    session.Close();  // a second close does nothing
  }
  EXPECT_EQ(vcl::AllForms().size(), formsBefore);
}

TEST(HostSession, AWindowThatFreedItselfIsNotTouchedAgain) {
  vcl::TBackend backend;
  std::ostringstream messages;
  app::HostSession session(Settings(SampleDb()), backend, messages);
  session.Window()->Close();  // the window's own close frees it
  session.Application().ProcessMessages();
  EXPECT_EQ(session.Window(), nullptr);
  session.Close();  // under ASan: no use of the freed window
  EXPECT_TRUE(session.Services().Balanced());
}

TEST(HostSession, WhatCannotOpenLeavesNothingBehind) {
  const size_t formsBefore = vcl::AllForms().size();
  vcl::TBackend backend;
  std::ostringstream messages;
  struct Case {
    const char* name;
    app::HostSettings settings;
    std::string plugin;
    const char* says;
  };
  const Case cases[] = {
      {"no database", Settings(""), "", "database"},
      {"missing database", Settings(TempPath("missing.db")), "", "missing.db"},
      {"missing plug-in", Settings(SampleDb()), TempPath("libnothing.so"), "libnothing.so"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      app::HostSession session(c.settings, backend, messages, nullptr, c.plugin);
      ADD_FAILURE() << "opened";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
    EXPECT_EQ(vcl::AllForms().size(), formsBefore);
  }
  EXPECT_FALSE(fs::exists(TempPath("missing.db")));
}

#ifdef COMBOSALE_PRINTING
// A display that answers nobody must not end the program in Qt's abort:
// the command line draws offscreen; the desktop, which would run with no
// window and no way to close it, stops with status 2 and says which display,
// unless it was asked to run offscreen (here to the missing database's message).
TEST(QtApplication, ADisplayThatPointsNowhereIsNoAbort) {
  const std::string host = std::string(BIN_DIR) + "/ticket-host";
  const std::string env = "env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY=:97 ";
  const std::string err = TempPath("err.txt");
  const std::string pdf = TempPath("nowhere.pdf");
  const std::string report = env + host + " report --db " + SampleDb() + " --from 2026-10-01 --to 2026-10-31 --log " +
                             TempPath("cli.log") + " --pdf " + pdf + " >/dev/null 2>" + err;
  EXPECT_EQ(std::system(report.c_str()), 0);
  EXPECT_TRUE(fs::exists(pdf));

  struct {
    std::string how, says;
  } cases[] = {
      {env, "ticket-host: 无法打开显示：:97"},
      {"env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY -u DISPLAY ", "ticket-host: 无法打开显示：没有设置 DISPLAY"},
      {env, "missing.db"},  // with --offscreen
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string desktop = cases[i].how + host + " desktop --db " + TempPath("missing.db") + " --log " +
                                TempPath("cli.log") + (i == 2 ? " --offscreen" : "") + " 2>" + err;
    const int rc = std::system(desktop.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 2) << i << ": " << rc;
    std::ifstream in(err);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u) << i;
    EXPECT_NE(lines[0].find(cases[i].says), std::string::npos) << i << ": " << lines[0];
  }
}
#endif

}  // namespace
