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

void TWinControl::DropChildren() {
  for (TControl* c : controls_) c->parent_ = nullptr;
  controls_.clear();
}

TControl::~TControl() {
  if (parent_) std::erase(parent_->controls_, this);
  parent_ = nullptr;
}

void TControl::BeforeDestruction() {
  Changed(TControlChange::Destroying);
  TComponent::BeforeDestruction();
  SetParent(nullptr);
}

void TControl::Changed(TControlChange what) { Application->Backend().ControlChanged(this, what); }

void TControl::SetParent(TWinControl* p) {
  if (p == parent_) return;
  if (parent_) std::erase(parent_->controls_, this);
  parent_ = p;
  if (parent_) parent_->controls_.push_back(this);
  Changed(TControlChange::Parent);
}

void TControl::SetCaption(std::string c) {
  if (c == caption_) return;
  caption_ = std::move(c);
  Changed();
  TextChanged();
}

void TControl::SetBounds(int l, int t, int w, int h) {
  left_ = l, top_ = t, width_ = w, height_ = h;
  Changed();
}

void TControl::SetAlign(TAlign a) {
  align_ = a;
  Changed();
}

void TControl::SetVisible(bool v) {
  if (v == visible_) return;
  visible_ = v;
  Changed(TControlChange::Visibility);
}

void TControl::SetEnabled(bool e) {
  enabled_ = e;
  Changed();
}

void TControl::SetFont(const TFont& f) {
  font_ = f;
  Changed();
}

void TControl::SetColor(TColor c) {
  color_ = c;
  Changed();
}

void TControl::Click() {
  if (OnClick) OnClick(this);
}

// ---- TWinControl ----

TWinControl::TWinControl(TComponent* owner) : TControl(owner) { WinControls().push_back(this); }

TControl* TWinControl::Controls(int i) const {
  if (i < 0 || i >= ControlCount()) throw EPlatformError("Control index out of bounds (" + std::to_string(i) + ")");
  return controls_[static_cast<size_t>(i)];
}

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
  if (showing_) Application->Backend().HideForm(this);
  showing_ = false;
  TWinControl::BeforeDestruction();
}

void TForm::AfterConstruction() {
  if (created_) return;
  created_ = true;
  if (OnCreate) OnCreate(this);
}

void TForm::ManualDock(TWinControl* site) {
  hostDockSite_ = site;
  SetParent(site);
}

void TForm::Show() {
  SetVisible(true);
  showing_ = true;
  Application->Backend().ShowForm(this, false);
  if (OnShow) OnShow(this);
}

void TForm::Hide() {
  showing_ = false;
  SetVisible(false);
  Application->Backend().HideForm(this);
}

void TForm::BringToFront() { Application->Backend().BringToFront(this); }

void TForm::Close() {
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
  TWeak<TForm> self(this);
  Application->Post([self]() mutable {
    if (TForm* f = self.Get()) TObject::Free(f);
  });
}

// ---- buttons ----

void TRadioButton::SetChecked(bool c) {
  if (c == checked_) return;
  checked_ = c;
  if (c && Parent())
    for (int i = 0; i < Parent()->ControlCount(); ++i)
      if (auto* rb = dynamic_cast<TRadioButton*>(Parent()->Controls(i)); rb && rb != this) rb->SetChecked(false);
  Changed();
}

void TRadioButton::Click() {
  SetChecked(true);
  TControl::Click();
}

void TCheckBox::SetChecked(bool c) {
  checked_ = c;
  Changed();
}

void TCheckBox::Click() {
  SetChecked(!checked_);
  TControl::Click();
}

}  // namespace vcl
