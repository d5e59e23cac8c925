// Running the report: the date checks, the query's literals, the fill and
// its failures, and the agency picker, against a fake host database.
#include <gtest/gtest.h>

#include <functional>

#include "module/ModuleState.h"
#include "platform/gridview.h"
#include "platform/text.h"
#include "report/WorkWindow.h"
#include "window_fixture.h"

using namespace vcl;

namespace {

const char* kReportFields[] = {"TradeDate", "ClientName", "AreaName", "TicketCount", "TicketModelPrice",
                               "PaySum", "PayTypeName", "OperatorName", "TicketModelGroupName", "TicketModelName",
                               "TicketModelKind", "SaleModel", "DragoMan", "DragoManNO"};

// A result row: client, head count, amount; other fields get fixed texts.
struct Line {
  std::string client;
  std::string count;
  std::string amount;
};

// Every field text, or the head counts of a `countType` field written as numbers.
TDataSet* ReportData(const std::vector<Line>& lines, const char* skipField = nullptr, TFieldType countType = TFieldType::ftString) {
  auto* ds = new TDataSet(nullptr);
  for (const char* f : kReportFields)
    if (!skipField || std::string(f) != skipField) ds->AddField(f, std::string(f) == "TicketCount" ? countType : TFieldType::ftString);
  for (const Line& l : lines) {
    ds->AppendRecord();
    for (int i = 0; i < ds->FieldCount(); ++i) {
      const std::string& name = ds->Fields(i)->FieldName();
      if (name == "TicketCount" && countType != TFieldType::ftString)
        ds->SetFloat(i, std::stod(l.count));
      else
        ds->SetText(i, name == "ClientName" ? l.client : name == "TicketCount" ? l.count : name == "PaySum" ? l.amount : name == "TradeDate" ? "2026-10-01" : "x");
    }
  }
  ds->Open();
  return ds;
}

// `n` clients "旅行社i" of code "LXi"; `lastCode` replaces the last one's code.
TDataSet* Clients(int n, const char* lastCode = nullptr) {
  std::vector<fake::Agency> list;
  for (int i = 0; i < n; ++i)
    list.push_back({lastCode && i == n - 1 ? std::string(lastCode) : "LX" + std::to_string(i), "旅行社" + std::to_string(i),
                    "LXS" + std::to_string(i)});
  return fake::AgencyList(list);
}

class ReportRunTest : public fake::ReportFixture {
 protected:
  void Opened(TWorkWindowForm& w) override {
    w.InitWindow();
    factory.calls.log.clear();
    factory.main.waiting.clear();
    factory.main.hidden = 0;
  }
  void Closing(TWorkWindowForm& w) override { w.DoneWindow(); }
  void Dates(const char* from, const char* to) {
    TDateTime a, b;
    ASSERT_TRUE(TryParseDateTime(from, a));
    ASSERT_TRUE(TryParseDateTime(to, b));
    window->DP_SaleDate_S->SetDate(a);
    window->DP_SaleDate_E->SetDate(b);
  }
  void Press() { app.Dispatch([&] { window->Button1->Click(); }); }
  int Records() { return window->TableStat->DataController()->RecordCount(); }
};

TEST_F(ReportRunTest, DateRangeChecksComeBeforeAnyQuery) {
  struct Case {
    const char* from;
    const char* to;
    const char* typedStart;  // typed over the start date, or nothing
    const char* message;
  };
  for (Case c : {Case{"2026-10-02", "2026-10-01", nullptr, "开始时间不能大于结束时间!"},
                 Case{"2026-10-01", "2026-10-01", "", "日期不能为空!"},
                 Case{"2026-10-01", "2026-10-01", " 2026-13-01 ", "日期格式不正确：2026-13-01"},
                 Case{"2026-10-01", "2026-10-01", "十月一日", "日期格式不正确：十月一日"}}) {
    backend.shown.clear();
    Dates(c.from, c.to);
    if (c.typedStart) window->DP_SaleDate_S->SetEditText(c.typedStart);
    Press();
    auto boxes = backend.Of("MessageBox");
    ASSERT_EQ(boxes.size(), 1u) << c.message;
    EXPECT_EQ(boxes[0].text, c.message);
    EXPECT_EQ(boxes[0].caption, "提示!");
    EXPECT_EQ(boxes[0].parent, window->Handle());
    EXPECT_TRUE(factory.calls.log.empty()) << "no wait message, no query";
  }
}

TEST_F(ReportRunTest, TheEndDateIsSentAsTheNextDayAndCodesAreQuotedLiterals) {
  factory.db.answer = [](const std::string&) { return ReportData({}); };
  struct Case {
    const char* from;
    const char* to;
    const char* code;
    const char* start;
    const char* end;
    const char* codeLiteral;
  };
  for (Case c : {Case{"2026-10-01", "2026-10-01", "", "'2026-10-01'", "'2026-10-02'", "N''"},
                 Case{"2026-12-31", "2026-12-31", "O'BRIEN-01", "'2026-12-31'", "'2027-01-01'", "N'O''BRIEN-01'"},
                 Case{"2024-02-28", "2024-02-29", "a''b", "'2024-02-28'", "'2024-03-01'", "N'a''''b'"}}) {
    Dates(c.from, c.to);
    window->SelectedClientCode = c.code;
    Press();
    const std::string& sql = factory.db.queries.back();
    EXPECT_EQ(sql, window->QueryText);
    EXPECT_NE(sql.find(std::string(">= ") + c.start), std::string::npos) << sql;
    EXPECT_NE(sql.find(std::string("< ") + c.end), std::string::npos) << sql;
    EXPECT_NE(sql.find(std::string("m.ClientCode = ") + c.codeLiteral + " OR " + c.codeLiteral + " = N''"), std::string::npos) << sql;
  }
  EXPECT_EQ(factory.main.waiting, std::vector<std::string>(3, "正在统计，请稍候！"));
  EXPECT_EQ(factory.main.hidden, 3);
}

TEST_F(ReportRunTest, AFillGroupsByAgencyAndReplacesEarlierRows) {
  Dates("2026-10-01", "2026-10-31");
  // One amount with 分 shows every amount sum of the run to the 分; without
  // one, the designed one decimal stands.
  struct Case {
    const char* amount;
    const char* beijing;
    const char* shanghai;
    const char* shanghaiFooter;
    const char* total;
  };
  for (const Case& c : {Case{"40.25", "旅行社 : 北京青旅 (2人, 20.00元)", "旅行社 : 上海春秋 (7人, 70.75元)", "70.75", "95.75"},
                        Case{"40.3", "旅行社 : 北京青旅 (2人, 20.0元)", "旅行社 : 上海春秋 (7人, 70.8元)", "70.8", "95.8"}}) {
    factory.db.answer = [&](const std::string&) {
      return ReportData({{"上海春秋", "3", "30.5"}, {"北京青旅", "2", "20"}, {"上海春秋", "4", c.amount}, {"", "1", "5"}});
    };
    Press();
    TcxDataController* dc = window->TableStat->DataController();
    ASSERT_EQ(dc->RecordCount(), 4);
    ASSERT_EQ(dc->GroupCount(), 3);
    EXPECT_EQ(GroupRowText(*window->TableStat, 1), c.beijing);
    EXPECT_EQ(GroupRowText(*window->TableStat, 2), c.shanghai);
    const auto& s = dc->Summary();
    EXPECT_EQ(s.FooterSummaryText(13), "10");
    EXPECT_EQ(s.FooterSummaryText(14), c.total);
    EXPECT_EQ(s.FooterSummaryText(0), "");
    EXPECT_EQ(s.GroupSummaryText(2, 0), "7");
    EXPECT_EQ(s.GroupSummaryText(2, 1), c.shanghaiFooter);
  }

  // An empty result reads no field: one without a column it never needs is
  // no failure; the status line says that nothing was found, no box.
  for (const char* skip : {static_cast<const char*>(nullptr), "PaySum"}) {
    factory.db.answer = [skip](const std::string&) { return ReportData({}, skip); };
    backend.shown.clear();
    Press();
    EXPECT_EQ(Records(), 0);
    EXPECT_TRUE(backend.Of("MessageBox").empty()) << (skip ? skip : "all fields");
    const auto said = backend.Of("Status");
    ASSERT_EQ(said.size(), 1u) << (skip ? skip : "all fields");
    EXPECT_EQ(said[0].text, "没有符合条件的销售记录");
  }
}

TEST_F(ReportRunTest, EachResultFieldLandsInItsOwnColumn) {
  Dates("2026-10-01", "2026-10-01");
  factory.db.answer = [](const std::string&) {
    auto* ds = new TDataSet(nullptr);
    for (const char* f : kReportFields) ds->AddField(f, TFieldType::ftString);
    ds->AppendRecord();
    for (int i = 0; i < ds->FieldCount(); ++i) {
      const std::string& name = ds->Fields(i)->FieldName();
      if (name == "TicketCount") ds->SetText(i, "7");
      else if (name == "PaySum") ds->SetText(i, "12.5");
      else if (name != "DragoManNO") ds->SetText(i, "v" + name);  // DragoManNO stays Null
    }
    ds->Open();
    return ds;
  };
  Press();
  ASSERT_EQ(Records(), 1);
  struct Case {
    TcxGridColumn* column;
    const char* value;
  };
  const Case cases[] = {{window->ColTradeDate, "vTradeDate"},
                        {window->ColClientName, "vClientName"},
                        {window->ColSaleModel, "vSaleModel"},
                        {window->ColTicketModelGroupName, "vTicketModelGroupName"},
                        {window->ColTicketModelName, "vTicketModelName"},
                        {window->ColTicketModelKind, "vTicketModelKind"},
                        {window->ColTicketModelPrice, "vTicketModelPrice"},
                        {window->ColPaySum, "12.5"},
                        {window->ColTicketCount, "7"},
                        {window->ColPayTypeName, "vPayTypeName"},
                        {window->ColAreaName, "vAreaName"},
                        {window->ColOptorCode, "vOperatorName"},
                        {window->ColDragoMan, "vDragoMan"},
                        {window->ColDragoManNO, ""}};
  TcxDataController* dc = window->TableStat->DataController();
  for (const Case& c : cases) EXPECT_EQ(dc->GetValue(0, c.column->Index()).ToText(), c.value) << c.column->Name();
  EXPECT_EQ(dc->ItemValueType(window->ColTicketCount->Index()), TcxValueType::Integer);
  EXPECT_EQ(dc->ItemValueType(window->ColPaySum->Index()), TcxValueType::Float);
}

TEST_F(ReportRunTest, AFailedFillLeavesAnEmptyGridAndSaysWhy) {
  Dates("2026-10-01", "2026-10-31");
  factory.db.answer = [](const std::string&) { return ReportData({{"甲", "1", "1"}, {"乙", "2", "2"}}); };
  Press();
  ASSERT_EQ(Records(), 2);
  struct Case {
    const char* what;
    std::function<TDataSet*()> data;
    const char* named;  // in the message
  };
  std::vector<Case> cases = {
      {"a field missing", [] { return ReportData({{"甲", "1", "1"}}, "PaySum"); }, "PaySum"},
      {"a count that is no number", [] { return ReportData({{"甲", "1", "1"}, {"乙", "两", "2"}, {"丙", "3", "3"}}); }, "“人数”列"},
      {"a count that is no whole number", [] { return ReportData({{"甲", "1", "1"}, {"乙", "2.5", "2"}}); }, "“人数”列的值“2.5”不是整数"},
      // As a database's integer column may hold it: a number, which the
      // fill must not round into the sum either.
      {"a fractional count read as a number", [] { return ReportData({{"甲", "1", "1"}, {"乙", "2.5", "2"}}, nullptr, TFieldType::ftInteger); },
       "“人数”列的值“2.5”不是整数"},
  };
  for (const auto& c : cases) {
    backend.shown.clear();
    factory.log.lines.clear();
    std::vector<TWeak<TDataSet>> returned;
    factory.db.answer = [&](const std::string&) {
      TDataSet* d = c.data();
      returned.emplace_back(d);
      return d;
    };
    Press();
    EXPECT_EQ(Records(), 0) << c.what;
    ASSERT_EQ(factory.log.lines.size(), 1u) << c.what;
    EXPECT_EQ(factory.log.lines[0].rfind("FillGrid|填充统计数据发生异常错误|", 0), 0u) << factory.log.lines[0];
    auto boxes = backend.Of("MessageBox");
    ASSERT_EQ(boxes.size(), 1u) << c.what;
    EXPECT_EQ(boxes[0].text.rfind("统计数据填充失败：", 0), 0u);
    EXPECT_NE(boxes[0].text.find(c.named), std::string::npos) << boxes[0].text;
    EXPECT_EQ(boxes[0].caption, "提示!");
    EXPECT_FALSE(returned.at(0)) << "the dataset is released";
    EXPECT_EQ(factory.main.hidden, static_cast<int>(factory.main.waiting.size()));
  }
}

TEST_F(ReportRunTest, AFailingQueryHidesTheWaitMessageAndKeepsTheRows) {
  Dates("2026-10-01", "2026-10-31");
  factory.db.answer = [](const std::string&) { return ReportData({{"甲", "1", "1"}}); };
  Press();
  factory.db.answer = [](const std::string&) -> TDataSet* { throw std::runtime_error("数据库连接已断开"); };
  backend.shown.clear();
  Press();
  EXPECT_EQ(Records(), 1);
  EXPECT_EQ(factory.main.hidden, 2);
  auto boxes = backend.Of("MessageBox");
  ASSERT_EQ(boxes.size(), 1u);  // the application's default error handling
  EXPECT_EQ(boxes[0].text, "数据库连接已断开");
}

TEST_F(ReportRunTest, ALongSearchTextReachesTheDatabaseCutTo200Characters) {
  factory.db.answer = [&](const std::string&) { return Clients(100); };  // a full list: the count runs too
  std::string kept;
  for (int i = 0; i < 199; ++i) kept += "杭";
  kept += "x";
  std::string dropped;
  for (int i = 0; i < 100000; ++i) dropped += "湖";
  window->cxPopupEdit_Group->SetText("  " + kept + dropped);
  window->cxPopupEdit_Group->DropDown();
  ASSERT_EQ(factory.db.queries.size(), 2u);
  for (const std::string& sql : factory.db.queries) {
    SCOPED_TRACE(sql.substr(0, 80));
    EXPECT_NE(sql.find("ClientFullName LIKE N'%" + kept + "%'"), std::string::npos);
    EXPECT_NE(sql.find("ClientCode = N'" + kept + "'"), std::string::npos);
    EXPECT_EQ(sql.find("湖"), std::string::npos);
  }
}

TEST_F(ReportRunTest, LookupsAreQuotedAndEveryEarlierResultIsReleased) {
  std::vector<TWeak<TDataSet>> results;
  factory.db.answer = [&](const std::string&) {
    TDataSet* d = Clients(3);
    results.emplace_back(d);
    return d;
  };
  window->cxPopupEdit_Group->SetText("  O'Brien 100%_ [x]\t");
  for (int i = 0; i < 3; ++i) {
    window->cxPopupEdit_Group->CloseUp();
    window->cxPopupEdit_Group->DropDown();  // init-popup runs the lookup
    EXPECT_TRUE(window->cxPopupEdit_Group->DroppedDown());
  }
  ASSERT_EQ(results.size(), 3u);
  EXPECT_FALSE(results[0]);
  EXPECT_FALSE(results[1]);
  ASSERT_TRUE(results[2]);
  EXPECT_EQ(window->Cds_CltList, results[2].Get());
  EXPECT_EQ(window->Ds_CltList->DataSet(), results[2].Get());
  EXPECT_TRUE(window->CdsOwnList != nullptr);  // the window's own list stays
  const std::string& sql = factory.db.queries.back();
  EXPECT_NE(sql.find("TOP 100"), std::string::npos);
  // The pattern's own characters typed match themselves; the code is
  // compared whole, and its agency comes first.
  EXPECT_NE(sql.find("ClientFullName LIKE N'%O''Brien 100[%][_] [[]x]%'"), std::string::npos) << sql;
  EXPECT_NE(sql.find("PYCode LIKE N'%O''Brien 100[%][_] [[]x]%'"), std::string::npos) << sql;
  EXPECT_NE(sql.find("ClientCode = N'O''Brien 100%_ [x]')"), std::string::npos) << sql;
  EXPECT_NE(sql.find("ORDER BY CASE WHEN ClientCode = N'O''Brien 100%_ [x]' THEN 0 ELSE 1 END, PYCode"), std::string::npos)
      << sql;

  // A failing lookup keeps the list and releases nothing.
  factory.db.answer = [](const std::string&) -> TDataSet* { throw std::runtime_error("超时"); };
  window->cxPopupEdit_Group->CloseUp();
  app.Dispatch([&] { window->cxPopupEdit_Group->DropDown(); });
  EXPECT_TRUE(results[2]);
  EXPECT_EQ(window->Cds_CltList, results[2].Get());

  // The last result goes with the window.
  module::CloseWindow();
  EXPECT_FALSE(results[2]);
  window = static_cast<TWorkWindowForm*>(module::CreateWindow(&app, &screen, &factory));
}

// A NUL read from the database (here in an agency's code and name) stays
// in the query: a host that takes the text with its length gets all of it,
// from the lookup through the pick to the report; an older host would read
// it only up to the NUL, so there nothing is sent and the user is told.
TEST_F(ReportRunTest, AQueryHoldingNulGoesWholeOrNotAtAll) {
  const std::string code("NUL\0A", 5), name("零号\0旅行社", 16);
  Dates("2026-10-01", "2026-10-31");
  factory.db.answer = [&](const std::string& sql) {
    if (sql.rfind("SELECT TOP", 0) == 0) return fake::AgencyList({{code, name, "LHLXS"}});
    return ReportData({{name, "2", "30"}});
  };
  factory.db.takesLength = true;
  window->cxPopupEdit_Group->SetText(code);
  window->cxPopupEdit_Group->DropDown();
  window->GTableCombo->CellClick(0, window->cxGridDBColumn1);
  EXPECT_EQ(window->SelectedClientCode, code);
  EXPECT_EQ(window->cxTxtEdit_Select->Text(), name);
  Press();
  EXPECT_EQ(Records(), 1);
  const std::string literal = "N'" + code + "'";
  ASSERT_EQ(factory.db.queries.size(), 2u);
  EXPECT_NE(factory.db.queries[0].find("ClientCode = " + literal + ")"), std::string::npos);
  EXPECT_NE(factory.db.queries[1].find("m.ClientCode = " + literal + " OR " + literal + " = N''"), std::string::npos);
  EXPECT_EQ(factory.calls.Count("OpenDataSet(length)"), 2);

  // The older host: neither the report nor a lookup goes; the rows stay.
  factory.db.takesLength = false;
  const std::string refused = "查询条件中含有空字符（NUL），当前主程序无法完整接收该查询，查询未执行。请升级主程序。";
  for (const bool lookup : {false, true}) {
    SCOPED_TRACE(lookup ? "lookup" : "report");
    factory.Forget();
    backend.shown.clear();
    window->cxPopupEdit_Group->CloseUp();
    if (lookup)
      app.Dispatch([&] { window->cxPopupEdit_Group->DropDown(); });
    else
      Press();
    EXPECT_FALSE(factory.calls.Has("OpenDataSet"));
    auto boxes = backend.Of("MessageBox");
    ASSERT_EQ(boxes.size(), 1u);  // the application's default error handling
    EXPECT_EQ(boxes[0].text, refused);
    EXPECT_EQ(factory.main.waiting.size(), static_cast<size_t>(factory.main.hidden));
    EXPECT_EQ(Records(), 1);
    EXPECT_FALSE(window->cxPopupEdit_Group->DroppedDown());
  }
  // Without a NUL the older host is asked as always.
  window->SelectedClientCode = "LX1";
  Press();
  EXPECT_EQ(factory.calls.Count("OpenDataSet"), 1);
  EXPECT_FALSE(factory.calls.Has("OpenDataSet(length)"));
}

TEST_F(ReportRunTest, PickClearAndCancel) {
  factory.db.answer = [](const std::string&) { return Clients(3); };
  window->cxPopupEdit_Group->DropDown();
  TcxDBDataController* list = window->GTableCombo->DataController();
  ASSERT_EQ(list->RecordCount(), 3);
  EXPECT_EQ(window->GTableCombo->DataController()->Summary().FooterSummaryText(0), "3");

  window->GTableCombo->CellClick(1, window->cxGridDBColumn1);
  EXPECT_EQ(window->cxTxtEdit_Select->Text(), "旅行社1");
  EXPECT_EQ(window->SelectedClientCode, "LX1");
  EXPECT_FALSE(window->cxPopupEdit_Group->DroppedDown());
  EXPECT_EQ(window->cxPopupEdit_Group->Text(), "");  // the search text is left alone

  window->cxPopupEdit_Group->DropDown();
  list->ChangeFocusedRecordIndex(2);
  int key = VK_ESCAPE;
  window->GTableCombo->KeyUp(key, 0);
  EXPECT_FALSE(window->cxPopupEdit_Group->DroppedDown());
  EXPECT_EQ(window->SelectedClientCode, "LX1");  // cancel keeps the choice

  window->cxPopupEdit_Group->DropDown();
  list->ChangeFocusedRecordIndex(2);
  key = VK_TAB;
  window->GTableCombo->KeyDown(key, 0);
  EXPECT_EQ(window->SelectedClientCode, "LX2");
  EXPECT_FALSE(window->cxPopupEdit_Group->DroppedDown());

  window->cxPopupEdit_Group->Click();
  EXPECT_EQ(window->cxTxtEdit_Select->Text(), "");
  EXPECT_EQ(window->SelectedClientCode, "");

  // Tab in an empty list chooses nothing.
  factory.db.answer = [](const std::string&) { return Clients(0); };
  window->SelectedClientCode = "LX2";
  window->cxPopupEdit_Group->DropDown();
  key = VK_TAB;
  window->GTableCombo->KeyDown(key, 0);
  EXPECT_EQ(window->SelectedClientCode, "");
  EXPECT_EQ(window->cxTxtEdit_Select->Text(), "");
}

TEST_F(ReportRunTest, AnAgencyWithoutACodeCannotBePicked) {
  // An empty code would mean every agency; blanks compare equal to it in
  // the database.
  for (const char* code : {"", "  "}) {
    SCOPED_TRACE(std::string("code '") + code + "'");
    factory.db.answer = [code](const std::string&) { return Clients(2, code); };
    window->SelectedClientCode = "LX0";
    window->cxTxtEdit_Select->SetText("旅行社0");
    backend.shown.clear();
    window->cxPopupEdit_Group->DropDown();
    window->GTableCombo->CellClick(1, window->cxGridDBColumn1);
    ASSERT_EQ(backend.Of("MessageBox").size(), 1u);
    EXPECT_EQ(backend.Of("MessageBox")[0].text, "该旅行社没有代码，不能按它统计");
    EXPECT_EQ(window->SelectedClientCode, "LX0") << "the earlier choice stays";
    EXPECT_EQ(window->cxTxtEdit_Select->Text(), "旅行社0");
    window->cxPopupEdit_Group->CloseUp();
  }
}

TEST_F(ReportRunTest, EnterInTheSearchEditorRunsTheLookupOtherKeysDoNot) {
  factory.db.answer = [](const std::string&) { return Clients(1); };
  for (char32_t typed : {U'a', U'中', U'\t'}) {
    char32_t k = typed;
    window->cxPopupEdit_Group->KeyPress(k);
  }
  EXPECT_TRUE(factory.db.queries.empty());
  char32_t enter = U'\r';
  window->cxPopupEdit_Group->KeyPress(enter);
  EXPECT_EQ(factory.db.queries.size(), 1u);
  EXPECT_TRUE(window->cxPopupEdit_Group->DroppedDown());
}

// Text in the search editor is a question the list answers: 统计 with text
// typed and no agency picked for it asks for a pick (or an empty box) and
// runs nothing; text changed after a pick drops the pick.
TEST_F(ReportRunTest, TextTypedButNotPickedRunsNoReport) {
  Dates("2026-10-01", "2026-10-31");
  TcxPopupEdit* search = window->cxPopupEdit_Group;
  auto pick = [&](const char* text) {
    search->SetText(text);
    search->DropDown();
    window->GTableCombo->CellClick(1, window->cxGridDBColumn1);
  };
  struct Case {
    const char* name;
    std::function<void()> steps;
    const char* code;  // the report's agency, or nullptr: no report
  };
  const Case cases[] = {
      {"typed", [&] { search->SetText("hz"); }, nullptr},
      {"typed, list opened", [&] { search->SetText("hz"); search->DropDown(); search->CloseUp(); }, nullptr},
      {"blanks", [&] { search->SetText("  "); }, ""},
      {"picked", [&] { pick("旅行社"); }, "LX1"},
      {"picked, retyped", [&] { pick("旅行社"); search->SetText("旅行社2"); }, nullptr},
      {"picked, clicked", [&] { pick("旅行社"); search->Click(); }, nullptr},
      {"picked, emptied", [&] { pick("旅行社"); search->SetText(""); }, ""},
      {"retyped, picked again", [&] { pick("旅行社"); search->SetText("LXS"); search->DropDown();
                                      window->GTableCombo->CellClick(2, window->cxGridDBColumn1); }, "LX2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    search->SetText("");
    factory.db.answer = [](const std::string&) { return Clients(3); };
    c.steps();
    factory.db.answer = [](const std::string&) { return ReportData({{"旅行社1", "1", "1"}}); };
    factory.db.queries.clear();
    backend.shown.clear();
    Press();
    const auto boxes = backend.Of("MessageBox");
    if (!c.code) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, "请从列表中选择旅行社，或清空旅行社后统计全部");
      EXPECT_EQ(boxes[0].caption, "提示");
      EXPECT_TRUE(factory.db.queries.empty());
      EXPECT_EQ(window->cxTxtEdit_Select->Text(), "");
      continue;
    }
    EXPECT_TRUE(boxes.empty());
    ASSERT_EQ(factory.db.queries.size(), 1u);
    EXPECT_EQ(window->SelectedClientCode, c.code);
    EXPECT_NE(factory.db.queries[0].find(std::string("m.ClientCode = N'") + c.code + "'"), std::string::npos);
  }
}

// A full list says in itself how many there are; a count that cannot be
// had leaves the line out, not the list.
TEST_F(ReportRunTest, AFullListSaysHowManyWereFound) {
  struct Case {
    int rows;
    const char* count;  // nullptr: the count query fails
    const char* note;
  };
  for (Case c : {Case{100, "250", "显示前 100 个，共 250 个"}, Case{100, "100", ""}, Case{100, nullptr, ""},
                 Case{3, "250", ""}}) {
    SCOPED_TRACE(std::to_string(c.rows) + (c.count ? std::string(" of ") + c.count : " of ?"));
    window->cxPopupEdit_Group->SetPopupNote("显示前 100 个，共 999 个");  // from an earlier list
    factory.db.answer = [&](const std::string& sql) -> TDataSet* {
      if (sql.rfind("SELECT COUNT(*)", 0) != 0) return Clients(c.rows);
      if (!c.count) throw std::runtime_error("超时");
      return fake::FoundCount(c.count);
    };
    backend.shown.clear();
    window->cxPopupEdit_Group->CloseUp();
    window->cxPopupEdit_Group->DropDown();
    EXPECT_TRUE(window->cxPopupEdit_Group->DroppedDown());
    EXPECT_EQ(window->GTableCombo->DataController()->RecordCount(), c.rows);
    EXPECT_EQ(window->cxPopupEdit_Group->PopupNote(), c.note);
    EXPECT_TRUE(backend.shown.empty()) << "no box, no status line";
  }
}

}  // namespace

// The rows carry what they cover, for every output's heading; a run that
// fails keeps the rows and what they cover together.
TEST_F(ReportRunTest, TheGridSaysWhichDatesAndAgencyItsRowsCover) {
  factory.db.answer = [](const std::string&) { return Clients(3); };
  window->cxPopupEdit_Group->DropDown();
  window->GTableCombo->CellClick(1, window->cxGridDBColumn1);
  Dates("2026-10-01", "2026-10-31");
  factory.db.answer = [](const std::string&) { return ReportData({{"旅行社1", "1", "1"}}); };
  Press();
  using Lines = std::vector<std::string>;
  EXPECT_EQ(window->TableStat->Report.Lines, (Lines{"销售日期：2026-10-01 至 2026-10-31", "旅行社：旅行社1"}));

  window->cxPopupEdit_Group->Click();  // all agencies again
  Dates("2026-11-01", "2026-11-01");
  factory.db.answer = [](const std::string&) -> TDataSet* { throw std::runtime_error("数据库连接已断开"); };
  Press();
  EXPECT_EQ(window->TableStat->Report.Lines, (Lines{"销售日期：2026-10-01 至 2026-10-31", "旅行社：旅行社1"}));
  factory.db.answer = [](const std::string&) { return ReportData({}); };
  Press();
  EXPECT_EQ(window->TableStat->Report.Lines, (Lines{"销售日期：2026-11-01 至 2026-11-01", "全部旅行社"}));
}
