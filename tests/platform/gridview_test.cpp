#include "platform/gridview.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/text.h"

using namespace vcl;

namespace {

// Sales lines of two agencies, grouped, with group-row, group-footer and
// footer summaries.
struct SalesView {
  Owned<TComponent> form{new TComponent};
  TcxGridTableView* view = new TcxGridTableView(form.get());
  TcxGridColumn* agency = Add("旅行社", "String");
  TcxGridColumn* model = Add("票型", "String");
  TcxGridColumn* people = Add("人数", "Integer");
  TcxGridColumn* amount = Add("金额", "Float");

  TcxGridColumn* Add(const char* caption, const char* type) {
    auto* c = new TcxGridColumn(form.get());
    c->Caption = caption;
    c->DataBinding.ValueType = type;
    c->SetGridView(view);
    return c;
  }

  SalesView() {
    amount->DisplayFormat = "0.00";
    agency->SetGroupIndex(0);
    view->OptionsView.Footer = true;
    view->OptionsView.GroupFooters = TcxCustomGridTableView::TGroupFooters::gfVisibleWhenExpanded;
    auto& s = view->DataController()->Summary();
    using K = TcxSummaryKind;
    using P = TcxSummaryPosition;
    s.DefaultGroupSummaryItems = {{people, K::skSum, "0人", P::spGroup},
                                  {amount, K::skSum, "0.0元", P::spGroup},
                                  {amount, K::skSum, "0.0", P::spFooter}};
    s.FooterSummaryItems = {{agency, K::skCount, "0"}, {people, K::skSum, "0"}, {amount, K::skSum, "0.00"}};
    const char* rows[][4] = {{"杭州春秋", "成人票", "2", "100"}, {"北京青旅", "儿童票,\"半价\"", "1", "25.5"}, {"杭州春秋", "成人票", "13", "150"}};
    auto& dc = *view->DataController();
    dc.BeginUpdate();
    dc.SetRecordCount(3);
    for (int r = 0; r < 3; ++r)
      for (int i = 0; i < 4; ++i) dc.SetValue(r, i, rows[r][i]);
    dc.EndUpdate();
  }
};

}  // namespace

TEST(GridView, CsvOfAGroupedView) {
  SalesView v;
  std::ostringstream out;
  RenderCsv(*v.view, out);
  EXPECT_EQ(out.str(),
            "kind,旅行社,票型,人数,金额\r\n"
            "group,\"旅行社 : 北京青旅 (1人, 25.5元)\",,,\r\n"
            "data,北京青旅,\"儿童票,\"\"半价\"\"\",1,25.50\r\n"
            "group-footer,,,,25.5\r\n"
            "group,\"旅行社 : 杭州春秋 (15人, 250.0元)\",,,\r\n"
            "data,杭州春秋,成人票,2,100.00\r\n"
            "data,杭州春秋,成人票,13,150.00\r\n"
            "group-footer,,,,250.0\r\n"
            "footer,3,,16,275.50\r\n");
}

TEST(GridView, TextAlignsWideCharactersAndNumbers) {
  SalesView v;
  // Collapsed: no data and no footer for it, and its long 票型 does not widen the column.
  v.view->DataController()->SetGroupExpanded(0, false);
  EXPECT_EQ(RenderText(*v.view),
            "  旅行社    票型    人数    金额\n"
            "--------------------------------\n"
            "旅行社 : 北京青旅 (1人, 25.5元)\n"
            "旅行社 : 杭州春秋 (15人, 250.0元)\n"
            "  杭州春秋  成人票     2  100.00\n"
            "  杭州春秋  成人票    13  150.00\n"
            "                           250.0\n"
            "--------------------------------\n"
            "  3                   16  275.50\n"
            "--------------------------------\n");
}

TEST(GridView, RowsCarryTypedValuesAndTheirFormats) {
  SalesView v;
  v.model->SetVisible(false);
  TGridViewRows rows(*v.view);
  ASSERT_EQ(rows.Columns().size(), 3u);
  EXPECT_EQ(rows.Columns()[1].Caption, "人数");
  EXPECT_EQ(rows.Columns()[0].Alignment, TGridAlignment::Left);
  EXPECT_EQ(rows.Columns()[2].Alignment, TGridAlignment::Right);
  ASSERT_EQ(rows.Count(), 8);

  TGridViewRow data = rows.Get(5);  // 杭州春秋's second line
  ASSERT_EQ(data.Kind, TGridRowKind::Data);
  EXPECT_EQ(data.Record, 2);
  EXPECT_EQ(data.Cells[0].Text, "杭州春秋");
  EXPECT_TRUE(data.Cells[0].Value.IsNull());
  EXPECT_EQ(data.Cells[1].Value, Variant(int64_t{13}));
  EXPECT_EQ(data.Cells[2].Value, Variant(150.0));
  EXPECT_EQ(data.Cells[2].Format, "0.00");

  TGridViewRow groupFooter = rows.Get(6);
  ASSERT_EQ(groupFooter.Kind, TGridRowKind::GroupFooter);
  EXPECT_EQ(groupFooter.Cells[2].Text, "250.0");
  EXPECT_EQ(groupFooter.Cells[2].Value, Variant(250.0));
  EXPECT_EQ(groupFooter.Cells[2].Format, "0.0");

  TGridViewRow footer = rows.Get(7);
  ASSERT_EQ(footer.Kind, TGridRowKind::Footer);
  EXPECT_EQ(footer.Cells[1].Value, Variant(int64_t{16}));
  EXPECT_EQ(footer.Cells[1].Format, "0");
  EXPECT_THROW(rows.Get(8), EPlatformError);

  // No group-row summaries, no parentheses.
  v.view->DataController()->Summary().DefaultGroupSummaryItems.clear();
  EXPECT_EQ(GroupRowText(*v.view, 1), "旅行社 : 杭州春秋");
}
