#include "platform/editors.h"

#include <cmath>

#include "platform/text.h"

namespace vcl {

void TcxCustomEdit::KeyDown(int& key, TShiftState shift) {
  if (OnKeyDown) OnKeyDown(this, key, shift);
}

void TcxCustomEdit::KeyPress(char32_t& key) {
  if (OnKeyPress) OnKeyPress(this, key);
}

void TcxPopupEdit::KeyPress(char32_t& key) {
  if (key == U'\r') key = 0;
  TcxCustomEdit::KeyPress(key);
}

void TcxPopupEdit::DropDown() {
  if (droppedDown_ || opening_) return;
  opening_ = true;
  try {
    if (Properties.OnInitPopup) Properties.OnInitPopup(this);
  } catch (...) {
    opening_ = false;
    throw;
  }
  opening_ = false;
  droppedDown_ = true;
  if (Properties.PopupControl) Properties.PopupControl->SetVisible(true);
  if (auto* m = MirrorAs<IEditMirror>()) m->DropDownChanged(true);
}

void TcxPopupEdit::CloseUp() {
  if (!droppedDown_) return;
  droppedDown_ = false;
  if (Properties.PopupControl) Properties.PopupControl->SetVisible(false);
  if (auto* m = MirrorAs<IEditMirror>()) m->DropDownChanged(false);
  if (Properties.OnCloseUp) Properties.OnCloseUp(this);
}

TDateTime TcxDateEdit::Date() const {
  if (!hasDate_) throw EPlatformError("日期不能为空!");
  return date_;
}

void TcxDateEdit::SetDate(TDateTime d) {
  date_ = TDateTime{std::floor(d.value)};
  hasDate_ = true;
  SetText(FormatDate(date_));
  Notify(&IControlMirror::StateChanged);
}

void TcxDateEdit::Clear() {
  hasDate_ = false;
  SetText("");
  Notify(&IControlMirror::StateChanged);
}

}  // namespace vcl
