// The plug-in window base: marker, accessors, notice, timer, data-view
// discovery and the look-and-feel.
#include <gtest/gtest.h>

#include <thread>

#include "cell/CELL50Lib_TLB.h"
#include "cell_standin.h"
#include "fake_host.h"
#include "framework/DllWindow.h"
#include "module/ModuleState.h"
#include "platform/editors.h"
#include "platform/grid.h"
#include "platform/pagecontrol.h"
#include "platform/spreadsheet.h"
#include "platform/treelist.h"
#include "report/WorkWindow.h"
#include "window_fixture.h"

using namespace vcl;

namespace {

// The derived classes here add nothing but their own type. They show where the window code
// compares the exact class and where a derived one is accepted too.
class DerivedGrid : public TcxGrid {
  using TcxGrid::TcxGrid;
};
class DerivedBook : public TcxSpreadSheetBook {
  using TcxSpreadSheetBook::TcxSpreadSheetBook;
};
class DerivedCell : public TCell {
  using TCell::TCell;
};
class DerivedBandedView : public TcxGridBandedTableView {
  using TcxGridBandedTableView::TcxGridBandedTableView;
};
class DerivedTabSheet : public TcxTabSheet {
  using TcxTabSheet::TcxTabSheet;
};
class DerivedFrame : public TFrame {
  using TFrame::TFrame;
};
class DerivedTextEdit : public TcxTextEdit {
  using TcxTextEdit::TcxTextEdit;
};

class WindowTest : public fake::WindowFixture<> {};

// While docked, the marker shows as an asterisk on the site's caption, and the window's own
// caption stays as it was.
TEST_F(WindowTest, ModifiedMarksTheDockSiteCaptionOnce) {
  TPanel site(nullptr);
  site.SetCaption("old");
  window->SetCaption("销售报表");
  window->ManualDock(&site);
  struct Step {
    bool value;
    const char* caption;
  };
  // Setting true twice in a row would show a second asterisk if the marker were appended to the
  // site's current caption. The last step shows that it returns after being cleared.
  for (Step s : {Step{true, "销售报表*"}, Step{true, "销售报表*"}, Step{false, "销售报表"}, Step{true, "销售报表*"}}) {
    window->SetModified(s.value);
    EXPECT_EQ(window->GetModified(), s.value);
    EXPECT_EQ(site.Caption(), s.caption);
    EXPECT_EQ(window->Caption(), "销售报表");
  }
  // The site is a local and goes before the fixture's window does, so the window must be taken out
  // of it first.
  window->SetParent(nullptr);
}

TEST_F(WindowTest, ModifiedWithoutDockSiteOnlyStoresTheMarker) {
  window->SetModified(true);
  EXPECT_TRUE(window->GetModified());
  EXPECT_EQ(window->Caption(), "DllWindowForm");
}

TEST_F(WindowTest, AuxValueKeepsEverySixteenBitPattern) {
  // The counter is wider than the value on purpose: a 16-bit one would wrap from 0xFFFF to 0 and
  // the loop would not end.
  for (uint32_t v = 0; v <= 0xFFFF; ++v) {
    window->SetAuxValue(static_cast<uint16_t>(v));
    // ASSERT stops at the first wrong value instead of reporting up to 65,536 of them.
    ASSERT_EQ(window->GetAuxValue(), v);
  }
}

TEST_F(WindowTest, SaveDataShowsTheDeveloperNoticeAndAnswersFalse) {
  EXPECT_FALSE(window->SaveData());
  auto boxes = backend.Of("MessageBox");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "开发人员请注意，SaveData方法需要重载！");
  EXPECT_EQ(boxes[0].caption, "提示");
  EXPECT_EQ(boxes[0].flags, MB_ICONINFORMATION);
  EXPECT_FALSE(window->Hook2());
}

TEST_F(WindowTest, InitWindowMakesADisabledOneMillisecondTimerAndDoneWindowFreesIt) {
  window->InitWindow();
  TTimer* t = window->PreviewTimer();
  ASSERT_NE(t, nullptr);
  EXPECT_FALSE(t->Enabled());
  EXPECT_EQ(t->Interval(), 1u);
  // Without an owner no component frees the timer, so it lives until DoneWindow or a second
  // InitWindow.
  EXPECT_EQ(t->Owner(), nullptr);
  // A second InitWindow replaces the timer; the earlier one is freed.
  window->InitWindow();
  EXPECT_EQ(TTimer::LiveTimers().size(), 1u);
  window->DoneWindow();
  EXPECT_EQ(window->PreviewTimer(), nullptr);
  EXPECT_TRUE(TTimer::LiveTimers().empty());
}

TEST_F(WindowTest, PreviewTimerRetitlesThePreviewWindowAndStops) {
  window->InitWindow();
  TTimer* t = window->PreviewTimer();
  t->SetEnabled(true);
  // Calls the handler directly, with no preview window open. The timer has to stay enabled so that
  // a later tick can try again.
  window->PreviewTimerTimer(t);  // no such window yet
  EXPECT_TRUE(t->Enabled());
  EXPECT_TRUE(backend.retitled.empty());

  backend.windows.push_back({4242, "CellPreview", "打印预览"});
  // Sleeps past the timer's 1 ms interval, so the tick is due when the messages are processed.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  app.ProcessMessages();  // the message loop fires the timer
  EXPECT_FALSE(t->Enabled());
  ASSERT_EQ(backend.retitled.size(), 1u);
  EXPECT_EQ(backend.retitled[0].first, 4242u);
  EXPECT_EQ(backend.retitled[0].second, "打印预览");
  window->DoneWindow();
}

// ---- discovery ----

TEST_F(WindowTest, FindDataViewAnswersNoneForADataViewItself) {
  // The search looks inside the component it is given, so a grid passed in is not its own answer.
  // Null is accepted as well.
  TcxGrid* g = Grid(window);
  EXPECT_EQ(window->FindDataView(g), nullptr);
  EXPECT_EQ(window->FindDataView(nullptr), nullptr);
}

TEST_F(WindowTest, FindDataViewSkipsAnUnbandedGridForALaterBook) {
  auto* frame = new TFrame(window);
  // A grid counts as a data view inside a container when its active view is banded; this one has a
  // plain table view. The search must go on to the book rather than stop at the grid.
  Grid<TcxGrid, TcxGridTableView>(frame);
  auto* book = new TcxSpreadSheetBook(frame);
  EXPECT_EQ(window->FindDataView(frame), book);
}

TEST_F(WindowTest, FindDataViewSearchesNestedFramesInCreationOrder) {
  for (bool cellFirst : {true, false}) {
    auto* form = new TForm(window);
    // The frames start without an owner so that InsertComponent decides their order in the form.
    // With the empty frame first, the search has to carry on after finding nothing in it.
    auto* withCell = new TFrame(nullptr);
    auto* empty = new TFrame(nullptr);
    if (cellFirst) {
      form->InsertComponent(withCell);
      form->InsertComponent(empty);
    } else {
      form->InsertComponent(empty);
      form->InsertComponent(withCell);
    }
    auto* cell = new TCell(withCell);
    EXPECT_EQ(window->FindDataView(form), cell) << "cell first: " << cellFirst;
    // Frees the frames and the cell along with the form that owns them, so the next round starts
    // from a window without them.
    TObject::Free(form);
  }
}

TEST_F(WindowTest, FindDataViewTestsClassesExactlyButContainersLoosely) {
  struct Case {
    const char* what;
    // Builds the candidate inside the given frame and returns the component that the search should
    // answer when found is true.
    std::function<TComponent*(TComponent* frame)> make;
    bool found;
  };
  std::vector<Case> cases = {
      {"banded view of a derived class", [&](TComponent* f) { return Grid<TcxGrid, DerivedBandedView>(f); }, true},
      {"grid without active view", [&](TComponent* f) { return new TcxGrid(f); }, false},
      {"derived grid", [&](TComponent* f) { return Grid<DerivedGrid>(f); }, false},
      {"derived book", [&](TComponent* f) { return new DerivedBook(f); }, false},
      {"derived cell", [&](TComponent* f) { return new DerivedCell(f); }, false},
      {"cell", [&](TComponent* f) { return new TCell(f); }, true},
  };
  for (const auto& c : cases) {
    auto* frame = new TFrame(window);
    TComponent* made = c.make(frame);
    EXPECT_EQ(window->FindDataView(frame), c.found ? made : nullptr) << c.what;
    TObject::Free(frame);
  }
  // Containers: a derived frame is searched, a derived tab sheet is not.
  auto* df = new DerivedFrame(window);
  auto* b1 = new TcxSpreadSheetBook(df);
  // The frame test accepts descendants, unlike the tests for the grid, book and cell classes
  // above.
  EXPECT_EQ(window->FindDataView(df), b1);
  auto* ts = new DerivedTabSheet(window);
  new TcxSpreadSheetBook(ts);
  EXPECT_EQ(window->FindDataView(ts), nullptr);
  auto* exact = new TcxTabSheet(window);
  auto* b3 = new TcxSpreadSheetBook(exact);
  // The same book inside a plain TcxTabSheet is found, so it is the derived sheet class that
  // stopped the search before.
  EXPECT_EQ(window->FindDataView(exact), b3);
}

TEST_F(WindowTest, WalkOffersTheViewInsideThenTheComponentInOrder) {
  auto* frame = new TFrame(window);
  auto* inFrame = new TcxSpreadSheetBook(frame);
  auto* direct = Grid<TcxGrid, TcxGridTableView>(window);
  std::vector<TComponent*> offered;
  // Returning false accepts nothing, so the walk runs to its end and the whole sequence is
  // recorded.
  window->WalkDataViews([&](TComponent* c) {
    offered.push_back(c);
    return false;
  });
  // Per owned component: the view found inside it (none for non-containers),
  // then the component itself.
  std::vector<TComponent*> expected;
  // Takes the expected order from the window's own component list, since the window also owns
  // components the test did not create by name, such as its toolbar manager. The frame comes as
  // the book inside it, then the frame; any other component as null, then itself.
  for (int i = 0; i < window->ComponentCount(); ++i) {
    TComponent* c = window->Components(i);
    expected.push_back(c == frame ? inFrame : nullptr);
    expected.push_back(c);
  }
  EXPECT_EQ(offered, expected);
  // A step that accepts the direct grid stops the walk there.
  offered.clear();
  window->WalkDataViews([&](TComponent* c) {
    offered.push_back(c);
    return c == direct;
  });
  // The last component offered is the accepted one, so nothing after it was visited.
  EXPECT_EQ(offered.back(), direct);
}

// Of a frame only the first view is offered: when it is excluded, the second
// is not reached by any operation; when it is not, the first is acted on.
TEST_F(WindowTest, AnExcludedFirstViewHidesTheFrameSecondViewFromEveryOperation) {
  backend.printers = {"票据打印机"};
  struct Op {
    const char* name;
    std::function<void()> run;
  };
  const Op ops[] = {
      {"Print", [&] { window->Print(); }},
      {"PrintPreview", [&] { window->PrintPreview(); }},
      {"SaveToExcel", [&] { EXPECT_TRUE(window->SaveToExcel()); }},  // the dialog is cancelled
      {"Find", [&] { window->Find(); }},
  };
  for (bool excluded : {true, false}) {
    for (const Op& op : ops) {
      test::CellStandIn firstObject, secondObject;
      firstObject.AddSheet("日报", 1, 1);
      secondObject.AddSheet("日报", 1, 1);
      auto* frame = new TFrame(window);
      auto* first = new TCell(frame);
      first->SetOleObject(&firstObject);
      first->SetTag(excluded ? ExcludedViewTag : 0);
      auto* second = new TCell(frame);
      second->SetOleObject(&secondObject);
      // The backend is shared by all eight rounds; a dialog left from an earlier one would count
      // as an action in this one.
      backend.shown.clear();

      op.run();
      // A cancelled export makes no call to the control, so for SaveToExcel the save dialog is the
      // sign that the first view was acted on.
      const bool firstActedOn = !firstObject.calls.empty() || !backend.Of("SaveDialog").empty();
      EXPECT_EQ(firstActedOn, !excluded) << op.name;
      EXPECT_TRUE(secondObject.calls.empty()) << op.name;
      // The host is not asked for anything in either case, not even when the first view is acted
      // on.
      EXPECT_TRUE(factory.calls.log.empty()) << op.name;
      TObject::Free(frame);
    }
  }
}

// ---- look and feel ----

TEST_F(WindowTest, LookAndFeelByExactClassWithTheSwitch) {
  auto* table = new TcxGridTableView(window);
  auto* banded = new TcxGridBandedTableView(window);
  auto* tree = new TcxTreeList(window);
  auto* vgrid = new TcxVerticalGrid(window);
  auto* dbvgrid = new TcxDBVerticalGrid(window);
  auto* text = new TcxTextEdit(window);
  auto* image = new TcxImageComboBox(window);
  auto* popup = new TcxPopupEdit(window);
  auto* date = new TcxDateEdit(window);
  auto* derivedText = new DerivedTextEdit(window);
  auto* dbview = new TcxGridDBTableView(window);
  auto* derivedBanded = new DerivedBandedView(window);
  auto* frame = new TFrame(window);
  auto* inFrame = new TcxMemo(frame);
  auto* derivedSheet = new DerivedTabSheet(window);
  auto* inDerivedSheet = new TcxSpinEdit(derivedSheet);

  auto sheet = [&](int i) { return factory.main.repository.GetStyleSheet(i); };
  // Runs with the switch off and then on. Table, banded and tree views follow it, while the two
  // vertical grids take their sheet either way.
  for (int enabled : {0, 1}) {
    factory.db.styleSheets = enabled;
    // Clears what the round before assigned, so a sheet found afterwards was set by this call.
    for (auto* v : std::vector<TcxViewStyles*>{&table->Styles, &banded->Styles, &tree->Styles, &vgrid->Styles,
                                                &dbvgrid->Styles, &dbview->Styles, &derivedBanded->Styles})
      v->StyleSheet = nullptr;
    ApplyLookAndFeel(window);
    EXPECT_EQ(table->Styles.StyleSheet, enabled ? sheet(0) : nullptr);
    EXPECT_EQ(banded->Styles.StyleSheet, enabled ? sheet(2) : nullptr);
    EXPECT_EQ(tree->Styles.StyleSheet, enabled ? sheet(1) : nullptr);
    EXPECT_EQ(vgrid->Styles.StyleSheet, sheet(3));
    EXPECT_EQ(dbvgrid->Styles.StyleSheet, sheet(3));
    // Neither the database view nor the derived banded view gets a sheet, even with the switch on,
    // as the classes are matched exactly.
    EXPECT_EQ(dbview->Styles.StyleSheet, nullptr);
    EXPECT_EQ(derivedBanded->Styles.StyleSheet, nullptr);
  }
  // The memo sits in a frame, so its colour also shows that the walk goes into frames.
  for (TcxCustomEdit* e : std::vector<TcxCustomEdit*>{text, image, popup, inFrame})
    EXPECT_EQ(e->StyleFocused.Color, clInfoBk) << e->Name();
  for (TcxCustomEdit* e : std::vector<TcxCustomEdit*>{date, derivedText, inDerivedSheet})
    EXPECT_NE(e->StyleFocused.Color, clInfoBk);
}

TEST_F(WindowTest, LookAndFeelAsksTheSwitchOnlyForGatedComponents) {
  // Null is accepted and, like a window with nothing to style, asks the host for nothing.
  ApplyLookAndFeel(nullptr);
  ApplyLookAndFeel(window);  // owns only its toolbar manager
  EXPECT_TRUE(factory.calls.log.empty());

  new TcxVerticalGrid(window);
  new TcxTextEdit(window);
  ApplyLookAndFeel(window);
  // The vertical grid needs a style sheet from the repository, but its sheet does not depend on
  // the switch. The text edit takes a fixed colour.
  EXPECT_FALSE(factory.calls.Has("StyleSheetsEnabled"));
  EXPECT_EQ(factory.calls.Count("GetStyleRepository"), 1);

  factory.calls.log.clear();
  new TcxGridTableView(window);
  new TcxTreeList(window);
  ApplyLookAndFeel(window);
  // Asked again for each gated component; never kept.
  EXPECT_EQ(factory.calls.Count("StyleSheetsEnabled"), 2);
}

TEST_F(WindowTest, AWindowWithoutComponentsCallsNobody) {
  TDllWindowForm* bare = window;
  TObject::Free(bare->dxBarToolBar);
  // Clears the member after the free, so that nothing uses the dead toolbar manager through it.
  bare->dxBarToolBar = nullptr;
  bare->Print();
  bare->PrintPreview();
  // With no view to work on, export and import still answer true: having nothing to do is not a
  // failure.
  EXPECT_TRUE(bare->SaveToExcel());
  EXPECT_TRUE(bare->ImportData());
  bare->Find();
  EXPECT_TRUE(factory.calls.log.empty());
  EXPECT_TRUE(backend.shown.empty());
}

}  // namespace
