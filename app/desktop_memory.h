// What the desktop keeps between runs, in the user's configuration folder
// (an ini file under $XDG_CONFIG_HOME, ~/.config by default): the dates and
// the agency of the last 统计, the main window's place and maximised
// state, the grid's column widths the user set, the preview's zoom and the
// last export folder, and the databases opened. A file that cannot be read is ignored, and so is each
// value of the wrong shape; the status bar says so once.
#pragma once
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtCore/QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/text.h"

class QMainWindow;
class QWidget;
namespace vcl {
class TcxCustomGridTableView;
}
class TDllWindowOperations;

namespace qtbackend {
class TGridWidget;
}

namespace app {

// Moves and shrinks a top-level window into the available area of its
// screen (the screen it is on, else the primary one).
void FitToScreen(QWidget& window);

struct Remembered {
  std::optional<vcl::TDateTime> from, to;  // both or neither
  std::string agencyCode, agencyName;      // empty code: every agency
  std::optional<QRect> geometry;           // the normal (not maximised) geometry
  bool maximised = false;
  std::map<QString, int> columnWidths;  // by column name (the caption for a column without one)
  std::optional<std::string> previewZoom;  // "1.25", "fit-width", "fit-page"
  std::string exportFolder;
  // The databases opened, the last first (none that names a password).
  std::vector<std::string> databases;
};

// The file the desktop keeps its state in.
QString RememberedFile();
// Reads the file. `problem` is empty, or the one line the status bar shows
// when the file or some of its values were ignored.
Remembered LoadRemembered(QString& problem);
void SaveRemembered(const Remembered& values);

// Calls `ran` after each run that refilled the grid: once its rows are
// in and the view's Report.Lines name the run's period and agency (the
// plug-in sets them after the fill). A refill whose Report.Lines are those
// already seen (a group opened or closed, the same run again) is not
// reported.
void WhenRun(qtbackend::TGridWidget& grid, vcl::TcxCustomGridTableView& view, std::function<void()> ran);

// Keeps Remembered up to date as the user works and puts it back at start.
class DesktopMemory : public QObject {
 public:
  DesktopMemory();
  ~DesktopMemory() override;

  Remembered& Values() { return values_; }
  const QString& Problem() const { return problem_; }

  // The backend in front of `target` that opens the save dialog in the last
  // export folder and remembers the folder of the file chosen.
  vcl::TBackend& Backend(vcl::TBackend& target);

  // The main window's remembered place, fitted to the screen; the status
  // bar's line about an ignored file.
  void RestoreWindow(QMainWindow& main);
  // The last run's dates and agency into the report window's editors; from
  // now on, the dates and agency of each run (then `afterRun` is called)
  // and the widths the user drags in its grid, put back after each refill.
  void FollowReport(TDllWindowOperations& window, std::function<void()> afterRun);
  // The preview's zoom, for the preview window to start with and to keep.

  // The database just opened goes first among those remembered.
  static constexpr size_t kRecentDatabases = 8;
  void Opened(const std::string& database);

  // Writes the values, with the main window's place as it is now.
  void Save(const QMainWindow& main);

 private:
  void RestoreReport(TDllWindowOperations& window);
  void RememberRun(TDllWindowOperations& window);
  void FollowGrid(qtbackend::TGridWidget& grid);
  Remembered values_;
  QString problem_;
  std::unique_ptr<vcl::TBackendWrapper> backend_;
  QPointer<qtbackend::TGridWidget> grid_;
};


}  // namespace app
