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

  TcxGridColumn* Add(const char* caption, const char* type) { return view->CreateColumn(caption, type); }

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
  struct Case {
    const char* what;
    bool agencyShown;
    TCsvOptions options;
    std::string csv;
  };
  const std::vector<Case> cases = {
      {"the grouping column shown, byte-order mark", true, {},
       "\xEF\xBB\xBF"
       "kind,旅行社,票型,人数,金额\r\n"
       "group,\"旅行社 : 北京青旅 (1人, 25.5元)\",,,\r\n"
       "data,北京青旅,\"儿童票,\"\"半价\"\"\",1,25.50\r\n"
       "group-footer,,,,25.5\r\n"
       "group,\"旅行社 : 杭州春秋 (15人, 250.0元)\",,,\r\n"
       "data,杭州春秋,成人票,2,100.00\r\n"
       "data,杭州春秋,成人票,13,150.00\r\n"
       "group-footer,,,,250.0\r\n"
       "footer,3,,16,275.50\r\n"},
      {"the grouping column hidden: its value on every row of the group; no mark", false, {.ByteOrderMark = false},
       "kind,旅行社,票型,人数,金额\r\n"
       "group,北京青旅,\"旅行社 : 北京青旅 (1人, 25.5元)\",,\r\n"
       "data,北京青旅,\"儿童票,\"\"半价\"\"\",1,25.50\r\n"
       "group-footer,北京青旅,,,25.5\r\n"
       "group,杭州春秋,\"旅行社 : 杭州春秋 (15人, 250.0元)\",,\r\n"
       "data,杭州春秋,成人票,2,100.00\r\n"
       "data,杭州春秋,成人票,13,150.00\r\n"
       "group-footer,杭州春秋,,,250.0\r\n"
       "footer,,,16,275.50\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SalesView v;
    v.agency->SetVisible(c.agencyShown);
    std::ostringstream out;
    RenderCsv(*v.view, out, c.options);
    EXPECT_EQ(out.str(), c.csv);
  }
}

TEST(GridView, CsvTextThatASpreadsheetWouldRunGoesBehindAnApostrophe) {
  struct Case {
    const char* model;
    const char* field;  // as written
  };
  const std::vector<Case> cases = {
      {"=HYPERLINK(\"http://x\",\"点我\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"点我\"\")\""},
      {"+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"},
      {"-2+3+cmd|' /C calc'!A0", "'-2+3+cmd|' /C calc'!A0"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tTAB", "'\tTAB"},
      {"-", "'-"},
      {"-12.5", "-12.5"},  // a number stays a number
      {"+1e5", "+1e5"},
      {"成人票=全价", "成人票=全价"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    SalesView v;
    auto& dc = *v.view->DataController();
    dc.SetValue(0, 1, Variant(std::string(c.model)));
    dc.SetValue(0, 3, Variant(-100.0));
    std::ostringstream out;
    RenderCsv(*v.view, out, {.ByteOrderMark = false});
    EXPECT_NE(out.str().find("data,杭州春秋," + std::string(c.field) + ",2,-100.00\r\n"), std::string::npos) << out.str();
  }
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

TEST(GridView, TextShowsControlCharactersAndCutsLongCells) {
  SalesView v;
  auto& dc = *v.view->DataController();
  // A name that clears the screen and retitles the terminal, and one of
  // 40,000 characters: neither reaches the terminal as it is, and the long
  // one does not widen the other lines.
  dc.SetValue(1, 0, Variant(std::string("\x1b[2J\x1b]0;pwned\x07北京\r\n青旅\x7f\xc2\x9b")));
  dc.SetValue(0, 1, Variant(std::string(40000, 'x')));
  const std::string text = RenderText(*v.view);
  for (char c : text) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << "control byte " << int(c);
  EXPECT_EQ(text.find("\x7f"), std::string::npos);
  EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos);
  EXPECT_NE(text.find("^[[2J^[]0;pwned^G北京^M^J青旅^?\xEF\xBF\xBD"), std::string::npos) << text;
  EXPECT_NE(text.find(std::string(kMaxTextColumnWidth - 1, 'x') + "…"), std::string::npos);
  EXPECT_EQ(text.find(std::string(kMaxTextColumnWidth, 'x')), std::string::npos);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(DisplayWidth(line), 2 * kMaxTextColumnWidth + 20) << line;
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
