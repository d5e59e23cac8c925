/*
 * Checks the grid's columns, data controller, grouping, sorting, summaries, change notices and
 * data binding through their public calls. Unbound tests fill a Table inside one update and then
 * read groups, rows and sums back, relying on the controller to bring them up to date after a
 * write. Bound tests use DBTable, where the cells come from a dataset behind a data source and
 * writes to the grid throw. Components are owned by a form, which frees whatever a test has not
 * freed itself. Client tests record what can be read during a notice, so stale rows or sums show
 * up in the recorded text.
 */
#include "platform/grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>

#include "platform/numfmt.h"
#include "platform/text.h"

using namespace vcl;

namespace {

// An unbound view on a form, filled row by row.
struct Table {
  // Declaration order matters: the view is constructed with the form as its owner, and dc is a
  // reference obtained through the view. The view is a raw pointer because the form frees it.
  Owned<TComponent> form{new TComponent};
  TcxGridTableView* view = new TcxGridTableView(form.get());
  TcxDataController& dc = *view->DataController();

  TcxGridColumn* Add(const std::string& caption, const std::string& type = "String") { return view->CreateColumn(caption, type); }
  // Columns must be added first, since the position in a row is the column index. A row shorter
  // than the column list leaves its remaining cells unwritten. The update bracket makes the whole
  // fill count as one change.
  void Fill(const std::vector<std::vector<Variant>>& rows) {
    dc.BeginUpdate();
    dc.SetRecordCount(static_cast<int>(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r)
      for (size_t i = 0; i < rows[r].size(); ++i) dc.SetValue(static_cast<int>(r), static_cast<int>(i), rows[r][i]);
    dc.EndUpdate();
  }
  // Lists the groups in the order the controller shows them, so a comparison checks the sort order
  // as well as the members.
  std::vector<std::string> GroupTexts() {
    std::vector<std::string> out;
    for (int g = 0; g < dc.GroupCount(); ++g) out.push_back(dc.GroupValue(g).ToText());
    return out;
  }
  // Returns record indexes, not row indexes, in the order they stand inside the group; a sort
  // changes this order.
  std::vector<int> GroupRecords(int g) {
    std::vector<int> out;
    for (int i = 0; i < dc.GroupRecordCount(g); ++i) out.push_back(dc.GroupRecord(g, i));
    return out;
  }
  // Spells the visible rows as one letter each by using the row kind as an index into the literal.
  // The letters must therefore follow the order of the enumerators. A group of two records
  // followed by a collapsed group reads GDDG.
  std::string Kinds() {  // G group, D data, F group footer
    std::string s;
    for (int i = 0; i < dc.GetRowCount(); ++i) s += "GDF"[static_cast<int>(dc.GetRow(i).Kind)];
    return s;
  }
};

// The position defaults to the footer, so items meant for a group's footer row have to pass
// spGroup. An empty format leaves the value's own text.
TcxSummaryItem Item(TcxGridColumn* c, TcxSummaryKind k, std::string fmt = "", TcxSummaryPosition p = TcxSummaryPosition::spFooter) {
  return TcxSummaryItem{c, k, std::move(fmt), p};
}

}  // namespace

// A view makes its own kind of column: the banded view hands out only banded
// columns, so a plain one there would be invisible to its readers.
TEST(GridColumns, AViewMakesItsOwnKindOfColumnAtTheEnd) {
  Owned<TComponent> form(new TComponent);
  auto* plain = new TcxGridTableView(form.get());
  auto* banded = new TcxGridBandedTableView(form.get());
  auto* bound = new TcxGridDBTableView(form.get());
  // The casts give the list a single element type; the three view classes would otherwise not
  // deduce to one. Everything in the loop then goes through the common base class.
  for (TcxCustomGridTableView* v : {static_cast<TcxCustomGridTableView*>(plain), static_cast<TcxCustomGridTableView*>(banded),
                                    static_cast<TcxCustomGridTableView*>(bound)}) {
    v->CreateColumn("甲");
    TcxGridColumn* c = v->CreateColumn("人数", "Integer");
    EXPECT_EQ(v->GetColumnCount(), 2);
    EXPECT_EQ(v->GetColumn(1), c);
    EXPECT_EQ(c->GridView(), v);
    EXPECT_EQ(c->Owner(), form.get());
    EXPECT_EQ(c->Caption(), "人数");
    EXPECT_EQ(c->ValueType(), TcxValueType::Integer);
  }
  EXPECT_TRUE(IsExactly<TcxGridColumn>(plain->GetColumn(0)));
  EXPECT_NE(banded->GetColumn(0), nullptr);  // the banded view's own GetColumn finds it
  EXPECT_TRUE(IsExactly<TcxGridDBColumn>(bound->GetColumn(0)));
}

// Conversion happens on the write, so the stored variant has the column's type whatever came in.
// Empty text becomes Null in an Integer or Float column but stays an empty string in a String
// column, and Null stays Null there too. Blanks around a number are dropped, so " -7 " is stored
// as -7.
TEST(GridStorage, TextIsConvertedToTheColumnType) {
  struct Case {
    const char* type;
    Variant in;
    Variant out;
  } cases[] = {
      {"Integer", "42", Variant(int64_t{42})},
      {"Integer", " -7 ", Variant(int64_t{-7})},
      {"Integer", "", Variant()},
      {"Integer", 2.0, Variant(int64_t{2})},
      {"Float", "12.5", Variant(12.5)},
      {"Float", "", Variant()},
      {"Float", 3, Variant(3.0)},
      {"DateTime", "2024-03-01", Variant(EncodeDate(2024, 3, 1))},
      {"Boolean", "True", Variant(true)},
      {"Boolean", "0", Variant(false)},
      {"String", "", Variant("")},
      {"String", "杭州", Variant("杭州")},
      {"String", 2.5, Variant("2.5")},
      {"String", Variant(), Variant()},
  };
  for (const auto& c : cases) {
    // A new table for each case, because the column type is given when the column is created.
    Table t;
    t.Add("列", c.type);
    t.Fill({{c.in}});
    EXPECT_EQ(t.dc.GetValue(0, 0), c.out) << c.type << " <- '" << c.in.ToText() << "'";
  }
}

TEST(GridStorage, TextThatIsNoValueOfTheTypeIsRefusedNamingColumnAndText) {
  struct Case {
    const char* type;
    const char* text;
  } cases[] = {{"Integer", "12a"}, {"Integer", "1.5"}, {"Float", "十二"}, {"DateTime", "2024-13-01"}, {"Boolean", "maybe"}};
  for (const auto& c : cases) {
    Table t;
    t.Add("人数", c.type);
    // The cell starts as Null so that the check after the refusal can tell that the failed write
    // left nothing behind.
    t.Fill({{Variant()}});
    try {
      t.dc.SetValue(0, 0, c.text);
      // Reached when no exception came; without it a conversion that wrongly succeeded would pass
      // unnoticed.
      ADD_FAILURE() << c.type << " took '" << c.text << "'";
    } catch (const EPlatformError& e) {
      EXPECT_NE(std::string(e.what()).find("人数"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
    }
    EXPECT_TRUE(t.dc.GetValue(0, 0).IsNull());
  }
  // An unknown type name is accepted when the column is created and when records are added. The
  // error comes with the first write to a cell.
  Table t;
  t.Add("x", "Money");
  t.dc.SetRecordCount(1);
  EXPECT_THROW(t.dc.SetValue(0, 0, "1"), EPlatformError);
}

// Freeing the first column moves the second from index 1 to index 0. Its stored values have to
// move with it, so record 1 at item 0 now reads 2 and not "y".
TEST(GridStorage, ColumnsKeepTheirValuesWhenAnotherColumnLeaves) {
  Table t;
  auto* a = t.Add("a");
  t.Add("b", "Integer");
  t.Fill({{"x", "1"}, {"y", "2"}});
  TObject::Free(a);
  ASSERT_EQ(t.view->GetColumnCount(), 1);
  EXPECT_EQ(t.dc.GetValue(1, 0), Variant(int64_t{2}));
}

TEST(GridGrouping, GroupsInPinyinOrderRecordsInDataOrder) {
  Table t;
  auto* agency = t.Add("旅行社");
  t.Add("人数", "Integer");
  agency->SetGroupIndex(0);
  // Groups follow the pinyin bei, guang, hang, shang, su, after the group of empty cells. 上海 is
  // therefore group 4 with records 0 and 6, and 北京 is group 1 with records 1, 4 and 9. Records 5
  // and 7 hold an empty string and Null.
  t.Fill({{"上海", 1}, {"北京", 2}, {"苏州", 3}, {"杭州", 4}, {"北京", 5}, {"", 6}, {"上海", 7}, {Variant(), 8}, {"广州", 9}, {"北京", 10}});

  // Guards the sample itself: if byte order and pinyin order agreed on these names, the test could
  // not tell which one the grid uses.
  std::vector<std::string> bytes = {"上海", "北京", "苏州", "杭州", "广州"};
  std::sort(bytes.begin(), bytes.end());
  ASSERT_EQ(bytes.front(), "上海");  // byte order would put 上海 first

  EXPECT_EQ(t.GroupTexts(), (std::vector<std::string>{"", "北京", "广州", "杭州", "上海", "苏州"}));
  EXPECT_EQ(t.GroupRecords(0), (std::vector<int>{5, 7}));  // empty and Null together, first
  EXPECT_EQ(t.GroupRecords(1), (std::vector<int>{1, 4, 9}));
  EXPECT_EQ(t.GroupRecords(4), (std::vector<int>{0, 6}));
}

// As text, "10" and "100" would come before "9", so the expected order shows that the typed values
// are compared. Records 1 and 3 share the group of 9.
TEST(GridGrouping, NumbersGroupInNumericOrder) {
  Table t;
  auto* n = t.Add("n", "Integer");
  n->SetGroupIndex(0);
  t.Fill({{10}, {9}, {100}, {9}});
  EXPECT_EQ(t.GroupTexts(), (std::vector<std::string>{"9", "10", "100"}));
  EXPECT_EQ(t.GroupRecords(0), (std::vector<int>{1, 3}));
}

TEST(GridRows, ExpandCollapseAndRowCounts) {
  Table t;
  auto* g = t.Add("g");
  // Grouped, this gives a with records 1 and 4, b with record 0, and c with records 2, 3 and 5.
  // That is three group rows and six data rows, nine in all, the last of them being record 5.
  t.Fill({{"b"}, {"a"}, {"c"}, {"c"}, {"a"}, {"c"}});
  EXPECT_EQ(t.Kinds(), "DDDDDD");  // no grouping: every record in record order
  EXPECT_EQ(t.dc.GetRow(2).Record, 2);

  g->SetGroupIndex(0);  // rebuilt lazily on the next read
  EXPECT_EQ(t.Kinds(), "GDDGDGDDD");
  EXPECT_EQ(t.dc.GetRow(8).Record, 5);
  // Group 1 is b with a single record, so collapsing it takes one D away and leaves its G row.
  t.dc.SetGroupExpanded(1, false);
  EXPECT_EQ(t.Kinds(), "GDDGGDDD");
  t.dc.FullCollapse();
  EXPECT_EQ(t.dc.GetRowCount(), 3);
  t.dc.FullExpand();
  EXPECT_EQ(t.dc.GetRowCount(), 9);

  // A rebuild opens the groups again, unless told to keep them.
  t.dc.SetGroupExpanded(0, false);
  // Record 0 already holds "b". Writing the grouped column rebuilds the groups even when the value
  // stays the same, and the rebuild is what opens group 0 again.
  t.dc.SetValue(0, 0, "b");
  EXPECT_TRUE(t.dc.GroupExpanded(0));
  t.dc.ExpandGroupsOnRefresh = false;
  // Collapsed again after the option is changed, because the rebuild before it had opened the
  // group. The write that follows must now leave it closed.
  t.dc.SetGroupExpanded(0, false);
  t.dc.SetValue(1, 0, "a");
  EXPECT_FALSE(t.dc.GroupExpanded(0));
  EXPECT_TRUE(t.dc.GroupExpanded(2));
}

// Group b is collapsed and has one record. The modes differ in whether its G row is followed by an
// F: with gfAlwaysVisible it is, with gfVisibleWhenExpanded it is not.
TEST(GridRows, GroupFootersFollowTheOptionAndTheExpansion) {
  using GF = TcxCustomGridTableView::TGroupFooters;
  struct Case {
    GF mode;
    const char* kinds;
  } cases[] = {
      {GF::gfInvisible, "GDDGGDDD"},
      {GF::gfVisibleWhenExpanded, "GDDFGGDDDF"},  // the collapsed group shows none
      {GF::gfAlwaysVisible, "GDDFGFGDDDF"},
  };
  Table t;
  t.Add("g")->SetGroupIndex(0);
  t.Fill({{"b"}, {"a"}, {"c"}, {"c"}, {"a"}, {"c"}});
  t.dc.SetGroupExpanded(1, false);
  for (const auto& c : cases) {
    // The option is a plain field on the view, so the next read has to pick up the change without
    // any further call. The collapsed group must stay collapsed through all three modes.
    t.view->OptionsView.GroupFooters = c.mode;
    EXPECT_EQ(t.Kinds(), c.kinds);
  }
}

// Rounding works on the decimal digits, not on the binary value. The double nearest 0.15 lies
// slightly below it and still gives 0.2, and 8979.249999999998 is treated as 8979.25 and gives
// 8979.3. Negative halves move away from zero as well, so -2.25 gives -2.3.
TEST(GridSummary, TextsRoundHalfAwayFromZeroInTheirFormat) {
  Table t;
  auto* c = t.Add("c", "Float");
  struct Case {
    Variant value;
    const char* format;
    const char* text;
  } cases[] = {
      {2.25, "0.0", "2.3"},       {0.15, "0.0", "0.2"},     {8979.249999999998, "0.0", "8979.3"},
      {int64_t{12}, "0人", "12人"}, {3456.0, "0.0元", "3456.0元"}, {2.5, "0", "3"},
      {-2.25, "0.0", "-2.3"},     {int64_t{7}, "", "7"},    {Variant(), "0", ""},
  };
  // The column has no records here, so the number of decimals in the pattern stands. In the next
  // test, values with two places widen the same pattern.
  for (const auto& k : cases) EXPECT_EQ(SummaryText(Item(c, TcxSummaryKind::skSum, k.format), k.value), k.text) << k.format;
  // An item without a column gives an empty text even though a value is passed in.
  EXPECT_EQ(SummaryText(Item(nullptr, TcxSummaryKind::skSum, "0"), Variant(5.0)), "");
}

TEST(GridSummary, CompensatedSumGivesTheTextADriftingSumMisses) {
  Table t;
  auto* agency = t.Add("旅行社");
  auto* amount = t.Add("金额", "Float");
  agency->SetGroupIndex(0);
  // 3665 times 2.45 is exactly 8979.25. All rows share one agency, so group 0 must reach the same
  // figure as the footer.
  std::vector<std::vector<Variant>> rows(3665, {"杭州", "2.45"});
  t.Fill(rows);
  t.dc.Summary().FooterSummaryItems = {Item(amount, TcxSummaryKind::skSum, "0.0")};
  t.dc.Summary().DefaultGroupSummaryItems = {Item(amount, TcxSummaryKind::skSum, "0.0元", TcxSummaryPosition::spGroup)};

  std::vector<double> amounts(3665, 2.45);
  // Proves that the sample is a hard one: if a plain loop over the doubles gave 8979.25, the check
  // on the footer would say nothing about compensation.
  double naive = std::accumulate(amounts.begin(), amounts.end(), 0.0);
  ASSERT_NE(naive, 8979.25);  // 8979.249999999805: the plain sum drifts

  EXPECT_EQ(t.dc.Summary().FooterSummaryValue(0), Variant(8979.25));
  // 2.45 carries 分, so the one-decimal patterns show two places.
  EXPECT_EQ(t.dc.Summary().FooterSummaryText(0), "8979.25");
  EXPECT_EQ(t.dc.Summary().GroupSummaryText(0, 0), "8979.25元");
}

TEST(GridSummary, KindsOverGroupsAndFooter) {
  Table t;
  auto* agency = t.Add("旅行社");
  auto* people = t.Add("人数", "Integer");
  auto* amount = t.Add("金额", "Float");
  agency->SetGroupIndex(0);
  // The empty texts become Null in both number columns. People are 2, 3, 5 and 1, which sum to 11.
  // Amounts are 10.5, 4, 1.25 and 2, which sum to 17.75 over four values and so average 4.4375,
  // shown as 4.44.
  t.Fill({{"甲", 2, "10.5"}, {"乙", "", "4"}, {"甲", 3, ""}, {"乙", 5, "1.25"}, {"甲", 1, "2"}});
  auto& s = t.dc.Summary();
  s.FooterSummaryItems = {Item(people, TcxSummaryKind::skSum, "0人"),   Item(amount, TcxSummaryKind::skCount, "0"),
                          Item(amount, TcxSummaryKind::skMin),          Item(amount, TcxSummaryKind::skMax),
                          Item(amount, TcxSummaryKind::skAverage, "0.00"), Item(nullptr, TcxSummaryKind::skSum, "0"),
                          Item(agency, TcxSummaryKind::skMax)};
  EXPECT_EQ(s.FooterSummaryValue(0), Variant(int64_t{11}));  // an integer column sums to an integer
  EXPECT_EQ(s.FooterSummaryText(0), "11人");
  EXPECT_EQ(s.FooterSummaryValue(1), Variant(int64_t{4}));  // Null is not counted
  EXPECT_EQ(s.FooterSummaryValue(2), Variant(1.25));
  EXPECT_EQ(s.FooterSummaryValue(3), Variant(10.5));
  EXPECT_EQ(s.FooterSummaryText(4), "4.44");
  EXPECT_TRUE(s.FooterSummaryValue(5).IsNull());
  EXPECT_EQ(s.FooterSummaryText(5), "");
  EXPECT_EQ(s.FooterSummaryValue(6), Variant("乙"));  // pinyin: jia < yi

  // Arguments are group first, then item. Group 0 is 甲: its people are 2, 3 and 1, giving 6, and
  // its average is 12.5 over two amounts, 6.25, since the empty amount does not count.
  s.DefaultGroupSummaryItems = {Item(people, TcxSummaryKind::skSum), Item(amount, TcxSummaryKind::skAverage)};
  ASSERT_EQ(t.GroupTexts(), (std::vector<std::string>{"甲", "乙"}));
  EXPECT_EQ(s.GroupSummaryValue(0, 0), Variant(int64_t{6}));
  EXPECT_EQ(s.GroupSummaryValue(1, 0), Variant(int64_t{5}));
  EXPECT_EQ(s.GroupSummaryValue(0, 1), Variant(6.25));

  // A write outside an update is seen on the next read; a column that
  // leaves takes its summaries with it.
  t.dc.SetValue(1, 1, 4);
  EXPECT_EQ(s.FooterSummaryText(0), "15人");
  EXPECT_EQ(s.GroupSummaryValue(1, 0), Variant(int64_t{9}));
  // The items keep their places after the column is freed, so index 0 can still be read; it gives
  // Null and an empty text.
  TObject::Free(people);
  EXPECT_TRUE(s.FooterSummaryValue(0).IsNull());
  EXPECT_EQ(s.GroupSummaryText(0, 0), "");
}

// ---- the data-bound view ----

namespace {

// Appends each record before filling its fields, since the setters write to the current record.
// The set is opened after its rows are in, and the owner frees it.
TDataSet* MakeDataSet(TComponent* owner, const std::vector<std::pair<const char*, int>>& rows) {
  auto* ds = new TDataSet(owner);
  ds->AddField("agency", TFieldType::ftString);
  ds->AddField("people", TFieldType::ftInteger);
  for (const auto& [agency, people] : rows) {
    ds->AppendRecord();
    ds->SetText(0, agency);
    ds->SetInteger(1, people);
  }
  ds->Open();
  return ds;
}

struct DBTable {
  Owned<TComponent> form{new TComponent};
  TDataSource* source = new TDataSource(form.get());
  TcxGridDBTableView* view = new TcxGridDBTableView(form.get());
  TcxGridDBColumn* agency = new TcxGridDBColumn(form.get());
  TcxGridDBColumn* people = new TcxGridDBColumn(form.get());

  // The order of the SetGridView calls decides the column index: agency is item 0 and people item
  // 1. The columns are bound to their fields before the data source is attached.
  DBTable() {
    agency->DataBinding.FieldName = "agency";
    people->DataBinding.FieldName = "PEOPLE";  // field names are case-insensitive
    agency->SetGridView(view);
    people->SetGridView(view);
    view->DataController()->SetDataSource(source);
    view->DataController()->Summary().FooterSummaryItems = {Item(agency, TcxSummaryKind::skCount, "0"),
                                                            Item(people, TcxSummaryKind::skSum, "0")};
  }
  // Gives the record count and the people sum as one text, so "3/9" means three agencies with nine
  // people.
  std::string Footer() {
    const auto& s = view->DataController()->Summary();
    return s.FooterSummaryText(0) + "/" + s.FooterSummaryText(1);
  }
};

}  // namespace

TEST(GridDB, FollowsTheDataSetThroughReplacementAndDestruction) {
  DBTable t;
  auto* dc = t.view->DataController();
  TDataSet* first = MakeDataSet(t.form.get(), {{"北京", 2}, {"上海", 3}, {"杭州", 4}});
  TDataSet* second = MakeDataSet(t.form.get(), {{"苏州", 5}});
  // A source without a dataset counts as no records rather than as an error.
  EXPECT_EQ(dc->RecordCount(), 0);

  t.source->SetDataSet(first);
  EXPECT_EQ(t.Footer(), "3/9");
  EXPECT_EQ(dc->GetValue(1, 1), Variant(int64_t{3}));
  EXPECT_EQ(dc->GetDisplayText(2, 0), "杭州");
  // Grid records count from 0 and RecNo from 1, so focusing record 2 puts the dataset on record 3.
  dc->ChangeFocusedRecordIndex(2);  // the dataset's current record follows the focus
  EXPECT_EQ(first->RecNo(), 3);
  EXPECT_EQ(first->FieldByName("agency")->AsString(), "杭州");

  t.agency->SetGroupIndex(0);
  EXPECT_EQ(dc->GroupCount(), 3);
  EXPECT_EQ(dc->GroupValue(0), Variant("北京"));

  t.source->SetDataSet(second);
  EXPECT_EQ(t.Footer(), "1/5");
  // Freeing the dataset while it is attached empties the view. The count then reads 0, but a sum
  // over no records is Null and shows as nothing, which gives "0/".
  TObject::Free(second);
  EXPECT_EQ(dc->RecordCount(), 0);
  EXPECT_EQ(dc->GetRowCount(), 0);
  EXPECT_EQ(t.Footer(), "0/");

  // The first dataset was replaced, not freed, and can be attached again.
  t.source->SetDataSet(first);
  EXPECT_EQ(t.Footer(), "3/9");
  // When the source goes first, the controller has to drop its pointer to it. The test reads that
  // pointer back and then checks that a write still throws.
  TObject::Free(t.source);
  EXPECT_EQ(dc->DataSource(), nullptr);
  EXPECT_EQ(dc->RecordCount(), 0);
  EXPECT_THROW(dc->SetValue(0, 0, "x"), EPlatformError);
}

TEST(GridDB, SeveralViewsShareASourceAndAnyCanGoFirst) {
  DBTable t;
  // Built by hand rather than through DBTable, so that two views listen to the same source.
  auto* other = new TcxGridDBTableView(t.form.get());
  auto* col = new TcxGridDBColumn(t.form.get());
  col->DataBinding.FieldName = "agency";
  col->SetGridView(other);
  other->DataController()->SetDataSource(t.source);
  int told = 0;
  t.source->OnDataChange = [&](TDataSource*) { ++told; };  // the form's own handler still runs

  t.source->SetDataSet(MakeDataSet(t.form.get(), {{"a", 1}, {"b", 2}}));
  EXPECT_EQ(t.view->DataController()->RecordCount(), 2);
  EXPECT_EQ(other->DataController()->GetRowCount(), 2);
  // The freed view has to leave the source's listeners, because the next SetDataSet tells all that
  // remain. The first view must still follow and show the new single record.
  TObject::Free(other);
  t.source->SetDataSet(MakeDataSet(t.form.get(), {{"c", 3}}));
  EXPECT_EQ(t.Footer(), "1/3");
  // One call for each of the two datasets attached; freeing a view in between does not call the
  // handler.
  EXPECT_EQ(told, 2);
}

// ---- ownership ----

TEST(GridOwnership, AnyDestructionOrderIsSafe) {
  enum Order { FormOnly, ViewFirst, GridFirst, LevelFirst, ColumnsFirst };
  // Each round builds the full set of objects, frees one part early and lets the form free the
  // rest at the end of the round. A part freed early must have left its owner by then, or it would
  // be freed twice.
  for (Order order : {FormOnly, ViewFirst, GridFirst, LevelFirst, ColumnsFirst}) {
    Owned<TComponent> form{new TComponent};
    auto* grid = new TcxGrid(form.get());
    auto* level = new TcxGridLevel(form.get());
    auto* view = new TcxGridDBTableView(form.get());
    auto* source = new TDataSource(form.get());
    auto* col = new TcxGridDBColumn(form.get());
    col->SetGridView(view);
    level->SetGridView(view);
    grid->AddLevel(level);
    view->DataController()->SetDataSource(source);
    view->DataController()->Summary().FooterSummaryItems = {Item(col, TcxSummaryKind::skCount)};
    // The view is not told about the grid directly: the link runs from grid to level to view. That
    // is why freeing either the grid or the level clears the view's Control.
    ASSERT_EQ(view->Control(), grid);
    ASSERT_EQ(grid->ActiveView(), view);
    switch (order) {
      case FormOnly: break;
      case ViewFirst:
        TObject::Free(view);
        EXPECT_EQ(level->GridView(), nullptr);
        EXPECT_EQ(col->GridView(), nullptr);
        // The source has to accept another call after the view that listened to it has gone.
        source->SetDataSet(nullptr);
        break;
      case GridFirst:
        TObject::Free(grid);
        EXPECT_EQ(view->Control(), nullptr);
        EXPECT_EQ(level->Grid(), nullptr);
        break;
      case LevelFirst:
        TObject::Free(level);
        EXPECT_EQ(grid->LevelCount(), 0);
        EXPECT_EQ(grid->ActiveView(), nullptr);
        EXPECT_EQ(view->Control(), nullptr);
        break;
      case ColumnsFirst:
        TObject::Free(col);
        EXPECT_EQ(view->GetColumnCount(), 0);
        // The summary item stays in the list with its column cleared, so a later read does not
        // follow a dangling pointer.
        EXPECT_EQ(view->DataController()->Summary().FooterSummaryItems[0].Column, nullptr);
        // Here the source goes while the view still refers to it, and the form frees the view
        // afterwards.
        TObject::Free(source);
        break;
    }
  }
}

TEST(GridDB, WritesOfAnyKindAreRefused) {
  DBTable t;
  t.source->SetDataSet(MakeDataSet(t.form.get(), {{"a", 1}, {"b", 2}}));
  auto* dc = t.view->DataController();
  // Both ways of writing are refused, and the last line checks that the cell still shows the
  // dataset's value.
  EXPECT_THROW(dc->SetValue(1, 0, Variant("x")), EPlatformError);
  EXPECT_THROW(dc->SetText(1, 0, "x"), EPlatformError);
  EXPECT_EQ(dc->GetDisplayText(1, 0), "b");
}

// A whole-number sum is exact however its middle runs; one past 64 bits is
// refused naming the column, never shown as a rounded figure.
TEST(GridSummary, IntegerSumsAreExactOrRefusedNamingTheColumn) {
  // The third case passes 64 bits on the way, as twice kMax, and comes back to kMax, so the range
  // may be judged only on the final sum. An average is not refused when its sum is out of range:
  // kMin and -1 give half of a number below kMin. As a double, that expected value is -2 to the
  // power 62.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    std::vector<int64_t> values;
    TcxSummaryKind kind;
    Variant want;  // Null: refused
  } cases[] = {
      {{kMax, 1}, TcxSummaryKind::skSum, Variant()},
      {{kMin, -1}, TcxSummaryKind::skSum, Variant()},
      {{kMax, kMax, -kMax}, TcxSummaryKind::skSum, Variant(kMax)},  // back in range at the end
      {{kMin, -1}, TcxSummaryKind::skAverage, Variant(-4611686018427387904.5)},
      {{kMax, -1}, TcxSummaryKind::skSum, Variant(kMax - 1)},
  };
  for (const auto& c : cases) {
    Table t;
    auto* n = t.Add("人数", "Integer");
    std::vector<std::vector<Variant>> rows;
    for (int64_t v : c.values) rows.push_back({Variant(v)});
    t.Fill(rows);
    t.dc.Summary().FooterSummaryItems = {Item(n, c.kind)};
    if (c.want.IsNull()) {
      try {
        // The refusal comes when the value is read; assigning the items with the same column has
        // already succeeded.
        t.dc.Summary().FooterSummaryValue(0);
        ADD_FAILURE() << "a sum past 64 bits was shown";
      } catch (const EPlatformError& e) {
        EXPECT_EQ(std::string(e.what()), "“人数”列的合计超出了整数的范围");
      }
    } else {
      EXPECT_EQ(t.dc.Summary().FooterSummaryValue(0), c.want) << c.values.size();
    }
  }
}

TEST(GridSummary, AnItemNamingAnotherViewsColumnShowsNothingAfterItGoes) {
  Table t;
  t.Add("n", "Integer");
  t.Fill({{Variant(int64_t{1})}});
  // The foreign column is the first in its own view, so its index is 0, the same as n in this one.
  // A lookup by index alone would show n's sum of 1 instead of Null.
  auto* other = new TcxGridTableView(t.form.get());
  auto* foreign = new TcxGridColumn(t.form.get());
  foreign->SetGridView(other);
  t.dc.Summary().FooterSummaryItems = {Item(foreign, TcxSummaryKind::skSum)};
  EXPECT_EQ(t.dc.Summary().FooterSummaryValue(0), Variant());
  TObject::Free(foreign);
  t.dc.Refresh();  // reads the items again
  EXPECT_EQ(t.dc.Summary().FooterSummaryValue(0), Variant());
}

// ---- clients ----

namespace {

// Records each notice with what a client reads while it is told: the row
// count and the footer sum, which must already be the new ones.
struct Listening {
  std::vector<std::string> heard;
  // The returned function keeps a pointer to this recorder and a reference to the controller, so
  // both must exist for as long as it is registered. The name is copied into it.
  std::function<void(const TcxDataNotice&)> Recorder(TcxDataController& dc, std::string name = "") {
    return [this, &dc, name](const TcxDataNotice& n) {
      // Indexed by the notice's change value, so the words must follow the order of the
      // enumerators.
      static const char* kinds[] = {"Reset", "Layout", "Cell", "Focus"};
      std::string s = name + kinds[static_cast<int>(n.Change)];
      if (n.Change == TcxDataChange::Cell) s += " " + std::to_string(n.Record) + "," + std::to_string(n.Item);
      if (n.Change == TcxDataChange::Focus) s += " " + std::to_string(n.Record);
      // These reads run inside the notice on purpose. If the controller told its clients before
      // bringing its rows and sums up to date, the old figures would end up in the recorded line.
      s += " rows=" + std::to_string(dc.GetRowCount());
      if (!dc.Summary().FooterSummaryItems.empty()) s += " sum=" + dc.Summary().FooterSummaryText(0);
      heard.push_back(s);
    };
  }
};

}  // namespace

TEST(GridClients, EachChangeTellsItsNoticeOnceWithTheNewStateReadable) {
  // The start is two groups, 北京 with record 1 and 杭州 with records 0 and 2, five rows and a sum of
  // 6. A fourth, empty record forms a group of its own, adding a group row and a data row, hence
  // seven. A write reports a Cell while the groups stand, and a Reset when the record changes
  // group.
  struct Case {
    const char* what;
    std::function<void(Table&)> change;
    std::vector<std::string> heard;
  } cases[] = {
      {"record count", [](Table& t) { t.dc.SetRecordCount(4); }, {"Reset rows=7 sum=6"}},
      {"a fill inside an update is one reset",
       [](Table& t) {
         // Updates nest: the inner EndUpdate tells nobody, and the write after it still belongs to
         // the same single Reset.
         t.dc.BeginUpdate();
         t.dc.BeginUpdate();
         t.dc.SetRecordCount(1);
         t.dc.SetValue(0, 0, "上海");
         t.dc.EndUpdate();
         t.dc.SetValue(0, 1, int64_t{9});
         t.dc.EndUpdate();
       },
       {"Reset rows=2 sum=9"}},
      {"a value", [](Table& t) { t.dc.SetValue(2, 1, int64_t{10}); }, {"Cell 2,1 rows=5 sum=13"}},
      {"a text", [](Table& t) { t.dc.SetText(0, 1, "5"); }, {"Cell 0,1 rows=5 sum=10"}},
      {"a value that moves a record to another group", [](Table& t) { t.dc.SetText(1, 0, "杭州"); }, {"Reset rows=4 sum=6"}},
      {"collapse, the same again, expand",
       [](Table& t) {
         t.dc.SetGroupExpanded(0, false);
         // Collapsing a group that is already collapsed changes nothing and sends no notice, so
         // three calls give two lines.
         t.dc.SetGroupExpanded(0, false);
         t.dc.SetGroupExpanded(0, true);
       },
       {"Layout rows=4 sum=6", "Layout rows=5 sum=6"}},
      {"full collapse, full expand, full expand again",
       [](Table& t) {
         t.dc.FullCollapse();
         t.dc.FullExpand();
         t.dc.FullExpand();
       },
       {"Layout rows=2 sum=6", "Layout rows=5 sum=6"}},
      {"focus, the same focus, no focus",
       [](Table& t) {
         t.dc.ChangeFocusedRecordIndex(2);
         t.dc.ChangeFocusedRecordIndex(2);
         t.dc.ChangeFocusedRecordIndex(-1);
       },
       {"Focus 2 rows=5 sum=6", "Focus -1 rows=5 sum=6"}},
      {"focus by key", [](Table& t) { int key = 0x28; t.view->KeyDown(key, 0); }, {"Focus 1 rows=5 sum=6"}},
      {"focus and collapse inside an update: the layout",
       [](Table& t) {
         // Two changes in one update give a single notice, the Layout, and no Focus follows it. A
         // client that tracks the focus therefore has to read it again on a Layout too. Group 1
         // holds two records, so five rows become three.
         t.dc.BeginUpdate();
         t.dc.ChangeFocusedRecordIndex(1);
         t.dc.SetGroupExpanded(1, false);
         t.dc.EndUpdate();
       },
       {"Layout rows=3 sum=6"}},
      {"focus inside an update", [](Table& t) { t.dc.BeginUpdate(); t.dc.ChangeFocusedRecordIndex(1); t.dc.EndUpdate(); },
       {"Focus 1 rows=5 sum=6"}},
      {"an update that changes nothing", [](Table& t) { t.dc.BeginUpdate(); t.dc.EndUpdate(); }, {}},
      {"grouping off", [](Table& t) { t.view->GetColumn(0)->SetGroupIndex(-1); }, {"Reset rows=3 sum=6"}},
      {"a column added", [](Table& t) { t.Add("备注"); }, {"Reset rows=5 sum=6"}},
      {"a column gone", [](Table& t) { TObject::Free(t.view->GetColumn(1)); }, {"Reset rows=5 sum="}},
      {"refresh", [](Table& t) { t.dc.Refresh(); }, {"Reset rows=5 sum=6"}},
  };
  for (const auto& c : cases) {
    Listening l;  // outlives the table: its columns tell it as they go
    Table t;
    t.Add("地区")->SetGroupIndex(0);
    auto* n = t.Add("人数", "Integer");
    t.dc.Summary().FooterSummaryItems = {Item(n, TcxSummaryKind::skSum, "0")};
    t.Fill({{"杭州", int64_t{1}}, {"北京", int64_t{2}}, {"杭州", int64_t{3}}});
    // Checks the starting layout before the client joins, so a wrong setup stops the test here
    // instead of showing up as a wrong notice.
    ASSERT_EQ(t.dc.GetRowCount(), 5) << "G北京 D1 G杭州 D0 D2";
    // Registered after the columns, items and rows are in place, so that the recorded list holds
    // the notices of the change under test alone.
    t.dc.AddClient(l.Recorder(t.dc));
    c.change(t);
    EXPECT_EQ(l.heard, c.heard) << c.what;
  }
}

TEST(GridClients, ClientsComeAndGoWhileTold) {
  Listening l;
  Table t;
  t.Add("n", "Integer");
  // Declared ahead of the client because the function needs its own id, which is known only once
  // AddClient has returned.
  int second = 0;
  int first = t.dc.AddClient(l.Recorder(t.dc, "a:"));
  // The second removes the first and itself the first time it is told; a
  // third added meanwhile hears only the next change.
  second = t.dc.AddClient([&](const TcxDataNotice&) {
    t.dc.RemoveClient(first);
    t.dc.RemoveClient(second);
    t.dc.AddClient(l.Recorder(t.dc, "c:"));
  });
  // The first client hears this change before the second removes it. The client added during the
  // notice is not told of it, and reports rows=2 from the next change.
  t.dc.SetRecordCount(1);
  t.dc.SetRecordCount(2);
  EXPECT_EQ(l.heard, (std::vector<std::string>{"a:Reset rows=1", "c:Reset rows=2"}));
}

TEST(GridClients, ADataBoundViewTellsOfItsSourceAndMovesTheCursorBeforeTheFocus) {
  Listening l;
  DBTable t;
  auto* dc = t.view->DataController();
  TDataSet* ds = MakeDataSet(t.form.get(), {{"北京", 2}, {"上海", 3}});
  dc->AddClient(l.Recorder(*dc));
  // Reads the dataset's position at the moment of the Focus notice. Focusing record 1 must already
  // have moved it to RecNo 2; moving it afterwards would leave 1 here.
  int recNo = 0;
  dc->AddClient([&](const TcxDataNotice& n) {
    if (n.Change == TcxDataChange::Focus) recNo = ds->RecNo();
  });
  t.source->SetDataSet(ds);
  dc->ChangeFocusedRecordIndex(1);
  TObject::Free(ds);
  // The figure after sum= is the first footer item, which in DBTable counts agencies. It therefore
  // reads 2 for two records and 0, not an empty text, once the dataset is gone.
  EXPECT_EQ(l.heard, (std::vector<std::string>{"Reset rows=2 sum=2", "Focus 1 rows=2 sum=2", "Reset rows=0 sum=0"}));
  EXPECT_EQ(recNo, 2);
}

// ---- filling from a dataset's fields ----

namespace {

// A dataset of every field type with awkward values, and a grid with a
// column of each value type per field.
struct FieldFill {
  Owned<TComponent> form{new TComponent};
  TDataSet* ds = new TDataSet(form.get());
  const std::vector<std::string> types{"String", "Integer", "Float", "DateTime"};

  FieldFill() {
    ds->AddField("text", TFieldType::ftString);
    ds->AddField("int", TFieldType::ftInteger);
    ds->AddField("float", TFieldType::ftFloat);
    ds->AddField("date", TFieldType::ftDateTime);
  }
  void Row(const Variant& text, const Variant& i, const Variant& f, const Variant& d) {
    ds->AppendRecord();
    ds->SetValue(0, text);
    ds->SetValue(1, i);
    ds->SetValue(2, f);
    ds->SetValue(3, d);
  }
  // Cell by cell, each field into a column of each type, either through
  // the field or through its text; what each cell holds, or the error.
  std::vector<std::string> Fill(TcxGridTableView* view, bool byField, int startRecord = 0) {
    std::vector<std::string> out;
    auto& dc = *view->DataController();
    for (int f = 0; f < ds->FieldCount(); ++f)
      for (const auto& type : types) view->CreateColumn(ds->Fields(f)->FieldName() + ":" + type, type);
    dc.SetRecordCount(ds->RecordCount() - startRecord);
    for (int item = 0; item < view->GetColumnCount(); ++item) {
      // Columns come in runs of four, one for each type, so the division finds the field: item 6
      // is field 1, int, in its Float column.
      TField* field = ds->Fields(item / static_cast<int>(types.size()));
      // RecNo counts from 1. From here the dataset and the grid advance together, so grid record r
      // takes dataset record r plus startRecord.
      ds->SetRecNo(startRecord + 1);
      for (int r = 0; r < dc.RecordCount(); ++r, ds->Next()) {
        std::string cell = view->GetColumn(item)->Caption() + "@" + std::to_string(r) + " ";
        // A refused conversion is recorded as its message, so the two ways must agree on the
        // errors as well as on the values.
        try {
          std::string buffer;
          if (byField)
            dc.SetText(r, item, *field);
          else
            dc.SetText(r, item, field->AsText(buffer));
          Variant v = dc.GetValue(r, item);
          // The kind goes in beside the text, so that an integer 42 and a float 42 do not pass as
          // equal.
          cell += v.IsNull() ? "Null" : std::to_string(static_cast<int>(v.kind())) + ":" + v.ToText();
        } catch (const EPlatformError& e) {
          cell += e.what();
        }
        out.push_back(cell);
      }
    }
    return out;
  }
};

}  // namespace

TEST(GridFill, AFieldGoesInAsItsTextWouldWhateverTheTypes) {
  FieldFill t;
  // The values are picked for places where a shortcut past the text could differ: 0.1 + 0.2 is not
  // the double 0.3, -9007199254740993 has no exact double, " 17 " has blanks around it, and there
  // are an infinity, a negative zero and Nulls.
  t.Row("2026-10-01", int64_t{42}, 0.1 + 0.2, EncodeDate(2026, 10, 1));
  t.Row(Variant(), Variant(), Variant(), Variant());
  t.Row("", int64_t{-9007199254740993}, 8979.249999999998, EncodeDate(1899, 12, 30));
  t.Row(" 17 ", int64_t{0}, std::numeric_limits<double>::infinity(), Variant());
  t.Row("杭州", int64_t{1}, -0.0, EncodeDate(2026, 10, 1));
  t.Row("2026-10-01", int64_t{42}, 12.5, Variant());
  t.ds->Open();
  for (int start : {0, 2}) {  // in step with the records, and not
    // Each Fill adds its own sixteen columns, so both ways need a new view in each round. With
    // start 2, the last four of the six records are used.
    auto* byText = new TcxGridTableView(t.form.get());
    auto* byField = new TcxGridTableView(t.form.get());
    EXPECT_EQ(t.Fill(byField, true, start), t.Fill(byText, false, start)) << start;
  }
}

TEST(GridFill, TheSharedColumnOutlivesItsDataSetAndWritesOnEitherSideStayThere) {
  Owned<TComponent> form{new TComponent};
  auto* ds = new TDataSet(form.get());
  ds->AddField("agency", TFieldType::ftString);
  for (const char* a : {"杭州", "北京", "杭州", ""}) {
    ds->AppendRecord();
    ds->SetText(0, a);
  }
  ds->Open();
  Table t;
  t.Add("agency");
  // Sets the count to 4 whatever rows is, then copies only the first rows records from the top of
  // the dataset.
  auto fill = [&](int rows) {
    t.dc.BeginUpdate();
    t.dc.SetRecordCount(4);
    ds->First();
    for (int r = 0; r < rows; ++r, ds->Next()) t.dc.SetText(r, 0, *ds->Fields(0));
    t.dc.EndUpdate();
  };
  auto texts = [&] {
    std::string s;
    // Null prints as ~ and an empty string as nothing, so the two stay apart in the expected
    // texts.
    for (int r = 0; r < t.dc.RecordCount(); ++r) s += (t.dc.IsNullAt(r, 0) ? "~" : t.dc.GetDisplayText(r, 0)) + "|";
    return s;
  };
  fill(4);
  EXPECT_EQ(texts(), "杭州|北京|杭州||");
  t.dc.SetText(1, 0, "上海");  // the grid's write leaves the dataset as it was
  EXPECT_EQ(ds->CellText(0, 1), "北京");
  ds->AppendRecord();  // and the dataset's, the grid
  ds->SetText(0, "苏州");
  EXPECT_EQ(texts(), "杭州|上海|杭州||");

  // A fill that stops early: rows it did not reach keep what they held.
  t.dc.SetText(3, 0, "广州");
  // Records 0 and 1 come from the dataset again, which turns 上海 back into 北京. Record 3 keeps the
  // 广州 written just before.
  fill(2);
  EXPECT_EQ(texts(), "杭州|北京|杭州|广州|");
  fill(4);
  // The texts and the grouping below have to come from storage that does not depend on the dataset
  // any more.
  TObject::Free(ds);
  EXPECT_EQ(texts(), "杭州|北京|杭州||");
  EXPECT_EQ(t.dc.GroupCount(), 0);
  t.view->GetColumn(0)->SetGroupIndex(0);
  EXPECT_EQ(t.GroupTexts(), (std::vector<std::string>{"", "北京", "杭州"}));
}

// Sorting by a column reorders the records inside each group by the
// column's typed value (ties and empty cells as a spreadsheet puts them),
// and soNone gives back the order they were filled in; groups, sums and the
// rows' layout stay. The expected order is worked out here from the values
// with a stable sort, independently of the controller's keys.
TEST(GridSorting, RecordsMoveWithinTheirGroupsByTheColumnsValue) {
  Table t;
  auto* agency = t.Add("旅行社");
  auto* amount = t.Add("金额", "Float");
  auto* count = t.Add("人数", "Integer");
  // The column has the default String type, so "8", "12.5" and "100" have to sort as numbers;
  // compared as text, "100" would come first.
  auto* price = t.Add("单价");  // numbers kept as text
  auto* model = t.Add("票型");
  agency->SetGroupIndex(0);
  t.dc.Summary().FooterSummaryItems = {Item(amount, TcxSummaryKind::skSum)};
  t.dc.Summary().DefaultGroupSummaryItems = {Item(amount, TcxSummaryKind::skSum)};
  const Variant null;
  t.Fill({{"杭州", 100.5, int64_t{2}, "12.5", "儿童票"},
          {"北京", 20.0, int64_t{-1}, "100", "成人票"},
          {"杭州", null, int64_t{7}, "8", "老人票"},
          {"杭州", -3.0, int64_t{2}, "100", "成人票"},
          {"北京", 20.0, null, "", "学生票"},
          {"杭州", 100.5, int64_t{0}, "12.5", "儿童票"},
          {"北京", 5.0, int64_t{3}, "8", "阿姨票"}});
  const auto groups = t.GroupTexts();
  const std::string kinds = t.Kinds();
  const std::string total = t.dc.Summary().FooterSummaryText(0);
  // The order before any sort, kept for each group; it is the start of every expected order and
  // what soNone must bring back.
  std::vector<std::vector<int>> filled;
  for (int g = 0; g < t.dc.GroupCount(); ++g) filled.push_back(t.GroupRecords(g));

  // How one value orders against another, as the user reads the column.
  const auto less = [&](TcxGridColumn* c, int a, int b) {
    const Variant va = t.dc.GetValue(a, c->Index()), vb = t.dc.GetValue(b, c->Index());
    const bool ea = va.IsNull() || va.ToText().empty(), eb = vb.IsNull() || vb.ToText().empty();
    // Two empty cells are a tie. As the arguments are swapped for a descending sort, empty cells
    // come first going up and last going down.
    if (ea || eb) return ea && !eb;  // empty first
    if (c == model) return ChineseSortKey(va.ToText()) < ChineseSortKey(vb.ToText());
    return std::stod(va.ToText()) < std::stod(vb.ToText());
  };
  int layouts = 0;
  t.dc.AddClient([&](const TcxDataNotice& n) { layouts += n.Change == TcxDataChange::Layout; });
  for (TcxGridColumn* c : {amount, count, price, model}) {
    for (auto order : {TcxDataSortOrder::soAscending, TcxDataSortOrder::soDescending}) {
      c->SetSortOrder(order);
      for (int g = 0; g < t.dc.GroupCount(); ++g) {
        std::vector<int> expected = filled[static_cast<size_t>(g)];
        // Descending swaps the arguments instead of reversing the result, so ties keep their
        // filling order both ways. In 杭州 the amounts going down give records 0, 5, 3, 2: the two
        // 100.5 stay in order and the Null ends last.
        std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
          return order == TcxDataSortOrder::soAscending ? less(c, a, b) : less(c, b, a);
        });
        EXPECT_EQ(t.GroupRecords(g), expected) << c->Caption() << " group " << g << (order == TcxDataSortOrder::soAscending ? " up" : " down");
      }
      // The data rows read the sorted records.
      EXPECT_EQ(t.dc.GetRow(1).Record, t.GroupRecords(0)[0]);
    }
  }
  // Four columns in two orders, one Layout for each call, including the calls that also end the
  // sort of the column before.
  EXPECT_EQ(layouts, 8);
  EXPECT_EQ(t.GroupTexts(), groups);
  EXPECT_EQ(t.Kinds(), kinds);
  EXPECT_EQ(t.dc.Summary().FooterSummaryText(0), total);

  // One column sorts at a time; a refill keeps the sort; soNone is the fill.
  amount->SetSortOrder(TcxDataSortOrder::soDescending);
  EXPECT_EQ(model->SortOrder(), TcxDataSortOrder::soNone);
  // Record 3 held -3, the lowest amount in 杭州, which is group 1. With 500 it must move to the
  // front of the descending order without the sort being set again.
  t.dc.SetValue(3, amount->Index(), 500.0);
  EXPECT_EQ(t.GroupRecords(1).front(), 3);
  amount->SetSortOrder(TcxDataSortOrder::soNone);
  for (int g = 0; g < t.dc.GroupCount(); ++g) EXPECT_EQ(t.GroupRecords(g), filled[static_cast<size_t>(g)]);

  // Without grouping every row follows the sort, and back.
  agency->SetGroupIndex(-1);
  amount->SetSortOrder(TcxDataSortOrder::soAscending);
  std::vector<int> rows;
  for (int r = 0; r < t.dc.GetRowCount(); ++r) rows.push_back(t.dc.GetRow(r).Record);
  // The amounts are now 100.5, 20, Null, 500, 20, 100.5 and 5 for records 0 to 6. The Null leads,
  // and the pairs 1, 4 and 0, 5 keep their filling order.
  EXPECT_EQ(rows, (std::vector<int>{2, 6, 1, 4, 0, 5, 3}));
  amount->SetSortOrder(TcxDataSortOrder::soNone);
  for (int r = 0; r < t.dc.GetRowCount(); ++r) EXPECT_EQ(t.dc.GetRow(r).Record, r);
}

// A Float column keeps exact decimals once it is given one (a decimal field,
// or text of more digits than a double shows) and sums them exactly; a sum
// past 38 digits is refused naming the column. Doubles stay doubles.
TEST(GridSummary, DecimalSumsAreExactOrRefusedNamingTheColumn) {
  // Plain doubles leave the column as Float. Long text, or the integer 9007199254740993 that no
  // double holds, makes it keep decimals, and a double such as 0.02 then joins the exact sum: .78,
  // .01 and .02 give .81. The refused case adds two numbers of 38 nines, which needs 39 digits.
  struct Case {
    std::vector<Variant> values;
    bool keeps;
    const char* sum;  // nullptr: refused
  } cases[] = {
      {{Variant(0.1), Variant(0.2)}, false, "0.3"},
      {{Variant("1234567890123456.78"), Variant("0.01"), Variant(0.02)}, true, "1234567890123456.81"},
      {{Variant("0.1"), Variant("123456789012345678901234567890")}, true, "123456789012345678901234567890.1"},
      {{Variant("99999999999999999999999999999999999999"), Variant("99999999999999999999999999999999999999")}, true, nullptr},
      {{Variant(int64_t{9007199254740993}), Variant(int64_t{1})}, true, "9007199254740994"},
  };
  for (const auto& c : cases) {
    Table t;
    auto* amount = t.Add("金额", "Float");
    std::vector<std::vector<Variant>> rows;
    for (const Variant& v : c.values) rows.push_back({v});
    t.Fill(rows);
    SCOPED_TRACE(c.values[0].ToText());
    // Checked before any summary is set, since it is the filling that decides whether the column
    // keeps decimals.
    EXPECT_EQ(t.dc.KeepsDecimals(0), c.keeps);
    t.dc.Summary().FooterSummaryItems = {Item(amount, TcxSummaryKind::skSum)};
    if (!c.sum) {
      try {
        t.dc.Summary().FooterSummaryValue(0);
        ADD_FAILURE() << "a sum past 38 digits was shown";
      } catch (const EPlatformError& e) {
        EXPECT_EQ(std::string(e.what()), "“金额”列的合计超出了数字的范围");
      }
      continue;
    }
    EXPECT_EQ(t.dc.Summary().FooterSummaryText(0), c.sum);
    // The kind of the sum follows the column: a Decimal where it keeps decimals, otherwise a
    // Float.
    EXPECT_EQ(t.dc.Summary().FooterSummaryValue(0).kind(), c.keeps ? Variant::Kind::Decimal : Variant::Kind::Float);
  }
  // Filled again and again, the column keeps what its rows hold.
  Table refilled;
  refilled.Add("金额", "Float");
  for (int round = 0; round < 40; ++round) {
    refilled.dc.SetRecordCount(3);
    // Every k gives a different number of 21 digits, too many for a double. As k stays below 120
    // the middle part has four digits, and the closing 1 avoids a trailing zero.
    auto value = [](int k) { return "1234567890123456." + std::to_string(1000 + k) + "1"; };
    // Looks at the previous round's values before they are overwritten, so round 0 has nothing to
    // compare. Setting the same record count again must not clear the cells.
    for (int r = 0; r < 3 && round > 0; ++r) ASSERT_EQ(refilled.dc.GetDisplayText(r, 0), value(3 * (round - 1) + r)) << round;
    for (int r = 0; r < 3; ++r) refilled.dc.SetText(r, 0, value(3 * round + r));
  }
  // Grouped by such a column: one group per decimal, in their order, where
  // the doubles of the two are one number.
  Table t;
  auto* amount = t.Add("金额", "Float");
  // Doubles of this size are 0.25 apart, so .77 and .78 both round to .75 and would fall into one
  // group. Kept as decimals they form two, with records 0 and 2 together in the second.
  t.Fill({{Variant("1234567890123456.78")}, {Variant("1234567890123456.77")}, {Variant("1234567890123456.78")}});
  amount->SetGroupIndex(0);
  EXPECT_EQ(t.GroupTexts(), (std::vector<std::string>{"1234567890123456.77", "1234567890123456.78"}));
}
