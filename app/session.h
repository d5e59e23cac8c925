// One host session: everything the host sets up around the report plug-in,
// the same for the command line and the desktop. In creation order: the
// store, the application and screen objects on the given backend, the main
// form with its dock site, the printing service and the host services, the
// plug-in library, and the plug-in's window, docked and initialised.
//
// Close (also run by the destructor, on every path) calls the window's
// DoneWindow and then the module's CloseWindow, once.
#pragma once
#include <iosfwd>
#include <memory>
#include <string>

#include "app/db/store.h"
#include "app/host.h"
#include "framework/OperationTable.h"
#include "platform/application.h"
#include "platform/controls.h"

namespace app {

// The panel of the main form that the report window docks into; a class
// of its own so that the desktop shows it as a dock with a title.
class THostDockSite : public vcl::TPanel {
 public:
  using vcl::TPanel::TPanel;
};

class HostSession {
 public:
  // The program's name, the main form's caption and the application's title.
  static constexpr const char* kProgramName = "景区售票管理系统";

  // The status line after a cancelled query.
  static constexpr const char* kCancelled = "已取消";

  // Throws (a store that cannot be opened, a plug-in that cannot be loaded,
  // a window whose InitWindow fails) with everything made so far undone.
  // `printing` null: the printing service of the settings. `pluginPath`
  // empty: libcombosale.so beside the executable. `store` null: the
  // database of the settings.
  HostSession(const HostSettings& settings, vcl::TBackend& backend, std::ostream& messages,
              std::unique_ptr<PrintService> printing = nullptr, const std::string& pluginPath = "",
              std::unique_ptr<db::Store> store = nullptr);
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  const HostSettings& Settings() const { return settings_; }
  db::Store& Store() const { return *store_; }
  vcl::TApplication& Application() { return application_; }
  vcl::TScreen& Screen() { return screen_; }
  vcl::TForm& MainForm() const { return *mainForm_; }
  THostDockSite& DockSite() const { return *dockSite_; }
  HostServices& Services() { return *services_; }
  // The plug-in's window; null once closed (also when it freed itself).
  TDllWindowOperations* Window() const { return window_.Get(); }
  // The name of the open report: the title setting, else the grid level's
  // caption the window shows, else the window's caption.
  std::string ReportName() const;

  // DoneWindow, then CloseWindow; nothing on a second call.
  void Close();
  bool Closed() const { return closed_; }

 private:
  HostSettings settings_;
  std::unique_ptr<db::Store> store_;
  vcl::TApplication application_;
  vcl::TScreen screen_;
  vcl::Owned<vcl::TForm> mainForm_;
  THostDockSite* dockSite_ = nullptr;  // owned by the main form
  std::unique_ptr<PrintService> printing_;
  std::unique_ptr<HostServices> services_;
  std::unique_ptr<PluginLibrary> plugin_;
  vcl::TWeak<TDllWindowOperations> window_;
  bool closed_ = true;
};

}  // namespace app
