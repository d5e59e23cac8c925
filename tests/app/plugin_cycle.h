// One life of the report window as the host lives it, shared by the life
// cycle test and its memory benchmark: create and initialise (the session
// loads the plug-in library and opens the store), a report over October
// 2026, an export to .xls, find, then done and close.
#pragma once
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>

#include "app/session.h"
#include "app/report_driver.h"
#include "platform/editors.h"
#include "platform/grid.h"
#include "platform/text.h"

namespace cycle {

struct Seen {
  int rows = 0;               // report lines in the grid
  uintmax_t exported = 0;     // bytes of the exported file; 0: the export failed
  size_t messages = 0;        // message boxes the window showed
  size_t logLines = 0;        // what the window logged (failures)
  bool balanced = false;      // every host interface reference came back
};

inline Seen Run(const app::HostSettings& settings, const std::string& exportFile) {
  std::ostringstream messages;
  app::TerminalBackend backend(messages);
  Seen seen;
  app::HostSession session(settings, backend, messages);
  TDllWindowOperations* w = session.Window();
  app::ReportDriver report(*w, session.Application());
  report.SetPeriod(vcl::EncodeDate(2026, 10, 1), vcl::EncodeDate(2026, 10, 31));
  report.Run();
  session.Application().ProcessMessages();
  seen.rows = report.Result().DataController()->RecordCount();
  backend.fileNames = {exportFile};
  if (w->SaveToExcel() && std::filesystem::exists(exportFile)) seen.exported = std::filesystem::file_size(exportFile);
  w->Find();
  seen.messages = static_cast<size_t>(backend.MessagesShown());
  session.Close();
  seen.logLines = session.Services().LogLines().size();
  seen.balanced = session.Services().Balanced();
  return seen;
}

}  // namespace cycle
