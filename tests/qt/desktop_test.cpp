// The desktop's services over real Qt: message boxes with their captions,
// icons and answers, file dialogs with their filters, the process's own
// windows by title, timers from Qt's event loop. A forwarding backend in
// front records what the window asked for.
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/controls.h"
#include "qt_fixture.h"

using namespace vcl;

namespace {

// Types a file name into the dialog and presses its accept button, as a
// user does.
void Type(QFileDialog* d, const std::string& path) {
  auto* name = d->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(name, nullptr);
  name->setText(QString::fromStdString(path));
  static_cast<QDialog*>(d)->accept();
}

class DesktopTest : public qttest::QtFixture {
 protected:
  DesktopTest() { app.SetBackend(&recording); }
  qttest::Recording recording{backend};
};

TEST_F(DesktopTest, MessageBoxesShowTheirCaptionIconAndButtonsAndAnswerWhatWasPressed) {
  struct Case {
    unsigned flags;
    QMessageBox::Icon icon;
    QStringList buttons;
    int press;  // index of the button pressed; -1 closes with Escape
    int answer;
  };
  const Case cases[] = {
      {MB_OK | MB_ICONWARNING, QMessageBox::Warning, {"确定"}, 0, IDOK},
      {MB_OK | MB_ICONERROR, QMessageBox::Critical, {"确定"}, -1, IDOK},
      {MB_OKCANCEL | MB_ICONINFORMATION, QMessageBox::Information, {"确定", "取消"}, -1, IDCANCEL},
      {MB_YESNO | MB_ICONQUESTION, QMessageBox::Question, {"是(&Y)", "否(&N)"}, 0, IDYES},
      {MB_YESNO | MB_ICONQUESTION, QMessageBox::Question, {"是(&Y)", "否(&N)"}, 1, IDNO},
  };
  for (const Case& c : cases) {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    qttest::AnswerNextModal([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      ASSERT_NE(box, nullptr);
      title = box->windowTitle();
      text = box->text();
      icon = box->icon();
      for (QAbstractButton* b : box->findChild<QDialogButtonBox*>()->buttons()) buttons << b->text();
      if (c.press < 0) QTest::keyClick(box, Qt::Key_Escape);
      else box->findChild<QDialogButtonBox*>()->buttons().at(c.press)->click();
    });
    EXPECT_EQ(MessageBoxA(0, "日期不能为空!", "提示!", c.flags), c.answer) << c.flags;
    EXPECT_EQ(title, "提示!");
    EXPECT_EQ(text, "日期不能为空!");
    EXPECT_EQ(icon, c.icon);
    EXPECT_EQ(buttons, c.buttons);
  }
  EXPECT_EQ(recording.asked.size(), std::size(cases));
  EXPECT_EQ(recording.asked.front(), "提示!|日期不能为空!");
}

TEST_F(DesktopTest, FileDialogsOfferTheFiltersAndGiveTheFileChosen) {
  // A folder of this run's own: runs side by side must not remove each other's files.
  std::string pattern = (std::filesystem::temp_directory_path() / "qt_desktop_test.XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  std::ofstream(dir / "导入.xls") << "x";

  TSaveDialog save;
  save.Title = "导出到Excel";
  save.Filter = "Excel文件(*.xls)|*.xls|所有文件|*.*";
  save.DefaultExt = "xls";
  save.InitialDir = dir.string();
  QStringList filters;
  QString title;
  qttest::AnswerNextModal([&](QWidget* w) {
    auto* d = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(d, nullptr);
    filters = d->nameFilters();
    title = d->windowTitle();
    Type(d, (dir / "组合销售明细表").string());
  });
  ASSERT_TRUE(save.Execute());
  EXPECT_EQ(filters, (QStringList{"Excel文件(*.xls) (*.xls)", "所有文件 (*.*)"}));
  EXPECT_EQ(title, "导出到Excel");
  EXPECT_EQ(save.FileName, (dir / "组合销售明细表.xls").string());  // the default extension added
  EXPECT_EQ(save.FilterIndex, 1);

  // The second filter chosen: a bare name gets its extension, and the
  // dialog says which filter it was.
  TSaveDialog both;
  both.Filter = "Mircrosoft Excel工作簿(*.xls)|*.xls|Excel 工作簿(*.xlsx)|*.xlsx";
  both.DefaultExt = "xls";
  both.InitialDir = dir.string();
  qttest::AnswerNextModal([&](QWidget* w) {
    auto* d = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(d, nullptr);
    auto* types = d->findChild<QComboBox*>("fileTypeCombo");
    ASSERT_NE(types, nullptr);
    QTest::keyClick(types, Qt::Key_Down);  // as the user picks it
    ASSERT_EQ(types->currentIndex(), 1);
    Type(d, (dir / "月报").string());
  });
  ASSERT_TRUE(both.Execute());
  EXPECT_EQ(both.FileName, (dir / "月报.xlsx").string());
  EXPECT_EQ(both.FilterIndex, 2);

  TOpenDialog open;
  open.Filter = "Excel文件|*.xls";
  open.InitialDir = dir.string();
  qttest::AnswerNextModal([&](QWidget* w) {
    auto* d = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(d, nullptr);
    Type(d, (dir / "导入.xls").string());
  });
  ASSERT_TRUE(open.Execute());
  EXPECT_EQ(open.FileName, (dir / "导入.xls").string());

  qttest::AnswerNextModal([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
  EXPECT_FALSE(open.Execute());
  std::filesystem::remove_all(dir);
}

TEST_F(DesktopTest, OwnTopLevelWindowsAreFoundAndRetitledByTitle) {
  QWidget other;  // a window of the process that is no form (the host's main window)
  other.setWindowTitle("票务管理系统");
  other.show();
  Owned<TForm> form(new TForm(nullptr));
  form->SetCaption("组合销售明细表");
  form->Show();

  EXPECT_EQ(FindWindowA(nullptr, "组合销售明细表"), form->Handle());
  const HWND h = FindWindowA(nullptr, "票务管理系统");
  ASSERT_NE(h, HWND{0});
  const std::string qtClass = "QWidget";
  EXPECT_EQ(FindWindowA(&qtClass, "票务管理系统"), h);
  const std::string otherClass = "TMainForm";
  EXPECT_EQ(FindWindowA(&otherClass, "票务管理系统"), HWND{0});
  EXPECT_TRUE(SetWindowTextA(h, "票务管理系统 - 组合销售明细表"));
  EXPECT_EQ(other.windowTitle(), "票务管理系统 - 组合销售明细表");
  EXPECT_TRUE(SetWindowTextA(form->Handle(), "组合销售明细表*"));
  EXPECT_EQ(qtbackend::WidgetOf(form.get())->windowTitle(), "组合销售明细表*");
  other.hide();
  EXPECT_EQ(FindWindowA(nullptr, "票务管理系统 - 组合销售明细表"), HWND{0});  // hidden windows are not found
  EXPECT_FALSE(SetWindowTextA(HWND{12345}, "x"));
}

TEST_F(DesktopTest, TimersAndPostedWorkRunFromQtsEventLoop) {
  TTimer timer;
  timer.SetInterval(20);
  int fired = 0;
  bool posted = false;
  timer.OnTimer = [&](TObject*) { ++fired; };
  app.Post([&] { posted = true; });
  QEventLoop loop;
  QTimer::singleShot(200, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_TRUE(posted);
  EXPECT_GE(fired, 3);
  EXPECT_LE(fired, 10);
}

}  // namespace
