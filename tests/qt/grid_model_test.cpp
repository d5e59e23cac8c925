// The grid on screen: the item model's rows are the rows the view shows
// (the same as its CSV), group rows open and close through the widget, the
// selection and the focused record follow each other, styles show.
#include "qt/grid_model.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <sstream>

#include "platform/grid_render.h"
#include "platform/styles.h"
#include "platform/text.h"
#include "qt/grid_mirror.h"
#include "qt/grid_widget.h"
#include "tests/qt/model_rows.h"
#include "tests/qt/qt_fixture.h"
#include "tests/sales_grid.h"

using namespace vcl;

namespace {

std::string U8(const QVariant& v) { return v.toString().toStdString(); }

// Sales lines of three agencies, grouped by agency, with group-row,
// group-footer and footer sums.
struct Sales : testgrid::SalesGrid {
  TcxGridColumn* agency = Add("旅行社", "String");
  TcxGridColumn* model = Add("票型", "String");
  TcxGridColumn* people = Add("人数", "Integer");
  TcxGridColumn* amount = Add("金额", "Float");

  Sales() {
    GroupBy(agency);
    using K = TcxSummaryKind;
    using P = TcxSummaryPosition;
    Sums().DefaultGroupSummaryItems = {{people, K::skSum, "0人", P::spGroup}, {amount, K::skSum, "0.0", P::spFooter}};
    Sums().FooterSummaryItems = {{people, K::skSum, "0"}, {amount, K::skSum, "0.00"}};
    Fill({{"杭州春秋", "成人票", "2", "100"},
          {"北京青旅", "儿童票", "1", "25.5"},
          {"杭州春秋", "成人票", "13", "150"},
          {"上海国旅", "老人票", "4", "80"}});
  }
  testing_rows::Rows Csv() const {
    std::ostringstream out;
    RenderCsv(*view, out);
    return testing_rows::CsvRows(out.str(), true);
  }
};

int RowOfKind(const QAbstractItemModel& m, const char* kind, int nth = 0) {
  for (int r = 0; r < m.rowCount(); ++r)
    if (U8(m.index(r, 0).data(qtbackend::TGridItemModel::KindRole)) == kind && nth-- == 0) return r;
  return -1;
}

// Every group row spans the columns, wherever it now stands.
void ExpectGroupSpans(const qtbackend::TGridWidget& w) {
  const QAbstractItemModel& m = *w.model();
  for (int r = 0; r < m.rowCount(); ++r) {
    const bool group = U8(m.index(r, 0).data(qtbackend::TGridItemModel::KindRole)) == "group";
    EXPECT_EQ(w.columnSpan(r, 0), group ? m.columnCount() : 1) << "row " << r;
  }
}

void ClickRow(qtbackend::TGridWidget& w, int row) {
  QTest::mouseClick(w.viewport(), Qt::LeftButton, {}, w.visualRect(w.model()->index(row, 1)).center());
}

TEST(GridModel, RowsAreTheViewsRowsThroughCollapseAndExpand) {
  Sales s;
  qtbackend::TGridWidget w(s.view);
  w.resize(600, 400);
  w.show();
  const testing_rows::Rows open = s.Csv();
  EXPECT_EQ(testing_rows::ModelRows(*w.Model()), open);
  ExpectGroupSpans(w);

  // The first group (北京青旅: one line and its footer) closes with a click.
  ClickRow(w, 0);
  EXPECT_FALSE(s.view->DataController()->GroupExpanded(0));
  EXPECT_EQ(w.Model()->rowCount(), 11 - 2);
  EXPECT_EQ(testing_rows::ModelRows(*w.Model()), s.Csv());
  ExpectGroupSpans(w);
  // The last group closes with the keyboard too, the first opens again.
  const int last = RowOfKind(*w.Model(), "group", 2);
  w.setCurrentIndex(w.Model()->index(last, 0));
  QTest::keyClick(&w, Qt::Key_Left);
  EXPECT_FALSE(s.view->DataController()->GroupExpanded(2));
  ClickRow(w, 0);
  EXPECT_TRUE(s.view->DataController()->GroupExpanded(0));
  EXPECT_EQ(testing_rows::ModelRows(*w.Model()), s.Csv());
  ExpectGroupSpans(w);
  s.view->DataController()->FullExpand();  // elsewhere: the model reads it all again
  EXPECT_EQ(testing_rows::ModelRows(*w.Model()), open);
  ExpectGroupSpans(w);

  // A new fill reaches the model and the spans.
  s.Fill({{"甲", "成人票", "1", "1"}, {"乙", "成人票", "2", "2"}});
  EXPECT_EQ(testing_rows::ModelRows(*w.Model()), s.Csv());
  ExpectGroupSpans(w);
  // So does one changed value, with its sums.
  s.view->DataController()->SetValue(1, 2, Variant(int64_t{7}));
  EXPECT_EQ(testing_rows::ModelRows(*w.Model()), s.Csv());
}

TEST(GridModel, SelectionAndFocusedRecordFollowEachOther) {
  Sales s;
  qtbackend::TGridWidget w(s.view);
  w.resize(600, 400);
  w.show();
  TcxDataController& dc = *s.view->DataController();
  const int row = RowOfKind(*w.Model(), "data", 2);
  const int record = w.Model()->index(row, 0).data(qtbackend::TGridItemModel::RecordRole).toInt();
  ClickRow(w, row);
  EXPECT_EQ(dc.GetFocusedRecordIndex(), record);

  const int other = w.Model()->index(RowOfKind(*w.Model(), "data", 0), 0).data(qtbackend::TGridItemModel::RecordRole).toInt();
  dc.ChangeFocusedRecordIndex(other);
  EXPECT_EQ(w.currentIndex().data(qtbackend::TGridItemModel::RecordRole).toInt(), other);
  EXPECT_TRUE(w.selectionModel()->isRowSelected(w.currentIndex().row(), {}));
  // A record in a closed group has no row: nothing stays selected.
  dc.SetGroupExpanded(0, false);
  dc.ChangeFocusedRecordIndex(1);  // 北京青旅's line
  EXPECT_FALSE(w.selectionModel()->hasSelection());
}

TEST(GridModel, NumbersStandRightAndTheStyleSheetShows) {
  Sales s;
  TcxStyleRepository repo;
  auto* sheet = new TcxGridTableViewStyleSheet(&repo);
  sheet->Header = new TcxStyle(&repo);
  sheet->Header->Color = 0xF0E0D0;  // blue F0, green E0, red D0
  sheet->Content = new TcxStyle(&repo);
  sheet->Content->Color = clWhite;
  sheet->Content->TextColor = 0x0000FF;
  s.view->Styles.StyleSheet = sheet;
  qtbackend::TGridItemModel m(*s.view);

  const int data = RowOfKind(m, "data");
  EXPECT_EQ(m.index(data, 1).data(Qt::TextAlignmentRole).toInt() & Qt::AlignHorizontal_Mask, Qt::AlignRight);  // 人数
  EXPECT_EQ(m.index(data, 0).data(Qt::TextAlignmentRole).toInt() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);   // 票型
  EXPECT_EQ(m.headerData(0, Qt::Horizontal, Qt::BackgroundRole).value<QBrush>().color(), QColor(0xD0, 0xE0, 0xF0));
  EXPECT_EQ(m.index(data, 0).data(Qt::BackgroundRole).value<QBrush>().color(), QColor(Qt::white));
  EXPECT_EQ(m.index(data, 0).data(Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::red));
  EXPECT_TRUE(m.index(RowOfKind(m, "group"), 0).data(Qt::FontRole).value<QFont>().bold());
  EXPECT_TRUE(m.index(RowOfKind(m, "footer"), 0).data(Qt::FontRole).value<QFont>().bold());
  EXPECT_EQ(m.DesignedWidth(0), s.model->Width());
}

TEST(GridModel, AViewThatGoesLeavesAnEmptyModel) {
  auto s = std::make_unique<Sales>();
  qtbackend::TGridWidget w(s->view);
  w.resize(600, 400);
  w.show();
  ASSERT_GT(w.Model()->rowCount(), 0);
  s.reset();  // the form frees its view under the widget
  EXPECT_EQ(w.Model()->rowCount(), 0);
  EXPECT_EQ(w.Model()->columnCount(), 0);
  EXPECT_FALSE(w.grab().isNull());  // paints, touching nothing gone
}

}  // namespace

namespace {

// Through the registry: a shown grid control's widget follows its columns.
class GridMirror : public qttest::QtFixture {};

TEST_F(GridMirror, TheGridsWidgetFollowsItsColumns) {
  Owned<TForm> form(new TForm(nullptr));
  Sales s;
  auto* grid = new TcxGrid(form.get());
  auto* level = new TcxGridLevel(form.get());
  level->SetGridView(s.view);
  grid->AddLevel(level);
  grid->SetParent(form.get());
  grid->SetAlign(TAlign::alClient);
  form->Show();
  auto* shown = dynamic_cast<qtbackend::TGridWidget*>(qtbackend::WidgetOf(grid));
  ASSERT_NE(shown, nullptr);
  ASSERT_NE(shown->Model(), nullptr);
  EXPECT_EQ(testing_rows::ModelRows(*shown->Model()), s.Csv());

  s.model->SetCaption("票型名称");
  EXPECT_EQ(shown->Model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("票型名称"));
  s.people->SetVisible(false);
  EXPECT_EQ(shown->Model()->columnCount(), 2);
  EXPECT_EQ(testing_rows::ModelRows(*shown->Model()), s.Csv());
}

}  // namespace
