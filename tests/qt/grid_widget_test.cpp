// The grid as a spreadsheet user reads it: widths that fit the widest text
// and follow the user's drag, the footer and the top row's group pinned,
// numbers right, header clicks that sort within the groups (the outputs
// following), selection with its status line and Ctrl+C, the context menu.
#include "qt/grid_widget.h"

#include <gtest/gtest.h>

#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>

#include <sstream>

#include "platform/grid_render.h"

#include "tests/qt/model_rows.h"
#include "tests/qt/qt_fixture.h"
#include "tests/sales_grid.h"

using namespace vcl;
using qtbackend::TGridItemModel;
using qtbackend::TGridWidget;

namespace {

constexpr const char* kLongGuide = "浙导字第3301-2026-000123号（实习）";

// Three agencies of 40 lines each, one amount far above the others so that
// the sums are the widest texts of their columns.
struct Lines : testgrid::SalesGrid {
  TcxGridColumn* agency = Add("旅行社", "String");
  TcxGridColumn* model = Add("票型", "String");
  TcxGridColumn* price = Add("单价", "String");
  TcxGridColumn* amount = Add("金额", "Float");
  TcxGridColumn* people = Add("人数", "Integer");
  TcxGridColumn* guide = Add("导游证", "String");

  Lines() {
    GroupBy(agency);
    amount->SetName("ColPaySum");
    view->OptionsView.ColumnAutoWidth = true;
    using K = TcxSummaryKind;
    using P = TcxSummaryPosition;
    Sums().DefaultGroupSummaryItems = {{people, K::skSum, "0人", P::spGroup}, {people, K::skSum, "0", P::spFooter},
                                       {amount, K::skSum, "0.0", P::spFooter}};
    Sums().FooterSummaryItems = {{people, K::skSum, "0"}, {amount, K::skSum, "0.0"}};
    Fill();
  }
  void Fill() {
    const char* agencies[] = {"杭州春秋", "北京青旅", "上海国旅"};
    const char* prices[] = {"12.5", "100", "8"};
    auto& dc = *view->DataController();
    dc.BeginUpdate();
    dc.SetRecordCount(120);
    for (int r = 0; r < 120; ++r) {
      dc.SetValue(r, 0, agencies[r % 3]);
      dc.SetValue(r, 1, r % 2 ? "成人票" : "儿童票");
      dc.SetValue(r, 2, prices[r % 3]);
      dc.SetValue(r, 3, r == 61 ? Variant(98765432.5) : Variant((r * 37 % 50) * 1.5));
      dc.SetValue(r, 4, Variant(int64_t{r % 5 + 1}));
      dc.SetValue(r, 5, r == 77 ? kLongGuide : r % 2 ? "0012" : "0345");
    }
    dc.EndUpdate();
  }
  testing_rows::Rows Csv() const {
    std::ostringstream out;
    RenderCsv(*view, out);
    return testing_rows::CsvRows(out.str(), true);
  }
};

QString Kind(const QAbstractItemModel& m, int row) { return m.index(row, 0).data(TGridItemModel::KindRole).toString(); }

int Row(const QAbstractItemModel& m, const char* kind, int nth = 0) {
  for (int r = 0; r < m.rowCount(); ++r)
    if (Kind(m, r) == QLatin1String(kind) && nth-- == 0) return r;
  return -1;
}

int TextWidth(const QAbstractItemModel& m, int row, int column, const QFont& font) {
  const QVariant f = m.index(row, column).data(Qt::FontRole);
  return QFontMetrics(f.isValid() ? f.value<QFont>() : font).horizontalAdvance(m.index(row, column).data().toString());
}

class GridWidget : public qttest::QtFixture {
 protected:
  Lines lines;
  TGridWidget grid{lines.view};
  TGridItemModel& model = *grid.Model();
  GridWidget() {
    grid.resize(700, 400);
    grid.show();
  }
};

TEST_F(GridWidget, ColumnsFitTheirWidestTextsAndKeepTheWidthsTheUserDragged) {
  // Narrow: every caption, cell and sum fits, the rest scrolls sideways.
  grid.resize(250, 300);
  const int footer = Row(model, "footer");
  for (int c = 0; c < model.columnCount(); ++c) {
    const int width = grid.columnWidth(c);
    EXPECT_GE(width, grid.horizontalHeader()->sectionSizeHint(c)) << c;
    EXPECT_GE(width, TextWidth(model, footer, c, grid.font())) << c;
    EXPECT_GE(width, TextWidth(model, Row(model, "group-footer", 1), c, grid.font())) << c;
  }
  EXPECT_GE(grid.columnWidth(4), grid.fontMetrics().horizontalAdvance(QString::fromUtf8(kLongGuide)));
  EXPECT_GT(grid.horizontalScrollBar()->maximum(), 0);
  std::vector<int> fitted;
  for (int c = 0; c < model.columnCount(); ++c) fitted.push_back(grid.columnWidth(c));

  // Wide: the room left is spread, never below the fit.
  grid.resize(1600, 300);
  int sum = 0;
  for (int c = 0; c < model.columnCount(); ++c) {
    EXPECT_GE(grid.columnWidth(c), fitted[static_cast<size_t>(c)]);
    sum += grid.columnWidth(c);
  }
  EXPECT_EQ(sum, grid.viewport()->width());

  // A dragged width stays through a refill and a resize, by the column's name.
  grid.horizontalHeader()->resizeSection(2, 30);
  EXPECT_EQ(grid.ColumnWidths(), (QMap<QString, int>{{"ColPaySum", 30}}));
  lines.Fill();
  grid.resize(1500, 300);
  EXPECT_EQ(grid.columnWidth(2), 30);
  grid.SetColumnWidths({{"ColPaySum", 400}});
  EXPECT_EQ(grid.columnWidth(2), 400);
  grid.SetColumnWidths({});
  EXPECT_GE(grid.columnWidth(2), fitted[2]);
  EXPECT_LT(grid.columnWidth(2), 400);
}

TEST_F(GridWidget, TheFooterStaysUnderTheRowsAndTheTopRowsGroupOverThem) {
  const int footer = Row(model, "footer");
  ASSERT_NE(grid.FooterStrip(), nullptr);
  EXPECT_EQ(grid.FooterStrip()->Row(), footer);
  EXPECT_EQ(grid.FooterStrip()->geometry().bottom(), grid.viewport()->geometry().bottom());
  EXPECT_EQ(grid.GroupStrip(), nullptr);  // the first group's row is on top

  // Inside the second group its row stays on top; the footer stays put.
  const int second = Row(model, "group", 1);
  grid.QTableView::scrollTo(model.index(second + 10, 0), QAbstractItemView::PositionAtTop);
  ASSERT_NE(grid.GroupStrip(), nullptr);
  EXPECT_EQ(grid.GroupStrip()->Row(), second);
  EXPECT_EQ(grid.FooterStrip()->geometry().bottom(), grid.viewport()->geometry().bottom());

  // Rows the keyboard moves to are never left under a strip.
  const int lastFooter = footer - 1;
  grid.setCurrentIndex(model.index(lastFooter, 0));
  EXPECT_LE(grid.visualRect(model.index(lastFooter, 0)).bottom(), grid.FooterStrip()->geometry().top() - grid.viewport()->y());
  grid.setCurrentIndex(model.index(second + 5, 0));
  EXPECT_GE(grid.visualRect(model.index(second + 5, 0)).top(), grid.GroupStrip()->height());

  // The strip follows the columns as the view scrolls sideways.
  grid.resize(250, 300);
  const QImage left = grid.FooterStrip()->grab().toImage();
  grid.horizontalScrollBar()->setValue(grid.horizontalScrollBar()->maximum());
  EXPECT_NE(grid.FooterStrip()->grab().toImage(), left);
  EXPECT_EQ(grid.FooterStrip()->width(), grid.viewport()->width());
}

TEST_F(GridWidget, NumbersStandRightAndCodesLeft) {
  const int data = Row(model, "data");
  const auto horizontal = [&](int c) { return model.index(data, c).data(Qt::TextAlignmentRole).toInt() & Qt::AlignHorizontal_Mask; };
  EXPECT_EQ(horizontal(0), Qt::AlignLeft);   // 票型
  EXPECT_EQ(horizontal(1), Qt::AlignRight);  // 单价: prices kept as text
  EXPECT_EQ(horizontal(2), Qt::AlignRight);  // 金额
  EXPECT_EQ(horizontal(3), Qt::AlignRight);  // 人数
  EXPECT_EQ(horizontal(4), Qt::AlignLeft);   // 导游证: "0012" is a code
}

// The amounts of each group's lines, in the rows' order.
std::vector<std::vector<double>> Amounts(const QAbstractItemModel& m) {
  std::vector<std::vector<double>> out;
  for (int r = 0; r < m.rowCount(); ++r) {
    if (Kind(m, r) == QLatin1String("group")) out.emplace_back();
    if (Kind(m, r) == QLatin1String("data")) out.back().push_back(m.index(r, 2).data().toDouble());
  }
  return out;
}

TEST_F(GridWidget, HeaderClicksSortWithinGroupsAndTheOutputsFollow) {
  const testing_rows::Rows filled = lines.Csv();
  const auto groupRows = [&] {
    std::vector<QString> g;
    for (int r = 0; r < model.rowCount(); ++r)
      if (Kind(model, r) == QLatin1String("group")) g.push_back(model.index(r, 0).data().toString());
    return g;
  };
  const auto groups = groupRows();
  QHeaderView& header = *grid.horizontalHeader();
  const auto click = [&] {
    QTest::mouseClick(header.viewport(), Qt::LeftButton, {}, QPoint(header.sectionViewportPosition(2) + 10, header.height() / 2));
  };
  click();
  EXPECT_EQ(lines.amount->SortOrder(), TcxDataSortOrder::soAscending);
  EXPECT_EQ(header.sortIndicatorSection(), 2);
  for (const auto& g : Amounts(model)) EXPECT_TRUE(std::is_sorted(g.begin(), g.end()));
  EXPECT_EQ(groupRows(), groups);
  EXPECT_EQ(testing_rows::ModelRows(model), lines.Csv());  // print and export read the same rows
  click();
  for (const auto& g : Amounts(model)) EXPECT_TRUE(std::is_sorted(g.rbegin(), g.rend()));
  EXPECT_EQ(testing_rows::ModelRows(model), lines.Csv());
  click();
  EXPECT_EQ(lines.amount->SortOrder(), TcxDataSortOrder::soNone);
  EXPECT_EQ(header.sortIndicatorSection(), -1);
  EXPECT_EQ(testing_rows::ModelRows(model), filled);
}

TEST_F(GridWidget, SelectedRowsShowTheirSumsAndCopyAsCells) {
  QString status;
  grid.OnStatus = [&](const QString& s) { status = s; };
  const auto click = [&](int row, Qt::KeyboardModifiers keys = {}) {
    grid.QTableView::scrollTo(model.index(row, 1));
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, keys, grid.visualRect(model.index(row, 1)).center());
  };
  // Three lines of the first group (北京青旅): records 1, 4, 7.
  const int first = Row(model, "data");
  click(first);
  click(first + 2, Qt::ShiftModifier);
  EXPECT_EQ(lines.view->DataController()->GetFocusedRecordIndex(), 7);
  // 人数 2 + 5 + 3; 金额 (37 % 50 + 148 % 50 + 259 % 50) * 1.5 = (37 + 48 + 9) * 1.5.
  EXPECT_EQ(status, QStringLiteral("共 120 行　已选 3 行　人数 10　金额 141.0"));

  QTest::keyClick(&grid, Qt::Key_C, Qt::ControlModifier);
  const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->text(), QStringLiteral("票型\t单价\t金额\t人数\t导游证\n"
                                           "成人票\t100\t55.5\t2\t0012\n"
                                           "儿童票\t100\t72\t5\t0345\n"
                                           "成人票\t100\t13.5\t3\t0012\n"));
  EXPECT_TRUE(copied->html().contains(QStringLiteral("<td>55.5</td>")));

  // A group row with Ctrl adds its text as one cell; a closed group's row
  // stands for its lines.
  const int second = Row(model, "group", 1);
  click(second, Qt::ControlModifier);
  EXPECT_TRUE(lines.view->DataController()->GroupExpanded(1));
  EXPECT_TRUE(grid.SelectedText().contains(u'\n' + model.index(second, 0).data().toString() + u'\n'));
  lines.view->DataController()->SetGroupExpanded(0, false);
  grid.selectionModel()->select(model.index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  EXPECT_EQ(status.left(status.indexOf(u'人')), QStringLiteral("共 80 行　已选 40 行　"));

  // Everything: the sums are the footer's.
  lines.view->DataController()->FullExpand();
  QTest::keyClick(&grid, Qt::Key_A, Qt::ControlModifier);
  const int footer = Row(model, "footer");
  EXPECT_EQ(status, QStringLiteral("共 120 行　已选 120 行　人数 %1　金额 %2")
                        .arg(model.index(footer, 3).data().toString(), model.index(footer, 2).data().toString()));
  grid.clearSelection();
  EXPECT_EQ(status, QStringLiteral("共 120 行"));
}

TEST_F(GridWidget, TheContextMenuOpensAndClosesEveryGroupAndCarriesTheHostsItems) {
  bool previewed = false;
  grid.OnContextMenu = [&](QMenu& menu) { menu.addAction(QStringLiteral("打印预览"), [&] { previewed = true; }); };
  QMenu menu;
  grid.FillContextMenu(menu);
  QStringList texts;
  for (QAction* a : menu.actions()) texts << a->text();
  EXPECT_EQ(texts, (QStringList{"复制", "全部展开", "全部折叠", "", "打印预览"}));
  menu.actions()[2]->trigger();
  EXPECT_EQ(model.rowCount(), 3 + 1);  // the groups' rows and the footer
  menu.actions()[1]->trigger();
  EXPECT_EQ(testing_rows::ModelRows(model), lines.Csv());
  menu.actions()[4]->trigger();
  EXPECT_TRUE(previewed);
}

}  // namespace
