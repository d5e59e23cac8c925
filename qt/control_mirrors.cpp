/*
 * Keeps Qt widgets in step with the model's forms, panels, labels and buttons. Changes flow two
 * ways: the mirrors' Changed methods copy model state into the widget, while Qt events go through
 * Dispatch to the model's Click or Close, which decides what happens. Handlers hold weak pointers
 * to the controls they call, because the model may destroy a control. Radio buttons and check
 * boxes copy the model's state back after a click, so the model has the last word.
 */
#include "qt/control_mirrors.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabBar>
#include <QToolBar>
#include <QVBoxLayout>

#include "platform/application.h"

namespace qtbackend {

namespace {
// The form's button that Enter (default) or Escape (cancel) presses: the
// first shown and enabled one the form places, at any depth.
vcl::TButton* KeyButton(const vcl::TWinControl& parent, bool cancel) {
  // Searches depth first in the order of Controls, so a matching button inside an earlier panel
  // wins over a later one placed directly on the form.
  for (int i = 0; i < parent.ControlCount(); ++i) {
    vcl::TControl* c = parent.Controls(i);
    // A hidden or disabled container is skipped with everything in it, even if a button inside is
    // itself shown and enabled.
    if (!c->Visible() || !c->Enabled()) continue;
    if (auto* b = dynamic_cast<vcl::TButton*>(c); b && (cancel ? b->Cancel : b->Default)) return b;
    if (auto* w = dynamic_cast<vcl::TWinControl*>(c))
      if (vcl::TButton* b = KeyButton(*w, cancel)) return b;
  }
  return nullptr;
}

// A form's window: closing it asks the form, which decides (hide, free,
// or refuse). Enter and Escape that no control took press the form's
// default and cancel buttons.
class FormWidget : public QWidget {
 public:
  explicit FormWidget(vcl::TForm& form) : form_(form) {}

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    const bool escape = e->key() == Qt::Key_Escape;
    // The escape flag doubles as the choice of button: true looks for Cancel, false for Default.
    vcl::TButton* b = enter || escape ? KeyButton(form_, escape) : nullptr;
    if (!b) {
      // The base class ignores a key it has no use for, which lets Qt offer it to a parent widget.
      QWidget::keyPressEvent(e);
      return;
    }
    vcl::TWeak<vcl::TButton> button(b);
    vcl::Application->Dispatch([&] {
      if (button) button->Click();
    });
  }

  void closeEvent(QCloseEvent* e) override {
    // Ignoring the event keeps Qt from hiding the window itself; what becomes of it is left to the
    // form's Close.
    e->ignore();
    vcl::TWeak<vcl::TForm> form(&form_);
    vcl::Application->Dispatch([&] {
      if (form) form->Close();
    });
  }

 private:
  vcl::TForm& form_;
};
}  // namespace

// ---- forms ----

TFormMirror::TFormMirror(vcl::TForm& form) : TWidgetMirror(form, new FormWidget(form)), form_(form) {
  Widget()->setProperty("vclForm", true);
  layout_ = new QVBoxLayout(Widget());
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  client_ = new QWidget;
  client_->setObjectName(QStringLiteral("client"));
  // The stretch of 1 gives the client area the height that the toolbars leave over.
  layout_->addWidget(client_, 1);
  // Needs the layout with client_ already in it, since the bars are inserted ahead of it.
  AddToolbars();
}

// The form's toolbar managers show their visible bars above the client
// area; a bar with no items shows nothing (it would only take room).
void TFormMirror::AddToolbars() {
  // Counts bars across all managers, so they keep their order above the client area: two bars go
  // in at 0 and 1 and client_ moves to 2.
  int at = 0;
  for (int i = 0; i < form_.ComponentCount(); ++i) {
    auto* manager = dynamic_cast<vcl::TdxBarManager*>(form_.Components(i));
    if (!manager) continue;
    for (int b = 0; b < manager->BarCount(); ++b) {
      const vcl::TdxBar& bar = manager->Bars(b);
      if (!bar.Visible || bar.DockingStyle == vcl::TdxBarDockingStyle::dsNone || bar.ItemLinks.empty()) continue;
      auto* tb = new QToolBar(Q(bar.Caption));
      tb->setObjectName(Q(bar.Name.empty() ? bar.Caption : bar.Name));
      tb->setMovable(false);
      tb->setFont(FontOf(manager->Font));
      for (const auto& item : bar.ItemLinks) tb->addAction(Q(item));
      layout_->insertWidget(at++, tb);
    }
  }
}

void TFormMirror::Sync() {
  TWidgetMirror::Sync();
  // Comes after the base sync so that the form ends up hidden whatever that did; Show makes it
  // visible.
  Widget()->setVisible(false);
}

void TFormMirror::TextChanged() { Widget()->setWindowTitle(Q(form_.Caption())); }

void TFormMirror::BoundsChanged() {
  if (!Widget()->isWindow()) {
    TWidgetMirror::BoundsChanged();
    return;
  }
  // Qt's resize leaves out the window frame, so the client size is preferred: ClientWidth 640 with
  // Width 656 gives 640. A client size of 0 falls back to the outer one. The position is left to
  // Show.
  int w = form_.ClientWidth() > 0 ? form_.ClientWidth() : form_.Width();
  int h = form_.ClientHeight() > 0 ? form_.ClientHeight() : form_.Height();
  Widget()->resize(w, h);
}

void TFormMirror::ParentChanged() {
  TWidgetMirror* parent = MirrorOf(form_.Parent());
  if (parent) {
    // A form with a mirrored parent is embedded like other controls. Without one it becomes a
    // window again, unless it already is one: setParent hides a widget, so a needless call would
    // make an open form vanish.
    TWidgetMirror::ParentChanged();
  } else if (!Widget()->isWindow()) {
    Widget()->setParent(nullptr, Qt::Window);
  }
}

void TFormMirror::Show(bool modal) {
  QWidget* w = Widget();
  if (w->isWindow()) {
    // Set before show, because Qt does not apply a changed modality to a window that is already
    // visible.
    w->setWindowModality(modal ? Qt::ApplicationModal : Qt::NonModal);
    // The three centring positions share one rule, the middle of the primary screen's free area.
    // With 1920 x 1040 free, an 800 x 600 frame lands at 560, 220. With no screen the window stays
    // where it is.
    if (form_.Position() == vcl::TPosition::poScreenCenter || form_.Position() == vcl::TPosition::poMainFormCenter ||
        form_.Position() == vcl::TPosition::poOwnerFormCenter) {
      if (QScreen* s = QGuiApplication::primaryScreen()) {
        QRect r = w->frameGeometry();
        r.moveCenter(s->availableGeometry().center());
        w->move(r.topLeft());
      }
    } else {
      w->move(form_.Left(), form_.Top());
    }
  }
  w->show();
  // An embedded form is not raised, so its stacking among its siblings stays as it was.
  if (w->isWindow() && QGuiApplication::platformName() != QLatin1String("offscreen")) w->raise();  // offscreen has no stacking
}

void TFormMirror::Hide() { Widget()->hide(); }

void TFormMirror::BringToFront() {
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) Widget()->raise();
  Widget()->activateWindow();
}

void TFormMirror::Docked(vcl::TWinControl*) {
  // Placed by ParentChanged already; a docked form fills its site.
  if (TWidgetMirror* site = MirrorOf(form_.Parent())) site->Realign();
}

// ---- panels and labels ----

TPanelMirror::TPanelMirror(vcl::TPanel& p) : TWidgetMirror(p, new QFrame), panel_(p) {
  // A plain child widget lets its parent's background show through; this makes the panel paint its
  // own.
  Widget()->setAutoFillBackground(true);
}

void TPanelMirror::StateChanged() {
  auto* f = static_cast<QFrame*>(Widget());
  using vcl::TBevelCut;
  if (panel_.BevelOuter == TBevelCut::bvNone && panel_.BevelInner == TBevelCut::bvNone) {
    f->setFrameStyle(QFrame::NoFrame);
  } else {
    // The outer bevel decides when there is one, otherwise the inner. Outer bvNone with inner
    // bvRaised gives a raised frame; a cut other than bvRaised is drawn sunken.
    TBevelCut cut = panel_.BevelOuter != TBevelCut::bvNone ? panel_.BevelOuter : panel_.BevelInner;
    f->setFrameStyle(QFrame::Panel | (cut == TBevelCut::bvRaised ? QFrame::Raised : QFrame::Sunken));
  }
}

TLabelMirror::TLabelMirror(vcl::TLabel& l) : TWidgetMirror(l, new QLabel) {}
void TLabelMirror::TextChanged() { static_cast<QLabel*>(Widget())->setText(Q(Control().Caption())); }

// ---- buttons ----

TButtonMirror::TButtonMirror(vcl::TButton& b) : TWidgetMirror(b, new QPushButton) {
  vcl::TWeak<vcl::TButton> button(&b);
  QObject::connect(static_cast<QPushButton*>(Widget()), &QPushButton::clicked, [button] {
    Dispatch([&] {
      if (button) button->Click();
    });
  });
}
void TButtonMirror::TextChanged() { static_cast<QPushButton*>(Widget())->setText(Q(Control().Caption())); }
void TButtonMirror::StateChanged() {
  auto& b = static_cast<vcl::TButton&>(Control());
  static_cast<QPushButton*>(Widget())->setDefault(b.Default);
}

TRadioButtonMirror::TRadioButtonMirror(vcl::TRadioButton& b) : TWidgetMirror(b, new QRadioButton) {
  auto* w = static_cast<QRadioButton*>(Widget());
  // Left on, Qt would itself uncheck sibling radio buttons under the same parent, behind the
  // model's back.
  w->setAutoExclusive(false);  // the model keeps its group
  vcl::TWeak<vcl::TRadioButton> button(&b);
  QObject::connect(w, &QRadioButton::clicked, [this, button] {
    Dispatch([&] {
      if (button) button->Click();
    });
    // The button is tested again because Click runs model code that may have destroyed it.
    if (button) StateChanged();  // a click on a checked button leaves it checked
  });
}
void TRadioButtonMirror::TextChanged() { static_cast<QRadioButton*>(Widget())->setText(Q(Control().Caption())); }
void TRadioButtonMirror::StateChanged() {
  // setChecked does not emit clicked, so copying the state back cannot start another Click.
  static_cast<QRadioButton*>(Widget())->setChecked(static_cast<vcl::TRadioButton&>(Control()).Checked());
}

TCheckBoxMirror::TCheckBoxMirror(vcl::TCheckBox& b) : TWidgetMirror(b, new QCheckBox) {
  auto* w = static_cast<QCheckBox*>(Widget());
  vcl::TWeak<vcl::TCheckBox> box(&b);
  QObject::connect(w, &QCheckBox::clicked, [this, box] {
    Dispatch([&] {
      if (box) box->Click();
    });
    // Qt has already flipped the box when clicked arrives. If the model stays unchecked after
    // Click, this takes the new tick away again.
    if (box) StateChanged();
  });
}
void TCheckBoxMirror::TextChanged() { static_cast<QCheckBox*>(Widget())->setText(Q(Control().Caption())); }
void TCheckBoxMirror::StateChanged() {
  static_cast<QCheckBox*>(Widget())->setChecked(static_cast<vcl::TCheckBox&>(Control()).Checked());
}

}  // namespace qtbackend
