// The plug-in's only two exported entries.
#include "module/ModuleState.h"

#define COMBOSALE_EXPORT extern "C" __attribute__((visibility("default")))

COMBOSALE_EXPORT TDllWindowForm* CreateWindow(vcl::TApplication* application, vcl::TScreen* screen,
                                              host::IFactoryIntf* factory) {
  return module::CreateWindow(application, screen, factory);
}

COMBOSALE_EXPORT void CloseWindow() { module::CloseWindow(); }

namespace {
__attribute__((constructor)) void OnLoad() { module::Load(); }
__attribute__((destructor)) void OnUnload() { module::Unload(); }
}  // namespace
