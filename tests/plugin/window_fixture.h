// The fixtures of the plug-in window tests: the window base made by the
// test (WindowFixture) and the report window made through the module
// (ReportFixture).
#pragma once
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cell/CELL50Lib_TLB.h"
#include "cell_standin.h"
#include "fake_host.h"
#include "framework/DllWindow.h"
#include "host_scope.h"
#include "module/ModuleState.h"
#include "platform/application.h"
#include "platform/backend.h"
#include "report/WorkWindow.h"
#include "tests/scripted_backend.h"

namespace fake {

// Records each file dialog as it was when shown, then answers from the script.
class DialogBackend : public vcl::TScriptedBackend {
 public:
  struct Seen {
    std::string title, filter, defaultExt, fileName;
  };
  std::vector<Seen> dialogs;
  bool ExecuteOpenDialog(vcl::TOpenDialog& d) override {
    dialogs.push_back({d.Title, d.Filter, d.DefaultExt, d.FileName});
    return TScriptedBackend::ExecuteOpenDialog(d);
  }
  bool ExecuteSaveDialog(vcl::TSaveDialog& d) override {
    dialogs.push_back({d.Title, d.Filter, d.DefaultExt, d.FileName});
    return TScriptedBackend::ExecuteSaveDialog(d);
  }
};

// A desktop, the application on it, the host scope, the fake host, a Cell
// control stand-in and the window under test. Every case starts with a
// fresh window; tear-down frees it and checks that the Cell wrapper and the
// host got every reference back. Public: the case tables build through a
// reference to the fixture.
template <class Backend = vcl::TScriptedBackend>
class WindowFixture : public ::testing::Test {
 public:
  void SetUp() override {
    scope.emplace(app, factory);
    Fresh();
  }
  void TearDown() override {
    Free();
    scope.reset();
    EXPECT_TRUE(factory.Balanced());
  }

  // A new window, control, desktop and host record for the next case.
  void Fresh() {
    Free();
    control = test::CellStandIn{};
    backend = Backend{};
    factory.Forget();
    window = NewWindow();
    Opened(*window);
  }
  void Free() {
    if (!window) return;
    Closing(*window);
    vcl::TObject::Free(window);
    window = nullptr;
    EXPECT_EQ(control.refs, 0) << "the Cell wrapper kept a reference to its control";
  }
  static TDllWindowForm* NewWindow() {
    auto* w = new TDllWindowForm(nullptr);
    w->AfterConstruction();
    return w;
  }

  // A grid owned by `owner` whose active view is of class V.
  template <class G = vcl::TcxGrid, class V = vcl::TcxGridBandedTableView>
  G* Grid(vcl::TComponent* owner) {
    return GridWithView<G, V>(owner);
  }
  // A Cell control on the stand-in, owned by `owner`.
  TCell* Cell(vcl::TComponent* owner) {
    auto* c = new TCell(owner);
    c->SetOleObject(&control);
    return c;
  }

  Backend backend;
  vcl::TApplication app{&backend};
  std::optional<HostScope> scope;
  Factory factory;
  test::CellStandIn control;
  TDllWindowForm* window = nullptr;

 protected:
  // What a suite does with each fresh window, and before freeing it.
  virtual void Opened(TDllWindowForm&) {}
  virtual void Closing(TDllWindowForm&) {}
};

// The report window as the host makes it: the module loaded and bound to
// the test's application, screen and fake host. Tear-down closes the window,
// unloads the module and checks that the host got every reference back.
class ReportFixture : public ::testing::Test {
 public:
  void SetUp() override {
    module::Load();
    window = static_cast<TWorkWindowForm*>(module::CreateWindow(&app, &screen, &factory));
    Opened(*window);
  }
  void TearDown() override {
    Closing(*window);
    module::CloseWindow();
    module::Unload();
    EXPECT_TRUE(factory.Balanced());
  }

  vcl::TScriptedBackend backend;
  vcl::TApplication app{&backend};
  vcl::TScreen screen;
  Factory factory;
  TWorkWindowForm* window = nullptr;

 protected:
  virtual void Opened(TWorkWindowForm&) {}
  virtual void Closing(TWorkWindowForm&) {}
};

}  // namespace fake
