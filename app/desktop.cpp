#include "app/desktop.h"

#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtGui/QKeySequence>
#include <QtGui/QShortcut>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QVBoxLayout>

#include <iostream>
#include <map>

#include "app/busy_indicator.h"
#include "app/chart_view.h"
#include "app/clerk_texts.h"
#include "app/database_chooser.h"
#include "app/desktop_memory.h"
#include "app/desktop_printing.h"
#include "app/find_bar.h"
#include "app/qt_application.h"
#include "app/report_driver.h"
#include "platform/text.h"
#include "qt/grid_mirror.h"
#include "qt/mirrors.h"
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

// Counts the file dialogs asked for, so that an import that asked for none
// can say that there is nothing to import into.
class DialogCounter : public vcl::TBackendWrapper {
 public:
  using TBackendWrapper::TBackendWrapper;
  bool ExecuteOpenDialog(vcl::TOpenDialog& dialog) override {
    ++opened;
    return TBackendWrapper::ExecuteOpenDialog(dialog);
  }
  int opened = 0;
};

}  // namespace

struct Desktop::Impl {
  std::ostream& err;
  std::unique_ptr<qtbackend::TQtBackend> ownBackend;
  std::unique_ptr<DialogCounter> dialogs;
  MainWindow main;
  FindBar* findBar = nullptr;  // a child of the main window
  ChartView* chart = nullptr;  // in its dock, a child of the main window
  QAction* chartToggle = nullptr;  // the dock's 图表
  DesktopMemory memory;
  QLabel* heading = nullptr;  // what the grid holds, above the report window
  std::unique_ptr<BusyIndicator> busy;
  std::unique_ptr<HostSession> session;
  std::map<Command, QAction*> actions;

  explicit Impl(std::ostream& e) : err(e) {}

  TDllWindowOperations* Window() const { return session ? session->Window() : nullptr; }

  // Runs one of the window's operations as the menu does; a failure the
  // window only logged is shown to the user as well.
  void Run(const char* what, const std::function<void(TDllWindowOperations&)>& operation) {
    TDllWindowOperations* w = Window();
    if (!w) return;
    const size_t logged = session->Services().LogLines().size();
    session->Application().Dispatch([&] { operation(*w); });
    const auto& lines = session->Services().LogLines();
    if (lines.size() != logged)
      QMessageBox::warning(&main, QStringLiteral("提示"), QString::fromUtf8(what) + QStringLiteral("失败：") + Q(vcl::VisibleText(LoggedReason(lines.back()))));
  }

  // The window's find serves banded views only; where it opens nothing the
  // host's find bar searches the grid on screen.
  void Find() {
    if (OpensAWindow([this] { Run("查找", [](TDllWindowOperations& w) { w.Find(); }); })) return;
    if (TDllWindowOperations* w = Window())
      if (qtbackend::TGridWidget* grid = ShownGrid(*w)) findBar->Open(*grid);
  }

  // An import that asked for no file has nowhere to put one.
  void Import() {
    const int opened = dialogs->opened;
    const size_t logged = session->Services().LogLines().size();
    Run("导入", [](TDllWindowOperations& w) { w.ImportData(); });
    if (dialogs->opened == opened && session->Services().LogLines().size() == logged)
      session->Application().Backend().ShowStatus("本报表没有可导入的表格");
  }

  // 统计 again, as a press of the button (not while it is disabled).
  void RunAgain() {
    TDllWindowOperations* w = Window();
    if (!w) return;
    ReportDriver report(*w, session->Application());
    if (report.RunButton().Enabled()) report.Run();
  }

  // The report's grid says in the status bar how many lines it shows and
  // what a selection sums to; its context menu offers the report's export
  // and preview beside its own items.
  void WireGrid() {
    TDllWindowOperations* w = Window();
    if (!w) return;
    auto* grid = dynamic_cast<qtbackend::TGridWidget*>(
        qtbackend::WidgetOf(ReportDriver(*w, session->Application()).Result().Control()));
    if (!grid) return;
    auto* shown = new QLabel(&main);
    shown->setObjectName(QStringLiteral("GridStatus"));
    main.statusBar()->addPermanentWidget(shown);
    grid->OnStatus = [shown](const QString& text) { shown->setText(text); };
    shown->setText(grid->StatusText());
    grid->OnContextMenu = [this](QMenu& menu) {
      menu.addSeparator();
      menu.addAction(actions.at(Command::Export));
      menu.addAction(actions.at(Command::Preview));
    };
  }

  // The chart of the grid beside it, in a dock the user can close and
  // bring back from the menu.
  void AddChart(QMenu* menu, QToolBar* bar) {
    TDllWindowOperations* w = Window();
    if (!w) return;
    vcl::TcxGridTableView& view = ReportDriver(*w, session->Application()).Result();
    auto* dock = new QDockWidget(QStringLiteral("图表"), &main);
    dock->setObjectName(QStringLiteral("ChartDock"));
    dock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable);
    const HostSettings& settings = session->Settings();
    chart = new ChartView(
        view, [&view, &settings] { return vcl::ReportHeading(view, settings.unitCode, ""); }, dock);
    dock->setWidget(chart);
    main.addDockWidget(Qt::RightDockWidgetArea, dock);
    // The grid is what a clerk works in: the chart waits to be asked for,
    // and takes half the width when it is.
    dock->hide();
    QObject::connect(dock, &QDockWidget::visibilityChanged, &main, [this, dock](bool shown) {
      if (shown) main.resizeDocks({dock}, {main.width() / 2}, Qt::Horizontal);
    });
    QAction* toggle = chartToggle = dock->toggleViewAction();
    toggle->setText(QStringLiteral("图表(&G)"));
    toggle->setIconText(QStringLiteral("图表"));
    toggle->setIcon(main.style()->standardIcon(QStyle::SP_FileDialogInfoView));
    menu->addSeparator();
    menu->addAction(toggle);
    bar->insertAction(actions.at(Command::Close), toggle);
  }

  void CloseReport() {
    if (session && !session->Closed()) {
      memory.Save(main);
      session->Close();
    }
    for (auto& [command, action] : actions)
      if (command != Command::Close) action->setEnabled(false);
  }

  // `text` in the toolbar (when given one); in the menu with its access key.
  void AddAction(QMenu* menu, QToolBar* bar, Command command, const char* text, char key, QStyle::StandardPixmap icon,
                 const QKeySequence& keys, std::function<void()> run) {
    auto* a = new QAction(main.style()->standardIcon(icon), QString::fromUtf8(text) + QStringLiteral("(&%1)").arg(QChar(key)), &main);
    a->setIconText(QString::fromUtf8(text));
    a->setShortcut(keys);
    a->setShortcutContext(Qt::ApplicationShortcut);
    QObject::connect(a, &QAction::triggered, &main, std::move(run));
    menu->addAction(a);
    if (bar) bar->addAction(a);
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
  d.dialogs = std::make_unique<DialogCounter>(*backend);
  backend = d.dialogs.get();
  backend = &d.memory.Backend(*backend);
  d.main.setObjectName(QStringLiteral("MainWindow"));
  d.busy = std::make_unique<BusyIndicator>(d.main, *d.main.statusBar());
  d.session = std::make_unique<HostSession>(settings, *backend, err, MakeDesktopPrinting(settings, err, d.main), "",
                                            std::move(store));
  HostSession& s = *d.session;
  s.Services().SetWaitDisplay(d.busy.get());
  CheckReportTables(s.Store());

  vcl::TMirrorRegistry& mirrors = s.Application().Mirrors();
  qtbackend::RegisterMirrors(mirrors);
  mirrors.Register<THostDockSite>(qtbackend::Mirror<DockSiteMirror, THostDockSite>());

  s.MainForm().SetBounds(0, 0, 1100, 680);
  s.MainForm().Show();
  auto* central = new QWidget;
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  d.heading = new QLabel;
  d.heading->setObjectName(QStringLiteral("GridHeading"));
  d.heading->setContentsMargins(6, 3, 6, 3);
  column->addWidget(d.heading);
  column->addWidget(qtbackend::WidgetOf(&s.MainForm()), 1);
  d.main.setCentralWidget(central);
  if (TDllWindowOperations* w = s.Window()) {
    w->Show();
    NameForAccessibility(*w, s.ReportName());
    auto showHeading = [&d, &s, w] { d.heading->setText(HeadingLine(*w, s.Settings())); };
    showHeading();
    d.memory.FollowReport(*w, showHeading);
  }
  d.main.setWindowTitle(Q(std::string(HostSession::kProgramName) + " - " + s.ReportName()));

  QMenu* menu = d.main.menuBar()->addMenu(QStringLiteral("报表(&R)"));
  QToolBar* bar = d.main.addToolBar(QStringLiteral("报表"));
  bar->setObjectName(QStringLiteral("ReportToolBar"));
  bar->setMovable(false);
  bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  using SP = QStyle::StandardPixmap;
  // Nothing of this report is saved: 保存 stays in the menu only, where the
  // window's own notice answers it.
  d.AddAction(menu, nullptr, Command::Save, "保存", 'S', SP::SP_DialogSaveButton, QKeySequence::Save,
              [&d] { d.Run("保存", [](TDllWindowOperations& w) { w.SaveData(); }); });
  d.AddAction(menu, bar, Command::Export, "导出到 Excel", 'E', SP::SP_ArrowDown, QKeySequence(),
              [&d] { d.Run("导出", [](TDllWindowOperations& w) { w.SaveToExcel(); }); });
  d.AddAction(menu, bar, Command::Import, "从 Excel 导入", 'I', SP::SP_ArrowUp, QKeySequence(),
              [&d] { d.Import(); });
  menu->addSeparator();
  d.AddAction(menu, bar, Command::Print, "打印", 'P', SP::SP_FileIcon, QKeySequence::Print,
              [&d] { d.Run("打印", [](TDllWindowOperations& w) { w.Print(); }); });
  d.AddAction(menu, bar, Command::Preview, "打印预览", 'V', SP::SP_FileDialogContentsView, QKeySequence(),
              [&d] { d.Run("打印预览", [](TDllWindowOperations& w) { w.PrintPreview(); }); });
  menu->addSeparator();
  d.AddAction(menu, bar, Command::Find, "查找", 'F', SP::SP_FileDialogDetailedView, QKeySequence(Qt::CTRL | Qt::Key_F),
              [&d] { d.Find(); });
  menu->addSeparator();
  d.AddAction(menu, bar, Command::Close, "关闭", 'C', SP::SP_DialogCloseButton, QKeySequence::Close, [&d] { d.main.close(); });
  d.main.OnClose = [&d] { d.CloseReport(); };
  d.findBar = new FindBar(d.main);
  d.main.addToolBar(Qt::BottomToolBarArea, d.findBar);
  d.findBar->hide();
  auto* again = new QShortcut(QKeySequence(Qt::Key_F5), &d.main, [&d] { d.RunAgain(); });
  again->setContext(Qt::ApplicationShortcut);
  d.WireGrid();
  d.AddChart(menu, bar);
  // A close during a query cancels it (the wait closes the window after);
  // no other command runs meanwhile (Ctrl+P would print half a run).
  d.busy->TakeInputWhileWaiting(bar->widgetForAction(d.actions[Command::Close]));
  d.busy->OnHolding = [&d](bool holding) {
    for (auto& [command, action] : d.actions)
      if (command != Command::Close && d.Window()) action->setEnabled(!holding);
    if (d.chartToggle) d.chartToggle->setEnabled(!holding);
  };
  d.main.resize(1100, 680);
  d.memory.RestoreWindow(d.main);
  d.memory.Opened(settings.database);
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
FindBar& Desktop::Find() const { return *impl_->findBar; }
void Desktop::RunAgain() const { impl_->RunAgain(); }

int Desktop::Exec() {
  impl_->main.show();
  return QApplication::exec();
}

int RunDesktop(const HostSettings& settings, const DesktopStart& start, std::ostream& err) {
  std::optional<Desktop> shown;
  try {
    shown.emplace(settings, err);
  } catch (const db::DbError& e) {
    // Said where the clerk looks, and on stderr for the log; a desktop that
    // went offscreen for want of a display has no one to answer a box.
    err << "ticket-host: " << e.what() << '\n';
    if (!QtApplication::NobodyToAsk()) ShowDatabaseProblem(settings.database, e.what(), dynamic_cast<const NotAReportDatabase*>(&e) != nullptr);
    return 2;
  }
  Desktop& desktop = *shown;
  TDllWindowOperations* window = desktop.Session().Window();
  if (start.from && start.to && window) {
    ReportDriver(*window, desktop.Session().Application()).SetPeriod(*start.from, *start.to);
    // Pressed once the window shows, as a user would (and as F5 does).
    QTimer::singleShot(0, &desktop.Window(), [&desktop] { desktop.RunAgain(); });
  }
  return desktop.Exec();
}

int RunDesktopShowingFailures(const HostSettings& settings, const DesktopStart& start, std::ostream& err) {
  try {
    return RunDesktop(settings, start, err);
  } catch (const std::exception& e) {
    // Started from a launcher, the terminal is nobody's: the box is.
    err << "ticket-host: " << e.what() << '\n';
    if (!QtApplication::NobodyToAsk())
      QMessageBox::critical(nullptr, QString::fromUtf8(HostSession::kProgramName),
                            QStringLiteral("无法启动：") + QString::fromStdString(vcl::VisibleText(e.what())));
    return 2;
  }
}

int RunDesktopOnChosenDatabase(HostSettings settings, const DesktopStart& start, std::ostream& err) {
  QString problem;
  const std::vector<std::string> recent = LoadRemembered(problem).databases;
  // The last database first; one that no longer opens (it said why) lets
  // the user choose another.
  for (bool ask = recent.empty();; ask = true) {
    std::optional<DatabaseChoice> choice;
    if (ask) {
      DatabaseChooser chooser(recent);
      if (chooser.exec() != QDialog::Accepted) return 0;
      choice = chooser.Choice();
    } else {
      choice = DatabaseChoice{recent.front(), {}};
    }
    settings.database = choice->database;
    // A password given in the dialog reaches libpq for this run only.
    if (!choice->password.empty()) qputenv("PGPASSWORD", QByteArray::fromStdString(choice->password));
    const int status = RunDesktopShowingFailures(settings, start, err);
    if (status != 2 || ask) return status;
  }
}

}  // namespace app
