// Binding to a host and the window's lifetime.
#include <gtest/gtest.h>

#include "fake_host.h"
#include "module/ModuleState.h"
#include "report/WorkWindow.h"
#include "shared/ShareObj.h"
#include "tests/scripted_backend.h"

using namespace vcl;

namespace {

// Runs module::Load, CreateWindow, CloseWindow and Unload against a second application, screen and
// factory, and watches the globals Application and Screen. Load comes first; CreateWindow puts the
// host's objects in place of the module's own; CloseWindow destroys the current window, puts the
// own objects back and releases the factory. TearDown closes before it unloads, because Unload
// restores nothing, and then requires the own objects to be current again. TWeak handles tell
// whether a window is still alive after a call. Later tests make the toolkit or an owned component
// raise, to see that the binding can still be undone.
class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module::Load();
    ownApp = Application;
    ownScreen = Screen;
  }
  void TearDown() override {
    module::CloseWindow();
    module::Unload();
    EXPECT_EQ(Application, ownApp);
    EXPECT_EQ(Screen, ownScreen);
  }
  TApplication* ownApp = nullptr;
  TScreen* ownScreen = nullptr;
  // Declared before hostApp, which takes its address: members are built in this order and
  // destroyed in reverse.
  TScriptedBackend backend;
  TApplication hostApp{&backend};
  TScreen hostScreen;
  fake::Factory factory;
};

TEST_F(ModuleTest, CloseWindowWhenUnboundChangesNothing) {
  module::CloseWindow();
  module::CloseWindow();
  EXPECT_EQ(Application, ownApp);
  EXPECT_EQ(Screen, ownScreen);
  EXPECT_EQ(module::ModuleWindow(), nullptr);
}

TEST_F(ModuleTest, BindingSwapsTheApplicationAndHoldsOneFactoryReference) {
  TDllWindowForm* w = module::CreateWindow(&hostApp, &hostScreen, &factory);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(IsExactly<TWorkWindowForm>(w));
  EXPECT_EQ(Application, &hostApp);
  EXPECT_EQ(Screen, &hostScreen);
  EXPECT_EQ(module::SavedApplication(), ownApp);
  EXPECT_EQ(factory.refs, 1);  // the temporary reference of the call is gone
  EXPECT_EQ(module::ModuleWindow(), w);

  module::CloseWindow();
  EXPECT_EQ(Application, ownApp);
  EXPECT_EQ(Screen, ownScreen);
  EXPECT_EQ(factory.refs, 0);
  EXPECT_EQ(module::ModuleWindow(), nullptr);
  EXPECT_TRUE(factory.Balanced());
}

TEST_F(ModuleTest, SecondBindingKeepsTheOwnObjectsAndReleasesTheFirstFactory) {
  TScriptedBackend backend2;
  TApplication hostApp2{&backend2};
  TScreen hostScreen2;
  fake::Factory factory2;

  TDllWindowForm* first = module::CreateWindow(&hostApp, &hostScreen, &factory);
  TWeak<TDllWindowForm> firstAlive(first);
  TDllWindowForm* second = module::CreateWindow(&hostApp2, &hostScreen2, &factory2);
  EXPECT_EQ(Application, &hostApp2);
  // The second binding must not save hostApp as the module's own application, or CloseWindow would
  // put back the host's object instead of ownApp.
  EXPECT_EQ(module::SavedApplication(), ownApp);
  EXPECT_EQ(module::SavedScreen(), ownScreen);
  EXPECT_EQ(factory.refs, 0);
  EXPECT_EQ(factory2.refs, 1);
  EXPECT_EQ(module::ModuleWindow(), second);

  module::CloseWindow();
  EXPECT_EQ(Application, ownApp);
  EXPECT_EQ(factory2.refs, 0);
  // Only the second window is destroyed; the first is the host's affair.
  ASSERT_TRUE(firstAlive);
  // Binding the second window made the module let go of the first, so the test frees it. The
  // assertion above stops the test before a double free if it is already gone.
  TObject::Free(first);
}

TEST_F(ModuleTest, UnloadWhileBoundReleasesTheFactory) {
  TDllWindowForm* w = module::CreateWindow(&hostApp, &hostScreen, &factory);
  TWeak<TDllWindowForm> alive(w);
  module::Unload();
  EXPECT_EQ(factory.refs, 0);
  // Unload destroys no window and puts nothing back.
  EXPECT_TRUE(alive);
  EXPECT_EQ(Application, &hostApp);
  // Loading again gives the Unload in TearDown its counterpart. The window and the saved
  // application survive the unload, so CloseWindow can still destroy the one and restore the
  // other.
  module::Load();
  module::CloseWindow();
  EXPECT_FALSE(alive);
}

TEST_F(ModuleTest, AWindowThatClosedItselfIsNotDestroyedTwice) {
  TDllWindowForm* w = module::CreateWindow(&hostApp, &hostScreen, &factory);
  TWeak<TDllWindowForm> alive(w);
  w->Close();  // FormClose: close action free
  // The window is freed from the message loop, not inside Close, so messages must be pumped before
  // the handle is checked.
  hostApp.ProcessMessages();
  EXPECT_FALSE(alive);
  EXPECT_EQ(module::ModuleWindow(), nullptr);
  module::CloseWindow();  // must not touch the destroyed window (ASan)
  EXPECT_EQ(factory.refs, 0);
}

// A toolkit that fails once, at its n-th call (a mirror made or told of a
// change) while the window is first shown.
struct FailingToolkit {
  // Every notification goes to the one shared counter, so a call number counts across all
  // controls, not per mirror.
  struct Mirror : IFormMirror {
    explicit Mirror(FailingToolkit& t) : t(t) {}
    void TextChanged() override { t.Call(); }
    void BoundsChanged() override { t.Call(); }
    void VisibleChanged() override { t.Call(); }
    void ParentChanged() override { t.Call(); }
    void Show(bool) override { t.Call(); }
    FailingToolkit& t;
  };
  void Call() {
    // The comparison is for equality, so later calls, such as those made while closing, go through
    // again. With failAt at 0 it does not fire, since calls is already 1 at the first test.
    if (++calls == failAt) throw EPlatformError("窗口创建失败");
  }
  void Register(TApplication& app) {
    // The lambda and the mirrors refer back to this object, so it must outlast the windows shown
    // through app. The call is counted before the mirror is made, so a failure here leaves the
    // control without one.
    app.Mirrors().Register<TControl>([this](TControl&) {
      Call();
      return std::make_unique<Mirror>(*this);
    });
  }
  int calls = 0, failAt = 0;
};

TEST_F(ModuleTest, AToolkitFailingWhileTheWindowIsShownLeavesItTheModulesToClose) {
  // A dry run with failAt at 0 counts the calls, which gives the failing points for the loop
  // below.
  FailingToolkit counting;
  counting.Register(hostApp);
  module::CreateWindow(&hostApp, &hostScreen, &factory)->Show();
  module::CloseWindow();
  const int built = counting.calls;
  ASSERT_GT(built, 2);

  // Fails at the first call, in the middle and at the last: with 10 calls, at 1, 5 and 10. As
  // built is above 2, built / 2 cannot be 0, which would mean no failure at all.
  for (int failAt : {1, built / 2, built}) {
    FailingToolkit failing;
    failing.failAt = failAt;
    // Declared after failing, so the application and its registered lambda are destroyed first.
    TApplication failingApp{&backend};
    failing.Register(failingApp);
    TDllWindowForm* w = module::CreateWindow(&failingApp, &hostScreen, &factory);
    TWeak<TDllWindowForm> alive(w);
    EXPECT_THROW(w->Show(), EPlatformError) << failAt;
    EXPECT_EQ(module::ModuleWindow(), w);
    EXPECT_EQ(factory.refs, 1);
    module::CloseWindow();  // frees the half-shown window and its mirrors (ASan)
    EXPECT_FALSE(alive);
    EXPECT_EQ(Application, ownApp);
    EXPECT_EQ(factory.refs, 0);
  }
}

// Its tear-down raises, as a destructor that raises.
class RaisingComponent : public TComponent {
 public:
  using TComponent::TComponent;
  void BeforeDestruction() override {
    // The inherited part runs first, so it is complete when the exception leaves.
    TComponent::BeforeDestruction();
    throw EPlatformError("销毁失败");
  }
};

TEST_F(ModuleTest, AFailureWhileTheWindowIsDestroyedComesAfterTheUnbinding) {
  TDllWindowForm* w = module::CreateWindow(&hostApp, &hostScreen, &factory);
  TWeak<TDllWindowForm> alive(w);
  // Owned by the window, so it is torn down with it and raises from inside CloseWindow.
  new RaisingComponent(w);
  EXPECT_THROW(module::CloseWindow(), EPlatformError);
  EXPECT_FALSE(alive);
  EXPECT_EQ(module::ModuleWindow(), nullptr);
  EXPECT_EQ(Application, ownApp);
  EXPECT_EQ(Screen, ownScreen);
  EXPECT_EQ(factory.refs, 0);
  module::CloseWindow();  // nothing left to undo
}

TEST_F(ModuleTest, TheModuleObjectListLivesFromLoadToUnloadAndStaysEmpty) {
  ASSERT_NE(module::ModuleObjects(), nullptr);
  module::CreateWindow(&hostApp, &hostScreen, &factory);
  module::CloseWindow();
  // Checked after a whole create and close cycle, so a window's entry left behind would show up
  // here.
  EXPECT_EQ(module::ModuleObjects()->Count(), 0);
}

}  // namespace
