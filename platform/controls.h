// Controls and forms. A control's parent places it; its owner destroys it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/controlhost.h"
#include "platform/mirror.h"
#include "platform/object.h"

namespace vcl {

using TColor = int32_t;
// System colours carry the top bit, as on Windows.
constexpr TColor clBtnFace = static_cast<TColor>(0x8000000F);
constexpr TColor clWindow = static_cast<TColor>(0x80000005);
constexpr TColor clWindowText = static_cast<TColor>(0x80000008);
constexpr TColor clInfoBk = static_cast<TColor>(0x80000018);
constexpr TColor clDefault = 0x20000000;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clBlack = 0x000000, clWhite = 0xFFFFFF;

constexpr int DEFAULT_CHARSET = 1;
constexpr int GB2312_CHARSET = 134;

struct TFont {
  std::string Name = "Tahoma";
  int Height = -11;  // negative: character height in pixels
  int Charset = DEFAULT_CHARSET;
  TColor Color = clWindowText;
  bool Bold = false;
  bool operator==(const TFont&) const = default;
};

enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

class TWinControl;

class TControl : public TComponent {
 public:
  explicit TControl(TComponent* owner = nullptr);
  ~TControl() override;
  void BeforeDestruction() override;

  TWinControl* Parent() const { return parent_; }
  virtual void SetParent(TWinControl* p);

  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string c);
  // Text and Caption are the same storage, as in the VCL.
  const std::string& Text() const { return caption_; }
  void SetText(std::string t) { SetCaption(std::move(t)); }

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetBounds(int l, int t, int w, int h);
  void SetWidth(int w) { SetBounds(left_, top_, w, height_); }
  void SetHeight(int h) { SetBounds(left_, top_, width_, h); }
  TAlign Align() const { return align_; }
  void SetAlign(TAlign a);
  bool Visible() const { return visible_; }
  virtual void SetVisible(bool v);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool e);
  TFont& Font() { return font_; }
  const TFont& Font() const { return font_; }
  void SetFont(const TFont& f);
  TColor Color() const { return color_; }
  void SetColor(TColor c);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool t) { transparent_ = t; }
  int TabOrder() const { return tabOrder_; }
  void SetTabOrder(int t) { tabOrder_ = t; }

  virtual void Click();
  std::function<void(TObject* sender)> OnClick;

  // The toolkit's mirror of this control; null until its form is shown (and
  // always without a toolkit).
  IControlMirror* Mirror() const { return mirror_.get(); }
  template <class M>
  M* MirrorAs() const {
    return dynamic_cast<M*>(mirror_.get());
  }
  // Makes the mirrors of this control and of the controls it places, parents
  // first, where the current application's registry has one.
  void CreateMirrors();

 protected:
  // Tells the mirror, when there is one: `(mirror->*what)()`.
  void Notify(void (IControlMirror::*what)());
  virtual void TextChanged() {}

 private:
  friend class TWinControl;
  TWinControl* parent_ = nullptr;
  std::string caption_;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  TAlign align_ = TAlign::alNone;
  bool visible_ = true, enabled_ = true, transparent_ = false;
  TFont font_;
  TColor color_ = clBtnFace;
  int tabOrder_ = -1;
  std::unique_ptr<IControlMirror> mirror_;
};

class TWinControl : public TControl {
 public:
  explicit TWinControl(TComponent* owner = nullptr);
  ~TWinControl() override;
  void BeforeDestruction() override;

  int ControlCount() const { return static_cast<int>(controls_.size()); }
  TControl* Controls(int i) const;
  // A window handle for the desktop's functions.
  HWND Handle() const { return reinterpret_cast<HWND>(this); }
  static TWinControl* FromHandle(HWND h);

 private:
  friend class TControl;
  void UnparentChildren();
  void DropChildren();
  std::vector<TControl*> controls_;
};

enum class TCloseAction { caNone, caHide, caFree, caMinimize };
enum class TPosition { poDesigned, poDefault, poScreenCenter, poMainFormCenter, poOwnerFormCenter };
enum class TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow };
enum class TFormStyle { fsNormal, fsMDIChild, fsMDIForm, fsStayOnTop };

// A form: a top-level window, or docked into a host's dock site.
class TForm : public TWinControl {
 public:
  explicit TForm(TComponent* owner = nullptr);
  ~TForm() override;
  void BeforeDestruction() override;

  // Runs OnCreate; call once the form's layout is built (Create<T> does).
  void AfterConstruction();

  TPosition Position() const { return position_; }
  void SetPosition(TPosition p) { position_ = p; }
  TFormBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TFormBorderStyle b) { borderStyle_ = b; }
  TFormStyle FormStyle() const { return formStyle_; }
  void SetFormStyle(TFormStyle f) { formStyle_ = f; }
  int ClientWidth() const { return clientWidth_; }
  int ClientHeight() const { return clientHeight_; }
  void SetClientSize(int w, int h) { clientWidth_ = w, clientHeight_ = h; }

  // Docking: the host's dock site takes the form as its child.
  TWinControl* HostDockSite() const { return hostDockSite_.Get(); }
  void ManualDock(TWinControl* site);

  void Show();
  void Hide();
  bool Showing() const { return showing_; }
  void BringToFront();
  // Close: OnClose decides the action; caFree destroys the form on the
  // application's next message pass (as Release does).
  void Close();
  void Release();
  bool CloseRequested() const { return released_; }

  std::function<void(TObject* sender)> OnCreate;
  std::function<void(TObject* sender)> OnShow;
  std::function<void(TObject* sender, TCloseAction& action)> OnClose;

 private:
  TPosition position_ = TPosition::poDesigned;
  TFormBorderStyle borderStyle_ = TFormBorderStyle::bsSizeable;
  TFormStyle formStyle_ = TFormStyle::fsNormal;
  int clientWidth_ = 0, clientHeight_ = 0;
  TWeak<TWinControl> hostDockSite_;
  bool showing_ = false, released_ = false, created_ = false;
};

// Creates a form (or any component) and runs its creation handler; a
// failing OnCreate destroys the half-made object and passes the error on.
template <class T, class... Args>
T* Create(Args&&... args) {
  T* obj = new T(std::forward<Args>(args)...);
  try {
    if constexpr (requires { obj->AfterConstruction(); }) obj->AfterConstruction();
  } catch (...) {
    TObject::Free(obj);
    throw;
  }
  return obj;
}

class TFrame : public TWinControl {
 public:
  using TWinControl::TWinControl;
};

enum class TBevelCut { bvNone, bvLowered, bvRaised };

class TPanel : public TWinControl {
 public:
  using TWinControl::TWinControl;
  TBevelCut BevelOuter = TBevelCut::bvRaised;
  TBevelCut BevelInner = TBevelCut::bvNone;
};

class TLabel : public TControl {
 public:
  using TControl::TControl;
};

class TEdit : public TWinControl {
 public:
  using TWinControl::TWinControl;
  std::string ImeName;
  std::function<void(TObject*)> OnChange;

 protected:
  void TextChanged() override {
    if (OnChange) OnChange(this);
  }
};

class TButton : public TWinControl {
 public:
  using TWinControl::TWinControl;
  bool Default = false;  // Enter presses it
  bool Cancel = false;   // Esc presses it
};

// Radio buttons with the same parent form one group: checking one clears
// the others.
class TRadioButton : public TWinControl {
 public:
  using TWinControl::TWinControl;
  bool Checked() const { return checked_; }
  void SetChecked(bool c);
  void Click() override;

 private:
  bool checked_ = false;
};

class TCheckBox : public TWinControl {
 public:
  using TWinControl::TWinControl;
  bool Checked() const { return checked_; }
  void SetChecked(bool c);
  void Click() override;

 private:
  bool checked_ = false;
};

// Every live form of the process, in creation order (the screen's list).
const std::vector<TForm*>& AllForms();

}  // namespace vcl
