// Real Qt widgets for the tests (offscreen): one QApplication for the
// process, the Qt backend and its mirrors on a fresh application per case.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include "platform/application.h"
#include "qt/qt_backend.h"

namespace qttest {

inline QApplication& App() {
  static int argc = 1;
  static char name[] = "qt_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);  // lives as long as the process
  return *app;
}

// The widgets of type W under `root` (or every top-level's) named `name`.
template <class W = QWidget>
W* Find(const QWidget* root, const char* name) {
  return root->findChild<W*>(QString::fromUtf8(name));
}

class QtFixture : public ::testing::Test {
 protected:
  QtFixture() {
    App();
    qtbackend::RegisterMirrors(app.Mirrors());
    saved_ = vcl::Application;
    vcl::Application = &app;
  }
  ~QtFixture() override {
    vcl::Application = saved_;
    QApplication::processEvents();
  }
  // Every widget alive that is not the application's own.
  static int LiveWidgets() { return static_cast<int>(QApplication::allWidgets().size()); }

  qtbackend::TQtBackend backend;
  vcl::TApplication app{&backend};

 private:
  vcl::TApplication* saved_;
};

}  // namespace qttest
