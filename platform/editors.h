// The component pack's editors.
#pragma once
#include <functional>
#include <string>

#include "platform/controls.h"
#include "platform/styles.h"
#include "platform/variant.h"

namespace vcl {

using TShiftState = unsigned;
constexpr int VK_TAB = 9, VK_RETURN = 13, VK_ESCAPE = 27, VK_PRIOR = 33, VK_NEXT = 34, VK_UP = 38, VK_DOWN = 40,
              VK_F4 = 115;

class TcxCustomEdit : public TWinControl {
 public:
  explicit TcxCustomEdit(TComponent* owner = nullptr) : TWinControl(owner) { SetColor(clWindow); }
  TcxEditStyle Style;
  TcxEditStyle StyleFocused;
  TcxEditStyle StyleDisabled;
  TcxLookAndFeel LookAndFeel;
  bool ReadOnly = false;

  // Keyboard input as the toolkit delivers it. Either may change the key
  // (0 swallows it).
  virtual void KeyDown(int& key, TShiftState shift);
  virtual void KeyPress(char32_t& key);
  std::function<void(TObject*, int& key, TShiftState)> OnKeyDown;
  std::function<void(TObject*, char32_t& key)> OnKeyPress;
  std::function<void(TObject*)> OnChange;

 protected:
  void TextChanged() override {
    if (OnChange) OnChange(this);
  }
};

class TcxTextEdit : public TcxCustomEdit {
 public:
  using TcxCustomEdit::TcxCustomEdit;
};
class TcxMaskEdit : public TcxTextEdit {
 public:
  using TcxTextEdit::TcxTextEdit;
  std::string EditMask;
};
class TcxButtonEdit : public TcxMaskEdit {
 public:
  using TcxMaskEdit::TcxMaskEdit;
  std::function<void(TObject*, int buttonIndex)> OnButtonClick;
};
class TcxSpinEdit : public TcxMaskEdit {
 public:
  using TcxMaskEdit::TcxMaskEdit;
  double Value = 0;
};
class TcxCurrencyEdit : public TcxTextEdit {
 public:
  using TcxTextEdit::TcxTextEdit;
  double Value = 0;
};
class TcxImageComboBox : public TcxTextEdit {
 public:
  using TcxTextEdit::TcxTextEdit;
  struct Item {
    std::string Description;
    Variant Value;
    int ImageIndex = -1;
  };
  std::vector<Item> Items;
  int ItemIndex = -1;
};
class TcxMemo : public TcxCustomEdit {
 public:
  using TcxCustomEdit::TcxCustomEdit;
};

// An editor with a drop-down that shows another control.
class TcxPopupEdit : public TcxButtonEdit {
 public:
  using TcxButtonEdit::TcxButtonEdit;
  struct TProperties {
    TWeak<TControl> PopupControl;  // not owned
    bool ImmediatePopup = false;  // typing opens the drop-down
    std::function<void(TObject*)> OnInitPopup;
    std::function<void(TObject*)> OnCloseUp;
  } Properties;

  // Enter reaches the key-press handler as character code 0: the editor
  // takes the key for itself (to run its look-up) and passes on no text.
  void KeyPress(char32_t& key) override;
  bool DroppedDown() const { return droppedDown_; }
  // Opening runs OnInitPopup first; the handler may itself open it.
  void DropDown();
  void CloseUp();
  // A line the drop-down shows under its list (how much of what was found
  // it lists); empty: none.
  const std::string& PopupNote() const { return popupNote_; }
  void SetPopupNote(std::string note);

 private:
  bool droppedDown_ = false;
  bool opening_ = false;
  std::string popupNote_;
};

// A date as a person types it: year, month and day joined by "-", "/" or
// "." (one of them throughout, month and day of one or two digits), or
// eight digits yyyymmdd; blanks around allowed. False when the text names
// no day of the calendar.
bool ParseDateText(std::string_view text, TDateTime& date);

// A date editor: it holds a date (shown as yyyy-mm-dd), nothing (empty), or
// text typed that names no date, kept as typed so that it can be mended.
// Up and Down step the date a day, PageUp and PageDown a month.
class TcxDateEdit : public TcxPopupEdit {
 public:
  using TcxPopupEdit::TcxPopupEdit;
  bool HasDate() const { return hasDate_; }
  // The date; throws EPlatformError when the editor holds none.
  TDateTime Date() const;
  void SetDate(TDateTime d);
  void Clear();
  // Takes text as typed: a date (ParseDateText) is set, blanks clear the
  // editor, anything else stays as the editor's text with no date.
  void SetEditText(const std::string& text);
  // The editor's text names no date (and is not empty).
  bool InvalidText() const { return invalidText_; }

  void KeyDown(int& key, TShiftState shift) override;
  // Enter is no look-up here: it goes on to the form.
  void KeyPress(char32_t& key) override { TcxCustomEdit::KeyPress(key); }

 private:
  TDateTime date_{};
  bool hasDate_ = false;
  bool invalidText_ = false;
};

}  // namespace vcl
