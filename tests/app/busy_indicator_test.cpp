// The desktop's wait: the work runs on another thread while the window
// keeps painting and its input is dropped; what the work throws comes back.
#include "app/busy_indicator.h"

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStatusBar>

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
  });
  EXPECT_TRUE(busy.Shown());
  busy.Hide();
  EXPECT_NE(worker, std::this_thread::get_id());
  EXPECT_GE(ticks, 5);  // timers ran: the loop went on
  EXPECT_EQ(clicks, 0);  // the click during the wait was dropped, not queued
  QApplication::processEvents();
  EXPECT_EQ(clicks, 0);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);  // and input works again after it

  EXPECT_THROW(busy.Wait([] { throw std::runtime_error("database gone"); }), std::runtime_error);
}

}  // namespace
