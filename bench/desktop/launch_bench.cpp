// The desktop from launch to its first painted frame: `ours` opens the
// report window on a database as `ticket-host desktop` does (the Qt
// application, the session with the plug-in, the remembered state, the
// main window) and ends once the grid has painted; `bare` shows an empty
// QMainWindow with a QTableView and ends once that has painted. Timed from
// outside, process start to exit, by run.sh with hyperfine.
//
// Usage: launch_bench ours DB | launch_bench bare   (QT_QPA_PLATFORM=offscreen)
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QTableView>

#include <cstring>
#include <iostream>

#include "app/desktop.h"
#include "app/qt_application.h"
#include "platform/controls.h"
#include "qt/qt_backend.h"
#include "qt/widget_mirror.h"

namespace {

// Ends the event loop after the widget's first paint.
class QuitAfterPaint : public QObject {
 public:
  explicit QuitAfterPaint(QWidget* w) { w->installEventFilter(this); }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "bare") == 0) {
    QApplication qt(argc, argv);
    QMainWindow main;
    auto* table = new QTableView;
    main.setCentralWidget(table);
    main.resize(1100, 680);
    QuitAfterPaint watch(table->viewport());
    main.show();
    return QApplication::exec();
  }
  if (argc != 3 || std::strcmp(argv[1], "ours") != 0) {
    std::cerr << "usage: launch_bench ours DB | launch_bench bare\n";
    return 2;
  }
  app::QtApplication qt(app::QtApplication::Kind::Desktop);
  app::HostSettings settings;
  settings.database = argv[2];
  settings.logFile = "/dev/null";
  app::Desktop desktop(settings, std::cerr);
  auto* grid = dynamic_cast<vcl::TControl*>(desktop.Session().Window()->FindComponent("cxGrid"));
  QWidget* shown = grid ? qtbackend::WidgetOf(grid) : nullptr;
  if (!shown) return 1;
  QuitAfterPaint watch(shown);
  return desktop.Exec();
}
