// Mirrors: which class's mirror a control gets, when it is made, and what it
// is told in which order over a control's life.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/controls.h"
#include "platform/editors.h"
#include "platform/grid.h"

using namespace vcl;

namespace {

using Log = std::vector<std::string>;

// Writes "<family> <control>: <event>" for every call.
class Recorder : public IFormMirror, public IEditMirror {
 public:
  // The recorder keeps references, so both the log and the control must outlive it. The destructor
  // still asks the control for its name, which works only while a mirror is destroyed before its
  // control is gone.
  Recorder(Log& log, std::string family, TControl& c) : log_(log), family_(std::move(family)), c_(c) {
    Put("made");
  }
  ~Recorder() override { Put("gone"); }
  void TextChanged() override { Put("text " + c_.Text()); }
  void BoundsChanged() override { Put("bounds " + std::to_string(c_.Width())); }
  void VisibleChanged() override { Put(c_.Visible() ? "visible" : "hidden"); }
  void EnabledChanged() override { Put("enabled"); }
  void FontChanged() override { Put("font"); }
  void ColorChanged() override { Put("color"); }
  // A control loses its parent when that parent is destroyed, so the null case does occur and is
  // written as "-".
  void ParentChanged() override { Put(std::string("parent ") + (c_.Parent() ? c_.Parent()->Name() : "-")); }
  void StateChanged() override { Put("state"); }
  void Show(bool) override { Put("show"); }
  void Hide() override { Put("hide"); }
  void BringToFront() override { Put("front"); }
  void Docked(TWinControl* site) override { Put("docked " + (site ? site->Name() : std::string("-"))); }
  void DropDownChanged(bool down) override { Put(down ? "dropped" : "closed"); }

 private:
  void Put(const std::string& what) { log_.push_back(family_ + " " + c_.Name() + ": " + what); }
  Log& log_;
  std::string family_;
  TControl& c_;
};

// Gives each test its own application and with it an empty set of mirror registrations. Controls
// have to be destroyed inside the test body, because their recorders write to the log of the
// fixture as they go.
class MirrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Application is a global; the previous pointer is put back in TearDown so that later tests do
    // not see the one that dies with this fixture.
    saved = Application;
    Application = &app;
  }
  void TearDown() override { Application = saved; }
  template <class T>
  void Register(const std::string& family) {
    // The factory is stored and runs long after Register returns, so it copies the family name
    // instead of referring to the argument.
    app.Mirrors().Register<T>([this, family](TControl& c) { return std::make_unique<Recorder>(log, family, c); });
  }
  template <class T>
  T* Make(TComponent* owner, const std::string& name, TWinControl* parent) {
    // The name is set before the parent: a control placed on a shown parent gets its mirror at
    // once, and the log line written then needs the name. With a null owner the caller has to free
    // the object.
    auto* c = new T(owner);
    c->SetName(name);
    if (parent) c->SetParent(parent);
    return c;
  }
  TApplication* saved = nullptr;
  TApplication app;
  Log log;
};

TEST_F(MirrorTest, TheMostDerivedRegisteredClassWinsWhateverTheOrderOfRegistration) {
  // Each row registers families in its own order; each control must get the
  // mirror of its nearest registered class.
  struct Row {
    std::vector<std::string> order;
  };
  // Four orders with the same expected result: if the first or the last matching registration won,
  // at least one row would give the date editor something other than popup.
  const Row rows[] = {{{"control", "win", "edit", "popup"}},
                      {{"popup", "edit", "win", "control"}},
                      {{"edit", "control", "popup", "win"}},
                      {{"win", "popup", "control", "edit"}}};
  for (const Row& r : rows) {
    // Drops the registrations of the row before, whose form has already been destroyed at the end
    // of the inner block.
    app.Mirrors().Clear();
    for (const auto& f : r.order) {
      if (f == "control") Register<TControl>(f);
      if (f == "win") Register<TWinControl>(f);
      if (f == "edit") Register<TcxCustomEdit>(f);
      if (f == "popup") Register<TcxPopupEdit>(f);
    }
    log.clear();
    {
      Owned<TForm> form(Make<TForm>(nullptr, "form", nullptr));
      Make<TLabel>(form.get(), "label", form.get());
      Make<TcxTextEdit>(form.get(), "text", form.get());
      Make<TcxDateEdit>(form.get(), "date", form.get());  // a popup edit: nothing of its own
      form->Show();
    }
    // By now the log also holds the show and the destruction, so only the four creation entries at
    // its start are compared. The label gets "control" because it is not a TWinControl.
    const Log made(log.begin(), log.begin() + 4);
    EXPECT_EQ(made, (Log{"win form: made", "control label: made", "edit text: made", "popup date: made"}))
        << r.order[0];
  }
  app.Mirrors().Clear();
}

TEST_F(MirrorTest, NothingIsMadeWithoutARegistrationOrBeforeTheFormIsShown) {
  Owned<TForm> form(Make<TForm>(nullptr, "form", nullptr));
  auto* button = Make<TButton>(form.get(), "button", form.get());
  form->Show();  // no toolkit: no mirror
  EXPECT_EQ(button->Mirror(), nullptr);
  form->Hide();

  // Registering after a first Show is allowed. Changing the caption of the hidden form's button
  // makes no mirror; the next Show does, even though the form has been shown before.
  Register<TControl>("control");
  button->SetCaption("统计");
  EXPECT_TRUE(log.empty());
  form->Show();
  EXPECT_NE(button->Mirror(), nullptr);
}

TEST_F(MirrorTest, AControlsLifeInOrder) {
  Register<TControl>("control");
  Register<TForm>("form");
  Register<TcxPopupEdit>("edit");
  // The site is shown before the log is cleared, so its own events stay out of the steps and it
  // can serve later as a docking target.
  Owned<TForm> site(Make<TForm>(nullptr, "site", nullptr));
  site->Show();
  Owned<TForm> form(Make<TForm>(nullptr, "form", nullptr));
  auto* panel = Make<TPanel>(form.get(), "panel", form.get());
  auto* edit = Make<TcxDateEdit>(form.get(), "edit", panel);
  log.clear();

  struct Step {
    std::function<void()> act;
    Log expect;
  };
  // The steps build on each other and cannot be reordered: the second SetVisible(false) expects
  // silence because the one before it already hid the control. Day 46000 counted from 1899-12-30
  // is 2025-12-09. Freeing the panel does not free the label and the editor on it, since the form
  // owns them; they only lose their parent and go later with the form.
  const Step steps[] = {
      // Made parents first when the form shows, then the form is shown.
      {[&] { form->Show(); }, {"form form: made", "control panel: made", "edit edit: made", "form form: show"}},
      {[&] { edit->SetDate(TDateTime{46000}); }, {"edit edit: text 2025-12-09", "edit edit: state"}},
      {[&] { edit->Clear(); }, {"edit edit: text ", "edit edit: state"}},
      {[&] { edit->Clear(); }, {"edit edit: state"}},  // the text stays empty; the date is still told
      {[&] { edit->SetBounds(1, 2, 83, 21); }, {"edit edit: bounds 83"}},
      {[&] { edit->SetVisible(false); }, {"edit edit: hidden"}},
      {[&] { edit->SetVisible(false); }, {}},
      {[&] { edit->SetEnabled(false); }, {"edit edit: enabled"}},
      {[&] { edit->SetFont(TFont{}); }, {"edit edit: font"}},
      {[&] { edit->SetColor(clWhite); }, {"edit edit: color"}},
      {[&] { edit->DropDown(); }, {"edit edit: dropped"}},
      {[&] { edit->CloseUp(); }, {"edit edit: closed"}},
      // A control placed on a shown control is made at once, then told.
      {[&] { Make<TLabel>(form.get(), "late", panel); }, {"control late: made", "control late: parent panel"}},
      {[&] { form->ManualDock(site.get()); }, {"form form: parent site", "form form: docked site"}},
      {[&] { form->BringToFront(); }, {"form form: front"}},
      {[&] { form->Hide(); }, {"form form: hidden", "form form: hide"}},
      // Destroyed: the mirror goes first and hears nothing more; owned
      // controls follow last-first.
      {[&] { TObject::Free(panel); }, {"control panel: gone", "control late: parent -", "edit edit: parent -"}},
      {[&] { form.reset(); }, {"form form: gone", "control late: gone", "edit edit: gone"}},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    // Clears the log before each action, so a step is compared with its own events only, and an
    // event that should not occur shows up as an extra entry.
    log.clear();
    steps[i].act();
    EXPECT_EQ(log, steps[i].expect) << "step " << i;
  }
}

// Freeing a shown form reports the hide while the mirror still exists. Unlike a call of Hide() it
// sends no "hidden" event first.
TEST_F(MirrorTest, AFormFreedWhileShownHidesBeforeItsMirrorGoes) {
  Register<TForm>("form");
  auto* form = Make<TForm>(nullptr, "form", nullptr);
  form->Show();
  log.clear();
  TObject::Free(form);
  EXPECT_EQ(log, (Log{"form form: hide", "form form: gone"}));
}

// A grid's mirror hears of what changes the shown layout.
class GridRecorder : public IGridMirror {
 public:
  // Counts into a variable of the test, because the mirror belongs to the control and is out of
  // the test's reach. That variable has to outlive the grid.
  explicit GridRecorder(int& layouts) : layouts_(layouts) {}
  void LayoutChanged() override { ++layouts_; }

 private:
  int& layouts_;
};

TEST_F(MirrorTest, AGridsMirrorHearsOfItsColumnsAndLevels) {
  int layouts = 0;
  // Only TcxGrid is registered, so the form itself gets no mirror and whatever is counted comes
  // from the grid.
  app.Mirrors().Register<TcxGrid>([&](TControl&) { return std::make_unique<GridRecorder>(layouts); });
  Owned<TForm> form(Make<TForm>(nullptr, "form", nullptr));
  auto* grid = Make<TcxGrid>(form.get(), "grid", form.get());
  auto* view = new TcxGridTableView(form.get());
  auto* level = new TcxGridLevel(form.get());
  // Column, view, level and grid are linked before the form shows. The column has no mirror of its
  // own; its changes reach the grid's mirror along this chain.
  level->SetGridView(view);
  grid->AddLevel(level);
  auto* column = new TcxGridColumn(form.get());
  column->SetGridView(view);
  form->Show();

  struct Step {
    std::function<void()> act;
    int layouts;
  };
  // Each change counts as exactly one layout event; setting the visibility to the value it already
  // has counts as none. The new level is owned by the form, like the first.
  const Step steps[] = {
      {[&] { column->SetCaption("金额"); }, 1},
      {[&] { column->SetWidth(48); }, 1},
      {[&] { column->SetVisible(false); }, 1},
      {[&] { column->SetVisible(false); }, 0},
      {[&] { grid->SetActiveLevel(level); }, 1},
      {[&] { grid->AddLevel(new TcxGridLevel(form.get())); }, 1},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    layouts = 0;
    steps[i].act();
    EXPECT_EQ(layouts, steps[i].layouts) << "step " << i;
  }
  // LayoutChanged carries no details, so a mirror has to read the new caption and width from the
  // column; they must still hold after the steps.
  EXPECT_EQ(column->Caption(), "金额");
  EXPECT_EQ(column->Width(), 48);
}

}  // namespace
