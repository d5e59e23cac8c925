/*
 * Checks how a grouped grid view turns into CSV, aligned terminal text and typed rows, and that
 * the figures shown add up. SalesView and PaidSales build small views on testgrid::SalesGrid:
 * columns first, then grouping, summary items and records. A test then changes the view, for
 * example by hiding a column, collapsing a group or switching on the footer split, and reads it
 * back through RenderCsv, RenderText, TGridViewRows or ReportHeading. TGridViewRows flattens
 * groups, records and footers into numbered rows, and its Reconcile compares subtotals, total and
 * split parts, throwing EPlatformError when they disagree. Expected strings rest on the column
 * order and on groups standing in sorted order, not in order of entry.
 */
#include "platform/grid_render.h"
#include "platform/gridview.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <tuple>

#include "platform/text.h"
#include "tests/sales_grid.h"

using namespace vcl;

namespace {

// Sales lines of two agencies, grouped, with group-row, group-footer and
// footer summaries.
struct SalesView : testgrid::SalesGrid {
  // The order of these Add calls fixes the column indexes that tests pass to SetValue: agency 0,
  // model 1, people 2, amount 3.
  TcxGridColumn* agency = Add("旅行社", "String");
  TcxGridColumn* model = Add("票型", "String");
  TcxGridColumn* people = Add("人数", "Integer");
  TcxGridColumn* amount = Add("金额", "Float");

  SalesView() {
    amount->DisplayFormat = "0.00";
    // The second argument keeps the grouping column visible, so agency is still cell 0 of a row;
    // PaidSales leaves it out and its rows start at the next column.
    GroupBy(agency, true);
    using K = TcxSummaryKind;
    using P = TcxSummaryPosition;
    // The spGroup items become the parenthesised text of the group row in list order, such as
    // "(15人, 250.0元)"; the spFooter item becomes a cell under its own column in the group footer.
    // Each item has its own format, so the amount 25.5 reads 25.50 in a data row and 25.5 in the
    // group footer.
    Sums().DefaultGroupSummaryItems = {{people, K::skSum, "0人", P::spGroup},
                                       {amount, K::skSum, "0.0元", P::spGroup},
                                       {amount, K::skSum, "0.0", P::spFooter}};
    // The record count sits under the agency column, so it shows as 3 while that column is visible
    // and drops out of the footer when it is hidden.
    Sums().FooterSummaryItems = {{agency, K::skCount, "0"}, {people, K::skSum, "0"}, {amount, K::skSum, "0.00"}};
    // 杭州春秋 is records 0 and 2, 北京青旅 is record 1. 北京青旅 nevertheless becomes group 0, so a row's
    // position in the output differs from its record number.
    Fill({{"杭州春秋", "成人票", "2", "100"}, {"北京青旅", "儿童票,\"半价\"", "1", "25.5"}, {"杭州春秋", "成人票", "13", "150"}});
  }
};

}  // namespace

// The two cases show where labels go. With the agency shown, 小计 takes the first cell, while 合计
// moves to the second because the count 3 already fills the first. With it hidden, the agency
// keeps a leading CSV column that repeats the group's value, the group text moves to the second
// column, and the total's first field stays empty.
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
       "group-footer,小计,,,25.5\r\n"
       "group,\"旅行社 : 杭州春秋 (15人, 250.0元)\",,,\r\n"
       "data,杭州春秋,成人票,2,100.00\r\n"
       "data,杭州春秋,成人票,13,150.00\r\n"
       "group-footer,小计,,,250.0\r\n"
       "footer,3,合计,16,275.50\r\n"},
      {"the grouping column hidden: its value on every row of the group; no mark", false, {.ByteOrderMark = false},
       "kind,旅行社,票型,人数,金额\r\n"
       "group,北京青旅,\"旅行社 : 北京青旅 (1人, 25.5元)\",,\r\n"
       "data,北京青旅,\"儿童票,\"\"半价\"\"\",1,25.50\r\n"
       "group-footer,北京青旅,小计,,25.5\r\n"
       "group,杭州春秋,\"旅行社 : 杭州春秋 (15人, 250.0元)\",,\r\n"
       "data,杭州春秋,成人票,2,100.00\r\n"
       "data,杭州春秋,成人票,13,150.00\r\n"
       "group-footer,杭州春秋,小计,,250.0\r\n"
       "footer,,合计,16,275.50\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SalesView v;
    // Visibility changes after the grouping is set up: the view stays grouped by a hidden column,
    // which the second case depends on.
    v.agency->SetVisible(c.agencyShown);
    std::ostringstream out;
    RenderCsv(*v.view, out, c.options);
    EXPECT_EQ(out.str(), c.csv);
  }
}

// A text starting with =, +, -, @ or a tab gets a leading apostrophe unless the whole of it reads
// as a number: "-12.5" and "+1e5" pass unchanged, a lone "-" does not. An = further inside, as in
// "成人票=全价", is left alone. The apostrophe is added before CSV quoting, so in the HYPERLINK case it
// stands inside the outer quotes.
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
    // Record 0 belongs to 杭州春秋 and has 2 people, which is why the row searched for below starts
    // and ends as it does.
    dc.SetValue(0, 1, Variant(std::string(c.model)));
    // A negative amount held as a number must come out as -100.00 with no apostrophe, or a
    // spreadsheet would read it as text.
    dc.SetValue(0, 3, Variant(-100.0));
    std::ostringstream out;
    RenderCsv(*v.view, out, {.ByteOrderMark = false});
    // The search runs from the row kind to the line end, so an extra or misplaced field in that
    // row fails too. The group and total sums also change with the new amount and are not part of
    // this check.
    EXPECT_NE(out.str().find("data,杭州春秋," + std::string(c.field) + ",2,-100.00\r\n"), std::string::npos) << out.str();
  }
}

TEST(GridView, TextAlignsWideCharactersAndNumbers) {
  SalesView v;
  // Collapsed: no data and no footer for it, and its long 票型 does not widen the column.
  v.view->DataController()->SetGroupExpanded(0, false);
  // Widths count a Chinese character as two columns. After an indent of 2 the columns are 8, 6, 4
  // and 6 wide with gaps of 2, which gives the 32 dashes. The group line of 杭州春秋 is 33 wide and
  // simply runs past the rule without widening a column. The collapsed group still counts in the
  // total: 25.5 + 250 = 275.50.
  EXPECT_EQ(RenderText(*v.view),
            "  旅行社    票型    人数    金额\n"
            "--------------------------------\n"
            "旅行社 : 北京青旅 (1人, 25.5元)\n"
            "旅行社 : 杭州春秋 (15人, 250.0元)\n"
            "  杭州春秋  成人票     2  100.00\n"
            "  杭州春秋  成人票    13  150.00\n"
            "  小计                     250.0\n"
            "--------------------------------\n"
            "  3         合计      16  275.50\n"
            "--------------------------------\n");
}

// Control characters are shown in caret form: ESC as ^[, BEL as ^G, CR as ^M, LF as ^J and DEL as
// ^?. The two-byte control character U+009B has no such form and becomes the replacement character
// U+FFFD.
TEST(GridView, TextShowsControlCharactersAndCutsLongCells) {
  SalesView v;
  auto& dc = *v.view->DataController();
  // A name that clears the screen and retitles the terminal, and one of
  // 40,000 characters: neither reaches the terminal as it is, and the long
  // one does not widen the other lines.
  dc.SetValue(1, 0, Variant(std::string("\x1b[2J\x1b]0;pwned\x07北京\r\n青旅\x7f\xc2\x9b")));
  // Goes into the model column of record 0, so the agency text and the long text end up in
  // different rows and columns.
  dc.SetValue(0, 1, Variant(std::string(40000, 'x')));
  const std::string text = RenderText(*v.view);
  // The cast matters where char is signed: the bytes of Chinese text would be negative and fail
  // the comparison. Newline is the one control byte allowed, since it ends the lines.
  for (char c : text) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << "control byte " << int(c);
  // DEL and the bytes of U+009B lie above 0x20 and pass the loop above, so they need checks of
  // their own.
  EXPECT_EQ(text.find("\x7f"), std::string::npos);
  EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos);
  EXPECT_NE(text.find("^[[2J^[]0;pwned^G北京^M^J青旅^?\xEF\xBF\xBD"), std::string::npos) << text;
  // A cut cell keeps one character less than the limit and ends in an ellipsis; the next check
  // makes sure that no full run of the limit's length survives.
  EXPECT_NE(text.find(std::string(kMaxTextColumnWidth - 1, 'x') + "…"), std::string::npos);
  EXPECT_EQ(text.find(std::string(kMaxTextColumnWidth, 'x')), std::string::npos);
  std::istringstream lines(text);
  // Allows two text columns at the limit plus 20 for the rest: indent and gaps take 8, the number
  // columns 4 and 6, which makes 18 with this data.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(DisplayWidth(line), 2 * kMaxTextColumnWidth + 20) << line;
}

// Rows give a number twice, as display text and as a typed value with its format, so that a
// consumer need not parse the text back.
TEST(GridView, RowsCarryTypedValuesAndTheirFormats) {
  SalesView v;
  // With the model hidden, the cells are agency 0, people 1 and amount 2, which is what the
  // indexes below mean.
  v.model->SetVisible(false);
  TGridViewRows rows(*v.view);
  // An ASSERT and not an EXPECT, because the lines after it index into the columns and would read
  // out of range if there were fewer.
  ASSERT_EQ(rows.Columns().size(), 3u);
  EXPECT_EQ(rows.Columns()[1].Caption, "人数");
  EXPECT_EQ(rows.Columns()[0].Alignment, TGridAlignment::Left);
  EXPECT_EQ(rows.Columns()[2].Alignment, TGridAlignment::Right);
  // Two group rows, three data rows, two group footers and the total: rows 0 to 2 are 北京青旅, 3 to 6
  // are 杭州春秋 and 7 is the footer.
  ASSERT_EQ(rows.Count(), 8);

  TGridViewRow data = rows.Get(5);  // 杭州春秋's second line
  ASSERT_EQ(data.Kind, TGridRowKind::Data);
  // Record is the index in the data controller, here the third record entered, while 5 is the
  // position among the rows.
  EXPECT_EQ(data.Record, 2);
  EXPECT_EQ(data.Cells[0].Text, "杭州春秋");
  // The string cell has its content in Text and a null Value; the number cells below carry a typed
  // value.
  EXPECT_TRUE(data.Cells[0].Value.IsNull());
  EXPECT_EQ(data.Cells[1].Value, Variant(int64_t{13}));
  EXPECT_EQ(data.Cells[2].Value, Variant(150.0));
  EXPECT_EQ(data.Cells[2].Format, "0.00");

  TGridViewRow groupFooter = rows.Get(6);
  ASSERT_EQ(groupFooter.Kind, TGridRowKind::GroupFooter);
  EXPECT_EQ(groupFooter.Cells[2].Text, "250.0");
  EXPECT_EQ(groupFooter.Cells[2].Value, Variant(250.0));
  // The format comes from the summary item, not from the column, whose own DisplayFormat is 0.00.
  EXPECT_EQ(groupFooter.Cells[2].Format, "0.0");

  TGridViewRow footer = rows.Get(7);
  ASSERT_EQ(footer.Kind, TGridRowKind::Footer);
  // The sum of an integer column stays an integer: 2 + 1 + 13 = 16, compared as int64_t and not as
  // a double.
  EXPECT_EQ(footer.Cells[1].Value, Variant(int64_t{16}));
  EXPECT_EQ(footer.Cells[1].Format, "0");
  // Valid indexes are 0 to Count() - 1; one past the end throws instead of returning an empty row.
  EXPECT_THROW(rows.Get(8), EPlatformError);

  // No group-row summaries, no parentheses.
  v.view->DataController()->Summary().DefaultGroupSummaryItems.clear();
  // The argument is a group index, not a row index: group 1 is 杭州春秋, whose row is number 3.
  EXPECT_EQ(GroupRowText(*v.view, 1), "旅行社 : 杭州春秋");
}

namespace {

// Sales of two agencies paid in several ways; the agency column groups
// and is hidden, as in the report.
struct PaidSales : testgrid::SalesGrid {
  // Since the agency is hidden, the cells of a row are pay 0, people 1 and amount 2, although the
  // column indexes start with the agency.
  TcxGridColumn* agency = Add("旅行社", "String");
  TcxGridColumn* pay = Add("支付方式", "String");
  TcxGridColumn* people = Add("人数", "Integer");
  TcxGridColumn* amount = Add("金额", "Float");

  // The default rows give 杭州春秋 6 people and 180.5, 北京青旅 1 and 25.5, together 7 and 206. 挂账 occurs
  // twice in one agency, so its split part must add two records: 100 + 30 = 130.
  explicit PaidSales(std::vector<std::vector<std::string>> rows = {{"杭州春秋", "挂账", "2", "100"},
                                                                   {"杭州春秋", "现金", "1", "50.5"},
                                                                   {"北京青旅", "微信", "1", "25.5"},
                                                                   {"杭州春秋", "挂账", "3", "30"}}) {
    GroupBy(agency);
    using K = TcxSummaryKind;
    using P = TcxSummaryPosition;
    Sums().DefaultGroupSummaryItems = {{people, K::skSum, "0", P::spFooter}, {amount, K::skSum, "0.0", P::spFooter},
                                       {people, K::skSum, "0人", P::spGroup}, {amount, K::skSum, "0.0元", P::spGroup}};
    // The first item has no column. It must pass through the rows and the check of the sums
    // without adding a cell or failing.
    Sums().FooterSummaryItems = {{nullptr, K::skSum, "0"}, {people, K::skSum, "0"}, {amount, K::skSum, "0.0"}};
    Fill(rows);
  }

  // Each row as "kind|label|cells..." with the label cell marked.
  std::vector<std::string> Lines() const {
    // Builds the rows anew on each call, so a test may change the split, the footers or the
    // expansion and call Lines() again to see the effect.
    TGridViewRows rows(*view);
    std::vector<std::string> out;
    for (int i = 0; i < rows.Count(); ++i) {
      TGridViewRow row = rows.Get(i);
      std::string line = GridRowKindName(row.Kind);
      if (!row.Text.empty()) line += " " + row.Text;
      // A row without cells prints no bars at all. This is how the expected lists tell an expanded
      // group row, which has its text alone, from a collapsed one, which also has cells.
      for (size_t c = 0; c < row.Cells.size(); ++c) line += (static_cast<int>(c) == row.Label ? "|*" : "|") + row.Cells[c].Text;
      out.push_back(line);
    }
    return out;
  }
};

}  // namespace

// The split rows follow the footer they divide and have one line for each payment value present
// there: 北京青旅 gets just 微信, the total gets three. A split value takes the label cell, so it stands
// in the column of 支付方式 itself.
TEST(GridViewRows, FootersAreLabelledAndSplitByTheSplitColumnInEveryGroupAndTheTotal) {
  PaidSales v;
  v.view->Report.FooterSplit = {v.pay, true};
  const std::vector<std::string> want = {
      "group 旅行社 : 北京青旅 (1人, 25.5元)",
      "data|微信|1|25.5",
      "group-footer|*小计|1|25.5",
      "group-split|*微信|1|25.5",
      "group 旅行社 : 杭州春秋 (6人, 180.5元)",
      "data|挂账|2|100",
      "data|现金|1|50.5",
      "data|挂账|3|30",
      "group-footer|*小计|6|180.5",
      "group-split|*挂账|5|130.0",
      "group-split|*现金|1|50.5",
      "footer|*合计|7|206.0",
      "footer-split|*挂账|5|130.0",
      "footer-split|*微信|1|25.5",
      "footer-split|*现金|1|50.5",
  };
  EXPECT_EQ(v.Lines(), want);
  // The message names the relations that were checked, using the captions of the grouping and
  // split columns.
  EXPECT_EQ(TGridViewRows(*v.view).Reconcile(), "已核对：各旅行社小计之和 = 合计 = 各支付方式之和");

  // Split off: the rows as the grid shows them, still labelled.
  v.view->Report.FooterSplit.Active = false;
  // The 15 rows lose the three group-split and the three footer-split lines, which leaves 9; the
  // message then drops its last part as well.
  EXPECT_EQ(v.Lines().size(), 9u);
  EXPECT_EQ(TGridViewRows(*v.view).Reconcile(), "已核对：各旅行社小计之和 = 合计");
}

// A collapsed group has no footer row, so its own line takes over the subtotals as cells, with the
// footer formats: 1 and 25.5 next to the 1人 and 25.5元 in its text. The split parts still follow
// and add up to that line.
TEST(GridViewRows, ACollapsedGroupIsOneLineWithItsSumsAndItsSplit) {
  PaidSales v;
  v.view->Report.FooterSplit = {v.pay, true};
  v.view->DataController()->FullCollapse();
  const std::vector<std::string> want = {
      "group 旅行社 : 北京青旅 (1人, 25.5元)||1|25.5",
      "group-split|*微信|1|25.5",
      "group 旅行社 : 杭州春秋 (6人, 180.5元)||6|180.5",
      "group-split|*挂账|5|130.0",
      "group-split|*现金|1|50.5",
      "footer|*合计|7|206.0",
      "footer-split|*挂账|5|130.0",
      "footer-split|*微信|1|25.5",
      "footer-split|*现金|1|50.5",
  };
  EXPECT_EQ(v.Lines(), want);
  TGridViewRows rows(*v.view);
  EXPECT_FALSE(rows.Get(0).Expanded);
  // The sums on a collapsed group row are typed values too, not just text.
  EXPECT_EQ(rows.Get(0).Cells[2].Value, Variant(25.5));
  EXPECT_THROW(rows.Get(rows.Count()), EPlatformError);

  // A footer that shows for collapsed groups too keeps the group row plain.
  v.view->Report.FooterSplit.Active = false;
  // With this setting the footer row appears even for a collapsed group. The group row must then
  // have no cells, or the same subtotal would stand in two rows.
  v.view->OptionsView.GroupFooters = TcxCustomGridTableView::TGroupFooters::gfAlwaysVisible;
  EXPECT_EQ(v.Lines().front(), "group 旅行社 : 北京青旅 (1人, 25.5元)");
  EXPECT_EQ(v.Lines()[1], "group-footer|*小计|1|25.5");
}

// A dataset written under a data-bound view without telling it leaves the
// view's sums behind its rows; the check catches totals that no longer add
// up instead of letting them be printed.
TEST(GridViewRows, TotalsThatDoNotAddUpAreAnError) {
  // Owns everything below through the owner argument, so the raw pointers need no delete.
  Owned<TComponent> form{new TComponent};
  auto* ds = new TDataSet(form.get());
  ds->AddField("agency", TFieldType::ftString);
  ds->AddField("pay", TFieldType::ftString);
  ds->AddField("amount", TFieldType::ftFloat);
  // Only the first element names std::tuple; it fixes the element type to which the other two
  // braces convert. By agency the amounts are 12.5 and 5, by payment 10 and 7.5, and both ways
  // give 17.5.
  for (auto [agency, pay, amount] : {std::tuple{"甲社", "挂账", 10.0}, {"乙社", "现金", 5.0}, {"甲社", "现金", 2.5}}) {
    ds->AppendRecord();
    ds->SetText(0, agency);
    ds->SetText(1, pay);
    ds->SetFloat(2, amount);
  }
  ds->Open();
  auto* source = new TDataSource(form.get());
  source->SetDataSet(ds);
  auto* view = new TcxGridDBTableView(form.get());
  TcxGridDBColumn* columns[3];
  const char* fields[] = {"agency", "pay", "amount"};
  for (int i = 0; i < 3; ++i) {
    columns[i] = new TcxGridDBColumn(form.get());
    // The messages of Reconcile are built from captions, so the texts expected below contain
    // agency, pay and 金额.
    columns[i]->SetCaption(i == 2 ? "金额" : fields[i]);
    columns[i]->DataBinding.FieldName = fields[i];
    columns[i]->SetGridView(view);
  }
  columns[0]->SetGroupIndex(0);
  view->DataController()->SetDataSource(source);
  view->OptionsView.Footer = true;
  view->OptionsView.GroupFooters = TcxCustomGridTableView::TGroupFooters::gfVisibleWhenExpanded;
  view->Report.FooterSplit = {columns[1], true};
  auto& s = view->DataController()->Summary();
  s.DefaultGroupSummaryItems = {{columns[2], TcxSummaryKind::skSum, "0.0", TcxSummaryPosition::spFooter}};
  s.FooterSummaryItems = {{columns[2], TcxSummaryKind::skSum, "0.0", TcxSummaryPosition::spFooter}};
  // First shows that the view agrees with itself, so that the failure below can come only from the
  // later write.
  EXPECT_EQ(TGridViewRows(*view).Reconcile(), "已核对：各agency小计之和 = 合计 = 各pay之和");

  // The records now add up to 10 + 5 + 7.5 = 22.5, while the view's sums were taken at 17.5.
  ds->SetFloat(2, 7.5);  // the last record, behind the view's back
  try {
    TGridViewRows(*view).Reconcile();
    // Reached only when Reconcile returns normally; without it a missing exception would let the
    // test pass.
    ADD_FAILURE() << "sums that do not agree passed";
  } catch (const EPlatformError& e) {
    EXPECT_NE(std::string(e.what()).find("合计不符：金额"), std::string::npos) << e.what();
  }
}

// Adding the same values in another order drifts by up to an ulp of the
// largest; amounts that cancel must not be taken for totals that differ.
TEST(GridViewRows, SumsThatCancelStillAgree) {
  PaidSales v({{"甲社", "挂账", "1", "1e15"}, {"乙社", "挂账", "1", "-1e15"}, {"甲社", "现金", "1", "0.3"}});
  v.view->Report.FooterSplit = {v.pay, true};
  EXPECT_NO_THROW(TGridViewRows(*v.view).Reconcile());
}

// Thirteen agencies whose amounts carry 分: at one decimal their subtotals
// would show 100.1 each and add up to 1321.3 under a total of 1320.7. One
// amount with 分 shows every money sum of the run with two decimals, in the
// rows, the text and the CSV alike, and the shown figures add up; without
// one, the one decimal stands.
TEST(GridViewRows, MoneySumsShowFenWhenAnyAmountCarriesIt) {
  struct Case {
    const char* amount;  // each agency's line paid 挂账
    std::vector<std::string> rows;  // the first group, the footer and its split
    const char* total;
  };
  // In the first case 13 × 100.05 + 20 = 1320.65, in the second 13 × 100.5 + 20 = 1326.5. The
  // summary formats are the same in both, so the second decimal comes from the data alone. Data
  // cells have no column format here and show the plain amount, 20 and not 20.00.
  const Case cases[] = {
      {"100.05",
       {"group 旅行社 : 社01 (3人, 120.05元)", "data|挂账|1|100.05", "data|现金|2|20", "group-footer|*小计|3|120.05",
        "group-split|*挂账|1|100.05", "group-split|*现金|2|20.00", "footer|*合计|15|1320.65", "footer-split|*挂账|13|1300.65",
        "footer-split|*现金|2|20.00"},
       "1320.65"},
      {"100.5",
       {"group 旅行社 : 社01 (3人, 120.5元)", "data|挂账|1|100.5", "data|现金|2|20", "group-footer|*小计|3|120.5",
        "group-split|*挂账|1|100.5", "group-split|*现金|2|20.0", "footer|*合计|15|1326.5", "footer-split|*挂账|13|1306.5",
        "footer-split|*现金|2|20.0"},
       "1326.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amount);
    std::vector<std::string> agencies;
    // Names are padded to two digits so that text order equals number order and 社01 is the first
    // group.
    for (int i = 1; i <= 13; ++i) agencies.push_back((i < 10 ? "社0" : "社") + std::to_string(i));
    std::vector<std::vector<std::string>> lines;
    for (const std::string& a : agencies) lines.push_back({a, "挂账", "1", c.amount});
    // Gives 社01 a second way of payment, so that its split has two parts and the total has two as
    // well.
    lines.push_back({"社01", "现金", "2", "20"});
    PaidSales v(lines);
    v.view->Report.FooterSplit = {v.pay, true};
    const std::vector<std::string> all = v.Lines();
    // The first six rows are the whole group of 社01: its heading, two data rows, the footer and
    // two split parts. The last three are the total and its split; the twelve groups between them
    // are left out.
    std::vector<std::string> shown(all.begin(), all.begin() + 6);
    shown.insert(shown.end(), all.end() - 3, all.end());
    EXPECT_EQ(shown, c.rows);
    EXPECT_EQ(TGridViewRows(*v.view).Reconcile(), "已核对：各旅行社小计之和 = 合计 = 各支付方式之和");

    std::ostringstream csv;
    RenderCsv(*v.view, csv);
    // The empty field is the hidden agency column, and 15 people are 13 lines of one plus the
    // extra line of two.
    EXPECT_NE(csv.str().find("\r\nfooter,,合计,15," + std::string(c.total) + "\r\n"), std::string::npos) << csv.str();
    const std::string text = RenderText(*v.view);
    EXPECT_NE(text.find(std::string(c.total)), std::string::npos) << text;
    // 社13 has a single line, so the sum in its group text must equal the amount with the same
    // decimals.
    EXPECT_NE(text.find(std::string("社13 (1人, ") + c.amount), std::string::npos) << text;
  }
}

// The figures as printed must add up too, whatever the values do: sums
// shown in whole yuan lose the halves that the total keeps.
TEST(GridViewRows, ShownFiguresThatDoNotAddUpAreAnError) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> lines;
    const char* message;
  };
  // In whole yuan 10.5 shows as 11, so two of them read 22 beside a total of 21, although the
  // values themselves agree. In the second case there is one agency, whose subtotal and total both
  // show 21, so that check passes and the split parts are the first to disagree.
  const Case cases[] = {
      {"subtotals against the total", {{"甲社", "挂账", "1", "10.5"}, {"乙社", "挂账", "1", "10.5"}},
       "合计不符：金额 所示各旅行社小计之和 22，所示合计 21"},
      {"a split against its subtotal", {{"甲社", "挂账", "1", "10.5"}, {"甲社", "现金", "1", "10.5"}},
       "合计不符：金额 所示各支付方式之和 22，所示甲社 小计 21"},
  };
  for (const Case& c : cases) {
    PaidSales v(c.lines);
    v.view->Report.FooterSplit = {v.pay, true};
    auto& s = v.view->DataController()->Summary();
    // Changes the amount's format in both lists, so group subtotals, split parts and the total are
    // all shown in whole yuan; the formats for people stay.
    for (auto* items : {&s.DefaultGroupSummaryItems, &s.FooterSummaryItems})
      for (TcxSummaryItem& it : *items)
        if (it.Column == v.amount) it.Format = "0";
    try {
      TGridViewRows(*v.view).Reconcile();
      ADD_FAILURE() << c.what << ": passed";
    } catch (const EPlatformError& e) {
      // Compares the whole message: it must name the column, which parts were added, and both
      // shown figures.
      EXPECT_EQ(std::string(e.what()), c.message) << c.what;
    }
  }
}

TEST(GridViewRows, TheHeadingNamesTheReportWhatItCoversTheUnitAndTheTime) {
  PaidSales v;
  TReportHeading h = ReportHeading(*v.view, "", "");
  EXPECT_EQ(h.Title, "报表");  // no level, no form: a plain name
  EXPECT_TRUE(h.Lines.empty());

  // Hangs the view under a level of a grid, because the title is looked for in the level's caption
  // when the report has none of its own. The form owns both objects.
  auto* grid = new TcxGrid(v.form.get());
  auto* level = new TcxGridLevel(v.form.get());
  level->Caption = "组合销售明细表";
  level->SetGridView(v.view);
  grid->AddLevel(level);
  v.view->Report.Lines = {"销售日期：2026-10-01 至 2026-10-31", "全部旅行社"};
  h = ReportHeading(*v.view, "U-7", "2026-12-24 09:30:00");
  // The view's own lines keep their order and come first, followed by the unit and the print time.
  EXPECT_EQ(h.Title, "组合销售明细表");
  EXPECT_EQ(h.Lines, (std::vector<std::string>{"销售日期：2026-10-01 至 2026-10-31", "全部旅行社", "单位：U-7",
                                               "打印时间：2026-12-24 09:30:00"}));
  v.view->Report.Title = "十月对账单";  // the host's title
  // A title set on the report wins over the level's caption, which is still present here.
  EXPECT_EQ(ReportHeading(*v.view, "", "").Title, "十月对账单");
}

TEST(GridView, ALongViewRendersTheSameOnSeveralThreads) {
  // Enough rows for many blocks, groups that cross blocks, texts that need
  // quoting, guarding or showing visibly, one group collapsed.
  SalesView v;
  v.agency->SetVisible(false);
  auto& dc = *v.view->DataController();
  // The names combine r % 4 and r % 37, which gives 148 groups of about 608 records each. Records
  // of one group lie 148 apart in the data, so grouping has to gather them from the whole range.
  constexpr int kRecords = 90000;
  const char* agencies[] = {"杭州春秋", "北京青旅", "=上海,国旅", "散客\x1b[2J"};
  const char* models[] = {"成人票", "儿童票,\"半价\"", "-老人票", "学生票"};
  // Brackets the 360,000 cell writes as one change. The collapse below comes after EndUpdate
  // because it addresses a group by its index in the finished grouping.
  dc.BeginUpdate();
  dc.SetRecordCount(kRecords);
  for (int r = 0; r < kRecords; ++r) {
    dc.SetValue(r, 0, Variant(std::string(agencies[r % 4]) + std::to_string(r % 37)));
    dc.SetValue(r, 1, Variant(std::string(models[r % 3])));
    dc.SetValue(r, 2, Variant(int64_t{r % 9}));
    // Multiples of one half are exact in binary, so the sums do not depend on the order in which
    // the records are added.
    dc.SetValue(r, 3, Variant(0.5 * (r % 101)));
  }
  dc.EndUpdate();
  dc.SetGroupExpanded(3, false);
  // The order matters: the first pass uses the group collapsed above, and the second undoes it
  // with FullExpand.
  for (bool collapsed : {true, false}) {
    SCOPED_TRACE(collapsed ? "a group collapsed" : "all expanded");
    if (!collapsed) dc.FullExpand();
    std::ostringstream csv1, csv3, text1, text3;
    // One thread gives the reference output; the run with three must match it byte for byte.
    RenderCsv(*v.view, csv1, {.Threads = 1});
    RenderCsv(*v.view, csv3, {.Threads = 3});
    RenderText(*v.view, text1, {.Threads = 1});
    RenderText(*v.view, text3, {.Threads = 3});
    // Guards the comparison against passing on output too short to be worth dividing among
    // threads.
    EXPECT_GT(csv1.str().size(), 1000000u);
    // Compared inside EXPECT_TRUE because a failing EXPECT_EQ would print megabytes of text.
    EXPECT_TRUE(csv1.str() == csv3.str());
    EXPECT_TRUE(text1.str() == text3.str());
  }
}

// Amounts of a decimal field (a database's numeric) past a double's 15
// digits: every cell, 小计, 合计 and split part is the exact figure, and
// the check of the sums compares them exactly. Doubles would show the first
// line as 1.23456789012346e+15 and its 小计 7.22 off.
TEST(GridViewRows, DecimalAmountsShowAndSumExactlyInEveryRow) {
  testgrid::SalesGrid v;
  TcxGridColumn* agency = v.Add("旅行社", "String");
  TcxGridColumn* pay = v.Add("支付方式", "String");
  TcxGridColumn* amount = v.Add("金额", "Float");
  v.GroupBy(agency, true);
  v.view->Report.FooterSplit = {pay, true};
  auto& dc = *v.view->DataController();
  using K = TcxSummaryKind;
  // The second item names no position and still lands in the group footer. The formats ask for one
  // decimal, but the amounts carry 分, so the sums show two.
  dc.Summary().DefaultGroupSummaryItems = {{amount, K::skSum, "0.0元", TcxSummaryPosition::spGroup}, {amount, K::skSum, "0.0"}};
  dc.Summary().FooterSummaryItems = {{amount, K::skSum, "0.0"}};
  Owned<TDataSet> ds(new TDataSet);
  ds->AddField("agency", TFieldType::ftString);
  ds->AddField("pay", TFieldType::ftString);
  ds->AddField("amount", TFieldType::ftFMTBcd);
  const std::array<const char*, 3> lines[] = {
      {"杭州春秋", "挂账", "1234567890123456.78"}, {"杭州春秋", "现金", "0.01"}, {"杭州春秋", "挂账", "0.02"},
      {"北京青旅", "现金", "9999999999999999.99"}, {"北京青旅", "现金", "-0.01"}, {"北京青旅", "现金", nullptr},
  };
  for (const auto& line : lines) {
    ds->AppendRecord();
    // A null entry leaves the field unset. That record keeps its data row with an empty amount and
    // adds nothing to the sums.
    for (int f = 0; f < 3; ++f)
      if (line[static_cast<size_t>(f)]) ds->SetText(f, line[static_cast<size_t>(f)]);
  }
  ds->Open();
  dc.BeginUpdate();
  dc.SetRecordCount(ds->RecordCount());
  // Walks the dataset with its cursor while r counts the target record, so Next and ++r must
  // advance together.
  for (int r = 0; !ds->Eof(); ++r, ds->Next())
    for (int f = 0; f < 3; ++f) dc.SetText(r, f, *ds->Fields(f));
  dc.EndUpdate();
  std::ostringstream csv;
  RenderCsv(*v.view, csv, {.ByteOrderMark = false});
  // By agency 9999999999999999.98 + 1234567890123456.81 and by payment 1234567890123456.80 +
  // 9999999999999999.99 both give 11234567890123456.79, exact to the last 分. The payment 现金
  // crosses both agencies: 0.01 + 9999999999999999.98.
  EXPECT_EQ(csv.str(),
            "kind,旅行社,支付方式,金额\r\n"
            "group,旅行社 : 北京青旅 (9999999999999999.98元),,\r\n"
            "data,北京青旅,现金,9999999999999999.99\r\n"
            "data,北京青旅,现金,-0.01\r\n"
            "data,北京青旅,现金,\r\n"
            "group-footer,小计,,9999999999999999.98\r\n"
            "group-split,现金,,9999999999999999.98\r\n"
            "group,旅行社 : 杭州春秋 (1234567890123456.81元),,\r\n"
            "data,杭州春秋,挂账,1234567890123456.78\r\n"
            "data,杭州春秋,现金,0.01\r\n"
            "data,杭州春秋,挂账,0.02\r\n"
            "group-footer,小计,,1234567890123456.81\r\n"
            "group-split,挂账,,1234567890123456.80\r\n"
            "group-split,现金,,0.01\r\n"
            "footer,合计,,11234567890123456.79\r\n"
            "footer-split,挂账,,1234567890123456.80\r\n"
            "footer-split,现金,,9999999999999999.99\r\n");
  TGridViewRows rows(*v.view);
  EXPECT_EQ(rows.Reconcile(), "已核对：各旅行社小计之和 = 合计 = 各支付方式之和");
  TBcd first;
  ASSERT_TRUE(TBcd::TryParse("9999999999999999.99", first));
  // Row 1 is the first data row of 北京青旅. A double would have turned its amount into 1e16.
  EXPECT_EQ(rows.Get(1).Cells[2].Value, Variant(first));  // what the export and print read
  // Sorted by amount, .78 stands after .77, which its double cannot tell.
  TBcd near;
  ASSERT_TRUE(TBcd::TryParse("1234567890123456.77", near));
  // Replaces the 0.02 of record 2, in the same group as the .78. Doubles of this size are 0.25
  // apart, so .77 and .78 would both be stored as .75.
  dc.SetValue(2, 2, Variant(near));
  amount->SetSortOrder(TcxDataSortOrder::soDescending);
  std::string order;
  // Group 1 is 杭州春秋; GroupRecord turns a position in the sorted group into a record index, which
  // GetDisplayText needs.
  for (int i = 0; i < dc.GroupRecordCount(1); ++i) order += dc.GetDisplayText(dc.GroupRecord(1, i), 2) + "|";
  EXPECT_EQ(order, "1234567890123456.78|1234567890123456.77|0.01|");
}
