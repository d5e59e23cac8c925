// The desktop through its real widgets (offscreen): dates typed into the
// date edits, "杭州" sent as an input method sends it, a pick with the
// arrow key and Enter, 统计 pressed; the grid's rows against the command
// line's CSV of the same database; a group closed and opened; the cleared
// date's message box; export through the save dialog; closing leaves no
// widget; 统计 stopped by 取消, Esc or a close while its query runs.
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
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QCheckBox>
#include <QtGui/QScreen>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTableWidget>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/busy_indicator.h"
#include "app/chart_view.h"
#include "app/db/store.h"
#include "app/desktop.h"
#include "app/desktop_printing.h"
#include "app/find_bar.h"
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
  // Counted; with quietBoxes answered OK without showing.
  int MessageBox(vcl::TWinControl* parent, const std::string& text, const std::string& caption, unsigned flags) override {
    ++boxes;
    if (quietBoxes) return vcl::IDOK;
    return TBackendWrapper::MessageBox(parent, text, caption, flags);
  }
  std::string saveAs;
  std::vector<std::string> saveFilters;
  int boxes = 0;
  bool quietBoxes = false;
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
    // What the desktop remembers goes to a folder of this test's own.
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(TempPath(::testing::UnitTest::GetInstance()->current_test_info()->name())));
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
  // this report's grid is a plain table view, so no window opens (the
  // host's find bar shows in the main window instead).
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

// The status bar keeps the grid's count of lines (and a selection's sums);
// the grid's context menu offers the report's export and preview.
TEST_F(DesktopTest, TheGridSaysItsLinesAndOffersTheReportsOperations) {
  const auto month = sampledb::BusiestMonth();
  TypeDate("DP_SaleDate_S", month.first);
  TypeDate("DP_SaleDate_E", month.last);
  Press();
  auto* shown = desktop->Window().findChild<QLabel*>(QStringLiteral("GridStatus"));
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->text(), QStringLiteral("共 %1 行").arg(Controller().RecordCount()));
  Grid()->selectAll();
  QApplication::processEvents();
  EXPECT_TRUE(shown->text().contains(QStringLiteral("已选"))) << shown->text().toStdString();

  QMenu menu;
  Grid()->FillContextMenu(menu);
  QStringList items;
  for (QAction* a : menu.actions())
    if (!a->isSeparator()) items << a->iconText();
  EXPECT_EQ(items, (QStringList{"复制", "全部展开", "全部折叠", "导出到 Excel", "打印预览"}));
}

// The chart beside the grid follows each run and saves what it shows.
TEST_F(DesktopTest, TheChartBesideTheGridFollowsEachRun) {
  auto* chart = desktop->Window().findChild<app::ChartView*>(QStringLiteral("Chart"));
  ASSERT_NE(chart, nullptr);
  EXPECT_TRUE(chart->Chart().Empty());
  auto* dock = desktop->Window().findChild<QDockWidget*>(QStringLiteral("ChartDock"));
  ASSERT_NE(dock, nullptr);
  EXPECT_FALSE(dock->isVisible());
  dock->toggleViewAction()->trigger();
  EXPECT_TRUE(dock->isVisible());
  const auto month = sampledb::BusiestMonth();
  TypeDate("DP_SaleDate_S", month.first);
  TypeDate("DP_SaleDate_E", month.last);
  Press();
  ASSERT_FALSE(chart->Chart().Empty()) << chart->Refused();
  EXPECT_EQ(chart->Chart().totalText, Controller().Summary().FooterSummaryText(14));
  EXPECT_EQ(chart->Chart().heading.Lines.front(), "销售日期：" + month.first + " 至 " + month.last);
  const std::string svg = TempPath("desktop-chart.svg");
  chart->Save(svg);
  std::ifstream in(svg);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find(chart->Chart().bars.front().amountText), std::string::npos);

  // Collapsed, the same sums: drawn anew, the same chart.
  const std::string total = chart->Chart().totalText;
  Controller().FullCollapse();
  EXPECT_EQ(chart->Chart().totalText, total);
  EXPECT_TRUE(chart->Refused().empty());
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
  // The status bar says the lines and the file written and that its sums were checked.
  const QString said = desktop->Window().statusBar()->currentMessage();
  EXPECT_TRUE(said.startsWith(QString::fromStdString("已导出 " + std::to_string(lines) + " 行到 " + backend.saveAs + "（已校验 ")))
      << said.toStdString();

  // A folder where no temporary can be made: the box says why, in Chinese.
  const std::string blocker = TempPath("not-a-folder");
  { std::ofstream(blocker) << "x"; }
  backend.saveAs = blocker + "/r.xls";
  Box shown;
  WhenModal([&](QWidget* m) { shown = Answered(m); });
  desktop->Action(app::Desktop::Command::Export).trigger();
  EXPECT_EQ(shown.text, QString::fromStdString("导出失败：无法在 " + backend.saveAs + " 旁创建临时文件（文件夹 " + blocker +
                                               "）：路径中有一段不是文件夹"));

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
    QApplication::setActiveWindow(preview);  // where the keys go
    auto* page = preview->findChild<QSpinBox*>(QStringLiteral("page"));
    first = page->text();
    // At 125 % the page is drawn at the folder's 120 dpi.
    auto* zoom = preview->findChild<QComboBox*>(QStringLiteral("zoom"));
    zoom->activated(zoom->findText(QStringLiteral("125%")));
    QTest::keyClick(preview, Qt::Key_PageDown);
    second = page->text();
    shown = preview->findChild<QScrollArea*>()->widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    preview->close();
  });
  desktop->Action(app::Desktop::Command::Preview).trigger();
  EXPECT_EQ(title, QStringLiteral("打印预览"));
  EXPECT_EQ(first, QStringLiteral("1 / %1").arg(count));
  EXPECT_EQ(second, QStringLiteral("2 / %1").arg(count));
  EXPECT_EQ(app::PreviewZoom(), "1.25");  // the next preview opens so
  const QImage folder = QImage(QString::fromStdString(pages + "/page-002.png")).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(shown.size(), folder.size());
  // Below the heading, whose print time is the second each was made in.
  const int top = folder.height() / 6;
  EXPECT_EQ(shown.copy(0, top, shown.width(), shown.height() - top), folder.copy(0, top, folder.width(), folder.height() - top));
}

// The preview's pages by its keys and its page box; the fit modes follow
// the window's size; the window stays inside the screen's available area.
TEST_F(DesktopTest, ThePreviewPagesThroughAndFitsItsPagesToTheWindow) {
  const auto month = sampledb::BusiestMonth();
  TypeDate("DP_SaleDate_S", month.first);
  TypeDate("DP_SaleDate_E", month.last);
  Press();
  bool ran = false;
  WhenModal([&](QWidget* preview) {
    ran = true;
    QApplication::setActiveWindow(preview);  // where the keys go
    EXPECT_TRUE(preview->screen()->availableGeometry().contains(preview->frameGeometry()))
        << preview->frameGeometry().x() << "," << preview->frameGeometry().y() << " " << preview->frameGeometry().width() << "x" << preview->frameGeometry().height();
    auto* page = preview->findChild<QSpinBox*>(QStringLiteral("page"));
    const int count = page->maximum();
    ASSERT_GE(count, 3);
    auto action = [&](const char* text) -> QAction* {
      for (QAction* a : preview->findChild<QToolBar*>()->actions())
        if (a->text() == QString::fromUtf8(text)) return a;
      ADD_FAILURE() << text;
      return new QAction(preview);
    };
    struct Step {
      std::function<void()> press;
      int page;
    };
    const Step steps[] = {
        {[&] { QTest::keyClick(preview, Qt::Key_End); }, count},
        {[&] { QTest::keyClick(preview, Qt::Key_PageDown); }, count},  // no page after the last
        {[&] { QTest::keyClick(preview, Qt::Key_PageUp); }, count - 1},
        {[&] { QTest::keyClick(preview, Qt::Key_Home); }, 1},
        {[&] { page->setValue(3); }, 3},
        {[&] { action("首页")->trigger(); }, 1},
        {[&] { action("末页")->trigger(); }, count},
    };
    for (const Step& s : steps) {
      s.press();
      EXPECT_EQ(page->text(), QStringLiteral("%1 / %2").arg(s.page).arg(count));
      EXPECT_EQ(action("下一页")->isEnabled(), s.page < count);
      EXPECT_EQ(action("首页")->isEnabled(), s.page > 1);
    }
    // The page image follows the room the window gives it, in both modes.
    auto* scroll = preview->findChild<QScrollArea*>();
    for (QSize size : {QSize(700, 500), QSize(560, 520)}) {
      preview->resize(size);
      action("适合宽度")->trigger();
      QApplication::processEvents();
      const QSize room = scroll->maximumViewportSize();
      const QSize image = scroll->widget()->size();
      EXPECT_LE(image.width(), room.width() - scroll->verticalScrollBar()->sizeHint().width()) << size.width();
      EXPECT_GT(image.width(), room.width() - 60) << size.width();
      EXPECT_GT(image.height(), room.height() / 2);
      action("适合页面")->trigger();
      preview->resize(size + QSize(20, 0));  // the fit follows
      QApplication::processEvents();
      const QSize whole = scroll->widget()->size();
      const QSize room2 = scroll->maximumViewportSize();
      EXPECT_LE(whole.height(), room2.height()) << size.width();
      EXPECT_LE(whole.width(), room2.width()) << size.width();
      EXPECT_TRUE(whole.height() > room2.height() - 40 || whole.width() > room2.width() - 40) << size.width();
      EXPECT_TRUE(action("适合页面")->isChecked());
      EXPECT_FALSE(action("适合宽度")->isChecked());
    }
    preview->close();
  });
  desktop->Action(app::Desktop::Command::Preview).trigger();
  ASSERT_TRUE(ran);
  EXPECT_EQ(app::PreviewZoom(), "fit-page");
  app::SetPreviewZoom("1");
}

// 查找 opens nothing of the window's own here, so the host's find bar
// searches the grid: each match focuses its record and is the current
// cell; F3 and Shift+F3 go on either way; whole cell and letter case as
// ticked; a closed group opens for its match; a group's name finds its row.
TEST_F(DesktopTest, TheFindBarMovesTheFocusedRowToEachMatch) {
  const auto month = sampledb::BusiestMonth();
  TypeDate("DP_SaleDate_S", month.first);
  TypeDate("DP_SaleDate_E", month.last);
  Press();
  qtbackend::TGridWidget* grid = Grid();
  QAbstractItemModel& model = *grid->model();
  using Model = qtbackend::TGridItemModel;
  // The 导游证 of a line some way down, and every data row whose cells hold it.
  const int card = model.columnCount() - 1;
  ASSERT_EQ(model.headerData(card, Qt::Horizontal).toString(), QStringLiteral("导游证"));
  QString text;
  std::vector<int> rows;
  for (int r = model.rowCount() / 3; r < model.rowCount() && text.isEmpty(); ++r)
    if (model.index(r, 0).data(Model::KindRole) == "data" && model.index(r, card).data().toString().startsWith('D'))
      text = model.index(r, card).data().toString();
  ASSERT_FALSE(text.isEmpty());
  for (int r = 0; r < model.rowCount(); ++r)
    for (int c = 0; c < model.columnCount(); ++c)
      if (model.index(r, 0).data(Model::KindRole) == "data" && model.index(r, c).data().toString().contains(text)) {
        rows.push_back(r);
        break;
      }
  ASSERT_GE(rows.size(), 2u);

  QWidget* main = &desktop->Window();
  auto visible = [] {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) n += w->isVisible();
    return n;
  };
  const int windows = visible();
  QTest::keyClick(main, Qt::Key_F, Qt::ControlModifier);
  app::FindBar& bar = desktop->Find();
  EXPECT_EQ(visible(), windows);
  ASSERT_TRUE(bar.isVisible());
  EXPECT_TRUE(bar.Text().hasFocus());
  QTest::keyClicks(&bar.Text(), text.toLower());  // either case, unless ticked
  QTest::keyClick(&bar.Text(), Qt::Key_Return);
  auto at = [&](int row) {
    EXPECT_EQ(grid->currentIndex().row(), row);
    EXPECT_EQ(grid->currentIndex().column(), card);
    EXPECT_EQ(Controller().GetFocusedRecordIndex(), model.index(row, 0).data(Model::RecordRole).toInt());
  };
  at(rows[0]);
  QTest::keyClick(main, Qt::Key_F3);
  at(rows[1]);
  QTest::keyClick(main, Qt::Key_F3, Qt::ShiftModifier);
  at(rows[0]);
  EXPECT_TRUE(bar.Message().text().isEmpty());
  QTest::keyClick(main, Qt::Key_F3, Qt::ShiftModifier);  // none above the first
  EXPECT_EQ(bar.Message().text(), QStringLiteral("找不到 “%1”").arg(text.toLower()));
  at(rows[0]);

  struct Case {
    QString typed;
    bool whole, matchCase, found;
  };
  const Case cases[] = {
      {text.toLower(), false, true, false}, {text, false, true, true},
      {text.left(text.size() - 1), true, false, false}, {text.toLower(), true, false, true},
  };
  for (const Case& c : cases) {
    grid->setCurrentIndex({});
    bar.Text().setText(c.typed);
    bar.WholeCell().setChecked(c.whole);
    bar.MatchCase().setChecked(c.matchCase);
    EXPECT_EQ(bar.FindNext(), c.found) << c.typed.toStdString() << c.whole << c.matchCase;
    if (c.found) at(rows[0]);
    else EXPECT_EQ(bar.Message().text(), QStringLiteral("找不到 “%1”").arg(c.typed));
  }

  // Closed groups: the match's opens.
  const int record = model.index(rows[0], 0).data(Model::RecordRole).toInt();
  const int group = model.index(rows[0], 0).data(Model::GroupRole).toInt();
  Controller().FullCollapse();
  grid->setCurrentIndex({});
  ASSERT_TRUE(bar.FindNext());
  EXPECT_TRUE(Controller().GroupExpanded(group));
  EXPECT_EQ(Controller().GetFocusedRecordIndex(), record);
  EXPECT_EQ(grid->currentIndex().data(Model::RecordRole).toInt(), record);
  Controller().FullExpand();

  // A group's name (the agency's column is not shown) finds its group row.
  const vcl::TcxDataController& dc = Controller();
  const int named = dc.GroupCount() / 2;
  const auto* view = dynamic_cast<vcl::TcxCustomGridTableView*>(Part("TableStat"));
  const std::string name = dc.GetDisplayText(dc.GroupRecord(named, 0), view->GroupingColumn()->Index());
  int first = 0;
  while (dc.GetDisplayText(dc.GroupRecord(first, 0), view->GroupingColumn()->Index()) != name) ++first;
  grid->setCurrentIndex({});
  bar.Text().setText(QString::fromStdString(name));
  bar.WholeCell().setChecked(true);
  ASSERT_TRUE(bar.FindNext());
  EXPECT_EQ(grid->currentIndex().data(Model::KindRole).toString(), QStringLiteral("group"));
  EXPECT_EQ(grid->currentIndex().data(Model::GroupRole).toInt(), first);

  QTest::keyClick(&bar.Text(), Qt::Key_Escape);
  EXPECT_FALSE(bar.isVisible());
}

// F5 running 统计 again; 从 Excel 导入 without a book to load into, 保存
// without a toolbar button.
TEST_F(DesktopTest, OperationsWithNothingToDoSaySoAndF5RunsAgain) {
  const auto month = sampledb::BusiestMonth();
  auto* from = dynamic_cast<vcl::TcxDateEdit*>(Part("DP_SaleDate_S"));
  auto* to = dynamic_cast<vcl::TcxDateEdit*>(Part("DP_SaleDate_E"));
  vcl::TDateTime day;
  ASSERT_TRUE(vcl::TryParseDateTime(month.first, day));
  from->SetDate(day);
  ASSERT_TRUE(vcl::TryParseDateTime(month.last, day));
  to->SetDate(day);
  EXPECT_EQ(Controller().RecordCount(), 0);
  QTest::keyClick(&desktop->Window(), Qt::Key_F5);
  EXPECT_GT(Controller().RecordCount(), 0);

  desktop->Action(app::Desktop::Command::Import).trigger();
  EXPECT_EQ(desktop->Window().statusBar()->currentMessage(), QStringLiteral("本报表没有可导入的表格"));

  QAction* save = &desktop->Action(app::Desktop::Command::Save);
  auto* bar = desktop->Window().findChild<QToolBar*>(QStringLiteral("ReportToolBar"));
  ASSERT_NE(bar, nullptr);
  EXPECT_FALSE(bar->actions().contains(save));
  EXPECT_TRUE(bar->actions().contains(&desktop->Action(app::Desktop::Command::Export)));
  EXPECT_TRUE(desktop->Window().menuBar()->actions().front()->menu()->actions().contains(save));
  Box shown;
  WhenModal([&](QWidget* m) { shown = Answered(m); });
  save->trigger();
  EXPECT_EQ(shown.text, QStringLiteral("开发人员请注意，SaveData方法需要重载！"));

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
  EXPECT_EQ(desktop->Window().statusBar()->currentMessage(), QString::fromStdString("已打印 2 页到 " + pdf));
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
  vcl::TWeak<TDllWindowOperations> window(desktop->Session().Window());
  desktop->Window().close();
  EXPECT_TRUE(desktop->Session().Closed());
  EXPECT_FALSE(window);
  EXPECT_TRUE(desktop->Session().Services().Balanced());
  desktop.reset();
  QApplication::processEvents();
  EXPECT_EQ(static_cast<int>(QApplication::allWidgets().size()), before);
}

// The sample's store, until a test blocks it: then a query waits until
// Cancel, then throws QueryCancelled, as a store's interrupted query does.
class BlockingStore : public db::Store {
 public:
  BlockingStore() : real_(db::OpenStore(SampleDb())) {}
  vcl::Owned<vcl::TDataSet> OpenDataSet(std::string_view sql) override {
    if (!block) return real_->OpenDataSet(sql);
    std::unique_lock<std::mutex> lock(m_);
    running_ = true;
    changed_.wait(lock, [this] { return cancelled_; });
    running_ = cancelled_ = false;
    throw db::QueryCancelled("query cancelled");
  }
  void Cancel() override {
    std::lock_guard<std::mutex> lock(m_);
    if (!running_) return;  // as the contract says: nothing runs, nothing to stop
    cancelled_ = true;
    ++cancels;
    changed_.notify_all();
  }
  std::string Shown() const override { return real_->Shown(); }
  bool Running() {
    std::lock_guard<std::mutex> lock(m_);
    return running_;
  }
  std::atomic<bool> block{false};
  std::atomic<int> cancels{0};

 private:
  std::unique_ptr<db::Store> real_;
  std::mutex m_;
  std::condition_variable changed_;
  bool running_ = false, cancelled_ = false;
};

// Runs `act` once the store's query has started (and blocks).
void WhenRunning(BlockingStore& store, std::function<void()> act) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, &store, act] {
    if (!store.Running()) return;
    timer->stop();
    timer->deleteLater();
    act();
  });
  timer->start();
}

class CancelTest : public DesktopTest {
 protected:
  CancelTest() {
    desktop.reset();
    auto owned = std::make_unique<BlockingStore>();
    store = owned.get();
    desktop = std::make_unique<app::Desktop>(settings, err, &backend, std::move(owned));
    desktop->Window().show();
    const auto month = sampledb::BusiestMonth();
    TypeDate("DP_SaleDate_S", month.first);
    TypeDate("DP_SaleDate_E", month.last);
    backend.quietBoxes = true;
  }
  BlockingStore* store = nullptr;
};

// 取消 and Esc while 统计's query runs: the query is cancelled, the grid
// keeps the rows of the run before, the status line says so and no box
// shows; 统计 is disabled meanwhile and 取消 offered.
TEST_F(CancelTest, CancelOrEscDuringTheQueryKeepsTheRowsAndSaysCancelled) {
  Press();
  const testing_rows::Rows before = testing_rows::ModelRows(*Grid()->model());
  ASSERT_GT(before.size(), 3u);
  struct Case {
    const char* how;
    std::function<void()> press;
  };
  const Case cases[] = {
      {"取消", [this] { QTest::mouseClick(&desktop->Busy().CancelButton(), Qt::LeftButton); }},
      {"Esc", [this] { QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &desktop->Window(), Qt::Key_Escape); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    desktop->Window().statusBar()->clearMessage();
    store->block = true;
    const int cancels = store->cancels, boxes = backend.boxes;
    bool buttonEnabled = true, offered = false, printable = true, charted = true, closable = false;
    WhenRunning(*store, [&] {
      buttonEnabled = WidgetOf("Button1")->isEnabled();
      offered = desktop->Busy().CancelButton().isVisible();
      printable = desktop->Action(app::Desktop::Command::Print).isEnabled();
      charted = desktop->Window().findChild<QDockWidget*>(QStringLiteral("ChartDock"))->toggleViewAction()->isEnabled();
      closable = desktop->Action(app::Desktop::Command::Close).isEnabled();
      c.press();
    });
    Press();
    store->block = false;
    // Cancelled, and again on each tick until the query returns: a cancel
    // that came before the query started would be lost.
    EXPECT_GE(store->cancels, cancels + 1);
    EXPECT_FALSE(buttonEnabled);
    EXPECT_TRUE(offered);
    EXPECT_FALSE(printable) << "no other command runs during the query";
    EXPECT_FALSE(charted) << "nor does 图表 look as if it did";
    EXPECT_TRUE(closable);
    EXPECT_TRUE(desktop->Action(app::Desktop::Command::Print).isEnabled());
    EXPECT_EQ(testing_rows::ModelRows(*Grid()->model()), before);
    EXPECT_EQ(desktop->Window().statusBar()->currentMessage(), QStringLiteral("已取消"));
    EXPECT_EQ(backend.boxes, boxes);
    EXPECT_FALSE(desktop->Busy().Shown());
    EXPECT_FALSE(desktop->Busy().CancelButton().isVisible());
    EXPECT_TRUE(WidgetOf("Button1")->isEnabled());
  }
  // The store goes on: the next run fills the grid again.
  Press();
  EXPECT_EQ(testing_rows::ModelRows(*Grid()->model()), before);
}

// A close request while the query runs (the window's close button, 关闭
// and its shortcut) cancels it, and the event loop ends once the handler is back.
TEST_F(CancelTest, ACloseDuringTheQueryCancelsItAndEndsTheLoop) {
  struct Case {
    const char* how;
    std::function<void()> close;
  };
  const Case cases[] = {
      {"window closed", [this] { desktop->Window().close(); }},
      {"关闭 in the toolbar",
       [this] {
         auto* bar = desktop->Window().findChild<QToolBar*>(QStringLiteral("ReportToolBar"));
         QTest::mouseClick(bar->widgetForAction(&desktop->Action(app::Desktop::Command::Close)), Qt::LeftButton);
       }},
      {"关闭's shortcut",
       [this] {
         // A window's shortcut reaches it only once it is active, which a
         // busy machine may not have made it yet.
         QApplication::setActiveWindow(&desktop->Window());
         QTest::keySequence(&desktop->Window(), desktop->Action(app::Desktop::Command::Close).shortcut());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    store->block = true;
    WhenRunning(*store, c.close);
    QTimer::singleShot(0, [this] { Press(); });
    EXPECT_EQ(desktop->Exec(), 0);
    EXPECT_GE(store->cancels, 1);
    EXPECT_TRUE(desktop->Session().Closed());
    EXPECT_EQ(backend.boxes, 0);
    // The next case on a new window.
    store->block = false;
    desktop.reset();
    auto owned = std::make_unique<BlockingStore>();
    store = owned.get();
    desktop = std::make_unique<app::Desktop>(settings, err, &backend, std::move(owned));
  }
}

}  // namespace
