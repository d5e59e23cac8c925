#include "app/busy_indicator.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QStatusBar>

#include <exception>
#include <thread>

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
  bar.addPermanentWidget(label_);
  bar.addPermanentWidget(bar_);
  label_->hide();
  bar_->hide();
  bar_->installEventFilter(this);
  tick_.setInterval(40);
  connect(&tick_, &QTimer::timeout, bar_, [this] { bar_->update(); });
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

void BusyIndicator::Wait(const std::function<void()>& work) {
  if (!QCoreApplication::instance()) return work();
  QEventLoop loop;
  std::exception_ptr failure;
  ++waiting_;
  if (waiting_ == 1) qApp->installEventFilter(this);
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
  if (--waiting_ == 0) qApp->removeEventFilter(this);
  if (failure) std::rethrow_exception(failure);
}

bool BusyIndicator::eventFilter(QObject* watched, QEvent* event) {
  if (watched == bar_ && event->type() == QEvent::Paint && OnPainted) OnPainted();
  // While the database works, the window takes no input; anything else
  // (a message box of another window, painting, timers) goes on.
  if (waiting_ > 0 && IsInput(event->type()) && watched->isWidgetType()) {
    QWidget* w = static_cast<QWidget*>(watched);
    if (w == &window_ || window_.isAncestorOf(w) || w->window() == &window_) {
      event->ignore();
      return true;
    }
  }
  return false;
}

}  // namespace app
