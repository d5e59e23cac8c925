// The process's one Qt application object, made by the host at start-up:
// a QApplication for the desktop, an offscreen QGuiApplication for the
// command line (it draws pages and images only, and needs no display).
#pragma once
#include <memory>

class QCoreApplication;
class QTranslator;

namespace app {

class QtApplication {
 public:
  // Offscreen: pages and images only. Desktop: the widgets, on the display
  // of the environment. DesktopOffscreen: the widgets, drawn nowhere, as asked.
  enum class Kind { Offscreen, Desktop, DesktopOffscreen };
  // A desktop whose display cannot be opened throws std::runtime_error
  // "无法打开显示：<display>" rather than aborting as Qt would (or running
  // with no window and no way to close it); QT_QPA_PLATFORM=offscreen runs
  // it offscreen, as DesktopOffscreen does.
  explicit QtApplication(Kind kind);
  ~QtApplication();
  QtApplication(const QtApplication&) = delete;
  QtApplication& operator=(const QtApplication&) = delete;

  // False when the windows go nowhere (offscreen).
  bool OnDisplay() const { return onDisplay_; }
  // A Qt application object exists in this process (made here or not).
  static bool Exists();
  // The desktop went offscreen for want of a display (not because it was
  // asked to): a dialog would wait for an answer nobody can give.
  static bool NobodyToAsk();

 private:
  // Qt keeps these for the application's life and may take options out.
  int argc_ = 0;
  char name_[12] = "ticket-host", option_[10] = "-platform", offscreen_[10] = "offscreen";
  char* argv_[4] = {name_, option_, offscreen_, nullptr};
  std::unique_ptr<QCoreApplication> app_;
  std::unique_ptr<QTranslator> translator_;
  bool onDisplay_ = false;
};

}  // namespace app
