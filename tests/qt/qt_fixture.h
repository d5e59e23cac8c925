// Real Qt widgets for the tests (offscreen): one QApplication for the
// process, the Qt backend and its mirrors on a fresh application per case.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/application.h"
#include "qt/mirrors.h"
#include "qt/qt_backend.h"
#include "qt/widget_mirror.h"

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

// The desktop in front of Qt's: records the message boxes asked for
// ("caption|text") and forwards them to the real ones.
class Recording : public vcl::TBackendWrapper {
 public:
  using TBackendWrapper::TBackendWrapper;
  int MessageBox(vcl::TWinControl* parent, const std::string& text, const std::string& caption,
                 unsigned flags) override {
    asked.push_back(caption + "|" + text);
    return TBackendWrapper::MessageBox(parent, text, caption, flags);
  }
  std::vector<std::string> asked;
};

// Runs `answer` on the next modal window (a message box, a file dialog)
// once it is up; the modal loop that shows it runs the answer.
inline void AnswerNextModal(std::function<void(QWidget*)> answer, int triesLeft = 500) {
  QTimer::singleShot(10, [answer = std::move(answer), triesLeft]() mutable {
    if (QWidget* w = QApplication::activeModalWidget()) {
      answer(w);
    } else if (triesLeft > 0) {
      AnswerNextModal(std::move(answer), triesLeft - 1);
    } else {
      ADD_FAILURE() << "no modal window came up";
    }
  });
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
