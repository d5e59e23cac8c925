// The forwarding backend: a subclass overrides a part, every other call
// reaches the target.
#include <gtest/gtest.h>

#include "platform/application.h"
#include "platform/controls.h"
#include "tests/scripted_backend.h"

using namespace vcl;

namespace {

// Answers the save dialog itself without calling the base, so the target keeps no record of it and
// needs no scripted answer.
class SaveAnswering : public TBackendWrapper {
 public:
  using TBackendWrapper::TBackendWrapper;
  bool ExecuteSaveDialog(TSaveDialog& d) override {
    d.FileName = "/tmp/answer.xls";
    return true;
  }
};

TEST(BackendWrapperTest, OverridesOnePartAndForwardsTheRest) {
  TScriptedBackend target;
  target.printers = {"HP", "Canon"};
  target.messageBoxAnswers = {IDNO};
  // One answer is enough, because the open dialog takes it and the save dialog does not reach the
  // target.
  target.dialogAnswers = {"/tmp/opened.xls"};
  target.windows = {{42, "TMainForm", "票务管理"}};
  SaveAnswering wrapper(target);
  TApplication app(&wrapper);
  TApplication* saved = Application;
  // The free functions below take no application argument, so the global has to point at this one.
  // It is put back before app and wrapper leave scope.
  Application = &app;

  EXPECT_EQ(app.MessageBox("确定?", "提示", MB_YESNO | MB_ICONQUESTION), IDNO);
  ShowMessage("查找不到要搜索的数据");
  TOpenDialog open;
  EXPECT_TRUE(open.Execute());
  EXPECT_EQ(open.FileName, "/tmp/opened.xls");
  TSaveDialog save;
  EXPECT_TRUE(save.Execute());
  EXPECT_EQ(save.FileName, "/tmp/answer.xls");
  EXPECT_EQ(Printer()->Printers(), (std::vector<std::string>{"HP", "Canon"}));
  EXPECT_EQ(FindWindowA(nullptr, "票务管理"), HWND{42});
  EXPECT_TRUE(SetWindowTextA(42, "票务管理 - 组合销售明细表"));
  Application = saved;

  std::vector<std::string> kinds;
  // Caption and text are joined without a separator, so 提示 and 确定? read as one word.
  for (const auto& s : target.shown) kinds.push_back(s.kind + " " + s.caption + s.text);
  EXPECT_EQ(kinds, (std::vector<std::string>{"MessageBox 提示确定?", "ShowMessage 查找不到要搜索的数据", "OpenDialog "}));
  EXPECT_EQ(target.retitled.size(), 1u);
}

}  // namespace
