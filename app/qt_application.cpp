#include "app/qt_application.h"

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <stdexcept>
#include <string>

#ifdef COMBOSALE_HAS_QT
#include <xcb/xcb.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QLibraryInfo>
#include <QtCore/QLocale>
#include <QtCore/QTranslator>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QApplication>
#endif

namespace app {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Without a desktop session there is no runtime folder; give Qt a private
// one rather than have it warn on every run.
void EnsureRuntimeDir() {
  if (!Env("XDG_RUNTIME_DIR").empty()) return;
  const std::string dir = "/tmp/ticket-host-runtime-" + std::to_string(getuid());
  mkdir(dir.c_str(), 0700);
  struct stat st {};
  if (lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0)
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
}

#ifdef COMBOSALE_HAS_QT
// Qt ends the process when its X11 platform cannot reach the display, so
// the host asks the display first. Empty: it answers.
std::string X11Problem() {
  const std::string display = Env("DISPLAY");
  if (display.empty()) return "无法打开显示：没有设置 DISPLAY";
  int screen = 0;
  xcb_connection_t* c = xcb_connect(display.c_str(), &screen);
  const bool ok = c && xcb_connection_has_error(c) == 0;
  if (c) xcb_disconnect(c);
  return ok ? "" : "无法打开显示：" + display;
}
#endif

}  // namespace

QtApplication::QtApplication(Kind kind) {
#ifdef COMBOSALE_HAS_QT
  EnsureRuntimeDir();
  argc_ = 3;  // -platform offscreen
  if (kind == Kind::Desktop) {
    const std::string platform = Env("QT_QPA_PLATFORM");
    std::string problem;
    if (platform.empty() || platform.rfind("xcb", 0) == 0) problem = X11Problem();
    if (platform.empty() && !problem.empty() && !Env("WAYLAND_DISPLAY").empty()) problem.clear();
    if (!problem.empty()) throw std::runtime_error(problem);
    argc_ = 1;  // the platform of the environment
    onDisplay_ = platform != "offscreen" && platform != "minimal";
  }
  const bool widgets = kind != Kind::Offscreen;
  // Qt sets the C locale from the environment; the host formats numbers
  // and dates with the classic one.
  const std::string locale = std::setlocale(LC_ALL, nullptr);
  if (widgets)
    app_ = std::make_unique<QApplication>(argc_, argv_);
  else
    app_ = std::make_unique<QGuiApplication>(argc_, argv_);
  std::setlocale(LC_ALL, locale.c_str());
  if (widgets) {
    // Qt's own dialogs (printing, files) speak the users' language.
    translator_ = std::make_unique<QTranslator>();
    if (translator_->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
      QCoreApplication::installTranslator(translator_.get());
  }
#else
  (void)kind;
#endif
}

QtApplication::~QtApplication() = default;

bool QtApplication::Exists() {
#ifdef COMBOSALE_HAS_QT
  return QCoreApplication::instance() != nullptr;
#else
  return false;
#endif
}

bool QtApplication::NobodyToAsk() {
#ifdef COMBOSALE_HAS_QT
  return QGuiApplication::platformName() == QLatin1String("offscreen") &&
         !qEnvironmentVariable("QT_QPA_PLATFORM").startsWith(QLatin1String("offscreen"));
#else
  return true;
#endif
}

}  // namespace app
