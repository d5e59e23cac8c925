// The desktop through its real widgets (offscreen): dates typed into the
// date edits, "杭州" sent as an input method sends it, a pick with the
// arrow key and Enter, 统计 pressed; the grid's rows against the command
// line's CSV of the same database; a group closed and opened; the cleared
// date's message box; export through the save dialog; closing leaves no
// widget.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QtCore/QTimer>
#include <QtGui/QFocusEvent>
#include <QtGui/QInputMethodEvent>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtPrintSupport/QPrintDialog>
#include <QtPrintSupport/QPrinter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTableWidget>

#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>

#include "app/busy_indicator.h"
#include "app/desktop.h"
#include "platform/editors.h"
#include "platform/grid.h"
#include "platform/xls/biff_reader.h"
#include "qt/grid_widget.h"
#include "qt/widget_mirror.h"
#include "tests/qt/model_rows.h"
#include "tests/qt/qt_fixture.h"
#include "tests/app/sample_files.h"
#include "tools/sampledb.h"

namespace {

namespace fs = std::filesystem;

using sample_files::SampleDb;
using sample_files::TempPath;

// The save dialog answered by the test; everything else is the Qt desktop.
class Answering : public vcl::TBackendWrapper {
 public:
  using TBackendWrapper::TBackendWrapper;
  bool ExecuteSaveDialog(vcl::TSaveDialog& d) override {
    saveFilters.push_back(d.Filter);
    if (saveAs.empty()) return false;
    d.FileName = saveAs;
    return true;
  }
  std::string saveAs;
  std::vector<std::string> saveFilters;
};

// Runs `answer` on the next modal window (a message box) once it is up.
void WhenModal(std::function<void(QWidget*)> answer) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, answer] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      timer->stop();
      timer->deleteLater();
      answer(modal);
    }
  });
  timer->start();
}

struct Box {
  QString title, text;
};
Box Answered(QWidget* modal) {
  auto* box = qobject_cast<QMessageBox*>(modal);
  Box b{modal->windowTitle(), box ? box->text() : QString()};
  if (box && box->defaultButton()) QTest::mouseClick(box->defaultButton(), Qt::LeftButton);
  else modal->close();
  return b;
}

std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

// Report lines of an agency in the sample, by plain SQL.
int LinesSoldTo(const std::string& agency) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(SampleDb().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT COUNT(*) FROM Tkt_TradeMain m JOIN Tkt_TradeDetail d ON d.TradeID = m.TradeID"
                     " JOIN Clt_ClientInfo c ON c.ClientCode = m.ClientCode"
                     " WHERE d.TradeType NOT IN ('04','07') AND m.ClientType <> '01' AND c.ClientFullName = ?1",
                     -1, &st, nullptr);
  sqlite3_bind_text(st, 1, agency.c_str(), -1, SQLITE_TRANSIENT);
  const int n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : 0;
  sqlite3_finalize(st);
  sqlite3_close(db);
  return n;
}

class DesktopTest : public ::testing::Test {
 protected:
  DesktopTest() : backend(qt) {
    settings.database = SampleDb();
    settings.logFile = TempPath("desktop.log");
    before = static_cast<int>(QApplication::allWidgets().size());
    desktop = std::make_unique<app::Desktop>(settings, err, &backend);
    desktop->Window().show();
    QApplication::processEvents();
  }
  ~DesktopTest() override {
    desktop.reset();
    QApplication::processEvents();
  }

  vcl::TComponent* Part(const char* name) const { return desktop->Session().Window()->FindComponent(name); }
  QWidget* WidgetOf(const char* name) const { return qtbackend::WidgetOf(dynamic_cast<vcl::TControl*>(Part(name))); }
  QLineEdit* LineOf(const char* name) const { return WidgetOf(name)->findChild<QLineEdit*>(QStringLiteral("line")); }
  qtbackend::TGridWidget* Grid() const { return dynamic_cast<qtbackend::TGridWidget*>(WidgetOf("cxGrid")); }
  vcl::TcxDataController& Controller() const {
    return *dynamic_cast<vcl::TcxCustomGridTableView*>(Part("TableStat"))->DataController();
  }
  void TypeDate(const char* edit, const std::string& text) {
    QLineEdit* line = LineOf(edit);
    line->setFocus();
    line->selectAll();
    QTest::keyClick(line, Qt::Key_Backspace);
    if (!text.empty()) QTest::keyClicks(line, QString::fromStdString(text));
    // Left as Tab leaves it: Enter would also run the report.
    QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(line, &leave);
  }
  void Press() { QTest::mouseClick(WidgetOf("Button1"), Qt::LeftButton); }

  app::HostSettings settings;
  std::ostringstream err;
  qtbackend::TQtBackend qt;
  Answering backend;
  int before = 0;
  std::unique_ptr<app::Desktop> desktop;
};

TEST_F(DesktopTest, TheReportThroughItsWidgetsShowsWhatTheCommandLineShows) {
  EXPECT_EQ(desktop->Window().windowTitle(), QStringLiteral("景区售票管理系统 - 组合销售明细表"));
  auto* dock = desktop->Window().findChild<QDockWidget*>(QStringLiteral("DockSite"));
  ASSERT_NE(dock, nullptr);
  EXPECT_EQ(dock->windowTitle(), QStringLiteral("组合销售明细表"));

  // The sample's whole year, so that the agency picked has lines.
  const std::string from = "2026-01-01", to = "2026-12-31";
  TypeDate("DP_SaleDate_S", from);
  TypeDate("DP_SaleDate_E", to);
  EXPECT_EQ(vcl::FormatDate(dynamic_cast<vcl::TcxDateEdit*>(Part("DP_SaleDate_S"))->Date()), from);
  EXPECT_EQ(vcl::FormatDate(dynamic_cast<vcl::TcxDateEdit*>(Part("DP_SaleDate_E"))->Date()), to);

  // "杭州" as an input method commits it, then F4 opens the list.
  QLineEdit* agency = LineOf("cxPopupEdit_Group");
  agency->setFocus();
  QInputMethodEvent ime;
  ime.setCommitString(QStringLiteral("杭州"));
  QCoreApplication::sendEvent(agency, &ime);
  EXPECT_EQ(dynamic_cast<vcl::TcxPopupEdit*>(Part("cxPopupEdit_Group"))->Text(), "杭州");
  QTest::keyClick(agency, Qt::Key_F4);
  auto* list = WidgetOf("cxPopupEdit_Group")->findChild<QTableWidget*>(QStringLiteral("list"));
  ASSERT_NE(list, nullptr);
  ASSERT_GT(list->rowCount(), 2);
  // Down to the first agency after the top one that sold anything.
  int target = 1;
  while (target < list->rowCount() && LinesSoldTo(list->item(target, 1)->text().toStdString()) == 0) ++target;
  ASSERT_LT(target, list->rowCount());
  list->setCurrentCell(0, 0);
  for (int i = 0; i < target; ++i) QTest::keyClick(list, Qt::Key_Down);
  ASSERT_EQ(list->currentRow(), target);
  const QString chosen = list->item(target, 1)->text();  // 旅行社名称
  QTest::keyClick(list, Qt::Key_Return);
  const std::string picked = dynamic_cast<vcl::TcxTextEdit*>(Part("cxTxtEdit_Select"))->Text();
  EXPECT_EQ(QString::fromStdString(picked), chosen);

  Press();
  const auto& waits = desktop->Session().Services().WaitMessages();
  ASSERT_FALSE(waits.empty());
  EXPECT_EQ(waits.back(), "正在统计，请稍候！");
  EXPECT_FALSE(desktop->Busy().Shown());

  // The command line over the same database and agency, row for row.
  const std::string cli = Shell("'" + std::string(BIN_DIR) + "/ticket-host' report --db '" + SampleDb() + "' --from " + from +
                              " --to " + to + " --agency '" + picked + "' --format csv --log '" +
                              TempPath("cli.log") + "' 2>/dev/null");
  const testing_rows::Rows expected = testing_rows::CsvRows(cli, true);
  ASSERT_GT(expected.size(), 3u) << cli;
  qtbackend::TGridWidget* grid = Grid();
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(testing_rows::ModelRows(*grid->model()), expected);

  // The group closes and opens with clicks on its row.
  const int rows = grid->model()->rowCount();
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(0, 1)).center());
  EXPECT_LT(grid->model()->rowCount(), rows);
  EXPECT_FALSE(Controller().GroupExpanded(0));
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(0, 1)).center());
  EXPECT_EQ(testing_rows::ModelRows(*grid->model()), expected);

  // Selecting a line focuses its record.
  const int last = grid->model()->rowCount() - 2;  // the last line before the footer
  grid->setCurrentIndex(grid->model()->index(last, 0));
  EXPECT_EQ(Controller().GetFocusedRecordIndex(), grid->model()->index(last, 0).data(qtbackend::TGridItemModel::RecordRole).toInt());

  // Ctrl+F runs the window's Find: the find dialog serves banded views, and
  // this report's grid is a plain table view, so nothing opens.
  auto visible = [] {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) n += w->isVisible();
    return n;
  };
  const int windows = visible();
  QSignalSpy found(&desktop->Action(app::Desktop::Command::Find), &QAction::triggered);
  QTest::keyClick(&desktop->Window(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(found.count(), 1);
  EXPECT_EQ(visible(), windows);
}

TEST_F(DesktopTest, AClearedDateSaysSoInItsMessageBox) {
  TypeDate("DP_SaleDate_S", "");
  EXPECT_FALSE(dynamic_cast<vcl::TcxDateEdit*>(Part("DP_SaleDate_S"))->HasDate());
  Box shown;
  WhenModal([&](QWidget* m) { shown = Answered(m); });
  Press();
  EXPECT_EQ(shown.title, QStringLiteral("提示!"));
  EXPECT_EQ(shown.text, QStringLiteral("日期不能为空!"));
}

TEST_F(DesktopTest, ExportGoesThroughTheSaveDialog) {
  const auto month = sampledb::BusiestMonth();
  TypeDate("DP_SaleDate_S", month.first);
  TypeDate("DP_SaleDate_E", month.last);
  Press();
  const int lines = Controller().RecordCount();
  ASSERT_GT(lines, 0);

  backend.saveAs = TempPath("report.xls");
  desktop->Action(app::Desktop::Command::Export).trigger();
  ASSERT_EQ(backend.saveFilters.size(), 1u);
  EXPECT_NE(backend.saveFilters[0].find("*.xls"), std::string::npos);
  const xls::Workbook book = xls::LoadWorkbook(backend.saveAs);
  ASSERT_GE(book.SheetCount(), 1u);
  auto used = book.GetSheet(0).UsedRange();
  ASSERT_TRUE(used.has_value());
  EXPECT_GT(static_cast<int>(used->lastRow), lines);  // captions, groups and lines
  // The status bar says the file written and that its sums were checked.
  const QString said = desktop->Window().statusBar()->currentMessage();
  EXPECT_TRUE(said.startsWith(QString::fromStdString("已导出: " + backend.saveAs + "（已校验 "))) << said.toStdString();

  // Cancelled: nothing is said, nothing written.
  backend.saveAs.clear();
  const size_t logged = desktop->Session().Services().LogLines().size();
  desktop->Action(app::Desktop::Command::Export).trigger();
  EXPECT_EQ(desktop->Session().Services().LogLines().size(), logged);
}

TEST_F(DesktopTest, ThePreviewShowsThePagesThePreviewFolderGets) {
  const auto month = sampledb::BusiestMonth();
  TypeDate("DP_SaleDate_S", month.first);
  TypeDate("DP_SaleDate_E", month.last);
  Press();
  const std::string pages = TempPath("pages");
  Shell("'" + std::string(BIN_DIR) + "/ticket-host' report --db '" + SampleDb() + "' --from " + month.first + " --to " +
        month.last + " --preview '" + pages + "' --log '" + TempPath("cli.log") + "' >/dev/null 2>&1");
  int count = 0;
  while (fs::exists(pages + "/page-" + std::string(count < 9 ? "00" : "0") + std::to_string(count + 1) + ".png")) ++count;
  ASSERT_GE(count, 2);

  QString title, first, second;
  QImage shown;
  WhenModal([&](QWidget* preview) {
    title = preview->windowTitle();
    auto* page = preview->findChild<QLabel*>(QStringLiteral("page"));
    first = page->text().trimmed();
    // At 125 % the page is drawn at the folder's 120 dpi.
    preview->findChild<QComboBox*>(QStringLiteral("zoom"))->setCurrentText(QStringLiteral("125%"));
    for (QAction* a : preview->findChild<QToolBar*>()->actions())
      if (a->text() == QStringLiteral("下一页")) a->trigger();
    second = page->text().trimmed();
    shown = preview->findChild<QScrollArea*>()->widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    preview->close();
  });
  desktop->Action(app::Desktop::Command::Preview).trigger();
  EXPECT_EQ(title, QStringLiteral("打印预览"));
  EXPECT_EQ(first, QStringLiteral("第 1 页 / 共 %1 页").arg(count));
  EXPECT_EQ(second, QStringLiteral("第 2 页 / 共 %1 页").arg(count));
  const QImage folder = QImage(QString::fromStdString(pages + "/page-002.png")).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(shown.size(), folder.size());
  // Below the heading, whose print time is the second each was made in.
  const int top = folder.height() / 6;
  EXPECT_EQ(shown.copy(0, top, shown.width(), shown.height() - top), folder.copy(0, top, folder.width(), folder.height() - top));
}

// The print dialog's page range reaches the pages printed (here to a PDF
// file, Qt's own printer when no CUPS printer is set up).
TEST_F(DesktopTest, ThePrintDialogPrintsThePagesAsked) {
  const auto month = sampledb::BusiestMonth();
  TypeDate("DP_SaleDate_S", month.first);
  TypeDate("DP_SaleDate_E", month.last);
  Press();
  const std::string pdf = TempPath("range.pdf");
  bool asked = false;
  WhenModal([&](QWidget* m) {
    auto* dialog = qobject_cast<QPrintDialog*>(m);
    if (!dialog) {
      m->close();
      return;
    }
    asked = true;
    dialog->findChild<QLineEdit*>(QStringLiteral("filename"))->setText(QString::fromStdString(pdf));
    // As a user fills the dialog in: pages 2 to 3.
    dialog->findChild<QRadioButton*>(QStringLiteral("printRange"))->setChecked(true);
    dialog->findChild<QSpinBox*>(QStringLiteral("from"))->setValue(2);
    dialog->findChild<QSpinBox*>(QStringLiteral("to"))->setValue(3);
    dialog->accept();
  });
  desktop->Action(app::Desktop::Command::Print).trigger();
  ASSERT_TRUE(asked);
  ASSERT_TRUE(fs::exists(pdf));
  const std::string info = Shell("pdfinfo '" + pdf + "'");
  EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;
  const std::string text = Shell("pdftotext -l 1 '" + pdf + "' -");
  EXPECT_NE(text.find("第 2 页"), std::string::npos) << text.substr(0, 400);
}

TEST_F(DesktopTest, AFailedPrintIsShownNotOnlyLogged) {
  desktop.reset();
  settings.pdfFile = TempPath("no/such/folder/out.pdf");
  desktop = std::make_unique<app::Desktop>(settings, err, &backend);
  desktop->Window().show();
  const auto month = sampledb::BusiestMonth();
  TypeDate("DP_SaleDate_S", month.first);
  TypeDate("DP_SaleDate_E", month.last);
  Press();
  Box shown;
  WhenModal([&](QWidget* m) { shown = Answered(m); });
  desktop->Action(app::Desktop::Command::Print).trigger();
  EXPECT_TRUE(shown.text.startsWith(QStringLiteral("打印失败："))) << shown.text.toStdString();
  EXPECT_TRUE(shown.text.contains(QStringLiteral("out.pdf"))) << shown.text.toStdString();
  EXPECT_FALSE(fs::exists(settings.pdfFile));
}

// A fill that fails says so while "正在统计，请稍候！" is still up, and the
// wait message stays in the status bar, under the box.
TEST_F(DesktopTest, TheFillFailureBoxShowsOverTheWaitMessage) {
  const std::string broken = TempPath("broken.db");
  fs::copy_file(SampleDb(), broken, fs::copy_options::overwrite_existing);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(broken.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "UPDATE Tkt_TradeDetail SET TicketCount = 1e300", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  desktop.reset();
  settings.database = broken;
  desktop = std::make_unique<app::Desktop>(settings, err, &backend);
  desktop->Window().show();
  const auto month = sampledb::BusiestMonth();
  TypeDate("DP_SaleDate_S", month.first);
  TypeDate("DP_SaleDate_E", month.last);
  Box shown;
  bool waiting = false;
  QString wait;
  WhenModal([&](QWidget* m) {
    waiting = desktop->Busy().Shown();
    wait = desktop->Busy().Text();
    shown = Answered(m);
  });
  Press();
  EXPECT_TRUE(shown.text.startsWith(QStringLiteral("统计数据填充失败："))) << shown.text.toStdString();
  EXPECT_EQ(shown.title, QStringLiteral("提示!"));
  EXPECT_TRUE(waiting);
  EXPECT_EQ(wait, QStringLiteral("正在统计，请稍候！"));
  EXPECT_FALSE(desktop->Busy().Shown());
}

TEST_F(DesktopTest, ClosingTheWindowClosesTheReportAndLeavesNoWidget) {
  vcl::TWeak<TDllWindowForm> window(desktop->Session().Window());
  desktop->Window().close();
  EXPECT_TRUE(desktop->Session().Closed());
  EXPECT_FALSE(window);
  EXPECT_TRUE(desktop->Session().Services().Balanced());
  desktop.reset();
  QApplication::processEvents();
  EXPECT_EQ(static_cast<int>(QApplication::allWidgets().size()), before);
}

}  // namespace
