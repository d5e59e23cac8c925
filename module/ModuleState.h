// The module-level state: the binding to a host (its application and
// screen; its factory is framework/HostAccess.h's), and the module's entry
// points (the exported functions forward here, so that tests can drive the
// module without loading it).
#pragma once
#include "host/Interfaces.h"
#include "platform/application.h"

class TDllWindowForm;
class TWorkWindowForm;
class TObjectHashedList;

namespace module {

TDllWindowForm* CreateWindow(vcl::TApplication* app, vcl::TScreen* screen, host::IFactoryIntf* factory);
void CloseWindow();

// Load and unload of the library (its constructor and destructor run these).
void Load();
void Unload();

// Inspection for tests and the host program.
vcl::TApplication* SavedApplication();
vcl::TScreen* SavedScreen();
TWorkWindowForm* ModuleWindow();
TObjectHashedList* ModuleObjects();

}  // namespace module
