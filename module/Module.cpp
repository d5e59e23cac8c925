#include "framework/DllWindow.h"
#include "framework/HostAccess.h"
#include "module/ModuleState.h"
#include "report/WorkWindow.h"
#include "shared/ShareObj.h"

using namespace vcl;

namespace module {

namespace {
TApplication* savedApplication = nullptr;
TScreen* savedScreen = nullptr;
// The window frees itself when it is closed: a weak reference learns that
// by free notification, so CloseWindow never destroys it twice.
TWeak<TWorkWindowForm>& Window() {
  static TWeak<TWorkWindowForm> w;
  return w;
}
Owned<TObjectHashedList> moduleObjects;  // from Load to Unload
}  // namespace

TDllWindowForm* CreateWindow(TApplication* app, TScreen* screen, host::IFactoryIntf* factory) {
  // Held for the call, released on every path.
  auto call = host::IntfPtr<host::IFactoryIntf>::Share(factory);
  if (!savedApplication) savedApplication = vcl::Application;
  vcl::Application = app;
  if (!savedScreen) savedScreen = vcl::Screen;
  vcl::Screen = screen;
  HostFactory() = host::IntfPtr<host::IFactoryIntf>::Share(factory);
  auto* window = Create<TWorkWindowForm>(nullptr);
  Window() = window;
  return window;
}

void CloseWindow() {
  if (savedApplication) {
    vcl::Application = savedApplication;
    savedApplication = nullptr;
  }
  if (savedScreen) {
    vcl::Screen = savedScreen;
    savedScreen = nullptr;
  }
  HostFactory().Reset();
  if (TWorkWindowForm* w = Window().Get()) {
    Window() = nullptr;
    TObject::Free(w);
  }
}

void Load() {
  if (!moduleObjects) moduleObjects.reset(new TObjectHashedList());
}

void Unload() {
  HostFactory().Reset();
  moduleObjects.reset();
}

TApplication* SavedApplication() { return savedApplication; }
TScreen* SavedScreen() { return savedScreen; }
TWorkWindowForm* ModuleWindow() { return Window().Get(); }
TObjectHashedList* ModuleObjects() { return moduleObjects.get(); }

}  // namespace module
