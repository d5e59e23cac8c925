/*
 * Links controls into a tree and passes their changes on to toolkit mirrors. The setters here
 * store the new value first and then call Notify, so a mirror that reads the control back sees the
 * new state; without a mirror Notify does nothing. SetParent keeps parent_ and the parent's
 * controls_ in step, while teardown in BeforeDestruction drops the mirror before it cuts those
 * links. Mirrors appear when a form is shown, or when a control joins a parent that already has
 * one. Two process-wide lists hold the live forms and windowed controls.
 */
#include "platform/controls.h"

#include <algorithm>

namespace vcl {

namespace {
std::vector<TForm*>& Forms() {
  static std::vector<TForm*> forms;
  return forms;
}
std::vector<TWinControl*>& WinControls() {
  static std::vector<TWinControl*> all;
  return all;
}
}  // namespace

const std::vector<TForm*>& AllForms() { return Forms(); }

// ---- TControl ----

TControl::TControl(TComponent* owner) : TComponent(owner) {}

// Clears the back pointers directly: SetParent would erase from controls_ while this loop walks
// it.
void TWinControl::DropChildren() {
  for (TControl* c : controls_) c->parent_ = nullptr;
  controls_.clear();
}

// Unlinks again in case BeforeDestruction did not, or the parent would keep a dangling pointer.
TControl::~TControl() {
  if (parent_) std::erase(parent_->controls_, this);
  parent_ = nullptr;
}

// The mirror goes first, so that nothing is shown of a control being torn
// down; every later change finds no mirror.
void TControl::BeforeDestruction() {
  mirror_.reset();
  TComponent::BeforeDestruction();
  SetParent(nullptr);
}

void TControl::Notify(void (IControlMirror::*what)()) {
  if (mirror_) (mirror_.get()->*what)();
}

void TControl::CreateMirrors() {
  if (Destroying()) return;
  if (!mirror_) mirror_ = CurrentControlHost().Mirrors().Create(*this);
  // The loop reads size() on each pass, so it also reaches children added while a mirror is being
  // made.
  if (auto* w = dynamic_cast<TWinControl*>(this))
    for (size_t i = 0; i < w->controls_.size(); ++i) w->controls_[i]->CreateMirrors();
}

// Placed on a control that is already shown, a control is shown too.
void TControl::SetParent(TWinControl* p) {
  if (p == parent_) return;
  if (parent_) std::erase(parent_->controls_, this);
  parent_ = p;
  if (parent_) parent_->controls_.push_back(this);
  // Covers the whole subtree, and runs before Notify, so a mirror made here hears ParentChanged
  // too.
  if (parent_ && parent_->mirror_) CreateMirrors();
  Notify(&IControlMirror::ParentChanged);
}

void TControl::SetCaption(std::string c) {
  // An OnChange handler that sets the same text again stops here instead of recursing.
  if (c == caption_) return;
  caption_ = std::move(c);
  Notify(&IControlMirror::TextChanged);
  TextChanged();
}

void TControl::SetBounds(int l, int t, int w, int h) {
  left_ = l, top_ = t, width_ = w, height_ = h;
  Notify(&IControlMirror::BoundsChanged);
}

void TControl::SetAlign(TAlign a) {
  align_ = a;
  Notify(&IControlMirror::BoundsChanged);
}

void TControl::SetVisible(bool v) {
  if (v == visible_) return;
  visible_ = v;
  Notify(&IControlMirror::VisibleChanged);
}

void TControl::SetEnabled(bool e) {
  enabled_ = e;
  Notify(&IControlMirror::EnabledChanged);
}

void TControl::SetFont(const TFont& f) {
  font_ = f;
  Notify(&IControlMirror::FontChanged);
}

void TControl::SetColor(TColor c) {
  color_ = c;
  Notify(&IControlMirror::ColorChanged);
}

void TControl::Click() {
  if (OnClick) OnClick(this);
}

// ---- TWinControl ----

TWinControl::TWinControl(TComponent* owner) : TControl(owner) { WinControls().push_back(this); }

TControl* TWinControl::Controls(int i) const {
  CheckIndex(i, ControlCount(), "Control index");
  return controls_[static_cast<size_t>(i)];
}

// A handle is the control's address. It is compared with the live controls and not cast back, so a
// stale one is never dereferenced.
TWinControl* TWinControl::FromHandle(HWND h) {
  if (h == 0) return nullptr;
  for (TWinControl* w : WinControls())
    if (w->Handle() == h) return w;
  return nullptr;
}

// Children that outlive their parent are only unparented: destroying is the
// owner's business.
void TWinControl::UnparentChildren() {
  while (!controls_.empty()) controls_.back()->SetParent(nullptr);
}

void TWinControl::BeforeDestruction() {
  std::erase(WinControls(), this);
  TControl::BeforeDestruction();
  UnparentChildren();
}

TWinControl::~TWinControl() {
  std::erase(WinControls(), this);
  DropChildren();
}

// ---- TForm ----

TForm::TForm(TComponent* owner) : TWinControl(owner) { Forms().push_back(this); }

TForm::~TForm() { std::erase(Forms(), this); }

void TForm::BeforeDestruction() {
  std::erase(Forms(), this);
  // Must come before the base call, which destroys the mirror.
  if (showing_)
    if (auto* m = MirrorAs<IFormMirror>()) m->Hide();
  showing_ = false;
  TWinControl::BeforeDestruction();
}

void TForm::AfterConstruction() {
  if (created_) return;
  // Set before the handler runs, so OnCreate runs at most once, even if it throws.
  created_ = true;
  if (OnCreate) OnCreate(this);
}

void TForm::ManualDock(TWinControl* site) {
  hostDockSite_ = site;
  // Docking into a shown site can create the mirror, so the mirror is looked up only afterwards.
  SetParent(site);
  if (auto* m = MirrorAs<IFormMirror>()) m->Docked(site);
}

// The mirrors are made here, the first time: until a form is shown nothing
// of it needs a toolkit.
void TForm::Show() {
  SetVisible(true);
  showing_ = true;
  CreateMirrors();
  if (auto* m = MirrorAs<IFormMirror>()) m->Show(false);
  if (OnShow) OnShow(this);
}

void TForm::Hide() {
  showing_ = false;
  SetVisible(false);
  if (auto* m = MirrorAs<IFormMirror>()) m->Hide();
}

void TForm::BringToFront() {
  if (auto* m = MirrorAs<IFormMirror>()) m->BringToFront();
}

void TForm::Close() {
  // Without an OnClose handler the form is hidden and stays alive.
  TCloseAction action = TCloseAction::caHide;
  if (OnClose) OnClose(this, action);
  switch (action) {
    case TCloseAction::caNone: break;
    case TCloseAction::caHide:
    case TCloseAction::caMinimize: Hide(); break;
    case TCloseAction::caFree:
      Hide();
      Release();
      break;
  }
}

// Destroyed on the next message pass, so that the handler that closed the
// form returns into a live object.
void TForm::Release() {
  if (released_) return;
  released_ = true;
  // The form may be destroyed before the posted work runs; the work then finds null and does
  // nothing.
  TWeak<TForm> self(this);
  CurrentControlHost().Post([self]() mutable {
    if (TForm* f = self.Get()) TObject::Free(f);
  });
}

// ---- buttons ----

void TRadioButton::SetChecked(bool c) {
  if (c == checked_) return;
  // Set before the siblings are cleared. With A checked, B.SetChecked(true) marks B, A clears
  // itself and tells its mirror, an unchecked C returns early, and B's mirror is told last.
  checked_ = c;
  if (c && Parent())
    for (int i = 0; i < Parent()->ControlCount(); ++i)
      if (auto* rb = dynamic_cast<TRadioButton*>(Parent()->Controls(i)); rb && rb != this) rb->SetChecked(false);
  Notify(&IControlMirror::StateChanged);
}

void TRadioButton::Click() {
  // Comes before the base call, so OnClick already reads the new state.
  SetChecked(true);
  TControl::Click();
}

void TCheckBox::SetChecked(bool c) {
  checked_ = c;
  Notify(&IControlMirror::StateChanged);
}

void TCheckBox::Click() {
  SetChecked(!checked_);
  TControl::Click();
}

}  // namespace vcl
