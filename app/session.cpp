#include "app/session.h"

#include "app/db/store.h"
#include "app/printing.h"
#include "platform/grid.h"

namespace app {

HostSession::HostSession(const HostSettings& settings, vcl::TBackend& backend, std::ostream& messages,
                         std::unique_ptr<PrintService> printing, const std::string& pluginPath,
                         std::unique_ptr<db::Store> store)
    : settings_(settings), application_(&backend) {
  if (settings_.database.empty() && !store) throw std::runtime_error("no database is configured (setting database)");
  // A missing or broken database stops here, before a window exists.
  store_ = store ? std::move(store) : db::OpenStore(settings_.database, db::StoreOptions{settings_.statementTimeout});

  application_.SetTitle(kProgramName);
  // An event handler's failure in the user's words (a database's own text
  // is English); a query the user cancelled is no failure: it is said in
  // the status line, not in a box.
  application_.OnException = [this](const std::exception& e) {
    if (dynamic_cast<const db::QueryCancelled*>(&e))
      application_.Backend().ShowStatus(kCancelled);
    else
      application_.Backend().MessageBox(application_.MainForm(), UserMessage(e), application_.Title(), vcl::MB_OK | vcl::MB_ICONERROR);
  };
  mainForm_.reset(new vcl::TForm(nullptr));
  mainForm_->SetName("MainForm");
  mainForm_->SetCaption(kProgramName);
  application_.SetMainForm(mainForm_.get());
  dockSite_ = new THostDockSite(mainForm_.get());
  dockSite_->SetName("DockSite");
  dockSite_->SetParent(mainForm_.get());
  dockSite_->SetAlign(vcl::TAlign::alClient);
  dockSite_->BevelOuter = vcl::TBevelCut::bvNone;

  printing_ = printing ? std::move(printing) : MakePrintService(settings_, messages);
  services_ = std::make_unique<HostServices>(settings_, store_.get(), printing_.get(), messages);
  plugin_ = std::make_unique<PluginLibrary>(pluginPath);

  TDllWindowOperations* window = plugin_->CreateWindow(&application_, &screen_, services_->Factory());
  window_ = window;
  closed_ = false;
  try {
    window->UnitCode = settings_.unitCode;
    window->ManualDock(dockSite_);
    window->SetAlign(vcl::TAlign::alClient);  // a docked window fills its site
    window->InitWindow();
    ApplyReportSettings(settings_, window);
    // The window goes by the report's name (the title setting, else the
    // report's own) rather than its design caption; the dock site shows
    // it, and the modified marker behind it.
    window->SetCaption(ReportName());
    dockSite_->SetCaption(window->Caption());
  } catch (...) {
    Close();
    throw;
  }
}

HostSession::~HostSession() { Close(); }

void HostSession::Close() {
  if (closed_) return;
  closed_ = true;
  // CloseWindow runs whatever DoneWindow does, so that the module is
  // unbound on every path.
  try {
    if (TDllWindowOperations* w = window_.Get()) w->DoneWindow();
  } catch (...) {
    plugin_->CloseWindow();
    throw;
  }
  plugin_->CloseWindow();
}

std::string HostSession::ReportName() const {
  if (!settings_.title.empty()) return settings_.title;
  TDllWindowOperations* w = window_.Get();
  if (!w) return {};
  for (int i = 0; i < w->ComponentCount(); ++i)
    if (auto* grid = dynamic_cast<vcl::TcxGrid*>(w->Components(i)))
      if (vcl::TcxGridLevel* level = grid->ActiveLevel(); level && !level->Caption.empty()) return level->Caption;
  return w->Caption();
}

}  // namespace app
