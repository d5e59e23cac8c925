// The desktop on a small screen (1024 × 700, offscreen) with a settings
// folder of its own: what one desktop remembers, the next one restores;
// a damaged settings file is said once and ignored; a database the report
// cannot use says so in a message box; a database's error reads in
// Chinese; the heading over the grid names the grid's own period; every
// part of the report window has an accessible name; the window fits the
// screen with every column and the close button in reach.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QtCore/QSettings>
#include <QtCore/QTimer>
#include <QtGui/QInputMethodEvent>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/desktop.h"
#include "app/desktop_memory.h"
#include "app/desktop_printing.h"
#include "app/report_driver.h"
#include "platform/editors.h"
#include "platform/grid.h"
#include "qt/grid_widget.h"
#include "qt/qt_backend.h"
#include "tests/app/sample_files.h"
#include "tests/qt/qt_fixture.h"
#include "tools/sampledb.h"

namespace {

namespace fs = std::filesystem;
using sample_files::SampleDb;
using sample_files::TempPath;

// Before the test environment makes the QApplication: a 1024 × 700 screen.
const bool kSmallScreen = [] {
  const std::string config = TempPath("screen.json");
  std::ofstream(config) << R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": 1024, "height": 700,)"
                           R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
  setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
  return true;
}();

// The save dialog answered by the test; the folder it was opened in kept.
class Answering : public vcl::TBackendWrapper {
 public:
  using TBackendWrapper::TBackendWrapper;
  bool ExecuteSaveDialog(vcl::TSaveDialog& d) override {
    openedIn = d.InitialDir;
    d.FileName = saveAs;
    return !saveAs.empty();
  }
  std::string saveAs, openedIn;
};

struct Box {
  QString title, text, detail;
};
// Answers the next message box, keeping what it said.
void AnswerBox(Box& into) {
  qttest::AnswerNextModal([&into](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    into = {modal->windowTitle(), box ? box->text() : QString(), box ? box->detailedText() : QString()};
    modal->close();
  });
}

class DesktopMemoryTest : public ::testing::Test {
 protected:
  DesktopMemoryTest() : backend(qt) {
    qputenv("XDG_CONFIG_HOME",
            QByteArray::fromStdString(TempPath(::testing::UnitTest::GetInstance()->current_test_info()->name())));
    settings.database = SampleDb();
    settings.logFile = TempPath("desktop.log");
  }
  ~DesktopMemoryTest() override { Close(); }

  void Open() {
    desktop = std::make_unique<app::Desktop>(settings, err, &backend);
    desktop->Window().show();
    QApplication::processEvents();
  }
  void Close() {
    desktop.reset();
    QApplication::processEvents();
  }

  TDllWindowOperations& Window() const { return *desktop->Session().Window(); }
  vcl::TComponent* Part(const char* name) const { return Window().FindComponent(name); }
  QWidget* WidgetOf(const char* name) const { return qtbackend::WidgetOf(dynamic_cast<vcl::TControl*>(Part(name))); }
  QLineEdit* LineOf(const char* name) const { return WidgetOf(name)->findChild<QLineEdit*>(QStringLiteral("line")); }
  qtbackend::TGridWidget* Grid() const { return dynamic_cast<qtbackend::TGridWidget*>(WidgetOf("cxGrid")); }
  QString Heading() const { return desktop->Window().findChild<QLabel*>(QStringLiteral("GridHeading"))->text(); }
  std::string Date(const char* edit) const {
    return vcl::FormatDate(dynamic_cast<vcl::TcxDateEdit*>(Part(edit))->Date());
  }
  void TypeDate(const char* edit, const std::string& text) {
    QLineEdit* line = LineOf(edit);
    line->setFocus();
    line->selectAll();
    QTest::keyClick(line, Qt::Key_Backspace);
    QTest::keyClicks(line, QString::fromStdString(text));
    QTest::keyClick(line, Qt::Key_Tab);  // leaves the editor; Return would run 统计
  }
  void Run(const std::string& from, const std::string& to) {
    TypeDate("DP_SaleDate_S", from);
    TypeDate("DP_SaleDate_E", to);
    QTest::mouseClick(WidgetOf("Button1"), Qt::LeftButton);
    Settle();
  }
  // The heading and the widths follow once the run is done and the grid has
  // laid itself out.
  static void Settle() {
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
  }
  // Picks the first agency listed for `text` as a user does: typed, F4, Enter.
  std::string PickAgency(const QString& text) {
    QLineEdit* agency = LineOf("cxPopupEdit_Group");
    agency->setFocus();
    QInputMethodEvent ime;
    ime.setCommitString(text);
    QCoreApplication::sendEvent(agency, &ime);
    QTest::keyClick(agency, Qt::Key_F4);
    auto* list = WidgetOf("cxPopupEdit_Group")->findChild<QTableWidget*>(QStringLiteral("list"));
    if (!list || list->rowCount() == 0) return {};
    list->setCurrentCell(0, 0);
    QTest::keyClick(list, Qt::Key_Return);
    return dynamic_cast<vcl::TcxTextEdit*>(Part("cxTxtEdit_Select"))->Text();
  }

  app::HostSettings settings;
  std::ostringstream err;
  qtbackend::TQtBackend qt;
  Answering backend;
  std::unique_ptr<app::Desktop> desktop;
};

TEST_F(DesktopMemoryTest, WhatOneDesktopRemembersTheNextRestores) {
  const auto month = sampledb::BusiestMonth();
  Open();
  const std::string agency = PickAgency(QStringLiteral("旅行社"));
  ASSERT_FALSE(agency.empty());
  const app::AgencyPick picked = app::ReportDriver(Window(), *vcl::Application).Pick();
  ASSERT_FALSE(picked.code.empty());
  Run(month.first, month.last);
  // The user drags the border of 金额 (7th of the shown columns) wider.
  qtbackend::TGridWidget* grid = Grid();
  QHeaderView* header = grid->horizontalHeader();
  const int column = 6;
  const QString caption = grid->model()->headerData(column, Qt::Horizontal).toString();
  ASSERT_EQ(caption, QStringLiteral("金额"));
  const int border = header->sectionViewportPosition(column) + header->sectionSize(column) - 1;
  const int dragged = header->sectionSize(column) + 37;
  QTest::mousePress(header->viewport(), Qt::LeftButton, {}, QPoint(border, header->height() / 2));
  QTest::mouseMove(header->viewport(), QPoint(border + 37, header->height() / 2));
  QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, QPoint(border + 37, header->height() / 2));
  ASSERT_EQ(header->sectionSize(column), dragged);
  // An export into a folder of its own.
  const fs::path folder = TempPath("exports");
  fs::create_directories(folder);
  backend.saveAs = (folder / "report.xls").string();
  desktop->Action(app::Desktop::Command::Export).trigger();
  ASSERT_TRUE(fs::exists(backend.saveAs));
  const QRect placed(40, 30, 900, 600);
  desktop->Window().setGeometry(placed);
  // The editors changed after the run are not what is remembered.
  TypeDate("DP_SaleDate_S", "2026-02-03");
  app::SetPreviewZoom("fit-width");  // as the preview leaves it
  Close();
  app::SetPreviewZoom("1");

  Open();
  EXPECT_EQ(app::PreviewZoom(), "fit-width");
  EXPECT_EQ(Date("DP_SaleDate_S"), month.first);
  EXPECT_EQ(Date("DP_SaleDate_E"), month.last);
  const app::AgencyPick restored = app::ReportDriver(Window(), *vcl::Application).Pick();
  EXPECT_EQ(restored.code, picked.code);
  EXPECT_EQ(restored.name, agency);
  EXPECT_EQ(desktop->Window().geometry(), placed);
  EXPECT_FALSE(desktop->Window().isMaximized());
  // The pick filters the run; the dragged width comes back after the refill,
  // the others are the grid's own.
  Run(month.first, month.last);
  EXPECT_TRUE(Heading().contains(QString::fromStdString("旅行社：" + agency))) << Heading().toStdString();
  const auto* view = dynamic_cast<vcl::TcxGridTableView*>(Part("TableStat"));
  EXPECT_EQ(view->DataController()->GroupCount(), 1);
  EXPECT_EQ(Grid()->horizontalHeader()->sectionSize(column), dragged);
  // Also after the window's width changes.
  desktop->Window().resize(800, 600);
  Settle();
  EXPECT_EQ(Grid()->horizontalHeader()->sectionSize(column), dragged);
  backend.saveAs.clear();
  desktop->Action(app::Desktop::Command::Export).trigger();
  EXPECT_EQ(fs::path(backend.openedIn), folder);

  // A maximised window comes back maximised, at its normal place when
  // restored; dates given on the command line win over remembered ones.
  desktop->Window().showMaximized();
  QApplication::processEvents();
  Close();
  app::DesktopStart start{vcl::EncodeDate(2026, 1, 1), vcl::EncodeDate(2026, 12, 31)};
  // Closed once the run the dates asked for has filled the grid.
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&poll] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* main = qobject_cast<QMainWindow*>(w); main && main->isVisible()) {
        auto* heading = main->findChild<QLabel*>(QStringLiteral("GridHeading"));
        if (!heading || !heading->text().contains(QStringLiteral("2026-12-31"))) return;
        poll.stop();
        EXPECT_TRUE(main->isMaximized());
        main->close();
        return;
      }
  });
  poll.start();
  EXPECT_EQ(app::RunDesktop(settings, start, err), 0);
  QString problem;
  const app::Remembered kept = app::LoadRemembered(problem);
  EXPECT_TRUE(problem.isEmpty());
  ASSERT_TRUE(kept.from.has_value());
  EXPECT_EQ(vcl::FormatDate(*kept.from), "2026-01-01");  // that run ran
  EXPECT_TRUE(kept.maximised);
  // Only the width the user dragged is kept, by the column's name.
  EXPECT_EQ(kept.columnWidths, (std::map<QString, int>{{QStringLiteral("ColPaySum"), dragged}}));
}

TEST_F(DesktopMemoryTest, ADamagedSettingsFileIsIgnoredWithOneStatusLine) {
  const struct {
    const char* what;
    std::string content;
    bool folderKept;  // the one good value stands
  } cases[] = {
      {"not an ini file", "\x01\x02 no key, no value\n[report\nfrom=2026-10-01\n[export]\nfolder=/tmp\n", false},
      {"values of the wrong shape",
       "[report]\nfrom=banana\nto=2026-13-45\n[window]\ngeometry=7\nmaximised=perhaps\n[columnWidths]\n"
       "%U91D1%U989D=-3\n[preview]\nzoom=nan\n[export]\nfolder=/tmp\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = app::RememberedFile().toStdString();
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream(file, std::ios::binary) << c.content;
    Open();
    const QString said = desktop->Window().statusBar()->currentMessage();
    EXPECT_TRUE(said.startsWith(QStringLiteral("保存的设置无法读取，已忽略："))) << said.toStdString();
    EXPECT_EQ(said.count(QLatin1Char('\n')), 0);
    // The window opens as without a file: today's dates, its own size.
    EXPECT_EQ(Date("DP_SaleDate_S"), vcl::FormatDate(vcl::Today()));
    EXPECT_EQ(app::ReportDriver(Window(), *vcl::Application).Pick().code, "");
    EXPECT_FALSE(desktop->Window().isMaximized());
    backend.saveAs.clear();
    desktop->Action(app::Desktop::Command::Export).trigger();
    EXPECT_EQ(backend.openedIn, c.folderKept ? "/tmp" : "");
    Close();
    // Written whole again: the next start reads it without a word.
    QString problem;
    app::LoadRemembered(problem);
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
  }
}

TEST_F(DesktopMemoryTest, ADatabaseTheReportCannotUseIsSaidInAMessageBox) {
  const std::string garbage = TempPath("garbage.db"), foreign = TempPath("foreign.db");
  std::ofstream(garbage) << "this is no database at all, just some text that is long enough to be read";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(foreign.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE Orders (id INTEGER)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  const struct {
    std::string database;
    QString text, detail;
  } cases[] = {
      {TempPath("missing.db"), QStringLiteral("无法打开数据库“%1”").arg(QString::fromStdString(TempPath("missing.db"))),
       QStringLiteral("not found")},
      {garbage, QStringLiteral("无法打开数据库“%1”").arg(QString::fromStdString(garbage)), QStringLiteral("not a SQLite database")},
      {foreign, QStringLiteral("数据库“%1”中没有本报表所需的表").arg(QString::fromStdString(foreign)),
       QStringLiteral("no such table")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.database);
    settings.database = c.database;
    Box shown;
    AnswerBox(shown);
    EXPECT_NE(app::RunDesktop(settings, {}, err), 0);
    EXPECT_EQ(shown.title, QStringLiteral("无法打开数据库"));
    EXPECT_TRUE(shown.text.startsWith(c.text)) << shown.text.toStdString();
    EXPECT_TRUE(shown.detail.contains(c.detail)) << shown.detail.toStdString();
  }
}

TEST_F(DesktopMemoryTest, ADatabaseErrorReadsInChinese) {
  // The report's tables are there; the agency list's pinyin column is not.
  const std::string db = TempPath("no-pinyin.db");
  fs::copy_file(SampleDb(), db, fs::copy_options::overwrite_existing);
  {
    sqlite3* s = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &s), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(s, "DROP INDEX IX_Clt_ClientInfo_PYCode; ALTER TABLE Clt_ClientInfo DROP COLUMN PYCode",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(s);
  }
  settings.database = db;
  Open();
  Box shown;
  AnswerBox(shown);
  QLineEdit* agency = LineOf("cxPopupEdit_Group");
  agency->setFocus();
  QTest::keyClick(agency, Qt::Key_F4);
  EXPECT_TRUE(shown.text.startsWith(QStringLiteral("数据库错误："))) << shown.text.toStdString();
  EXPECT_TRUE(shown.text.contains(QStringLiteral("PYCode"))) << shown.text.toStdString();
  // Not every failure is the database's.
  AnswerBox(shown);
  desktop->Session().Application().Dispatch([] { throw std::runtime_error("一个别的错误"); });
  EXPECT_EQ(shown.text, QStringLiteral("一个别的错误"));
}

TEST_F(DesktopMemoryTest, TheHeadingNamesTheGridsOwnPeriodAndThePartsHaveNames) {
  Open();
  const auto month = sampledb::BusiestMonth();
  Run(month.first, month.last);
  const QString heading =
      QString::fromStdString("组合销售明细表　　销售日期：" + month.first + " 至 " + month.last + "　　全部旅行社");
  EXPECT_EQ(Heading(), heading);
  // Editors changed after the run: the grid still holds that month.
  TypeDate("DP_SaleDate_S", "2026-01-01");
  TypeDate("DP_SaleDate_E", "2026-01-31");
  QApplication::processEvents();
  EXPECT_EQ(Heading(), heading);
  // A group closed and opened refills the grid but is no run.
  dynamic_cast<vcl::TcxGridTableView*>(Part("TableStat"))->DataController()->FullCollapse();
  QApplication::processEvents();
  EXPECT_EQ(Heading(), heading);
  Run("2026-01-01", "2026-01-31");
  EXPECT_EQ(Heading(), QStringLiteral("组合销售明细表　　销售日期：2026-01-01 至 2026-01-31　　全部旅行社"));

  const std::pair<const char*, const char*> names[] = {
      {"cxPopupEdit_Group", "旅行社"}, {"cxTxtEdit_Select", "已选旅行社"}, {"DP_SaleDate_S", "开始日期"},
      {"DP_SaleDate_E", "结束日期"},   {"Button1", "统计"},               {"cxGrid", "组合销售明细表"},
  };
  for (const auto& [part, name] : names) {
    ASSERT_NE(WidgetOf(part), nullptr) << part;
    EXPECT_EQ(WidgetOf(part)->accessibleName(), QString::fromUtf8(name)) << part;
  }
  EXPECT_EQ(LineOf("DP_SaleDate_S")->accessibleName(), QStringLiteral("开始日期"));
}

TEST_F(DesktopMemoryTest, TheWindowFitsASmallScreenWithEveryColumnAndTheCloseButtonInReach) {
  const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_EQ(room.size(), QSize(1024, 700));
  // Also when the last run was on a larger screen, further right.
  app::Remembered big;
  big.geometry = QRect(600, 500, 1600, 1000);
  app::SaveRemembered(big);
  Open();
  QMainWindow& main = desktop->Window();
  EXPECT_TRUE(room.contains(main.frameGeometry())) << main.frameGeometry().x() << "," << main.frameGeometry().y() << " "
                                                   << main.frameGeometry().width() << "x" << main.frameGeometry().height();
  const auto month = sampledb::BusiestMonth();
  Run(month.first, month.last);
  // The close button is on the toolbar in the window, or in its overflow menu.
  auto* bar = main.findChild<QToolBar*>(QStringLiteral("ReportToolBar"));
  QWidget* close = bar->widgetForAction(&desktop->Action(app::Desktop::Command::Close));
  QToolButton* more = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
  const bool onBar = close && close->isVisible() && main.rect().contains(QRect(close->mapTo(&main, QPoint()), close->size()));
  EXPECT_TRUE(onBar || (more && more->isVisible()));
  // The grid lies inside the window, and what its viewport cannot show it scrolls to.
  qtbackend::TGridWidget* grid = Grid();
  EXPECT_TRUE(main.rect().contains(QRect(grid->mapTo(&main, QPoint()), grid->size())));
  const int shown = grid->viewport()->width();
  const int needed = grid->horizontalHeader()->length();
  EXPECT_TRUE(needed <= shown || grid->horizontalScrollBar()->maximum() >= needed - shown);
}

}  // namespace
