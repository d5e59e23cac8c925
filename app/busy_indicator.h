// The desktop's wait messages: the text and a moving bar in the main
// window's status bar, so that nothing covers the window or a message box
// shown meanwhile. Database work runs on a worker thread while the event
// loop keeps the window painting; input to the window is dropped until
// the work returns.
#pragma once
#include <QtCore/QElapsedTimer>
#include <QtCore/QObject>
#include <QtCore/QTimer>

#include <functional>
#include <string>

#include "app/host.h"

class QLabel;
class QProgressBar;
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
  void Wait(const std::function<void()>& work) override;

  bool Shown() const;
  const QString& Text() const { return text_; }
  // Called on every repaint of the indicator while shown (benchmarks
  // measure the gaps).
  std::function<void()> OnPainted;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget& window_;
  QLabel* label_;
  QProgressBar* bar_;
  QTimer tick_;  // keeps the bar moving
  QString text_;
  bool shown_ = false;
  int waiting_ = 0;  // nested Wait calls
};

}  // namespace app
