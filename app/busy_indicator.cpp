#include "app/busy_indicator.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QThread>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStatusBar>

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

namespace app {

namespace {

bool IsInput(QEvent::Type t) {
  switch (t) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::Close: return true;
    default: return false;
  }
}

}  // namespace

BusyIndicator::BusyIndicator(QWidget& window, QStatusBar& bar) : window_(window) {
  label_ = new QLabel(&bar);
  bar_ = new QProgressBar(&bar);
  bar_->setRange(0, 0);  // no end known: the bar moves to and fro
  bar_->setMaximumWidth(160);
  bar_->setTextVisible(false);
  cancel_ = new QPushButton(QStringLiteral("取消"), &bar);
  cancel_->setObjectName(QStringLiteral("cancel"));
  cancel_->setFocusPolicy(Qt::NoFocus);  // the focus stays where the user left it
  cancel_->setToolTip(QStringLiteral("停止统计 (Esc)"));
  bar.addPermanentWidget(label_);
  bar.addPermanentWidget(bar_);
  bar.addPermanentWidget(cancel_);
  label_->hide();
  bar_->hide();
  cancel_->hide();
  bar_->installEventFilter(this);
  open_.push_back(cancel_);
  connect(cancel_, &QPushButton::clicked, this, [this] { Cancel(); });
  tick_.setInterval(40);
  connect(&tick_, &QTimer::timeout, bar_, [this] {
    bar_->update();
    // A cancel that came before the query started is lost: say it again
    // until the work returns.
    if (cancelling_ && cancelWork_) cancelWork_();
  });
  unwound_.setInterval(20);
  connect(&unwound_, &QTimer::timeout, this, [this] { CloseWhenUnwound(); });
}

BusyIndicator::~BusyIndicator() = default;

bool BusyIndicator::Shown() const { return shown_; }

void BusyIndicator::Show(const std::string& text) {
  text_ = QString::fromStdString(text);
  shown_ = true;
  label_->setText(text_);
  label_->show();
  bar_->show();
  tick_.start();
  // The message shows now, also when the work that follows holds the loop.
  label_->repaint();
  bar_->repaint();
}

void BusyIndicator::Hide() {
  tick_.stop();
  shown_ = false;
  label_->hide();
  bar_->hide();
  text_.clear();
}

void BusyIndicator::Wait(const std::function<void()>& work, const std::function<void()>& cancel) {
  if (!QCoreApplication::instance()) return work();
  QEventLoop loop;
  std::exception_ptr failure;
  if (waiting_++ == 0) {
    loopLevel_ = QThread::currentThread()->loopLevel();
    qApp->installEventFilter(this);
  }
  const std::function<void()> outerCancel = std::exchange(cancelWork_, cancel);
  const bool outerCancelling = std::exchange(cancelling_, false);
  // A wait the user was told of holds the window's content still and
  // offers 取消.
  auto* main = qobject_cast<QMainWindow*>(&window_);
  QPointer<QWidget> content = shown_ && main ? main->centralWidget() : nullptr;
  QPointer<QWidget> focus = QApplication::focusWidget();
  if (content) content->setEnabled(false);
  if (content && OnHolding) OnHolding(true);
  const bool offered = shown_ && cancel && cancel_->isHidden();
  if (offered) {
    cancel_->setEnabled(true);
    cancel_->show();
  }
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
  if (offered) cancel_->hide();
  if (!shown_) tick_.stop();  // started by a cancel of a wait without a message
  if (content) content->setEnabled(true);
  if (content && OnHolding) OnHolding(false);
  if (focus && focus->isEnabled()) focus->setFocus();
  cancelWork_ = outerCancel;
  cancelling_ = outerCancelling;
  if (--waiting_ == 0) {
    qApp->removeEventFilter(this);
    if (closeRequested_) unwound_.start();
  }
  if (failure) std::rethrow_exception(failure);
}

void BusyIndicator::Cancel() {
  if (waiting_ == 0 || !cancelWork_ || cancelling_) return;
  cancelling_ = true;
  cancel_->setEnabled(false);
  if (!tick_.isActive()) tick_.start();  // it repeats the cancel
  cancelWork_();
}

void BusyIndicator::CloseWhenUnwound() {
  // Back in the loop that ran the waiting handler (not in a message box
  // it shows): the handler has returned.
  if (waiting_ > 0 || QThread::currentThread()->loopLevel() > loopLevel_) return;
  unwound_.stop();
  closeRequested_ = false;
  window_.close();
}

bool BusyIndicator::eventFilter(QObject* watched, QEvent* event) {
  if (watched == bar_ && event->type() == QEvent::Paint && OnPainted) OnPainted();
  // While the database works, the window takes no input; anything else
  // (a message box of another window, painting, timers) goes on.
  if (waiting_ > 0 && IsInput(event->type()) && watched->isWidgetType()) {
    QWidget* w = static_cast<QWidget*>(watched);
    if (std::find(open_.begin(), open_.end(), w) != open_.end()) return false;
    if (w == &window_ || window_.isAncestorOf(w) || w->window() == &window_) {
      if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) Cancel();
      if (event->type() == QEvent::Close && w == &window_) {
        Cancel();
        closeRequested_ = true;
      }
      event->ignore();
      return true;
    }
  }
  return false;
}

}  // namespace app
