// The desktop's wait messages: the text and a moving bar in the main
// window's status bar, so that nothing covers the window or a message box
// shown meanwhile. Database work runs on a worker thread while the event
// loop keeps the window painting; input to the window is dropped until
// the work returns.
//
// A wait under a message can be stopped: its 取消 button, or Esc, calls
// the work's cancel, and the window's content is disabled meanwhile (统计
// cannot be pressed twice). A close request during a wait cancels it and
// closes the window once the wait has unwound: the work's caller (the
// report's handler) is still on the stack until then.
#pragma once
#include <QtCore/QElapsedTimer>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>

#include <functional>
#include <string>
#include <vector>

#include "app/host.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QWidget;

namespace app {

class BusyIndicator : public QObject, public WaitDisplay {
 public:
  // `window`: whose input waits; `bar`: where the indicator shows.
  BusyIndicator(QWidget& window, QStatusBar& bar);
  ~BusyIndicator() override;

  void Show(const std::string& text) override;
  void Hide() override;
  void Wait(const std::function<void()>& work, const std::function<void()>& cancel) override;

  bool Shown() const;
  const QString& Text() const { return text_; }
  // The 取消 button (shown while a cancellable wait is up).
  QPushButton& CancelButton() const { return *cancel_; }
  // `widget` (a close button) takes input during waits too, as 取消 does.
  void TakeInputWhileWaiting(QWidget* widget) { open_.push_back(widget); }
  // Called on every repaint of the indicator while shown (benchmarks
  // measure the gaps).
  std::function<void()> OnPainted;
  // Told when a wait starts and ends holding the window's content still,
  // so that the host holds its own commands too (none but closing).
  std::function<void(bool holding)> OnHolding;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Asks the running work to stop (取消, Esc, a close); nothing when none
  // runs or it cannot be cancelled.
  void Cancel();
  void CloseWhenUnwound();

  QWidget& window_;
  QLabel* label_;
  QProgressBar* bar_;
  QPushButton* cancel_;
  std::vector<QPointer<QWidget>> open_;  // input passes to these during a wait
  QTimer tick_;  // keeps the bar moving, repeats a cancel
  QTimer unwound_;  // looks for the end of the waiting handler
  QString text_;
  bool shown_ = false;
  int waiting_ = 0;  // nested Wait calls
  int loopLevel_ = 0;  // of the event loop the outermost Wait was called from
  std::function<void()> cancelWork_;  // of the innermost cancellable Wait
  bool cancelling_ = false;
  bool closeRequested_ = false;
};

}  // namespace app
