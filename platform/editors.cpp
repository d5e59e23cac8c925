/*
 * Turns keystrokes and typed text into editor state, and opens and closes a drop-down. A key
 * reaches the assigned handler first, and what the handler leaves in it decides what the editor
 * does next. In the date editor, typed text goes through ParseDateText while the arrow and page
 * keys step from the stored date; both set a date through SetDate, which keeps the date, its flags
 * and the shown text in agreement.
 */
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
  // A handler that opens the drop-down itself comes back in here while opening_ is set and returns
  // at once; the outer call then finishes the opening.
  if (droppedDown_ || opening_) return;
  opening_ = true;
  try {
    if (Properties.OnInitPopup) Properties.OnInitPopup(this);
  } catch (...) {
    // Without this reset, a handler that threw would leave every later DropDown returning at its
    // first line.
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
  // Cleared before any call out, so a CloseUp made from OnCloseUp finds nothing open and returns.
  droppedDown_ = false;
  if (Properties.PopupControl) Properties.PopupControl->SetVisible(false);
  if (auto* m = MirrorAs<IEditMirror>()) m->DropDownChanged(false);
  if (Properties.OnCloseUp) Properties.OnCloseUp(this);
}

void TcxPopupEdit::SetPopupNote(std::string note) {
  if (note == popupNote_) return;
  popupNote_ = std::move(note);
  Notify(&IControlMirror::StateChanged);
}

namespace {

// One to `most` digits at `at`, moving past them; -1 when there are none.
int Digits(std::string_view s, size_t& at, size_t most) {
  size_t start = at;
  int value = 0;
  while (at < s.size() && at - start < most && s[at] >= '0' && s[at] <= '9') value = value * 10 + (s[at++] - '0');
  return at == start ? -1 : value;
}

bool MakeDate(int y, int m, int d, TDateTime& out) {
  try {
    out = EncodeDate(y, m, d);
    return true;
  } catch (const EPlatformError&) {
    return false;
  }
}

}  // namespace

bool ParseDateText(std::string_view text, TDateTime& date) {
  const std::string_view t = TrimView(text);
  size_t at = 0;
  if (t.size() == 8 && t.find_first_not_of("0123456789") == std::string_view::npos) {
    const int y = Digits(t, at, 4), m = Digits(t, at, 2), d = Digits(t, at, 2);  // in this order
    return MakeDate(y, m, d, date);
  }
  const int y = Digits(t, at, 4);
  if (at != 4 || at >= t.size()) return false;
  const char sep = t[at++];
  if (sep != '-' && sep != '/' && sep != '.') return false;
  const int m = Digits(t, at, 2);
  // The bounds test stands before t[at++], so text that ends after the month, such as "2024-3", is
  // refused without a read past its end.
  if (m < 0 || at >= t.size() || t[at++] != sep) return false;
  const int d = Digits(t, at, 2);
  return d >= 0 && at == t.size() && MakeDate(y, m, d, date);
}

TDateTime TcxDateEdit::Date() const {
  if (!hasDate_) throw EPlatformError("日期不能为空!");
  return date_;
}

void TcxDateEdit::SetDate(TDateTime d) {
  date_ = TDateTime{std::floor(d.value)};
  hasDate_ = true;
  invalidText_ = false;
  SetText(FormatDate(date_));
  Notify(&IControlMirror::StateChanged);
}

void TcxDateEdit::Clear() {
  hasDate_ = false;
  invalidText_ = false;
  SetText("");
  Notify(&IControlMirror::StateChanged);
}

void TcxDateEdit::SetEditText(const std::string& text) {
  TDateTime d;
  if (TrimView(text).empty()) {
    Clear();
  } else if (ParseDateText(text, d)) {
    SetDate(d);
  } else {
    hasDate_ = false;
    invalidText_ = true;
    SetText(Trim(text));
    Notify(&IControlMirror::StateChanged);
  }
}

void TcxDateEdit::KeyDown(int& key, TShiftState shift) {
  TcxCustomEdit::KeyDown(key, shift);
  if (shift != 0 || !hasDate_) return;
  int days = 0, months = 0;
  switch (key) {
    case VK_UP: days = 1; break;
    case VK_DOWN: days = -1; break;
    case VK_PRIOR: months = 1; break;
    case VK_NEXT: months = -1; break;
    default: return;
  }
  key = 0;
  int y, m, d;
  DecodeDate(date_, y, m, d);
  if (y == 0) return;  // outside the calendar: nowhere to step to
  TDateTime next;
  if (days) {
    next = TDateTime{date_.value + days};
  } else {
    // The same day of the next (previous) month, or that month's last.
    int month = y * 12 + (m - 1) + months;
    // PageUp from 2024-01-31: month is 2024 * 12 + 0 + 1 = 24289, which gives year 2024 and month
    // 2. The loop then lowers d from 31 to 29, the last day of that February.
    y = month / 12, m = month % 12 + 1;
    while (d > 28 && !MakeDate(y, m, d, next)) --d;
    if (!MakeDate(y, m, d, next)) return;
  }
  int ny, nm, nd;
  DecodeDate(next, ny, nm, nd);
  if (ny != 0) SetDate(next);
}

}  // namespace vcl
