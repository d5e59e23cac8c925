#include "qt/qt_backend.h"

#include <QApplication>
#include <QFileDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QPrinterInfo>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include "platform/application.h"
#include "platform/controls.h"
#include "platform/text.h"
#include "qt/widget_mirror.h"

namespace qtbackend {

// How often the application's timers and posted work are looked at: finer
// than any interval a window asks for, coarse enough to cost nothing.
constexpr int kPumpMs = 10;

TQtBackend::TQtBackend() : pump_(std::make_unique<QTimer>()) {
  QObject::connect(pump_.get(), &QTimer::timeout, [] { vcl::Application->RunDue(); });
  pump_->start(kPumpMs);
}

TQtBackend::~TQtBackend() = default;

namespace {

QWidget* ParentWidget(vcl::TWinControl* parent) {
  QWidget* w = WidgetOf(parent);
  if (!w && vcl::Application->MainForm()) w = WidgetOf(vcl::Application->MainForm());
  return w ? w->window() : QApplication::activeWindow();
}

// The buttons and texts of the system's message box, as users of the
// Chinese desktop read them.
struct Button {
  int id;
  const char* text;
  QMessageBox::ButtonRole role;
};

}  // namespace

int TQtBackend::MessageBox(vcl::TWinControl* parent, const std::string& text, const std::string& caption,
                           unsigned flags) {
  // Messages carry database and file text: shown as plain text with its
  // control characters made visible, never taken for markup.
  QMessageBox box(ParentWidget(parent));
  box.setWindowTitle(Q(vcl::VisibleText(caption.empty() ? vcl::Application->Title() : caption)));
  box.setTextFormat(Qt::PlainText);
  box.setText(Q(vcl::VisibleText(text)));
  switch (flags & 0xF0) {
    case vcl::MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case vcl::MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case vcl::MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case vcl::MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: box.setIcon(QMessageBox::NoIcon); break;
  }
  std::vector<Button> buttons;
  switch (flags & 0x0F) {
    case vcl::MB_OKCANCEL:
      buttons = {{vcl::IDOK, "确定", QMessageBox::AcceptRole}, {vcl::IDCANCEL, "取消", QMessageBox::RejectRole}};
      break;
    case vcl::MB_YESNO:
      buttons = {{vcl::IDYES, "是(&Y)", QMessageBox::YesRole}, {vcl::IDNO, "否(&N)", QMessageBox::NoRole}};
      break;
    default: buttons = {{vcl::IDOK, "确定", QMessageBox::AcceptRole}}; break;
  }
  std::vector<std::pair<QAbstractButton*, int>> ids;
  for (const Button& b : buttons) ids.emplace_back(box.addButton(QString::fromUtf8(b.text), b.role), b.id);
  box.setDefaultButton(static_cast<QPushButton*>(ids.front().first));
  box.setEscapeButton(ids.back().first);
  box.exec();
  for (const auto& [button, id] : ids)
    if (box.clickedButton() == button) return id;
  return ids.back().second;  // closed: as Escape
}

void TQtBackend::ShowMessage(const std::string& text) { MessageBox(nullptr, text, "", vcl::MB_OK); }

void TQtBackend::ShowStatus(const std::string& text) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* main = qobject_cast<QMainWindow*>(w)) main->statusBar()->showMessage(Q(vcl::VisibleText(text)), 10000);
}

namespace {

// "Excel文件(*.xls)|*.xls|所有文件|*.*" as Qt's "Excel文件(*.xls) (*.xls);;所有文件 (*.*)".
QStringList Filters(const std::string& filter) {
  QStringList parts = Q(filter).split(QLatin1Char('|'));
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    out << parts[i] + QStringLiteral(" (") + patterns + QLatin1Char(')');
  }
  return out;
}

bool RunFileDialog(vcl::TFileDialog& d, QFileDialog::AcceptMode mode) {
  QFileDialog dialog(ParentWidget(nullptr), Q(d.Title));
  // Qt's own dialog: the same on every desktop, and scriptable by tests.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(mode);
  dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  if (!d.InitialDir.empty()) dialog.setDirectory(Q(d.InitialDir));
  const QStringList filters = Filters(d.Filter);
  if (!filters.isEmpty()) {
    dialog.setNameFilters(filters);
    if (d.FilterIndex >= 1 && d.FilterIndex <= filters.size()) dialog.selectNameFilter(filters[d.FilterIndex - 1]);
  }
  if (!d.DefaultExt.empty()) {
    // A name typed without an extension gets the chosen filter's ("*.xlsx"
    // gives ".xlsx"), the dialog's default under a filter of many.
    const QStringList parts = Q(d.Filter).split(QLatin1Char('|'));
    auto follow = [&dialog, filters, parts, fallback = Q(d.DefaultExt)](const QString& chosen) {
      const qsizetype i = filters.indexOf(chosen);
      const QString pattern = i >= 0 && 2 * i + 1 < parts.size() ? parts[2 * i + 1] : QString();
      const bool single = pattern.startsWith(QStringLiteral("*.")) && pattern.count(QLatin1Char('*')) == 1 &&
                          !pattern.contains(QLatin1Char(';'));
      dialog.setDefaultSuffix(single ? pattern.mid(2) : fallback);
    };
    dialog.setDefaultSuffix(Q(d.DefaultExt));
    if (d.FilterIndex >= 1 && d.FilterIndex <= filters.size()) follow(filters[d.FilterIndex - 1]);
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, follow);
  }
  if (!d.FileName.empty()) dialog.selectFile(Q(d.FileName));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  d.FileName = U(dialog.selectedFiles().front());
  d.FilterIndex = static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1;
  return true;
}

}  // namespace

bool TQtBackend::ExecuteOpenDialog(vcl::TOpenDialog& d) { return RunFileDialog(d, QFileDialog::AcceptOpen); }
bool TQtBackend::ExecuteSaveDialog(vcl::TSaveDialog& d) { return RunFileDialog(d, QFileDialog::AcceptSave); }

std::vector<std::string> TQtBackend::Printers() {
  std::vector<std::string> out;
  for (const QString& name : QPrinterInfo::availablePrinterNames()) out.push_back(U(name));
  return out;
}

// A top-level widget that mirrors no form answers by its own address and
// its Qt class name (forms are the model's to answer).
vcl::HWND TQtBackend::FindWindow(const std::string* className, const std::string& title) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible() || w->windowTitle() != Q(title)) continue;
    if (w->property("vclForm").isValid()) continue;
    if (className && *className != w->metaObject()->className()) continue;
    return reinterpret_cast<vcl::HWND>(w);
  }
  return 0;
}

bool TQtBackend::SetWindowText(vcl::HWND window, const std::string& title) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (reinterpret_cast<vcl::HWND>(w) == window) {
      w->setWindowTitle(Q(title));
      return true;
    }
  return false;
}

void TQtBackend::ProcessEvents() { QCoreApplication::processEvents(); }

}  // namespace qtbackend
