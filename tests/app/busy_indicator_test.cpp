// The desktop's wait: the work runs on another thread while the window
// keeps painting and its input is dropped; what the work throws comes back;
// 取消, Esc and a close request stop it.
#include "app/busy_indicator.h"

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStatusBar>

#include <atomic>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "tests/qt/qt_fixture.h"

namespace {

TEST(BusyIndicator, TheLoopRunsTheWindowTakesNoInputAndFailuresComeBack) {
  QMainWindow window;
  auto* button = new QPushButton(QStringLiteral("统计"), &window);
  window.setCentralWidget(button);
  int clicks = 0;
  QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
  app::BusyIndicator busy(window, *window.statusBar());
  window.show();

  int ticks = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (++ticks == 2) QTest::mouseClick(button, Qt::LeftButton);  // while the work runs
  });
  tick.start(10);
  std::thread::id worker;
  busy.Show("正在统计，请稍候！");
  busy.Wait([&] {
    worker = std::this_thread::get_id();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }, {});
  EXPECT_TRUE(busy.Shown());
  busy.Hide();
  EXPECT_NE(worker, std::this_thread::get_id());
  EXPECT_GE(ticks, 5);  // timers ran: the loop went on
  EXPECT_EQ(clicks, 0);  // the click during the wait was dropped, not queued
  QApplication::processEvents();
  EXPECT_EQ(clicks, 0);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);  // and input works again after it

  EXPECT_THROW(busy.Wait([] { throw std::runtime_error("database gone"); }, {}), std::runtime_error);
}

// Work that runs until it is cancelled, stopped by each way a user has
// while its wait message is up: the content is disabled meanwhile and 取消
// shows; a close is put off until the wait has returned, then done.
TEST(BusyIndicator, CancelEscAndCloseStopTheWork) {
  struct Case {
    const char* how;
    std::function<void(QMainWindow&, app::BusyIndicator&)> press;
    bool closes;
  };
  const Case cases[] = {
      {"取消", [](QMainWindow&, app::BusyIndicator& b) { QTest::mouseClick(&b.CancelButton(), Qt::LeftButton); }, false},
      {"Esc", [](QMainWindow& w, app::BusyIndicator&) { QTest::keyClick(&w, Qt::Key_Escape); }, false},
      {"close", [](QMainWindow& w, app::BusyIndicator&) { EXPECT_FALSE(w.close()); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    QMainWindow window;
    auto* content = new QPushButton(QStringLiteral("统计"), &window);
    window.setCentralWidget(content);
    app::BusyIndicator busy(window, *window.statusBar());
    window.show();
    std::atomic<int> cancels{0};
    bool enabledMeanwhile = true, offered = false;
    QTimer::singleShot(50, [&] {
      enabledMeanwhile = content->isEnabled();
      offered = busy.CancelButton().isVisible();
      c.press(window, busy);
    });
    busy.Show("正在统计，请稍候！");
    busy.Wait(
        [&] {
          while (cancels == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        [&] { ++cancels; });
    busy.Hide();
    EXPECT_GE(cancels, 1);
    EXPECT_FALSE(enabledMeanwhile);
    EXPECT_TRUE(offered);
    EXPECT_TRUE(content->isEnabled());
    EXPECT_FALSE(busy.CancelButton().isVisible());
    EXPECT_TRUE(window.isVisible());  // a close waits for the handler to return
    if (c.closes)
      for (int i = 0; i < 200 && window.isVisible(); ++i) QTest::qWait(10);
    else
      QTest::qWait(100);  // time for a close that should not come
    EXPECT_EQ(window.isVisible(), !c.closes);
  }
}

}  // namespace
