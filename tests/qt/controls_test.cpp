// The standard controls as real widgets: what they show follows the model,
// what the user does reaches it, and a form that goes takes its widgets.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolBar>

#include "platform/bars.h"
#include "platform/controls.h"
#include "qt_fixture.h"

using namespace vcl;
using qtbackend::WidgetOf;

namespace {

// Drives standard controls through real Qt widgets and compares both sides: changes to the model
// must show in the widget, and clicks, keys and window closing must reach the model. Make builds
// the controls, and WidgetOf leads from a control to its widget, which exists once the form has
// been shown. Two tests count the live widgets before and after, so a form that goes but leaves a
// widget behind fails them.
class ControlsTest : public qttest::QtFixture {};

// Owner and parent are separate roles: the owner frees the control, the parent decides where it is
// shown. The parent is set last because on a form already shown this creates the widget, and the
// name is then in place. The pointer returned is not the caller's to free while the owner lives.
template <class T>
T* Make(TComponent* owner, const char* name, TWinControl* parent) {
  auto* c = new T(owner);
  c->SetName(name);
  c->SetParent(parent);
  return c;
}

TEST_F(ControlsTest, AShownFormHasAWidgetForEachControlThatFollowsTheModel) {
  const int before = LiveWidgets();
  {
    // The inner block ends the form's life before the widgets are counted again.
    Owned<TForm> form(new TForm(nullptr));
    form->SetCaption("查找");
    form->SetBounds(0, 0, 300, 120);
    form->Font().Name = "宋体";
    // A negative height is a size in pixels: -12 here must give pixelSize 12 on the label, and -14
    // later gives 14.
    form->Font().Height = -12;
    auto* bars = new TdxBarManager(form.get());
    TdxBar& bar = bars->AddBar();
    bar.Caption = "工具栏";
    // A bar needs at least one item link to be shown, which is why one toolbar is expected below
    // although two bars are added.
    bar.ItemLinks = {"dxBarButton1"};
    bars->AddBar().Caption = "空栏";  // no items: not shown
    auto* panel = Make<TPanel>(form.get(), "panel", form.get());
    panel->SetAlign(TAlign::alClient);
    auto* label = Make<TLabel>(form.get(), "label", panel);
    label->SetCaption("查找内容:");
    label->SetBounds(8, 8, 60, 12);
    auto* button = Make<TButton>(form.get(), "button", panel);
    button->SetCaption("查找下一个");
    button->SetBounds(200, 8, 75, 25);
    int clicks = 0;
    button->OnClick = [&](TObject*) { ++clicks; };
    auto* up = Make<TRadioButton>(form.get(), "up", panel);
    auto* down = Make<TRadioButton>(form.get(), "down", panel);
    auto* whole = Make<TCheckBox>(form.get(), "whole", panel);
    down->SetChecked(true);
    EXPECT_EQ(WidgetOf(button), nullptr);  // nothing before the form shows

    form->Show();
    QWidget* window = WidgetOf(form.get());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "查找");
    ASSERT_EQ(window->findChildren<QToolBar*>().size(), 1);
    EXPECT_EQ(window->findChild<QToolBar*>()->windowTitle(), "工具栏");
    auto* qlabel = static_cast<QLabel*>(WidgetOf(label));
    auto* qbutton = static_cast<QPushButton*>(WidgetOf(button));
    EXPECT_EQ(qlabel->text(), "查找内容:");
    EXPECT_EQ(qbutton->geometry(), QRect(200, 8, 75, 25));
    // The window also holds the toolbar, so the panel is measured against the child named "client"
    // and not against the whole window.
    EXPECT_EQ(WidgetOf(panel)->size(), WidgetOf(form.get())->findChild<QWidget*>("client")->size());  // alClient
    // Fonts: the form's, unless a control has its own.
    EXPECT_EQ(qlabel->font().pixelSize(), 12);
    label->SetFont(TFont{"宋体", -14});
    EXPECT_EQ(qlabel->font().pixelSize(), 14);

    // Model to widget.
    button->SetCaption("查找");
    button->SetEnabled(false);
    EXPECT_EQ(qbutton->text(), "查找");
    EXPECT_FALSE(qbutton->isEnabled());
    // Enabled again for the mouse click below, as a disabled button would not take it.
    button->SetEnabled(true);
    label->SetVisible(false);
    EXPECT_TRUE(qlabel->isHidden());

    // Widget to model: clicks, and the radio group kept by the model.
    QTest::mouseClick(qbutton, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(static_cast<QRadioButton*>(WidgetOf(down))->isChecked());
    QTest::mouseClick(WidgetOf(up), Qt::LeftButton);
    EXPECT_TRUE(up->Checked());
    EXPECT_FALSE(down->Checked());
    // This button was not clicked itself: the model unchecked it when the other one was checked,
    // and its widget had to follow.
    EXPECT_FALSE(static_cast<QRadioButton*>(WidgetOf(down))->isChecked());
    QTest::mouseClick(WidgetOf(up), Qt::LeftButton);  // a checked radio button stays checked
    EXPECT_TRUE(static_cast<QRadioButton*>(WidgetOf(up))->isChecked());
    QTest::mouseClick(WidgetOf(whole), Qt::LeftButton);
    EXPECT_TRUE(whole->Checked());

    // A control placed on the shown form gets its widget at once.
    auto* late = Make<TLabel>(form.get(), "late", panel);
    ASSERT_NE(WidgetOf(late), nullptr);
    EXPECT_EQ(WidgetOf(late)->parentWidget(), WidgetOf(panel));
    late->SetParent(nullptr);  // placed nowhere: shown nowhere
    EXPECT_EQ(WidgetOf(late)->parentWidget(), nullptr);
    EXPECT_FALSE(WidgetOf(late)->isVisible());
    late->SetParent(panel);
    EXPECT_TRUE(WidgetOf(late)->isVisible());
    TObject::Free(panel);  // its children are only unparented
    // The label belongs to the form, not to the panel, so it keeps its widget when the panel is
    // freed.
    EXPECT_NE(WidgetOf(label), nullptr);
  }
  QApplication::processEvents();
  EXPECT_EQ(LiveWidgets(), before);
}

TEST_F(ControlsTest, ClosingTheWindowAsksTheFormAndAFreedFormLeavesNoWidget) {
  const int before = LiveWidgets();
  for (TCloseAction action : {TCloseAction::caNone, TCloseAction::caHide, TCloseAction::caFree}) {
    // A plain pointer, not Owned, because with caFree the form frees itself. The weak reference
    // then turns empty, so the clean-up at the end of the round frees the form just in the two
    // cases where it is still there.
    auto* form = new TForm(nullptr);
    TWeak<TForm> alive(form);
    Make<TButton>(form, "button", form);
    form->OnClose = [action](TObject*, TCloseAction& a) { a = action; };
    form->Show();
    // Closes the Qt window as a user would; the form's OnClose answers with this round's action,
    // and the model carries it out.
    WidgetOf(form)->close();
    app.ProcessMessages();  // a freed form goes on the next pass
    switch (action) {
      case TCloseAction::caNone: EXPECT_TRUE(form->Showing() && WidgetOf(form)->isVisible()); break;
      case TCloseAction::caHide: EXPECT_TRUE(!form->Showing() && WidgetOf(form)->isHidden()); break;
      default: EXPECT_FALSE(alive);
    }
    TObject::Free(alive.Get());
    QApplication::processEvents();
    EXPECT_EQ(LiveWidgets(), before) << static_cast<int>(action);
  }
}

TEST_F(ControlsTest, EnterAndEscapeInAnEditPressTheFormsDefaultAndCancelButtons) {
  Owned<TForm> form(new TForm(nullptr));
  auto* edit = Make<TEdit>(form.get(), "edit", form.get());
  auto* find = Make<TButton>(form.get(), "find", form.get());
  auto* close = Make<TButton>(form.get(), "close", form.get());
  find->Default = true;
  close->Cancel = true;
  std::vector<std::string> pressed;
  // Records the edit's text at the moment of the press, so the entry also proves that the typed
  // letters had reached the model before Return was handled.
  find->OnClick = [&](TObject*) { pressed.push_back("find " + edit->Text()); };
  close->OnClick = [&](TObject*) { pressed.push_back("close"); };
  form->Show();
  auto* line = static_cast<QLineEdit*>(WidgetOf(edit));
  QTest::keyClicks(line, "xihu");
  QTest::keyClick(line, Qt::Key_Return);
  QTest::keyClick(line, Qt::Key_Escape);
  find->SetEnabled(false);  // a disabled default button is not pressed
  QTest::keyClick(line, Qt::Key_Return);
  // Three presses are tried after the typing but two entries expected: the last Return finds the
  // default button disabled and adds nothing.
  EXPECT_EQ(pressed, (std::vector<std::string>{"find xihu", "close"}));
}

TEST_F(ControlsTest, ADockedFormLivesInItsSitesWidget) {
  Owned<TForm> main(new TForm(nullptr));
  auto* site = Make<TPanel>(main.get(), "site", main.get());
  site->SetAlign(TAlign::alClient);
  main->Show();
  // Declared after main and so destroyed before it, which means the docked form goes while its
  // site still exists.
  Owned<TForm> form(new TForm(nullptr));
  form->SetAlign(TAlign::alClient);
  form->ManualDock(site);
  form->Show();
  ASSERT_NE(WidgetOf(form.get()), nullptr);
  EXPECT_EQ(WidgetOf(form.get())->parentWidget(), WidgetOf(site));
  // Docked, the form's widget is a plain child and no longer a top-level window.
  EXPECT_FALSE(WidgetOf(form.get())->isWindow());
  EXPECT_TRUE(WidgetOf(form.get())->isVisible());
  EXPECT_EQ(WidgetOf(form.get())->size(), WidgetOf(site)->contentsRect().size());  // inside the bevel
}

}  // namespace
