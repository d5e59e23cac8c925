// The find operation: which component gets the find dialog, the dialog's
// life, and the search in banded grid views and tree lists.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "cell/CELL50Lib_TLB.h"
#include "fake_host.h"
#include "framework/DllWindow.h"
#include "framework/FindWindow.h"
#include "module/ModuleState.h"
#include "platform/grid.h"
#include "platform/treelist.h"
#include "report/WorkWindow.h"
#include "tests/scripted_backend.h"
#include "window_fixture.h"

using namespace vcl;

namespace {

// The grid search test holds each message box it provoked against this text, so a box with other
// wording fails there.
const char* const kNotFound = "查找不到要搜索的数据";

// Remembers which forms were brought to the front.
class FrontMirror : public IFormMirror {
 public:
  // The downcast relies on this mirror being registered for TForm in FindTest::SetUp. The list is
  // held by reference, so each mirror writes into the fixture's own `fronted`.
  FrontMirror(std::vector<TForm*>& fronted, TControl& c) : fronted_(fronted), form_(static_cast<TForm*>(&c)) {}
  void BringToFront() override { fronted_.push_back(form_); }

 private:
  std::vector<TForm*>& fronted_;
  TForm* form_;
};

// Just enough of the Cell control's automation object: answers the one
// interface the wrapper asks for and records the calls.
class CellObject : public IOleDispatch {
 public:
  // Follows the COM pattern: `out` is cleared first, so a refused interface leaves null, and a
  // granted one carries a reference that the caller must give back.
  bool QueryInterface(const TGUID& iid, IOleDispatch** out) override {
    *out = nullptr;
    if (!(iid == cell::DIID__DCell2000)) return false;
    AddRef();
    *out = this;
    return true;
  }
  uint32_t AddRef() override { return static_cast<uint32_t>(++refs); }
  // Only counts and never deletes, because the object lives on the test's stack. A balance of 0 at
  // the end shows that each reference taken was returned.
  uint32_t Release() override { return static_cast<uint32_t>(--refs); }
  TOleValue Invoke(int32_t dispid, const std::vector<TOleValue>& args) override {
    calls.push_back({dispid, args});
    return {};
  }
  int refs = 0;
  struct Call {
    int32_t dispid;
    std::vector<TOleValue> args;
  };
  std::vector<Call> calls;
};

// This and the three classes below add nothing but a different dynamic type. They show where the
// exact class matters: a derived grid, tree list or cell is passed over, while a derived banded
// view is still accepted.
class DerivedGrid : public TcxGrid {
  using TcxGrid::TcxGrid;
};
class DerivedBandedView : public TcxGridBandedTableView {
  using TcxGridBandedTableView::TcxGridBandedTableView;
};
class DerivedTreeList : public TcxTreeList {
  using TcxTreeList::TcxTreeList;
};
class DerivedCell : public TCell {
  using TCell::TCell;
};

// The view is kept by its general table base, so the same pair serves plain and banded views; a
// test that needs the banded type casts back down.
struct GridParts {
  TcxGrid* grid;
  TcxCustomGridTableView* view;
};

// A grid owned by `owner` whose active view is a V with `rows` records and
// one text column.
template <class G = TcxGrid, class V = TcxGridBandedTableView>
GridParts MakeGrid(TComponent* owner, int rows) {
  G* g = fake::GridWithView<G, V>(owner);
  auto* v = static_cast<TcxCustomGridTableView*>(g->ActiveView());
  v->CreateColumn();
  v->DataController()->SetRecordCount(rows);
  return {g, v};
}

class FindTest : public fake::WindowFixture<> {
 protected:
  void SetUp() override {
    app.Mirrors().Register<TForm>([this](TControl& c) { return std::make_unique<FrontMirror>(fronted, c); });
    WindowFixture::SetUp();
  }
  void Closing(TDllWindowForm&) override {
    // The order matters: the message pass first destroys a dialog that was closed but is still
    // waiting to be freed, then the one still registered is freed. The dialog sits in a global
    // slot, so without this it would carry over into the next test.
    app.ProcessMessages();
    FreeAndNil(FindWindowForm());
  }
  // Counts from the start of the test, so callers note the number before a press and compare the
  // difference.
  size_t Messages() const { return backend.Of("ShowMessage").size(); }

  // The typed text and settings, then a press of the find button.
  struct Press {
    std::string text;
    bool down = true;
    bool whole = false;
  };
  // Sets the text, direction and whole-match box on each press, so nothing carries over from an
  // earlier one. The assertion inside leaves only this helper; the calling test goes on.
  void Search(const Press& p) {
    TFindWindowForm* d = FindWindowForm();
    ASSERT_NE(d, nullptr);
    d->Edit1->SetText(p.text);
    (p.down ? d->rb2 : d->rb1)->SetChecked(true);
    d->chk1->SetChecked(p.whole);
    d->Button1->Click();
  }

  std::vector<TForm*> fronted;
};

// ---- which component gets the dialog ----

TEST_F(FindTest, EachKindOfComponentIsAcceptedOrPassedToTheNext) {
  CellObject cellObject;
  enum class Expect { Dialog0, Dialog1, CellPanel, Next };
  struct Case {
    const char* what;
    std::function<TComponent*(TComponent*)> make;
    Expect expect;
  };
  auto grid = [](int rows, intptr_t tag = 0) {
    return [rows, tag](TComponent* o) -> TComponent* {
      TcxGrid* g = MakeGrid(o, rows).grid;
      g->SetTag(tag);
      return g;
    };
  };
  // Numbered texts give each record a group of its own, while one shared text puts them all in the
  // same group. `expanded` picks both the texts and whether the groups open, which is how the row
  // count is driven away from the record count.
  auto grouped = [](int records, bool expanded) {
    return [=](TComponent* o) -> TComponent* {
      GridParts p = MakeGrid(o, records);
      TcxDataController* dc = p.view->DataController();
      p.view->GetColumn(0)->SetGroupIndex(0);
      dc->ExpandGroupsOnRefresh = expanded;
      for (int r = 0; r < records; ++r) dc->SetValue(r, 0, expanded ? "组" + std::to_string(r) : std::string("同一组"));
      return p.grid;
    };
  };
  auto tree = [](intptr_t tag) {
    return [tag](TComponent* o) -> TComponent* {
      auto* t = new TcxTreeList(o);
      t->SetTag(tag);
      return t;
    };
  };
  // The cell object is captured by reference and shared by the cell cases, so its calls have to be
  // cleared between them, while its reference count runs on across all of them.
  auto cellOf = [&](bool derived, intptr_t tag) {
    return [&cellObject, derived, tag](TComponent* o) -> TComponent* {
      TCell* c = derived ? new DerivedCell(o) : new TCell(o);
      c->SetOleObject(&cellObject);
      c->SetTag(tag);
      return c;
    };
  };
  // The pair of 21 and 20 rows pins the limit: a banded grid needs more than 20 rows to get the
  // dialog. Cases marked Next must be refused without ending the walk, so that the tree list
  // behind them is taken.
  const Case cases[] = {
      {"banded grid, 21 rows", grid(21), Expect::Dialog0},
      {"banded grid, 20 rows", grid(20), Expect::Next},
      {"banded grid, no rows", grid(0), Expect::Next},
      {"banded grid, 21 rows, excluded", grid(21, ExcludedViewTag), Expect::Next},
      {"banded grid, 20 rows, other tag", grid(20, 1), Expect::Next},
      {"derived banded view", [](TComponent* o) -> TComponent* { return MakeGrid<TcxGrid, DerivedBandedView>(o, 21).grid; }, Expect::Dialog0},
      {"plain table view", [](TComponent* o) -> TComponent* { return MakeGrid<TcxGrid, TcxGridTableView>(o, 100).grid; }, Expect::Next},
      {"derived grid", [](TComponent* o) -> TComponent* { return MakeGrid<DerivedGrid>(o, 100).grid; }, Expect::Next},
      {"grid without levels", [](TComponent* o) -> TComponent* { return new TcxGrid(o); }, Expect::Next},
      // Rows of the view count, not records: 11 records in their own groups
      // make 22 rows; 30 records in one collapsed group make one.
      {"11 records, 22 rows", grouped(11, true), Expect::Dialog0},
      {"30 records, 1 row", grouped(30, false), Expect::Next},
      {"tree list without nodes", tree(0), Expect::Dialog1},
      {"tree list, excluded", tree(ExcludedViewTag), Expect::Next},
      {"derived tree list", [](TComponent* o) -> TComponent* { return new DerivedTreeList(o); }, Expect::Next},
      {"cell", cellOf(false, 0), Expect::CellPanel},
      {"cell, excluded", cellOf(false, ExcludedViewTag), Expect::Next},
      {"derived cell", cellOf(true, 0), Expect::Next},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has its own window, destroyed at the end of the pass, also when the cell branch
    // leaves early. That is when the cell wrapper has to let go of the shared object.
    Owned<TDllWindowForm> w(NewWindow());
    // Made before the tree list below, so the walk meets this component first. In the other order
    // the tree list would win each time and hide whether this one was accepted.
    TComponent* made = c.make(w.get());
    // What the walk offers next when the first is refused.
    auto* next = new TcxTreeList(w.get());
    cellObject.calls.clear();
    fronted.clear();
    w->Find();

    TFindWindowForm* d = FindWindowForm();
    // A cell uses its own find panel: exactly one call, with the single argument 0, and no dialog
    // of ours.
    if (c.expect == Expect::CellPanel) {
      EXPECT_EQ(d, nullptr);
      ASSERT_EQ(cellObject.calls.size(), 1u);
      EXPECT_EQ(cellObject.calls[0].dispid, cell::dispid::OpenFindPanel);
      EXPECT_EQ(cellObject.calls[0].args, std::vector<TOleValue>{int32_t{0}});
      continue;
    }
    // A cell that is excluded or of a derived class must not be called at all, not merely be
    // passed over afterwards.
    EXPECT_TRUE(cellObject.calls.empty());
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->Showing());
    EXPECT_EQ(fronted, std::vector<TForm*>{d});
    // FindMode says which target counts: 0 goes with TargetGrid, 1 with TargetTreeList. The dialog
    // is new in each case, so the target that was not chosen must still be null.
    switch (c.expect) {
      case Expect::Dialog0:
        EXPECT_EQ(d->FindMode, 0);
        EXPECT_EQ(d->TargetGrid.Get(), made);
        EXPECT_EQ(d->TargetTreeList.Get(), nullptr);
        break;
      case Expect::Dialog1:
        EXPECT_EQ(d->FindMode, 1);
        EXPECT_EQ(d->TargetTreeList.Get(), made);
        break;
      default:
        EXPECT_EQ(d->FindMode, 1);
        EXPECT_EQ(d->TargetTreeList.Get(), next);
        EXPECT_EQ(d->TargetGrid.Get(), nullptr);
    }
    // The dialog does not belong to the window and would outlive it. Freed here, the next case
    // starts without an old target or mode.
    FreeAndNil(FindWindowForm());
  }
  EXPECT_TRUE(backend.Of("ShowMessage").empty());
  // Checked after the loop, when the windows and their cells are gone, so any reference still
  // counted was never released.
  EXPECT_EQ(cellObject.refs, 0);
}

TEST_F(FindTest, AGridInsideAFrameIsOfferedBeforeTheFrameItself) {
  auto* frame = new TFrame(window);
  // The grid is owned by the frame and not by the window itself, so it is found only if the walk
  // goes down into the frame. Its 25 rows clear the limit.
  GridParts inner = MakeGrid(frame, 25);
  window->Find();
  ASSERT_NE(FindWindowForm(), nullptr);
  EXPECT_EQ(FindWindowForm()->TargetGrid.Get(), inner.grid);
}

TEST(FindReportWindowTest, TheReportWindowHasNothingToSearch) {
  TScriptedBackend backend;
  TApplication app{&backend};
  TScreen screen;
  fake::Factory factory;
  // This test goes through the module's real entry points instead of the fixture, so it has to
  // keep their order itself: load, create, then DoneWindow, CloseWindow and Unload.
  module::Load();
  auto* window = static_cast<TWorkWindowForm*>(module::CreateWindow(&app, &screen, &factory));
  // Plenty of rows, but in plain table views.
  window->TableStat->DataController()->SetRecordCount(100);
  window->Find();
  EXPECT_EQ(FindWindowForm(), nullptr);
  // Finding nothing to search is silent: no dialog appears and no message either.
  EXPECT_TRUE(backend.shown.empty());
  window->DoneWindow();
  module::CloseWindow();
  module::Unload();
  // Checked after the unload, since only then must the module have returned all the interfaces it
  // took from the factory.
  EXPECT_TRUE(factory.Balanced());
}

// ---- the dialog ----

TEST_F(FindTest, TheDialogAsDesigned) {
  MakeGrid(window, 21);
  window->Find();
  TFindWindowForm* d = FindWindowForm();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Caption(), "查找");
  EXPECT_EQ(d->BorderStyle(), TFormBorderStyle::bsDialog);
  EXPECT_EQ(d->FormStyle(), TFormStyle::fsStayOnTop);
  EXPECT_EQ(d->Position(), TPosition::poMainFormCenter);
  EXPECT_EQ(d->ClientWidth(), 341);
  EXPECT_EQ(d->ClientHeight(), 72);
  // Without an owner, no window destroys the dialog along with itself. That is why one dialog can
  // serve several windows and why these tests free it explicitly.
  EXPECT_EQ(d->Owner(), nullptr);
  struct Part {
    TControl* control;
    const char* caption;
    int l, t, w, h;
  };
  const Part parts[] = {
      {d->Label1, "查找内容：", 7, 11, 60, 12}, {d->Edit1, "", 67, 7, 266, 20},   {d->Button1, "查找&F", 180, 38, 75, 25},
      {d->Button2, "关闭&C", 259, 38, 75, 25},  {d->rb1, "向上", 6, 42, 49, 17},   {d->rb2, "向下", 54, 42, 49, 17},
      {d->chk1, "完全匹配", 104, 42, 71, 17},
  };
  for (const Part& p : parts) {
    SCOPED_TRACE(p.caption);
    EXPECT_EQ(p.control->Parent(), d);
    EXPECT_EQ(p.control->Caption(), p.caption);
    // Comparing the four bounds as one array checks a control's place and size in a single
    // expectation.
    EXPECT_EQ((std::array{p.control->Left(), p.control->Top(), p.control->Width(), p.control->Height()}), (std::array{p.l, p.t, p.w, p.h}));
  }
  EXPECT_TRUE(d->Button1->Default);
  EXPECT_FALSE(d->Button1->Cancel);
  EXPECT_TRUE(d->Button2->Cancel);
  EXPECT_FALSE(d->Button2->Default);
  // A fresh dialog searches downwards for partial matches. The closing test below expects the same
  // state after a reopening.
  EXPECT_TRUE(d->rb2->Checked());
  EXPECT_FALSE(d->rb1->Checked());
  EXPECT_FALSE(d->chk1->Checked());
}

TEST_F(FindTest, ANewTargetKeepsTheDialogAndWhatWasTyped) {
  GridParts g = MakeGrid(window, 21);
  // A second window, since the first keeps its grid as the first acceptable component; only
  // another window can send the open dialog to a tree list.
  TDllWindowForm* other = NewWindow();
  auto* tree = new TcxTreeList(other);

  window->Find();
  TFindWindowForm* d = FindWindowForm();
  ASSERT_NE(d, nullptr);
  d->Edit1->SetText("西湖");
  d->rb1->SetChecked(true);
  d->chk1->SetChecked(true);

  other->Find();
  EXPECT_EQ(FindWindowForm(), d);
  EXPECT_EQ(d->FindMode, 1);
  EXPECT_EQ(d->TargetTreeList.Get(), tree);
  EXPECT_EQ(d->TargetGrid.Get(), g.grid);  // only the named target changes
  EXPECT_EQ(d->Edit1->Text(), "西湖");
  EXPECT_TRUE(d->rb1->Checked());
  EXPECT_FALSE(d->rb2->Checked());
  EXPECT_TRUE(d->chk1->Checked());
  EXPECT_EQ(fronted, (std::vector<TForm*>{d, d}));

  // Going back switches the mode to 0 again but leaves the tree list target set, so the mode alone
  // decides which of the two is searched.
  window->Find();
  EXPECT_EQ(FindWindowForm(), d);
  EXPECT_EQ(d->FindMode, 0);
  EXPECT_EQ(d->TargetTreeList.Get(), tree);
  // The tree list goes with this window while the dialog still points at it; the target reference
  // has to cope with that.
  TObject::Free(other);
}

TEST_F(FindTest, ClosingFreesTheDialogAndTheNextFindStartsAfresh) {
  MakeGrid(window, 21);
  window->Find();
  // The weak reference turns null when the dialog is destroyed, so the test can tell closed from
  // destroyed without touching a dead object.
  TWeak<TFindWindowForm> first(FindWindowForm());
  first->Edit1->SetText("西湖");
  first->rb1->SetChecked(true);
  first->chk1->SetChecked(true);

  first->Button2->Click();
  // Forgotten at once, destroyed on the next message pass.
  EXPECT_EQ(FindWindowForm(), nullptr);
  // The click comes from a button on the dialog itself, so the dialog must still exist when the
  // handler returns. Closing therefore hides it and empties the slot, and leaves the destruction
  // for later.
  ASSERT_NE(first.Get(), nullptr);
  EXPECT_FALSE(first->Showing());

  // A Find before that pass already gets a new dialog, which the old one's
  // destruction leaves alone.
  window->Find();
  TFindWindowForm* second = FindWindowForm();
  ASSERT_NE(second, nullptr);
  // The comparison is meaningful because the first dialog is still alive here, so its address
  // cannot have been reused for the second.
  EXPECT_NE(second, first.Get());
  app.ProcessMessages();
  EXPECT_EQ(first.Get(), nullptr);
  // The old dialog's destruction must not clear the slot, which by now belongs to the second one.
  EXPECT_EQ(FindWindowForm(), second);
  EXPECT_EQ(second->Edit1->Text(), "");
  EXPECT_TRUE(second->rb2->Checked());
  EXPECT_FALSE(second->rb1->Checked());
  EXPECT_FALSE(second->chk1->Checked());
  EXPECT_EQ(second->FindMode, 0);

  TCloseAction action = TCloseAction::caHide;
  // Calls the handler directly, without a real close. It turns caHide into caFree and empties the
  // slot, but nobody acts on the answer, so the test has to free the form itself.
  second->FormClose(second, action);
  EXPECT_EQ(action, TCloseAction::caFree);
  EXPECT_EQ(FindWindowForm(), nullptr);
  TObject::Free(second);
}

TEST_F(FindTest, WithoutATargetThePressDoesNothing) {
  // Puts a dialog into the slot without a Find, which leaves its mode at -1. Both -1 and the
  // unknown mode 2 must do nothing, not even show the message that a failed search shows.
  FindWindowForm() = Create<TFindWindowForm>(nullptr);
  EXPECT_EQ(FindWindowForm()->FindMode, -1);
  Search({"x"});
  EXPECT_EQ(Messages(), 0u);
  FindWindowForm()->FindMode = 2;
  Search({"x"});
  EXPECT_EQ(Messages(), 0u);
}

TEST_F(FindTest, ADestroyedTargetIsNeverTouched) {
  struct Case {
    const char* what;
    // Builds the target in the window; answers what to destroy (null: the
    // whole window).
    std::function<TComponent*(TDllWindowForm*)> make;
  };
  // With 30 rows the grid is taken as the target before anything is destroyed. In the second case
  // the grid itself survives and only its view goes, so a check on the grid alone is not enough.
  const Case cases[] = {
      {"grid", [](TDllWindowForm* w) -> TComponent* { return MakeGrid(w, 30).grid; }},
      {"grid's view", [](TDllWindowForm* w) -> TComponent* { return MakeGrid(w, 30).view; }},
      {"tree list",
       [](TDllWindowForm* w) -> TComponent* {
         auto* t = new TcxTreeList(w);
         (new TcxTreeListColumn(w))->SetTreeList(t);
         t->Nodes().Add()->SetValue(0, "西湖");
         return t;
       }},
      {"whole window", [](TDllWindowForm* w) -> TComponent* {
         MakeGrid(w, 30);
         return nullptr;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TDllWindowForm* w = NewWindow();
    TComponent* victim = c.make(w);
    w->Find();
    ASSERT_NE(FindWindowForm(), nullptr);
    // Destroys the target while the dialog stays open. A null victim means the window goes, and
    // the components it owns go with it.
    TObject::Free(victim ? victim : w);
    const size_t before = Messages();
    Search({"西湖"});
    Search({"西湖", false});
    // Each press, one down and one up, must end as an ordinary failed search with one message,
    // neither crashing nor staying silent.
    EXPECT_EQ(Messages(), before + 2);
    // With only a part destroyed the window is still there to be freed; otherwise it went above,
    // and a second free would hit a dead object.
    if (victim) TObject::Free(w);
    FreeAndNil(FindWindowForm());
  }
}

// ---- matching one value ----

TEST(FindMatchesTest, ContainsIsASubstringOfTheTextFormAndWholeIsVariantEquality) {
  struct Case {
    const char* typed;
    Variant value;
    bool whole;
    bool match;
  };
  // Partial search looks in the value's text, so 2.5 is found in 12.5, and 12 in the integer 123.
  // Whole search compares values, so the typed 12.0 equals the integer 12, while 12 does not equal
  // 12.5. Null matches nothing, not even an empty search text.
  const Case cases[] = {
      {"12", "A123", false, true},
      {"12", "1", false, false},
      {"12", "A123", true, false},
      {"12", "12", true, true},
      {"12", int64_t{123}, false, true},
      {"12", int64_t{12}, true, true},
      {"12", 12.0, true, true},
      {"12.0", int64_t{12}, true, true},  // reads as that very number
      {"12", 12.5, true, false},
      {"2.5", 12.5, false, true},
      {"abc", int64_t{12}, true, false},  // no error either
      {"abc", 12.5, false, false},
      {"abc", "ABC", false, false},
      {"ABC", "abc", false, false},
      {"abc", "ABC", true, false},
      {"西湖", "杭州西湖旅行社", false, true},
      {"", Variant(), false, false},
      {"", Variant(), true, false},
      {"x", Variant(), false, false},
      {"True", true, true, true},
      {"rue", true, false, true},
      {"abc", TDateTime{45000}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + " in '" + c.value.ToText() + "'" + (c.whole ? " whole" : ""));
    bool got = false;
    // The assignment sits inside the check, so if the call throws, `got` keeps false and the
    // remaining cases still run.
    EXPECT_NO_THROW(got = FindMatches(c.typed, c.value, c.whole));
    EXPECT_EQ(got, c.match);
  }
}

TEST(FindMatchesTest, ANumberReadsAsItsTextFormAndWholeIsVariantEquality) {
  const Variant values[] = {12.5, 0.85, -3.25, 0.07, 0.01, 100.0, -0.0, 57.375, 0.1 + 0.2, 1.0 / 3, -1234.5,
                            9999999999999.99, 12345678901.23, 1e13, 1e15, 1e-5, 2.5e-300, int64_t{-42},
                            int64_t{9223372036854775807}, TDateTime{45356}, TDateTime{45356.5}, true};
  for (const Variant& v : values) {
    // The value's own text form is the yardstick, so the search must format numbers exactly as
    // ToText does.
    const std::string t = v.ToText();
    SCOPED_TRACE(t);
    EXPECT_TRUE(FindMatches(t, v, false));
    // Each of these is one character longer than the text, so none can be part of it. For 12.5
    // they are 12.50, 12.5. and 012.5; a match would mean that the search used a longer form of
    // the number.
    for (const std::string& longer : {t + "0", t + ".", "0" + t}) EXPECT_FALSE(FindMatches(longer, v, false)) << longer;
    // Whole search has to agree with VariantEquals for every pairing of these texts and values,
    // including texts that are no number or that look like a date.
    for (const std::string& typed : {t, std::string("12.5"), std::string("1e+15"), std::string("2024-03-05"), std::string("abc")})
      EXPECT_EQ(FindMatches(typed, v, true), VariantEquals(Variant(typed), v)) << typed;
  }
}

// ---- searching a grid ----

// A banded view of 25 records: text, integer, float, a hidden text column
// and another text column; everything not set is Null.
class GridSearchTest : public FindTest {
 protected:
  void SetUp() override {
    FindTest::SetUp();
    // Starts with no records because the columns come first. MakeGrid already adds the text column
    // 0, so the four types below become columns 1 to 4.
    GridParts p = MakeGrid(window, 0);
    grid = p.grid;
    view = static_cast<TcxGridBandedTableView*>(p.view);
    const char* types[] = {"Integer", "Float", "String", "String"};
    for (const char* t : types) view->CreateColumn("", t);
    // Column 3 is hidden. Its values on records 4 and 11 are there to be passed over by each
    // search.
    view->GetColumn(3)->SetVisible(false);
    dc = view->DataController();
    dc->SetRecordCount(25);
    dc->SetValue(0, 0, "首行");
    dc->SetValue(1, 0, "1");
    dc->SetValue(3, 0, "A123");
    dc->SetValue(3, 4, "成人票");
    dc->SetValue(4, 3, "12");  // hidden
    dc->SetValue(5, 1, 12);
    dc->SetValue(6, 2, 12.0);
    dc->SetValue(7, 0, "12");
    dc->SetValue(7, 4, "儿童票");
    dc->SetValue(9, 0, "Abc");
    dc->SetValue(10, 4, "abc");
    dc->SetValue(11, 3, "秘密");  // hidden
    dc->SetValue(24, 0, "末行");
    // Comes after the records are in place, because a view with 20 rows or fewer would not be
    // taken as the target.
    window->Find();
    ASSERT_NE(FindWindowForm(), nullptr);
    ASSERT_EQ(FindWindowForm()->TargetGrid.Get(), grid);
  }
  TcxGrid* grid = nullptr;
  TcxGridBandedTableView* view = nullptr;
  TcxDataController* dc = nullptr;
};

TEST_F(GridSearchTest, SearchesFromTheFocusedRecordInTheChosenDirection) {
  struct Case {
    int focus;
    Press press;
    int found;  // -1: not found, the focus stays
  };
  // An upward trace: from record 24, a whole 12 is sought on 23, 22 and so on, and first met as
  // text on record 7. From record 3 upwards only 2, 1 and 0 remain, and the 1 on record 1 does not
  // contain 12.
  const Case cases[] = {
      {0, {"12"}, 3},                   // A123 contains it; "1" does not
      {3, {"12"}, 5},                   // the hidden 12 on record 4 is passed
      {0, {"12", true, true}, 5},       // whole: the integer 12
      {5, {"12", true, true}, 6},       // the float 12.0
      {6, {"12", true, true}, 7},       // the text 12
      {7, {"12", true, true}, -1},
      {24, {"12", false, true}, 7},
      {8, {"12", false}, 7},
      {3, {"12", false}, -1},
      {0, {"abc"}, 10},                 // case matters
      {0, {"Abc"}, 9},
      {9, {"Abc"}, -1},
      {0, {"abc", true, true}, 10},     // number cells on the way do not match and do not throw
      {0, {"秘密"}, -1},                // hidden columns never match
      {0, {"首行"}, -1},                // the focused record itself is not searched
      {-1, {"首行"}, 0},                // without focus, down starts at the first
      {-1, {"末行", false}, -1},        // and up has nowhere to go
      {24, {"末行"}, -1},               // last record, down
      {0, {"首行", false}, -1},         // first record, up
      {24, {"首行", false}, 0},
      {3, {""}, -1},                    // nothing typed
      {3, {"", false, true}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.focus) + " '" + c.press.text + "'" + (c.press.down ? " down" : " up") + (c.press.whole ? " whole" : ""));
    // A successful search moves the focus, so each case sets its own starting record instead of
    // inheriting the last match.
    dc->ChangeFocusedRecordIndex(c.focus);
    const size_t before = Messages();
    Search(c.press);
    // A hit moves the focus and shows nothing; a miss leaves the focus and shows exactly one
    // message. The two checks belong together.
    EXPECT_EQ(dc->GetFocusedRecordIndex(), c.found < 0 ? c.focus : c.found);
    EXPECT_EQ(Messages(), before + (c.found < 0 ? 1 : 0));
  }
  for (const auto& m : backend.Of("ShowMessage")) EXPECT_EQ(m.text, kNotFound);
}

TEST_F(GridSearchTest, EachPressGoesOnFromTheLastMatch) {
  dc->ChangeFocusedRecordIndex(0);
  // The character stands in column 4 of records 3 and 7. The third press starts at 7, finds no
  // more and does not wrap round to 3, hence the second 7 and the single message.
  const int expected[] = {3, 7, 7};
  for (int e : expected) {
    Search({"票"});
    EXPECT_EQ(dc->GetFocusedRecordIndex(), e);
  }
  EXPECT_EQ(Messages(), 1u);
  // Called directly, the search returns the record index, or -1 for none. From record 7 there is
  // nothing below, and with the direction turned upwards it answers 3.
  EXPECT_EQ(FindWindowForm()->FindInGrid(), -1);
  FindWindowForm()->rb1->SetChecked(true);
  EXPECT_EQ(FindWindowForm()->FindInGrid(), 3);
}

TEST_F(GridSearchTest, AViewThatStopsBeingBandedFindsNothing) {
  auto* plain = new TcxGridTableView(window);
  // Swaps the view under the open dialog. The target is the grid, so the kind of view has to be
  // checked again at each search and not only when Find accepted it.
  grid->Levels(0)->SetGridView(plain);
  // Without focus a downward search starts at record 0, which holds this very text in the banded
  // view. A miss therefore shows that the replaced view was not searched.
  dc->ChangeFocusedRecordIndex(-1);
  Search({"首行"});
  EXPECT_EQ(Messages(), 1u);
  EXPECT_EQ(dc->GetFocusedRecordIndex(), -1);
}

TEST_F(GridSearchTest, AColumnOfThePlainKindInABandedViewIsSearchedToo) {
  // Attached by hand, since CreateColumn on a banded view would not show this case. It lands
  // behind columns 0 to 4, so its index is the column count less one.
  auto* plain = new TcxGridColumn(window);
  plain->SetGridView(view);
  dc->SetValue(20, view->GetColumnCount() - 1, "普通列");
  dc->ChangeFocusedRecordIndex(-1);
  Search({"普通列"});
  EXPECT_EQ(dc->GetFocusedRecordIndex(), 20);
  EXPECT_EQ(Messages(), 0u);
}

TEST_F(GridSearchTest, AFocusLeftBeyondShrunkRecordsCountsAsNoFocus) {
  dc->ChangeFocusedRecordIndex(24);
  // Leaves 8 records, 0 to 7, with the focus last set to 24. Going up, the old index would lead to
  // the A123 on record 3, so the expected miss shows it is not used as a start; going down, the
  // search begins at 0 and finds it.
  dc->SetRecordCount(8);
  Search({"A123", false});
  EXPECT_EQ(Messages(), 1u);
  Search({"A123"});
  EXPECT_EQ(dc->GetFocusedRecordIndex(), 3);
}

// ---- searching a tree list ----

// Depth first: 0 杭州 (1 西湖, 2 灵隐), 3 苏州 (4 拙政园 with a hidden 西湖).
class TreeSearchTest : public FindTest {
 protected:
  void SetUp() override {
    FindTest::SetUp();
    tree = new TcxTreeList(window);
    for (int i = 0; i < 3; ++i) (new TcxTreeListColumn(window))->SetTreeList(tree);
    // The third column is hidden, so the text that node 4 has there must not be found.
    tree->GetColumn(2)->SetVisible(false);
    TcxTreeListNode* hz = tree->Nodes().Add();
    hz->SetValue(0, "杭州");
    hz->AddChild()->SetValue(0, "西湖");
    TcxTreeListNode* ly = hz->AddChild();
    ly->SetValue(0, "灵隐");
    // As text, 120 contains 12, but it does not equal it. This separates partial search, which
    // stops at node 2, from whole search, which goes on to the 12.0 of node 4.
    ly->SetValue(1, int64_t{120});
    TcxTreeListNode* sz = tree->Nodes().Add();
    sz->SetValue(0, "苏州");
    TcxTreeListNode* zz = sz->AddChild();
    zz->SetValue(1, 12.0);
    zz->SetValue(2, "西湖");
    window->Find();
    ASSERT_NE(FindWindowForm(), nullptr);
    ASSERT_EQ(FindWindowForm()->TargetTreeList.Get(), tree);
  }
  // Gives the focus as a depth-first position, with -1 for none, so the expectations read like
  // those for grid records.
  int Focused() const {
    TcxTreeListNode* n = tree->GetFocusedNode();
    return n ? n->GetAbsoluteIndex() : -1;
  }
  TcxTreeList* tree = nullptr;
};

TEST_F(TreeSearchTest, SearchesNodesInAbsoluteOrderFromTheFocusedOne) {
  struct Case {
    int focus;
    Press press;
    int found;
  };
  // Going up from node 4, the searched character is met on node 3 and then, past both children of
  // the first root, on node 0. Parents and children thus form one sequence, and the search does
  // not stop at a branch's edge.
  const Case cases[] = {
      {-1, {"杭州"}, 0},  {0, {"西湖"}, 1},          {1, {"西湖"}, -1},  // the hidden 西湖 of node 4
      {0, {"12"}, 2},     {2, {"12"}, 4},            {0, {"12", true, true}, 4},
      {4, {"州", false}, 3}, {3, {"州", false}, 0}, {0, {"州", false}, -1},
      {-1, {"州", false}, -1}, {4, {"苏州"}, -1},    {1, {""}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.focus) + " '" + c.press.text + "'" + (c.press.down ? " down" : " up") + (c.press.whole ? " whole" : ""));
    // The tree has no index for an empty focus, so -1 is reached by taking the focus from
    // whichever node holds it, if one does.
    if (c.focus < 0) {
      if (TcxTreeListNode* n = tree->GetFocusedNode()) n->SetFocused(false);
    } else {
      tree->Nodes().GetAbsoluteItem(c.focus)->SetFocused(true);
    }
    const size_t before = Messages();
    Search(c.press);
    EXPECT_EQ(Focused(), c.found < 0 ? c.focus : c.found);
    EXPECT_EQ(Messages(), before + (c.found < 0 ? 1 : 0));
  }
}

TEST_F(TreeSearchTest, AnEmptyTreeFindsNothing) {
  // Emptied after the dialog took the tree as its target, so both directions run over no nodes at
  // all. Each still reports its miss once and leaves no node focused.
  tree->Nodes().Clear();
  Search({"西湖"});
  Search({"西湖", false});
  EXPECT_EQ(Messages(), 2u);
  EXPECT_EQ(tree->GetFocusedNode(), nullptr);
}

}  // namespace
