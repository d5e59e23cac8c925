#include "app/desktop.h"

#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtGui/QKeySequence>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolBar>

#include <iostream>
#include <map>

#include "app/busy_indicator.h"
#include "app/desktop_printing.h"
#include "platform/editors.h"
#include "qt/grid_mirror.h"
#include "qt/qt_backend.h"
#include "qt/widget_mirror.h"

namespace app {

namespace {

using qtbackend::Q;

// The dock site as a dock: the report window inside, its caption (and the
// modified marker) in the dock's title.
class DockSiteMirror : public qtbackend::TWidgetMirror {
 public:
  explicit DockSiteMirror(THostDockSite& site) : TWidgetMirror(site, new QDockWidget), client_(new QWidget) {
    auto* dock = static_cast<QDockWidget*>(Widget());
    dock->setObjectName(QStringLiteral("DockSite"));
    dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    dock->setWidget(client_);
  }
  QWidget* ClientWidget() const override { return client_; }
  void TextChanged() override { Widget()->setWindowTitle(Q(Control().Caption())); }

 private:
  QWidget* client_;
};

// Closing asks the desktop first: the report closes, then the window.
class MainWindow : public QMainWindow {
 public:
  std::function<void()> OnClose;

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (OnClose) OnClose();
    event->accept();
    QCoreApplication::quit();  // also when another window (a find dialog) is open
  }
};

// What the log line of a failed operation says after its last '|'.
QString Reason(const std::string& line) {
  const size_t bar = line.rfind('|');
  return Q(bar == std::string::npos ? line : line.substr(bar + 1));
}

}  // namespace

struct Desktop::Impl {
  std::ostream& err;
  std::unique_ptr<qtbackend::TQtBackend> ownBackend;
  MainWindow main;
  std::unique_ptr<BusyIndicator> busy;
  std::unique_ptr<HostSession> session;
  std::map<Command, QAction*> actions;

  explicit Impl(std::ostream& e) : err(e) {}

  TDllWindowForm* Window() const { return session ? session->Window() : nullptr; }

  // Runs one of the window's operations as the menu does; a failure the
  // window only logged is shown to the user as well.
  void Run(const char* what, const std::function<void(TDllWindowForm&)>& operation) {
    TDllWindowForm* w = Window();
    if (!w) return;
    const size_t logged = session->Services().LogLines().size();
    session->Application().Dispatch([&] { operation(*w); });
    const auto& lines = session->Services().LogLines();
    if (lines.size() != logged)
      QMessageBox::warning(&main, QStringLiteral("提示"), QString::fromUtf8(what) + QStringLiteral("失败：") + Reason(lines.back()));
  }

  void CloseReport() {
    if (session && !session->Closed()) session->Close();
    for (auto& [command, action] : actions)
      if (command != Command::Close) action->setEnabled(false);
  }

  // `text` in the toolbar; in the menu with its access key.
  void AddAction(QMenu* menu, QToolBar* bar, Command command, const char* text, char key, QStyle::StandardPixmap icon,
                 const QKeySequence& keys, std::function<void()> run) {
    auto* a = new QAction(main.style()->standardIcon(icon), QString::fromUtf8(text) + QStringLiteral("(&%1)").arg(QChar(key)), &main);
    a->setIconText(QString::fromUtf8(text));
    a->setShortcut(keys);
    a->setShortcutContext(Qt::ApplicationShortcut);
    QObject::connect(a, &QAction::triggered, &main, std::move(run));
    menu->addAction(a);
    bar->addAction(a);
    actions[command] = a;
  }
};

Desktop::Desktop(const HostSettings& settings, std::ostream& err, vcl::TBackend* backend,
                 std::unique_ptr<db::Store> store)
    : impl_(std::make_unique<Impl>(err)) {
  Impl& d = *impl_;
  if (!backend) {
    d.ownBackend = std::make_unique<qtbackend::TQtBackend>();
    backend = d.ownBackend.get();
  }
  d.main.setObjectName(QStringLiteral("MainWindow"));
  d.busy = std::make_unique<BusyIndicator>(d.main, *d.main.statusBar());
  d.session = std::make_unique<HostSession>(settings, *backend, err, MakeDesktopPrinting(settings, err, d.main), "",
                                            std::move(store));
  HostSession& s = *d.session;
  s.Services().SetWaitDisplay(d.busy.get());

  vcl::TMirrorRegistry& mirrors = s.Application().Mirrors();
  qtbackend::RegisterMirrors(mirrors);
  qtbackend::RegisterGridMirror(mirrors);
  mirrors.Register<THostDockSite>(qtbackend::Mirror<DockSiteMirror, THostDockSite>());

  s.MainForm().SetBounds(0, 0, 1100, 680);
  s.MainForm().Show();
  d.main.setCentralWidget(qtbackend::WidgetOf(&s.MainForm()));
  if (TDllWindowForm* w = s.Window()) w->Show();
  d.main.setWindowTitle(Q(std::string(HostSession::kProgramName) + " - " + s.ReportName()));

  QMenu* menu = d.main.menuBar()->addMenu(QStringLiteral("报表(&R)"));
  QToolBar* bar = d.main.addToolBar(QStringLiteral("报表"));
  bar->setObjectName(QStringLiteral("ReportToolBar"));
  bar->setMovable(false);
  bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  using SP = QStyle::StandardPixmap;
  d.AddAction(menu, bar, Command::Save, "保存", 'S', SP::SP_DialogSaveButton, QKeySequence::Save,
              [&d] { d.Run("保存", [](TDllWindowForm& w) { w.SaveData(); }); });
  d.AddAction(menu, bar, Command::Export, "导出到 Excel", 'E', SP::SP_ArrowDown, QKeySequence(),
              [&d] { d.Run("导出", [](TDllWindowForm& w) { w.SaveToExcel(); }); });
  d.AddAction(menu, bar, Command::Import, "从 Excel 导入", 'I', SP::SP_ArrowUp, QKeySequence(),
              [&d] { d.Run("导入", [](TDllWindowForm& w) { w.ImportData(); }); });
  menu->addSeparator();
  d.AddAction(menu, bar, Command::Print, "打印", 'P', SP::SP_FileIcon, QKeySequence::Print,
              [&d] { d.Run("打印", [](TDllWindowForm& w) { w.Print(); }); });
  d.AddAction(menu, bar, Command::Preview, "打印预览", 'V', SP::SP_FileDialogContentsView, QKeySequence(),
              [&d] { d.Run("打印预览", [](TDllWindowForm& w) { w.PrintPreview(); }); });
  menu->addSeparator();
  d.AddAction(menu, bar, Command::Find, "查找", 'F', SP::SP_FileDialogDetailedView, QKeySequence(Qt::CTRL | Qt::Key_F),
              [&d] { d.Run("查找", [](TDllWindowForm& w) { w.Find(); }); });
  menu->addSeparator();
  d.AddAction(menu, bar, Command::Close, "关闭", 'C', SP::SP_DialogCloseButton, QKeySequence::Close, [&d] { d.main.close(); });
  d.main.OnClose = [&d] { d.CloseReport(); };
  // A close during a query cancels it (the wait closes the window after).
  d.busy->TakeInputWhileWaiting(bar->widgetForAction(d.actions[Command::Close]));
  d.main.resize(1100, 680);
}

Desktop::~Desktop() {
  Impl& d = *impl_;
  d.main.OnClose = nullptr;
  d.CloseReport();
  // The main form's widget is the window's central widget: it goes with
  // the session's main form, before the window.
  d.session.reset();
}

QMainWindow& Desktop::Window() const { return impl_->main; }
HostSession& Desktop::Session() const { return *impl_->session; }
BusyIndicator& Desktop::Busy() const { return *impl_->busy; }
QAction& Desktop::Action(Command command) const { return *impl_->actions.at(command); }

int Desktop::Exec() {
  impl_->main.show();
  return QApplication::exec();
}

int RunDesktop(const HostSettings& settings, const DesktopStart& start, std::ostream& err) {
  Desktop desktop(settings, err);
  TDllWindowForm* window = desktop.Session().Window();
  auto* from = window ? dynamic_cast<vcl::TcxDateEdit*>(window->FindComponent("DP_SaleDate_S")) : nullptr;
  auto* to = window ? dynamic_cast<vcl::TcxDateEdit*>(window->FindComponent("DP_SaleDate_E")) : nullptr;
  auto* button = window ? dynamic_cast<vcl::TButton*>(window->FindComponent("Button1")) : nullptr;
  if (start.from && start.to && from && to && button) {
    from->SetDate(*start.from);
    to->SetDate(*start.to);
    // Pressed once the window shows, as a user would.
    QTimer::singleShot(0, &desktop.Window(), [&desktop, button] { desktop.Session().Application().Dispatch([button] { button->Click(); }); });
  }
  return desktop.Exec();
}

}  // namespace app
