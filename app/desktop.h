// The host as a desktop application: a main window titled with the
// program and the open report, the dock site the report window docks into
// (its title carries the modified marker), a menu and a toolbar for the
// window's operations, wait messages in the status bar. Closing the main
// window runs DoneWindow and CloseWindow.
#pragma once
#include <iosfwd>
#include <memory>
#include <optional>

#include "app/session.h"
#include "platform/text.h"

class QAction;
class QMainWindow;

namespace app {

class BusyIndicator;
class FindBar;

class Desktop {
 public:
  enum class Command { Save, Export, Import, Print, Preview, Find, Close };

  // The desktop over the Qt backend, or over `backend` (a wrapper of the
  // Qt backend that answers a part itself, as tests do). Needs the
  // QApplication. Throws what opening the session throws. `store`: as
  // HostSession takes it.
  Desktop(const HostSettings& settings, std::ostream& err, vcl::TBackend* backend = nullptr,
          std::unique_ptr<db::Store> store = nullptr);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  QMainWindow& Window() const;
  HostSession& Session() const;
  BusyIndicator& Busy() const;
  QAction& Action(Command command) const;
  // The host's own find bar, for grids the window's find does not serve.
  FindBar& Find() const;
  // Presses 统计 again (F5), unless it is disabled.
  void RunAgain() const;

  // Runs the event loop until the main window is closed; the exit status.
  int Exec();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Where the window starts: a sale-date range set in its date edits and
// run as soon as the window shows (both or neither).
struct DesktopStart {
  std::optional<vcl::TDateTime> from, to;
};

// `ticket-host desktop`: the window on the settings' database until the
// user closes it.
int RunDesktop(const HostSettings& settings, const DesktopStart& start, std::ostream& err);
// The same, a failure that ends it also shown in a message box (where
// there is someone to see it) before the exit status 2.
int RunDesktopShowingFailures(const HostSettings& settings, const DesktopStart& start, std::ostream& err);
// `ticket-host desktop` without a database: the last one used, else the
// one the user chooses (DatabaseChooser); 0 when the user chose none.
int RunDesktopOnChosenDatabase(HostSettings settings, const DesktopStart& start, std::ostream& err);

}  // namespace app
