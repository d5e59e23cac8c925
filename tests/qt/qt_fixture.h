// Real Qt widgets for the tests (offscreen): one QApplication for the
// process, the Qt backend and its mirrors on a fresh application per case.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <memory>

#include "platform/application.h"
#include "qt/qt_backend.h"

namespace qttest {

// One application for the whole run, gone before the process's statics.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { app_ = std::make_unique<QApplication>(argc_, argv_); }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[8] = "qttest";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};
inline const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// The widgets of type W under `root` (or every top-level's) named `name`.
template <class W = QWidget>
W* Find(const QWidget* root, const char* name) {
  return root->findChild<W*>(QString::fromUtf8(name));
}

class QtFixture : public ::testing::Test {
 protected:
  QtFixture() {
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
