// Print and preview: which data view goes to the host's printing service,
// the Cell control's own print with the preview timer, and the error log.
#include <gtest/gtest.h>

#include <chrono>

#include "cell/CELL50Lib_TLB.h"
#include "cell_standin.h"
#include "fake_host.h"
#include "framework/DllWindow.h"
#include "module/ModuleState.h"
#include "platform/grid.h"
#include "platform/spreadsheet.h"
#include "report/WorkWindow.h"
#include "window_fixture.h"

using namespace vcl;

namespace {

class DerivedGrid : public TcxGrid {
  using TcxGrid::TcxGrid;
};

// Both operations log under the PrintPreview name, so the same prefix is expected for Print.
const std::string kLogPrefix = "PrintPreview|执行打印预览PrintPreview发生异常错误|";

// Runs one of the two operations; both walk the same way.
struct Operation {
  const char* name;
  void (TDllWindowForm::*run)();
  const char* hostCall;   // what the host's printing service is asked
  const char* cellCall;   // what the Cell control is asked
};
// The order matters: the timer test picks the preview as kOperations[1].
const Operation kOperations[] = {
    {"Print", &TDllWindowForm::Print, "PrintReport", "PrintSheetPages"},
    {"PrintPreview", &TDllWindowForm::PrintPreview, "PreviewReport", "PreviewSheetPages"},
};

// Public: the case tables build through a reference to the fixture.
class PrintTest : public fake::WindowFixture<> {
 public:
  // An exception that the operation lets through leaves from here before the balance is checked.
  // The test for such exceptions therefore calls the member pointer itself.
  void Run(const Operation& op) {
    factory.printer.requests.clear();
    factory.log.lines.clear();
    control.calls.clear();
    (window->*op.run)();
    EXPECT_TRUE(factory.Balanced()) << op.name;
  }

 protected:
  void Opened(TDllWindowForm& w) override {
    // InitWindow gives the window its preview timer; before it, PreviewTimer() is null.
    w.InitWindow();
    w.UnitCode = "U01";
  }
  void Closing(TDllWindowForm& w) override { w.DoneWindow(); }
};

TEST_F(PrintTest, TheFirstEligibleViewGoesToTheHostWithTheWindowsUnitCode) {
  struct Case {
    const char* what;
    std::function<TComponent*(PrintTest&)> build;  // answers the component expected to go, or null
    const char* unitCode = "U01";
  };
  // Owner and view class decide together: an unbanded grid counts when the window owns it directly
  // but not inside a frame, while a banded one counts in both places. Rows with a second component
  // show that the walk goes on after one it skips, or that it stops at the first match.
  const std::vector<Case> cases = {
      {"an owned grid with an unbanded view",
       [](PrintTest& t) { return t.Grid<TcxGrid, TcxGridTableView>(t.window); }},
      {"an owned grid without any view", [](PrintTest& t) { return new TcxGrid(t.window); }},
      {"the same grid inside a frame is not a data view",
       [](PrintTest& t) -> TComponent* {
         t.Grid<TcxGrid, TcxGridTableView>(new TFrame(t.window));
         return nullptr;
       }},
      {"a banded grid inside a frame",
       [](PrintTest& t) { return t.Grid(new TFrame(t.window)); }},
      {"an excluded grid, then a book",
       [](PrintTest& t) {
         t.Grid(t.window)->SetTag(ExcludedViewTag);
         return new TcxSpreadSheetBook(t.window);
       }},
      {"a derived grid is passed over for a later book",
       [](PrintTest& t) {
         t.Grid<DerivedGrid>(t.window);
         return new TcxSpreadSheetBook(t.window);
       }},
      {"a Cell without printers is skipped for a later grid",
       [](PrintTest& t) {
         t.Cell(t.window);
         return t.Grid(t.window);
       }},
      {"an excluded Cell, with printers, then a grid",
       [](PrintTest& t) {
         // A printer is present here, so the tag alone must keep the Cell from being used.
         t.backend.printers = {"票据打印机"};
         t.Cell(t.window)->SetTag(ExcludedViewTag);
         return t.Grid(t.window);
       }},
      {"the first of two books, with no unit code",
       [](PrintTest& t) {
         auto* first = new TcxSpreadSheetBook(t.window);
         new TcxSpreadSheetBook(t.window);
         return first;
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    // Replaces the code set in Opened. The empty code of the last row must reach the host as it
    // is, without a default in its place.
    window->UnitCode = c.unitCode;
    // Built once and used by both operations, so Print must leave the component fit for the
    // preview that follows.
    TComponent* expected = c.build(*this);
    for (const Operation& op : kOperations) {
      Run(op);
      if (!expected) {
        EXPECT_TRUE(factory.printer.requests.empty()) << op.name;
        continue;
      }
      ASSERT_EQ(factory.printer.requests.size(), 1u) << op.name;
      const auto& r = factory.printer.requests[0];
      EXPECT_EQ(r.op, op.hostCall);
      EXPECT_EQ(r.component, expected) << op.name;
      EXPECT_EQ(r.mode, 0);
      EXPECT_EQ(r.unitCode, c.unitCode);
      EXPECT_EQ(r.formName, "FormName");
      EXPECT_TRUE(control.calls.empty()) << op.name << ": a skipped Cell is not asked anything";
    }
  }
}

TEST_F(PrintTest, TheCellPrintsItsCurrentSheetWithTheTimerRunningOnlyDuringTheCall) {
  backend.printers = {"票据打印机"};
  control.AddSheet("日报", 1, 1);
  control.AddSheet("月报", 1, 1);
  // Not the first sheet, so that a call which ignored the control's answer and used index 0 would
  // be noticed.
  control.currentSheet = 1;
  Cell(window);
  // This grid could go to the host, so an empty request list shows that the walk did not get this
  // far.
  TcxGrid* later = Grid(window);
  std::vector<bool> enabledDuringCall;
  // Samples the timer from inside the control's print call, because before and after the operation
  // it is off.
  control.duringPrint = [&](int32_t, int32_t, int32_t) { enabledDuringCall.push_back(window->PreviewTimer()->Enabled()); };
  for (const Operation& op : kOperations) {
    enabledDuringCall.clear();
    Run(op);
    // Comparing the whole list also fixes the order: the sheet is asked for first, then one print
    // call follows and nothing else.
    EXPECT_EQ(control.calls, (std::vector<std::string>{"CurrentSheetIndex()", std::string(op.cellCall) + "(1,1)"})) << op.name;
    EXPECT_EQ(enabledDuringCall, std::vector<bool>{true}) << op.name;
    EXPECT_FALSE(window->PreviewTimer()->Enabled()) << op.name;
    EXPECT_TRUE(factory.printer.requests.empty()) << op.name << ": the walk ends at the Cell, " << later->Name();
    EXPECT_FALSE(factory.calls.Has("GetPrinterIntf"));
  }
}

TEST_F(PrintTest, WithoutAPreviewTimerTheCellStillPrints) {
  // There are two ways to have no timer: DoneWindow has taken it away, or InitWindow has not run
  // yet.
  for (const bool initialised : {true, false}) {
    SCOPED_TRACE(initialised ? "after DoneWindow" : "before InitWindow");
    Fresh();
    if (initialised) {
      window->DoneWindow();
    } else {
      // The fixture's window has already been initialised in Opened, so a bare one takes its
      // place. It is stored in window because Run and the lines below work on that member.
      TObject::Free(window);
      window = new TDllWindowForm(nullptr);
      window->AfterConstruction();
    }
    backend.printers = {"票据打印机"};
    control.AddSheet("日报", 1, 1);
    Cell(window);
    ASSERT_EQ(window->PreviewTimer(), nullptr);
    for (const Operation& op : kOperations) {
      Run(op);
      EXPECT_EQ(control.Count(op.cellCall), 1) << op.name;
      EXPECT_TRUE(factory.log.lines.empty()) << op.name;
      EXPECT_EQ(window->PreviewTimer(), nullptr) << op.name;
    }
  }
}

TEST_F(PrintTest, ThePreviewTimerRetitlesThePreviewWindowFromTheControlsMessageLoop) {
  backend.printers = {"票据打印机"};
  control.AddSheet("日报", 1, 1);
  Cell(window);
  bool stoppedItself = false;
  control.duringPrint = [&](int32_t, int32_t, int32_t) {
    // The control's modal preview: its window appears, then it pumps messages.
    backend.windows.push_back({0x5150, "CellPreviewWnd", "打印预览"});
    // Pump until the timer has done its work and switched itself off; the
    // bound only keeps a broken timer from hanging the test on a busy machine.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (window->PreviewTimer()->Enabled() && std::chrono::steady_clock::now() < until)
      Application->ProcessMessages();
    // Read while the control is still printing. The operation switches the timer off when the call
    // returns, so a later check could not tell whether the timer had stopped itself.
    stoppedItself = !window->PreviewTimer()->Enabled();
  };
  Run(kOperations[1]);  // the preview
  EXPECT_TRUE(stoppedItself);
  ASSERT_EQ(backend.retitled.size(), 1u) << "retitled once, then the timer is off";
  EXPECT_EQ(backend.retitled[0].first, 0x5150u);
  EXPECT_EQ(backend.retitled[0].second, "打印预览");
  EXPECT_FALSE(window->PreviewTimer()->Enabled());
}

TEST_F(PrintTest, ErrorsOfTheGeneralClassAreLoggedAndTheOperationReturns) {
  struct Case {
    const char* what;
    std::function<void(PrintTest&)> arrange;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"the host's printing service fails",
       [](PrintTest& t) {
         t.Grid(t.window);
         t.factory.printer.fail = true;
       },
       "打印机脱机"},
      {"the Cell cannot tell its sheet",
       [](PrintTest& t) {
         t.Cell(t.window);
         t.control.raiseOn[cell::dispid::CurrentSheetIndex] = "没有当前页";
       },
       "没有当前页"},
      {"the Cell's print fails",
       [](PrintTest& t) {
         t.Cell(t.window);
         // Both print calls are set to raise, so the row expects the same message whichever
         // operation runs.
         t.control.raiseOn[cell::dispid::PreviewSheetPages] = "预览失败";
         t.control.raiseOn[cell::dispid::PrintSheetPages] = "预览失败";
       },
       "预览失败"},
      {"a control without the Cell interface",
       [](PrintTest& t) {
         struct NoInterface : test::CellStandIn {
           bool QueryInterface(const TGUID&, IOleDispatch** out) override {
             *out = nullptr;
             return false;
           }
         };
         // Static, because the window owns the TCell and keeps it after this lambda has returned;
         // a local would leave it with a dangling pointer.
         static NoInterface other;
         auto* c = new TCell(t.window);
         c->SetOleObject(&other);
       },
       "Cell 控件不支持 _DCell2000 接口"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    backend.printers = {"票据打印机"};
    control.AddSheet("日报", 1, 1);
    c.arrange(*this);
    // Created after the failing component and able to be printed itself, so a request for it would
    // mean that the walk had gone on. Other requests are allowed, as the service may record the
    // one that fails.
    auto* later = new TcxSpreadSheetBook(window);
    for (const Operation& op : kOperations) {
      Run(op);
      for (const auto& r : factory.printer.requests)
        EXPECT_NE(r.component, later) << op.name << ": the walk ends at the error";
      EXPECT_EQ(factory.log.lines, std::vector<std::string>{kLogPrefix + c.message}) << op.name;
      EXPECT_TRUE(factory.calls.Has("WriteLog(" + kLogPrefix + c.message + ",0)")) << "at level 0";
      EXPECT_FALSE(window->PreviewTimer()->Enabled()) << op.name;
    }
  }
}

TEST_F(PrintTest, OtherExceptionsPassWithTheTimerStopped) {
  backend.printers = {"票据打印机"};
  control.AddSheet("日报", 1, 1);
  Cell(window);
  // An int is outside the exception class that the operations log, so it must reach the caller
  // with no log line. The timer must therefore be stopped on this path too, not just where errors
  // are logged.
  control.duringPrint = [](int32_t, int32_t, int32_t) { throw 42; };
  for (const Operation& op : kOperations) {
    EXPECT_THROW((window->*op.run)(), int) << op.name;
    EXPECT_FALSE(window->PreviewTimer()->Enabled()) << op.name;
    EXPECT_TRUE(factory.log.lines.empty());
    EXPECT_TRUE(factory.Balanced());
  }
}

// The report window as the module creates it.
class ReportPrintTest : public fake::ReportFixture {};

TEST_F(ReportPrintTest, TheResultGridIsPrintedOnceAndTheAgencyPickerNever) {
  window->UnitCode = "330100";
  for (const Operation& op : kOperations) {
    factory.printer.requests.clear();
    (window->*op.run)();
    EXPECT_TRUE(factory.Balanced());
    // Exactly one request for cxGrid also rules out one for the agency picker.
    ASSERT_EQ(factory.printer.requests.size(), 1u) << op.name;
    EXPECT_EQ(factory.printer.requests[0].op, op.hostCall);
    EXPECT_EQ(factory.printer.requests[0].component, window->cxGrid);
    EXPECT_EQ(factory.printer.requests[0].unitCode, "330100");
    EXPECT_EQ(factory.printer.requests[0].formName, "FormName");
  }
  // The call record is not cleared inside the loop: two operations that fetch the printing service
  // once each make 2.
  EXPECT_EQ(factory.calls.Count("GetPrinterIntf"), 2);
}

}  // namespace
