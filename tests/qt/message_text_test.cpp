// What the desktop shows of database and file text: message boxes (the
// window's own, the application's error handling) and the status bar show
// control characters in their visible form, and markup as the text it is.
#include <QMainWindow>
#include <QMessageBox>
#include <QStatusBar>
#include <stdexcept>

#include "qt_fixture.h"

namespace {

class MessageTextTest : public qttest::QtFixture {};

TEST_F(MessageTextTest, ControlCharactersAndMarkupAreShownAsText) {
  const std::string hostile = "<b>旅行社</b>\x1b]0;owned\a\r\n伪造\t末";
  const QString visible = QString::fromUtf8("<b>旅行社</b>^[]0;owned^G^M^J伪造^I末");
  struct Case {
    const char* how;
    std::function<void()> show;
    QString text;
  };
  const Case cases[] = {
      {"the window's box", [&] { vcl::MessageBoxA(0, "统计数据填充失败：" + hostile, "提示!", vcl::MB_OK); },
       QString::fromUtf8("统计数据填充失败：") + visible},
      {"the application's error handling", [&] { app.HandleException(std::runtime_error(hostile)); }, visible},
  };
  for (const Case& c : cases) {
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    qttest::AnswerNextModal([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      ASSERT_NE(box, nullptr);
      text = box->text();
      format = box->textFormat();
      box->accept();
    });
    c.show();
    EXPECT_EQ(text, c.text) << c.how;
    EXPECT_EQ(format, Qt::PlainText) << c.how;
  }

  QMainWindow main;
  main.show();
  vcl::ShowStatus(hostile);
  EXPECT_EQ(main.statusBar()->currentMessage(), visible);
}

}  // namespace
