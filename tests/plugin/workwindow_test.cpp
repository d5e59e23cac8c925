// The report window's layout and start-up.
#include <gtest/gtest.h>

#include "window_fixture.h"
#include "module/ModuleState.h"
#include "platform/text.h"
#include "report/WorkWindow.h"

using namespace vcl;

namespace {

// Checks the report window as it stands after construction, then what InitWindow does to it, then
// how its date editors treat text and keys. The tests work on the window held by the fixture and
// read the fake host behind factory, which records the wait messages shown and counts how often
// they are hidden. For InitWindow the order matters: look and feel first, then the wait message,
// then the dates, then hiding the message, also when a date fails. A test that replaces the window
// stores the new one in the same member, so later steps work on the living window.
class ReportWindowTest : public fake::ReportFixture {
 protected:
  void Closing(TWorkWindowForm& w) override { w.DoneWindow(); }
};

TEST_F(ReportWindowTest, ComponentsStandInLayoutOrder) {
  std::vector<std::string> names;
  for (int i = 0; i < window->ComponentCount(); ++i) names.push_back(window->Components(i)->Name());
  // A name that is not found gives names.size(), one past the last valid position. In the chain of
  // comparisons below, a missing middle name therefore fails against its successor.
  auto pos = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  const char* order[] = {"dxBarToolBar", "Panel2", "cxTabControl1", "Label4", "cxPopupEdit_Group", "cxTxtEdit_Select",
                         "Label1", "DP_SaleDate_S", "Label3", "DP_SaleDate_E", "Button1", "cxGrid", "TableStat",
                         "LevelSata", "cxGrid1", "GTableCombo", "GlevelCombo", "Cds_CltList", "Ds_CltList"};
  for (size_t i = 0; i + 1 < std::size(order); ++i) EXPECT_LT(pos(order[i]), pos(order[i + 1])) << order[i];
  // Also catches a missing last name: the chain alone would accept it, because names.size() is
  // greater than any real position.
  EXPECT_EQ(pos("Ds_CltList"), static_cast<long>(names.size()) - 1);
  EXPECT_EQ(window->dxBarToolBar->Bars(0).Caption, "工具栏");
  EXPECT_EQ(window->cxGrid->ActiveView(), window->TableStat);
  EXPECT_EQ(window->cxGrid1->ActiveView(), window->GTableCombo);
  EXPECT_FALSE(window->cxGrid1->Visible());
  EXPECT_FALSE(window->cxTxtEdit_Select->Enabled());
  EXPECT_EQ(window->cxPopupEdit_Group->Properties.PopupControl.Get(), window->cxGrid1);
}

TEST_F(ReportWindowTest, ResultViewColumnsTypesAndSummaries) {
  struct Col {
    const char* caption;
    int width;
    const char* type;
  };
  // The rows stand in column order, so moving a column in the window means moving its row here. A
  // width of -1 means that the width is not compared; the agency column uses it.
  const Col cols[] = {{"旅行社", -1, "String"}, {"销售日期", 52, "String"}, {"票分组", 55, "String"},
                      {"票类", 54, "String"},   {"票型", 61, "String"},     {"票种", 59, "String"},
                      {"单价", 43, "String"},   {"金额", 48, "Float"},      {"人数", 40, "Integer"},
                      {"支付方式", 53, "String"}, {"客源地", 60, "String"},  {"售票员", 56, "String"},
                      {"导游", 55, "String"},   {"导游证", 59, "String"}};
  TcxGridTableView* v = window->TableStat;
  ASSERT_EQ(v->GetColumnCount(), 14);
  for (int i = 0; i < 14; ++i) {
    EXPECT_EQ(v->GetColumn(i)->Caption(), cols[i].caption);
    if (cols[i].width > 0) {
      EXPECT_EQ(v->GetColumn(i)->Width(), cols[i].width);
    }
    EXPECT_EQ(v->GetColumn(i)->DataBinding.ValueType, cols[i].type);
  }
  // The agency column is hidden and yet is the grouping column at level 0: its values head the
  // groups instead of filling a column.
  EXPECT_FALSE(window->ColClientName->GetVisible());
  EXPECT_EQ(window->ColClientName->GroupIndex(), 0);
  EXPECT_EQ(v->GroupingColumn(), window->ColClientName);
  EXPECT_FALSE(v->OptionsData.Editing);
  EXPECT_FALSE(v->OptionsSelection.CellSelect);
  EXPECT_TRUE(v->OptionsView.Footer);
  EXPECT_EQ(v->OptionsView.GroupFooters, TcxCustomGridTableView::TGroupFooters::gfVisibleWhenExpanded);

  const auto& s = v->DataController()->Summary();
  // An ASSERT, since items 2 and 3 are indexed next and a shorter list would be read out of
  // bounds.
  ASSERT_EQ(s.DefaultGroupSummaryItems.size(), 4u);
  EXPECT_EQ(s.DefaultGroupSummaryItems[2].Format, "0人");
  EXPECT_EQ(s.DefaultGroupSummaryItems[2].Position, TcxSummaryPosition::spGroup);
  EXPECT_EQ(s.DefaultGroupSummaryItems[3].Format, "0.0元");
  ASSERT_EQ(s.FooterSummaryItems.size(), 15u);
  // Items 0 to 12 have no column; the two with one follow at 13 and 14, which makes the 15
  // asserted above. Code that walks the footer items has to cope with a null Column.
  for (int i = 0; i < 13; ++i) EXPECT_EQ(s.FooterSummaryItems[static_cast<size_t>(i)].Column, nullptr);
  EXPECT_EQ(s.FooterSummaryItems[13].Column, window->ColTicketCount);
  EXPECT_EQ(s.FooterSummaryItems[14].Column, window->ColPaySum);
  EXPECT_EQ(s.FooterSummaryItems[14].Format, "0.0");
}

TEST_F(ReportWindowTest, LookupListStartsOnTheOwnEmptyClientDataSet) {
  // Cds_CltList is a pointer that starts out on the window's own data set. The data source must
  // point to the same object, or the lookup grid would show a different list from the one the code
  // reads.
  EXPECT_EQ(window->Cds_CltList, window->CdsOwnList);
  EXPECT_EQ(window->Ds_CltList->DataSet(), window->CdsOwnList);
  EXPECT_TRUE(window->CdsOwnList->Active());
  EXPECT_EQ(window->CdsOwnList->RecordCount(), 0);
  const char* fields[] = {"ID", "ClientCode", "ClientFullName", "ClientShortName", "PYCode", "AllowPayType", "ClientType"};
  ASSERT_EQ(window->CdsOwnList->FieldCount(), 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(window->CdsOwnList->Fields(i)->FieldName(), fields[i]);
  // Same object, not just an equal name: the field member and the lookup by name must lead to one
  // field.
  EXPECT_EQ(window->CdsOwnList->FieldByName("ClientFullName"), window->Cds_CltListClientFullName);
  EXPECT_EQ(window->Cds_CltListClientFullName->Size(), 200);
  EXPECT_EQ(window->GTableCombo->GetColumnCount(), 3);
  // The lookup grid shows three of the seven fields, so column and field numbers differ: column 1
  // is ClientFullName, which is field 2.
  EXPECT_EQ(window->GTableCombo->GetColumn(1)->DataBinding.FieldName, "ClientFullName");
}

TEST_F(ReportWindowTest, InitWindowSetsBothDatesToTodayUnderAWaitMessage) {
  window->InitWindow();
  TDateTime today = Today();
  EXPECT_EQ(window->DP_SaleDate_S->Date(), today);
  EXPECT_EQ(window->DP_SaleDate_E->Date(), today);
  // Comparing the whole vector checks the number of messages as well as the text: a second wait
  // message would fail here.
  EXPECT_EQ(factory.main.waiting, std::vector<std::string>{"正在初始化，请稍候！"});
  EXPECT_EQ(factory.main.hidden, 1);
  // The base ran first: timer and look-and-feel before the wait message.
  ASSERT_NE(window->PreviewTimer(), nullptr);
  // The result view takes sheet 0 of the host's repository, while the lookup view must stay
  // without a sheet.
  EXPECT_EQ(window->TableStat->Styles.StyleSheet, factory.main.repository.GetStyleSheet(0));
  EXPECT_EQ(window->GTableCombo->Styles.StyleSheet, nullptr);
  EXPECT_EQ(window->cxTxtEdit_Select->StyleFocused.Color, clInfoBk);
  EXPECT_EQ(window->cxPopupEdit_Group->StyleFocused.Color, clInfoBk);
  EXPECT_NE(window->DP_SaleDate_S->StyleFocused.Color, clInfoBk);
}

// A toolkit whose date editor fails while it takes its new text.
class FailingDateMirror : public IControlMirror {
 public:
  explicit FailingDateMirror(TControl& c) : c_(c) {}
  void TextChanged() override {
    // Empty text passes, so an editor that is still blank raises nothing and the failure comes
    // with the first date written into it.
    if (!c_.Text().empty()) throw EPlatformError("日期控件失败");
  }

 private:
  TControl& c_;
};

TEST_F(ReportWindowTest, TheWaitMessageIsHiddenWhenSettingADateFails) {
  // Each editor fails in a round of its own, so the message must be hidden whichever of the two
  // assignments throws.
  for (const char* editor : {"DP_SaleDate_S", "DP_SaleDate_E"}) {
    const std::string failOn = editor;
    // The factory is registered for TControl and picks its editor by name; other controls get a
    // plain mirror that does nothing special. It captures the name by value because the registry
    // keeps the factory beyond this statement.
    app.Mirrors().Register<TControl>([failOn](TControl& c) -> std::unique_ptr<IControlMirror> {
      if (c.Name() == failOn) return std::make_unique<FailingDateMirror>(c);
      return std::make_unique<IControlMirror>();
    });
    // A fresh window, shown so that its controls have their mirrors.
    window->DoneWindow();
    module::CloseWindow();
    window = static_cast<TWorkWindowForm*>(module::CreateWindow(&app, &screen, &factory));
    window->Show();
    // Cleared after Show, so that the counts below, one message and one hide, belong to InitWindow
    // alone.
    factory.main.waiting.clear();
    factory.main.hidden = 0;
    EXPECT_THROW(window->InitWindow(), EPlatformError) << editor;
    EXPECT_EQ(factory.main.waiting.size(), 1u);
    EXPECT_EQ(factory.main.hidden, 1);
  }
  // Removes the failing factory before the fixture takes the window down.
  app.Mirrors().Clear();
}

// Index 0 is freed four times because the next sheet moves into the freed place. InitWindow then
// throws while styling the views, before it has shown a message, so there is nothing to hide.
TEST_F(ReportWindowTest, AFailingLookAndFeelShowsNoWaitMessage) {
  // A repository with fewer sheets than the views ask for.
  for (int i = 0; i < 4; ++i) TObject::Free(factory.main.repository.GetStyleSheet(0));
  EXPECT_THROW(window->InitWindow(), EPlatformError);
  EXPECT_TRUE(factory.main.waiting.empty());
}

TEST_F(ReportWindowTest, TheReportWindowOffersTheResultGridFirst) {
  std::vector<TComponent*> grids;
  // Returning false lets the walk go on after a hit, which is how both grids are gathered. Their
  // order counts: a caller that stops at the first grid gets the result grid.
  window->WalkDataViews([&](TComponent* c) {
    if (IsExactly<TcxGrid>(c)) grids.push_back(c);
    return false;
  });
  ASSERT_EQ(grids.size(), 2u);
  EXPECT_EQ(grids[0], window->cxGrid);
  EXPECT_EQ(grids[1], window->cxGrid1);
}

}  // namespace

namespace {

// The date editors read what a clerk types: the common ways of writing a
// day become that day, shown as yyyy-mm-dd; other text stays as typed,
// known to be no date; blanks clear the editor.
TEST_F(ReportWindowTest, TheDateEditorsReadTheCommonWaysOfWritingADay) {
  TcxDateEdit* e = window->DP_SaleDate_S;
  struct Case {
    const char* typed;
    const char* shown;  // the date, or the text kept
    bool hasDate;
    bool invalid;
  };
  // Blanks around a date are dropped, and 2024/2/29 is a day while 2026-2-29 is not. Refused are
  // mixed separators, a ninth digit, a two-digit year, a three-digit month and a time after the
  // date.
  for (Case c : {Case{"2026-10-01", "2026-10-01", true, false}, Case{"2026-10-1", "2026-10-01", true, false},
                 Case{"20261001", "2026-10-01", true, false}, Case{"2026/10/1", "2026-10-01", true, false},
                 Case{"2026.10.01", "2026-10-01", true, false}, Case{" 2024/2/29 ", "2024-02-29", true, false},
                 Case{"2026-2-29", "2026-2-29", false, true}, Case{"2026/10-01", "2026/10-01", false, true},
                 Case{"2026-13-01", "2026-13-01", false, true}, Case{"202610011", "202610011", false, true},
                 Case{"26-10-01", "26-10-01", false, true}, Case{"2026-10-01 8:00", "2026-10-01 8:00", false, true},
                 Case{"2026-010-01", "2026-010-01", false, true}, Case{"十月一日", "十月一日", false, true},
                 Case{" ", "", false, false}}) {
    SCOPED_TRACE(c.typed);
    // Starts from a real date, so that refused or blank text has to take the old date away and not
    // merely fail to set a new one.
    e->SetDate(EncodeDate(2000, 1, 1));
    e->SetEditText(c.typed);
    EXPECT_EQ(e->Text(), c.shown);
    EXPECT_EQ(e->HasDate(), c.hasDate);
    EXPECT_EQ(e->InvalidText(), c.invalid);
    if (c.hasDate) EXPECT_EQ(FormatDate(e->Date()), c.shown);
  }
}

// Up and Down step a day, PageUp and PageDown a month (to the month's last
// day where it is shorter); the key is the editor's then. Without a date,
// or with Ctrl held, the keys are left alone.
TEST_F(ReportWindowTest, TheDateEditorsStepADayOrAMonth) {
  TcxDateEdit* e = window->DP_SaleDate_S;
  struct Case {
    const char* from;
    int key;
    unsigned shift;
    const char* to;  // the text after, "" for no date
    bool taken;
  };
  // PageUp goes forward and PageDown back: 2026-01-31 becomes 2026-02-28, and 2024-03-31 becomes
  // 2024-02-29. At the ends of the range, 0001-01-01 and 9999-12-31, the date stays put but the
  // key still counts as taken.
  for (Case c : {Case{"2026-12-31", VK_UP, 0, "2027-01-01", true}, Case{"2026-03-01", VK_DOWN, 0, "2026-02-28", true},
                 Case{"2026-01-31", VK_PRIOR, 0, "2026-02-28", true}, Case{"2024-03-31", VK_NEXT, 0, "2024-02-29", true},
                 Case{"2026-12-15", VK_PRIOR, 0, "2027-01-15", true}, Case{"9999-12-31", VK_UP, 0, "9999-12-31", true},
                 Case{"0001-01-01", VK_NEXT, 0, "0001-01-01", true}, Case{"2026-10-01", VK_UP, 4, "2026-10-01", false},
                 Case{"", VK_UP, 0, "", false}, Case{"2026-10-01", VK_TAB, 0, "2026-10-01", false}}) {
    SCOPED_TRACE(std::string(c.from) + " key " + std::to_string(c.key));
    e->SetEditText(c.from);
    // KeyDown takes the key by reference and sets it to 0 when it has used it, so it needs a
    // variable of its own and the check below reads that variable.
    int key = c.key;
    e->KeyDown(key, c.shift);
    EXPECT_EQ(e->Text(), c.to);
    EXPECT_EQ(key == 0, c.taken);
  }
}

}  // namespace
