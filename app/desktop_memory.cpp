/*
 * Carries the desktop's state from one run to the next through a single Remembered value, loaded
 * in the constructor and written back by Save. In between, the window, the report's editors, its
 * grid and the save dialog are filled from that value, and finished runs, chosen export files and
 * opened databases update it. The export folder is shared by reference with the backend wrapper,
 * so the memory object has to outlive whatever uses that backend. Reading checks values by shape,
 * so a hand-edited entry falls back to its default instead of reaching a widget.
 */
#include "app/desktop_memory.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtGui/QResizeEvent>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QStatusBar>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/editors.h"
#include "platform/grid.h"
#include "qt/grid_widget.h"
#include "qt/widget_mirror.h"
#include "app/database_chooser.h"
#include "app/desktop_printing.h"
#include "app/report_driver.h"

namespace app {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string U(const QString& s) { return s.toStdString(); }

// The designer's names of the report window's parts the desktop keeps.
constexpr const char* kFrom = "DP_SaleDate_S";
constexpr const char* kTo = "DP_SaleDate_E";

// Null when the component is of another class, so callers test both edits before using them.
vcl::TcxDateEdit* DateEdit(TDllWindowOperations& window, const char* name) {
  return dynamic_cast<vcl::TcxDateEdit*>(window.FindComponent(name));
}

// A date as the file keeps it: yyyy-mm-dd and nothing else.
std::optional<vcl::TDateTime> DayOf(const QVariant& v) {
  const std::string text = U(v.toString());
  vcl::TDateTime d;
  // The length test turns away short forms such as 2024-1-5 (8 characters). Formatting the parsed
  // date again and comparing turns away ten-character text that parses but is written another way.
  if (text.size() != 10 || !vcl::TryParseDateTime(text, d) || vcl::FormatDate(d) != text) return std::nullopt;
  return d;
}

// Exact lower-case words only: "1" or "TRUE" gives no value, so the caller keeps its default and
// reports the entry.
std::optional<bool> BoolOf(const QVariant& v) {
  const QString text = v.toString();
  if (text == QLatin1String("true")) return true;
  if (text == QLatin1String("false")) return false;
  return std::nullopt;
}

// Accepts 1 to 10000. As 0 is never returned, the loader can use 0 to mean that no width was read.
std::optional<int> WidthOf(const QVariant& v) {
  bool ok = false;
  const int w = v.toString().toInt(&ok);
  if (!ok || w < 1 || w > 10000) return std::nullopt;
  return w;
}

std::optional<QRect> RectOf(const QVariant& v) {
  // The ini format stores a rectangle with its type, so plain text under this key has another type
  // id and is refused before toRect could turn it into an empty rectangle.
  if (v.typeId() != QMetaType::QRect) return std::nullopt;
  const QRect r = v.toRect();
  if (!r.isValid() || r.width() > 100000 || r.height() > 100000) return std::nullopt;
  return r;
}

// The preview's zoom as the preview keeps it: a factor, or a fit.
std::optional<std::string> ZoomOf(const QVariant& v) {
  const QString text = v.toString();
  if (text == QLatin1String("fit-width") || text == QLatin1String("fit-page")) return U(text);
  bool ok = false;
  const double z = text.toDouble(&ok);
  // The finite test is needed beside the range: a NaN compares false with both bounds and would
  // pass them.
  if (!ok || !std::isfinite(z) || z < 0.1 || z > 8) return std::nullopt;
  // The text itself is kept, not the number, so "1.25" is handed on exactly as it was stored.
  return U(text);
}

// Starts the save dialog in the last export folder; the folder of the file
// the user chose is the next one.
class ExportFolderBackend : public vcl::TBackendWrapper {
 public:
  ExportFolderBackend(vcl::TBackend& target, std::string& folder) : TBackendWrapper(target), folder_(folder) {}
  bool ExecuteSaveDialog(vcl::TSaveDialog& dialog) override {
    // A folder the dialog already names wins, and a remembered folder that has since been deleted
    // is not offered.
    if (dialog.InitialDir.empty() && !folder_.empty() && QFileInfo(Q(folder_)).isDir()) dialog.InitialDir = folder_;
    const bool chosen = TBackendWrapper::ExecuteSaveDialog(dialog);
    // A cancelled dialog leaves the folder as it was. Choosing /data/out/june.xls makes it
    // /data/out, and through the reference this is also the value the next Save writes.
    if (chosen && !dialog.FileName.empty()) folder_ = U(QFileInfo(Q(dialog.FileName)).absolutePath());
    return chosen;
  }

 private:
  std::string& folder_;
};


}  // namespace

namespace {

void FitNow(QWidget& window);

// The frame a window gets (title bar, borders) is known once it shows.
class FitOnShow : public QObject {
 public:
  // The window is the parent, so a window destroyed without ever being shown takes the filter with
  // it.
  explicit FitOnShow(QWidget& window) : QObject(&window), window_(window) { window.installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      FitNow(window_);
      // Works once, so later shows leave the user's placement alone. Deletion is deferred because
      // the object is still running its own event filter.
      deleteLater();
    }
    // The event goes on to the window, which still has to handle being shown.
    return false;
  }

 private:
  QWidget& window_;
};

void FitNow(QWidget& window) {
  // Such a window already fills its screen, and resizing it would undo that state.
  if (window.isMaximized() || window.isFullScreen()) return;
  QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect room = screen->availableGeometry();
  // The frame (title bar, borders) comes on top of the widget's own size.
  const QRect frame = window.frameGeometry(), inner = window.geometry();
  // Both are 0 while the window has no frame yet, which is why a hidden window is fitted a second
  // time on show.
  const int extraW = std::max(frame.width() - inner.width(), 0), extraH = std::max(frame.height() - inner.height(), 0);
  // With 1920x1080 available and a frame adding 10x40, an inner size of 1900x1100 becomes
  // 1900x1040: the width is below 1910, the height is cut to 1080 - 40.
  const QSize fitted(std::min(inner.width(), room.width() - extraW), std::min(inner.height(), room.height() - extraH));
  if (fitted != inner.size()) window.resize(fitted.expandedTo(QSize(1, 1)));
  const QSize outer(window.width() + extraW, window.height() + extraH);
  const int x = std::clamp(frame.x(), room.left(), room.left() + room.width() - outer.width());
  const int y = std::clamp(frame.y(), room.top(), room.top() + room.height() - outer.height());
  // For a top-level window move() takes the frame's corner, not the inner one, so the comparison
  // is with the frame too.
  if (QPoint(x, y) != frame.topLeft()) window.move(x, y);
}

}  // namespace

void FitToScreen(QWidget& window) {
  FitNow(window);
  if (!window.isVisible()) new FitOnShow(window);
}

QString RememberedFile() {
  return QStandardPaths::writableLocation(QStandardPaths::ConfigLocation) + QStringLiteral("/ticket-host/desktop.ini");
}

Remembered LoadRemembered(QString& problem) {
  problem.clear();
  Remembered r;
  const QString file = RememberedFile();
  // A first start has no file: the defaults are returned and no problem is reported.
  if (!QFileInfo::exists(file)) return r;
  QSettings s(file, QSettings::IniFormat);
  const auto ignored = [&] {
    problem = QStringLiteral("保存的设置无法读取，已忽略：") + QDir::toNativeSeparators(file);
  };
  if (s.status() != QSettings::NoError || !QFileInfo(file).isReadable()) {
    ignored();
    return r;
  }
  // Each value on its own: one of the wrong shape is left out, the rest stand.
  const auto take = [&](const QString& key, auto read, auto& into) {
    // A missing key is normal, since saving leaves out unset values; only a present but unreadable
    // one sets the problem line.
    if (!s.contains(key)) return;
    if (auto v = read(s.value(key)))
      into = *v;
    else
      ignored();
  };
  std::optional<vcl::TDateTime> from, to;
  take(QStringLiteral("report/from"), DayOf, from);
  take(QStringLiteral("report/to"), DayOf, to);
  // A single date or a reversed range is dropped without a message, which keeps the rule that both
  // dates are set or neither.
  if (from && to && from->value <= to->value) r.from = from, r.to = to;
  r.agencyCode = U(s.value(QStringLiteral("report/agencyCode")).toString());
  r.agencyName = U(s.value(QStringLiteral("report/agencyName")).toString());
  // Code and name stand together: if just one is present, both are cleared and no agency is
  // restored.
  if (r.agencyCode.empty() != r.agencyName.empty()) r.agencyCode.clear(), r.agencyName.clear();
  take(QStringLiteral("window/geometry"), RectOf, r.geometry);
  take(QStringLiteral("window/maximised"), BoolOf, r.maximised);
  s.beginGroup(QStringLiteral("columnWidths"));
  for (const QString& caption : s.childKeys()) {
    int width = 0;
    take(caption, WidthOf, width);
    if (width > 0) r.columnWidths[caption] = width;
  }
  // Without this, the keys below would be looked up inside the columnWidths group.
  s.endGroup();
  take(QStringLiteral("preview/zoom"), ZoomOf, r.previewZoom);
  r.exportFolder = U(s.value(QStringLiteral("export/folder")).toString());
  for (const QString& d : s.value(QStringLiteral("database/recent")).toStringList())
    if (Rememberable(U(d))) r.databases.push_back(U(d));
  return r;
}

void SaveRemembered(const Remembered& r) {
  const QString file = RememberedFile();
  QDir().mkpath(QFileInfo(file).absolutePath());
  // Written whole: what a damaged file held is not kept.
  QFile::remove(file);
  QSettings s(file, QSettings::IniFormat);
  if (r.from && r.to) {
    s.setValue(QStringLiteral("report/from"), Q(vcl::FormatDate(*r.from)));
    s.setValue(QStringLiteral("report/to"), Q(vcl::FormatDate(*r.to)));
  }
  if (!r.agencyCode.empty()) {
    s.setValue(QStringLiteral("report/agencyCode"), Q(r.agencyCode));
    s.setValue(QStringLiteral("report/agencyName"), Q(r.agencyName));
  }
  // Unset values write no key, so the next load finds nothing and keeps the default.
  if (r.geometry) s.setValue(QStringLiteral("window/geometry"), *r.geometry);
  s.setValue(QStringLiteral("window/maximised"), r.maximised);
  for (const auto& [caption, width] : r.columnWidths) s.setValue(QStringLiteral("columnWidths/") + caption, width);
  if (r.previewZoom) s.setValue(QStringLiteral("preview/zoom"), Q(*r.previewZoom));
  if (!r.exportFolder.empty()) s.setValue(QStringLiteral("export/folder"), Q(r.exportFolder));
  QStringList databases;
  for (const std::string& d : r.databases)
    if (Rememberable(d)) databases << Q(d);
  if (!databases.isEmpty()) s.setValue(QStringLiteral("database/recent"), databases);
  s.sync();
}

void WhenRun(qtbackend::TGridWidget& grid, vcl::TcxCustomGridTableView& view, std::function<void()> ran) {
  auto* model = grid.model();
  if (!model) return;
  vcl::TWeak<vcl::TcxCustomGridTableView> weak(&view);
  // Shared, because each queued call gets its own copy of the lambda and all must see the latest
  // lines. Starting from the present lines keeps a refill that changes nothing from counting as a
  // run.
  auto seen = std::make_shared<std::vector<std::string>>(view.Report.Lines);
  QObject::connect(model, &QAbstractItemModel::modelReset, &grid, [&grid, weak, seen, ran = std::move(ran)] {
    // The plug-in names the period once the fill is done: read it when the
    // handler that filled the grid has returned.
    QTimer::singleShot(0, &grid, [weak, seen, ran] {
      // The view may be gone by the time the timer fires. Two resets in a row queue two calls; the
      // first stores the new lines and the second finds them equal and stops.
      if (!weak || weak->Report.Lines == *seen) return;
      *seen = weak->Report.Lines;
      ran();
    });
  });
}

// Loaded in the body because problem_ is declared after values_ and would not be constructed yet
// in the initializer list.
DesktopMemory::DesktopMemory() { values_ = LoadRemembered(problem_); }
DesktopMemory::~DesktopMemory() = default;

// A second call destroys the wrapper handed out by the first, so the earlier reference must no
// longer be in use.
vcl::TBackend& DesktopMemory::Backend(vcl::TBackend& target) {
  backend_ = std::make_unique<ExportFolderBackend>(target, values_.exportFolder);
  return *backend_;
}

void DesktopMemory::RestoreWindow(QMainWindow& main) {
  if (values_.geometry) main.setGeometry(*values_.geometry);
  // Fitting comes before maximising because it skips a maximised window; this way the normal
  // geometry underneath is fitted as well.
  FitToScreen(main);
  if (values_.maximised) main.setWindowState(main.windowState() | Qt::WindowMaximized);
  if (values_.previewZoom) SetPreviewZoom(*values_.previewZoom);
  if (!problem_.isEmpty()) main.statusBar()->showMessage(problem_, 15000);
}

// The editors are restored even when the view or the grid is not found; then runs are not recorded
// and afterRun is never called. The window is captured by reference and must live as long as the
// grid.
void DesktopMemory::FollowReport(TDllWindowOperations& window, std::function<void()> afterRun) {
  RestoreReport(window);
  auto* view = dynamic_cast<vcl::TcxGridTableView*>(window.FindComponent("TableStat"));
  auto* grid = dynamic_cast<qtbackend::TGridWidget*>(
      qtbackend::WidgetOf(dynamic_cast<vcl::TControl*>(window.FindComponent("cxGrid"))));
  if (!view || !grid) return;
  FollowGrid(*grid);
  WhenRun(*grid, *view, [this, &window, afterRun = std::move(afterRun)] {
    RememberRun(window);
    if (afterRun) afterRun();
  });
}

void DesktopMemory::RestoreReport(TDllWindowOperations& window) {
  vcl::TcxDateEdit* from = DateEdit(window, kFrom);
  vcl::TcxDateEdit* to = DateEdit(window, kTo);
  if (values_.from && values_.to && from && to) {
    from->SetDate(*values_.from);
    to->SetDate(*values_.to);
  }
  if (!values_.agencyCode.empty()) ReportDriver(window, *vcl::Application).SetPick({values_.agencyCode, values_.agencyName});
}

void DesktopMemory::RememberRun(TDllWindowOperations& window) {
  vcl::TcxDateEdit* from = DateEdit(window, kFrom);
  vcl::TcxDateEdit* to = DateEdit(window, kTo);
  // A blank date keeps the previous pair, whereas the agency below is replaced on every run,
  // including by none.
  if (from && to && from->HasDate() && to->HasDate()) values_.from = from->Date(), values_.to = to->Date();
  const AgencyPick pick = ReportDriver(window, *vcl::Application).Pick();
  values_.agencyCode = pick.code;
  values_.agencyName = pick.code.empty() ? std::string() : pick.name;
}

// The grid keeps the widths the user drags across its refills; they are
// given back at the start and read again when the desktop closes.
void DesktopMemory::FollowGrid(qtbackend::TGridWidget& grid) {
  // This pointer turns null when the grid is destroyed, and Save then keeps the widths it already
  // has.
  grid_ = &grid;
  QMap<QString, int> widths;
  for (const auto& [column, width] : values_.columnWidths) widths.insert(column, width);
  grid.SetColumnWidths(widths);
}

void DesktopMemory::Opened(const std::string& database) {
  if (!Rememberable(database)) return;
  auto& list = values_.databases;
  // Removing the old entry first avoids duplicates: with a, b, c stored, opening c gives c, a, b.
  // A ninth name pushes out the oldest.
  list.erase(std::remove(list.begin(), list.end(), database), list.end());
  list.insert(list.begin(), database);
  if (list.size() > kRecentDatabases) list.resize(kRecentDatabases);
}

// Call it while the report window still exists, as CloseReport does before closing the session;
// the dragged widths are read from the live grid.
void DesktopMemory::Save(const QMainWindow& main) {
  values_.previewZoom = PreviewZoom();
  if (grid_) {
    values_.columnWidths.clear();
    const QMap<QString, int> widths = grid_->ColumnWidths();
    for (auto it = widths.begin(); it != widths.end(); ++it) values_.columnWidths[it.key()] = it.value();
  }
  values_.maximised = main.isMaximized();
  // While maximised, the normal geometry is the size to return to, so that is stored and the
  // maximised flag separately.
  values_.geometry = main.normalGeometry().isValid() ? main.normalGeometry() : main.geometry();
  SaveRemembered(values_);
}

}  // namespace app
