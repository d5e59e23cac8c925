#include "qt/edit_mirrors.h"

#include <QCalendarWidget>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "platform/application.h"
#include "platform/text.h"

namespace qtbackend {

namespace {

// The framework's key code of a Qt key, 0 for keys it has no code for.
int VirtualKey(int qtKey) {
  switch (qtKey) {
    case Qt::Key_Tab: return vcl::VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return vcl::VK_RETURN;
    case Qt::Key_Escape: return vcl::VK_ESCAPE;
    case Qt::Key_Up: return vcl::VK_UP;
    case Qt::Key_Down: return vcl::VK_DOWN;
    case Qt::Key_PageUp: return vcl::VK_PRIOR;
    case Qt::Key_PageDown: return vcl::VK_NEXT;
    case Qt::Key_F4: return vcl::VK_F4;
    default:
      if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)) return qtKey;
      return 0;
  }
}

vcl::TShiftState ShiftOf(Qt::KeyboardModifiers m) {
  vcl::TShiftState s = 0;
  if (m & Qt::ShiftModifier) s |= 1;
  if (m & Qt::AltModifier) s |= 2;
  if (m & Qt::ControlModifier) s |= 4;
  return s;
}

const QDate kDayZero(1899, 12, 30);

QDate QDateOf(vcl::TDateTime d) { return kDayZero.addDays(static_cast<qint64>(std::floor(d.value))); }
vcl::TDateTime DateOf(const QDate& d) { return vcl::TDateTime{static_cast<double>(kDayZero.daysTo(d))}; }

}  // namespace

// Input into an editor reaches the model first, as the framework delivers
// it: a click is the control's click; the key-down handler may swallow a
// key (0), the key-press handler may swallow or change a character. F4 and
// Alt+Down open a drop-down editor.
class EditKeys : public QObject {
 public:
  EditKeys(vcl::TWinControl& edit, QLineEdit* line) : edit_(&edit), line_(line) {}
  std::function<void(int key)> beforeKey;  // before the model hears of a key

  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonRelease && edit_) {
      vcl::Application->Dispatch([&] { edit_->Click(); });
      return false;
    }
    if (e->type() != QEvent::KeyPress) return false;
    auto* k = static_cast<QKeyEvent*>(e);
    auto* edit = dynamic_cast<vcl::TcxCustomEdit*>(edit_.Get());
    if (!edit) return false;
    int key = VirtualKey(k->key());
    const bool enter = key == vcl::VK_RETURN;
    if (key && beforeKey) beforeKey(key);
    if (!edit_) return true;
    if (key) {
      vcl::Application->Dispatch([&] { edit->KeyDown(key, ShiftOf(k->modifiers())); });
      if (!edit_ || key == 0) return true;
      auto* popup = dynamic_cast<vcl::TcxPopupEdit*>(edit);
      if (popup && (key == vcl::VK_F4 || (key == vcl::VK_DOWN && (k->modifiers() & Qt::AltModifier)))) {
        vcl::Application->Dispatch([&] { popup->DropDown(); });
        return true;
      }
    }
    char32_t ch = 0;
    if (enter) ch = U'\r';
    else if (!k->text().isEmpty() && k->text().at(0).isPrint()) ch = k->text().toUcs4().value(0);
    if (!ch) return false;
    const char32_t typed = ch;
    vcl::Application->Dispatch([&] { edit->KeyPress(ch); });
    if (!edit_ || ch == 0) return true;
    if (ch != typed) {
      if (line_) line_->insert(QString::fromUcs4(&ch, 1));
      return true;
    }
    return false;
  }

 private:
  vcl::TWeak<vcl::TWinControl> edit_;
  QPointer<QLineEdit> line_;
};

namespace {

// A drop-down window under an editor; Qt closes it on a click outside.
QFrame* MakePopup(QWidget* owner) {
  auto* p = new QFrame(owner, Qt::Popup);
  p->setFrameStyle(QFrame::Box | QFrame::Plain);
  auto* layout = new QVBoxLayout(p);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSpacing(0);
  return p;
}

void PlaceUnder(QWidget* popup, QWidget* anchor) {
  QPoint at = anchor->mapToGlobal(QPoint(0, anchor->height()));
  popup->move(at);
}

// Hiding the popup (a click outside, Escape) closes the model's drop-down.
class PopupHidden : public QObject {
 public:
  PopupHidden(vcl::TcxPopupEdit& edit) : edit_(&edit) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Hide && edit_ && !edit_->Destroying() && edit_->DroppedDown())
      vcl::Application->Dispatch([&] {
        if (edit_) edit_->CloseUp();
      });
    return false;
  }

 private:
  vcl::TWeak<vcl::TcxPopupEdit> edit_;
};

}  // namespace

// The drop-down button opens the editor's drop-down through the model.
static void OpensOnClick(QToolButton* button, vcl::TcxPopupEdit& edit) {
  vcl::TWeak<vcl::TcxPopupEdit> weak(&edit);
  QObject::connect(button, &QToolButton::clicked, [weak] {
    vcl::Application->Dispatch([&] {
      if (weak) weak->DropDown();
    });
  });
}

TLineAndButton LineWithButton() {
  auto* outer = new QWidget;
  auto* layout = new QHBoxLayout(outer);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* line = new QLineEdit;
  line->setObjectName(QStringLiteral("line"));
  layout->addWidget(line, 1);
  auto* button = new QToolButton;
  button->setObjectName(QStringLiteral("dropDown"));
  button->setArrowType(Qt::DownArrow);
  button->setFocusPolicy(Qt::NoFocus);
  // The designer's editors are narrow: the button takes little of them.
  button->setFixedWidth(16);
  line->setTextMargins(0, 0, 0, 0);
  layout->addWidget(button);
  return {outer, line, button};
}

// ---- one-line edits ----

TEditMirror::TEditMirror(vcl::TWinControl& edit) : TEditMirror(edit, new QLineEdit, nullptr) {}

TEditMirror::TEditMirror(vcl::TWinControl& edit, QWidget* outer, QLineEdit* line)
    : TWidgetMirror(edit, outer), line_(line ? line : static_cast<QLineEdit*>(outer)) {
  keys_ = new EditKeys(edit, line_);
  keys_->setParent(line_);
  line_->installEventFilter(keys_);
  Connect();
}

void TEditMirror::BeforeKey(std::function<void(int key)> run) { keys_->beforeKey = std::move(run); }

// What the user types becomes the control's text (date editors take it
// when the editor is left instead).
void TEditMirror::Connect() {
  if (dynamic_cast<vcl::TcxDateEdit*>(&Control())) return;
  vcl::TWeak<vcl::TWinControl> edit(static_cast<vcl::TWinControl*>(&Control()));
  QObject::connect(line_.data(), &QLineEdit::textEdited, [this, edit](const QString& text) {
    if (syncing_ || !edit) return;
    syncing_ = true;
    Dispatch([&] { edit->SetText(U(text)); });
    syncing_ = false;
  });
}

void TEditMirror::TextChanged() {
  if (!line_) return;
  const QString text = Q(Control().Text());
  if (line_->text() != text) line_->setText(text);
}

void TEditMirror::StateChanged() {
  if (auto* e = dynamic_cast<vcl::TcxCustomEdit*>(&Control()); e && line_) line_->setReadOnly(e->ReadOnly);
}

// A disabled editor with a text colour of its own draws its text in it
// (the normal text colour: the active one), so that it reads as shown.
void TEditMirror::EnabledChanged() {
  TWidgetMirror::EnabledChanged();
  auto* e = dynamic_cast<vcl::TcxCustomEdit*>(&Control());
  if (!e || !line_ || e->StyleDisabled.TextColor == vcl::clDefault) return;
  QPalette p = line_->palette();
  const QColor c = e->StyleDisabled.TextColor == vcl::clWindowText ? p.color(QPalette::Active, QPalette::Text)
                                                                   : ColorOf(e->StyleDisabled.TextColor);
  if (!c.isValid()) return;
  p.setColor(QPalette::Disabled, QPalette::Text, c);
  line_->setPalette(p);
}

void TEditMirror::ColorChanged() {
  QColor c = ColorOf(Control().Color());
  if (!c.isValid() || !line_) return;
  QPalette p = line_->palette();
  p.setColor(QPalette::Base, c);
  line_->setPalette(p);
}

// ---- drop-down editors ----

// Keys of the drop-down list go to the popup control's view, as its
// key-down and key-up handlers expect.
class ListKeys : public QObject {
 public:
  explicit ListKeys(TPopupEditMirror& m) : m_(m) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease) return false;
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->isAutoRepeat() && e->type() == QEvent::KeyRelease) return false;
    return m_.ListKey(k->key(), e->type() == QEvent::KeyPress);
  }

 private:
  TPopupEditMirror& m_;
};

TPopupEditMirror::TPopupEditMirror(vcl::TcxPopupEdit& edit, TLineAndButton parts)
    : TEditMirror(edit, parts.outer, parts.line), edit_(edit), button_(parts.button) {
  OpensOnClick(button_, edit);
  popup_ = MakePopup(Widget());
  popup_->setObjectName(QStringLiteral("popup"));
  list_ = new QTableWidget(popup_);
  list_->setObjectName(QStringLiteral("list"));
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->verticalHeader()->hide();
  list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 6);
  popup_->layout()->addWidget(list_);
  // The footer is a row of its own that stays under the scrolled rows.
  footer_ = new QTableWidget(popup_);
  footer_->setObjectName(QStringLiteral("footer"));
  footer_->setRowCount(1);
  footer_->horizontalHeader()->hide();
  footer_->verticalHeader()->hide();
  footer_->verticalHeader()->setDefaultSectionSize(list_->verticalHeader()->defaultSectionSize());
  footer_->setFocusPolicy(Qt::NoFocus);
  footer_->setSelectionMode(QAbstractItemView::NoSelection);
  footer_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  footer_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  footer_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  {
    // Drawn as a grid's footer: on the buttons' colour, in bold.
    QPalette p = footer_->palette();
    p.setColor(QPalette::Base, p.color(QPalette::Button));
    footer_->setPalette(p);
    QFont f = footer_->font();
    f.setBold(true);
    footer_->setFont(f);
  }
  popup_->layout()->addWidget(footer_);
  note_ = new QLabel(popup_);
  note_->setObjectName(QStringLiteral("note"));
  note_->setContentsMargins(4, 2, 4, 2);
  popup_->layout()->addWidget(note_);
  auto* keys = new ListKeys(*this);
  keys->setParent(list_);
  list_->installEventFilter(keys);
  auto* hidden = new PopupHidden(edit);
  hidden->setParent(popup_);
  popup_->installEventFilter(hidden);

  QObject::connect(list_, &QTableWidget::currentCellChanged, [this](int row, int, int, int) {
    if (syncing_ || row < 0) return;
    vcl::TWeak<vcl::TcxCustomGridTableView> view(View());
    Dispatch([&] {
      if (view) view->DataController()->ChangeFocusedRecordIndex(row);
    });
  });
  QObject::connect(list_, &QTableWidget::cellClicked, [this](int row, int) { PickAt(row); });
}

TPopupEditMirror::~TPopupEditMirror() { Listen(false); }

vcl::TcxCustomGridTableView* TPopupEditMirror::View() const {
  auto* grid = dynamic_cast<vcl::TcxGrid*>(edit_.Properties.PopupControl.Get());
  return grid ? dynamic_cast<vcl::TcxCustomGridTableView*>(grid->ActiveView()) : nullptr;
}

// The list reads the view while it is down; at most a screenful of look-up
// rows, read again on every change of the view's data. Under it the view's
// footer (when it shows one) and the editor's note.
void TPopupEditMirror::Fill() {
  vcl::TcxCustomGridTableView* view = View();
  syncing_ = true;
  list_->clear();
  footer_->clear();
  const QString note = Q(edit_.PopupNote());
  note_->setText(note);
  note_->setVisible(!note.isEmpty());
  if (!view) {
    list_->setRowCount(0);
    list_->setColumnCount(0);
    footer_->hide();
    syncing_ = false;
    return;
  }
  const auto columns = view->VisibleColumns();
  vcl::TcxDataController* dc = view->DataController();
  const int rows = dc->RecordCount();
  const int count = static_cast<int>(columns.size());
  list_->setColumnCount(count);
  list_->setRowCount(rows);
  footer_->setColumnCount(count);
  for (int c = 0; c < count; ++c)
    list_->setHorizontalHeaderItem(c, new QTableWidgetItem(Q(columns[static_cast<size_t>(c)]->Caption())));
  std::string text;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < count; ++c) {
      dc->GetDisplayText(r, columns[static_cast<size_t>(c)]->Index(), text);
      list_->setItem(r, c, new QTableWidgetItem(Q(text)));
    }
  const vcl::TcxDataSummary& summary = dc->Summary();
  for (size_t i = 0; i < summary.FooterSummaryItems.size(); ++i) {
    auto at = std::find(columns.begin(), columns.end(), summary.FooterSummaryItems[i].Column);
    if (at == columns.end()) continue;
    auto* item = new QTableWidgetItem(Q(summary.FooterSummaryText(static_cast<int>(i))));
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    footer_->setItem(0, static_cast<int>(at - columns.begin()), item);
  }
  const bool footer = view->OptionsView.Footer;
  footer_->setVisible(footer);
  // Every column as wide as its widest text (caption, cells, footer), never
  // narrower than designed.
  list_->resizeColumnsToContents();
  if (footer) footer_->resizeColumnsToContents();
  int width = 0;
  for (int c = 0; c < count; ++c) {
    int w = std::max(list_->columnWidth(c), columns[static_cast<size_t>(c)]->Width());
    if (footer) w = std::max(w, footer_->columnWidth(c));
    list_->setColumnWidth(c, w);
    footer_->setColumnWidth(c, w);
    width += w;
  }
  const int focused = dc->GetFocusedRecordIndex();
  if (focused >= 0 && focused < rows) list_->setCurrentCell(focused, 0);
  // Every column at its width; up to a dozen rows, more by scrolling.
  const int shown = std::min(std::max(rows, 1), 12);
  const int frame = 2 * list_->frameWidth() + 2;
  const int scroll = rows > shown ? list_->verticalScrollBar()->sizeHint().width() : 0;
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setVerticalScrollBarPolicy(scroll ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  const int listHeight = list_->horizontalHeader()->sizeHint().height() +
                         shown * list_->verticalHeader()->defaultSectionSize() + 2 * list_->frameWidth();
  list_->setFixedHeight(listHeight);
  const int footerHeight = footer ? footer_->verticalHeader()->defaultSectionSize() + 2 * footer_->frameWidth() : 0;
  if (footer) footer_->setFixedHeight(footerHeight);
  const int noteHeight = note.isEmpty() ? 0 : note_->sizeHint().height();
  const QMargins m = popup_->contentsMargins() + popup_->layout()->contentsMargins();
  popup_->resize(std::max(width + frame + scroll, Widget()->width()) + m.left() + m.right(),
                 listHeight + footerHeight + noteHeight + m.top() + m.bottom());
  syncing_ = false;
}

void TPopupEditMirror::Listen(bool on) {
  if (client_ >= 0 && listening_) listening_->DataController()->RemoveClient(client_);
  client_ = -1;
  listening_ = nullptr;
  if (!on) return;
  vcl::TcxCustomGridTableView* view = View();
  if (!view) return;
  listening_ = view;
  QPointer<QTableWidget> list(list_);
  client_ = view->DataController()->AddClient([this, list](const vcl::TcxDataNotice& n) {
    if (!list) return;
    if (n.Change == vcl::TcxDataChange::Focus) {
      syncing_ = true;
      if (n.Record >= 0 && n.Record < list_->rowCount()) list_->setCurrentCell(n.Record, 0);
      syncing_ = false;
      return;
    }
    // Read again once the change is over (the model may still be inside it).
    QTimer::singleShot(0, list_, [this] {
      if (popup_->isVisible()) Fill();
    });
  });
}

void TPopupEditMirror::DropDownChanged(bool down) {
  if (down) {
    // The popup control shows in the drop-down, not where it was placed.
    if (QWidget* own = WidgetOf(edit_.Properties.PopupControl.Get())) own->hide();
    Listen(true);
    Fill();
    PlaceUnder(popup_, Widget());
    popup_->show();
    list_->setFocus();
  } else {
    Listen(false);
    popup_->hide();
  }
}

void TPopupEditMirror::StateChanged() {
  TEditMirror::StateChanged();
  if (popup_->isVisible()) Fill();  // the note changed
}

void TPopupEditMirror::VisibleChanged() {
  TWidgetMirror::VisibleChanged();
  if (!Control().Visible()) popup_->hide();
}

// Enter picks the focused row as a click on it would, when the view's own
// key handler left the key alone; Escape is the view's on release, and
// closes the list when the view does not.
bool TPopupEditMirror::ListKey(int qtKey, bool press) {
  int key = VirtualKey(qtKey);
  // The list moves itself.
  if (!key || key == vcl::VK_UP || key == vcl::VK_DOWN || key == vcl::VK_PRIOR || key == vcl::VK_NEXT) return false;
  vcl::TWeak<vcl::TcxCustomGridTableView> view(View());
  if (!view) return false;
  vcl::TWeak<vcl::TcxPopupEdit> edit(&edit_);
  Dispatch([&] {
    if (press) view->KeyDown(key, 0);
    else view->KeyUp(key, 0);
  });
  if (!edit || !view) return true;
  if (press && key == vcl::VK_RETURN && edit->DroppedDown()) PickAt(view->DataController()->GetFocusedRecordIndex());
  if (!press && key == vcl::VK_ESCAPE && edit->DroppedDown())
    Dispatch([&] {
      if (edit) edit->CloseUp();
    });
  return true;
}

void TPopupEditMirror::PickAt(int record) {
  vcl::TWeak<vcl::TcxCustomGridTableView> view(View());
  if (!view || record < 0 || record >= view->DataController()->RecordCount()) return;
  Dispatch([&] {
    view->DataController()->ChangeFocusedRecordIndex(record);
    if (!view) return;
    auto columns = view->VisibleColumns();
    view->CellClick(record, columns.empty() ? nullptr : columns.front());
  });
}

// ---- date editors ----

TDateEditMirror::TDateEditMirror(vcl::TcxDateEdit& edit, TLineAndButton parts)
    : TEditMirror(edit, parts.outer, parts.line), edit_(edit), button_(parts.button) {
  vcl::TWeak<vcl::TcxDateEdit> weak(&edit);
  OpensOnClick(button_, edit);
  // Enter (which then runs the form's default button) and the step keys
  // act on what was typed.
  BeforeKey([this](int key) {
    if (key == vcl::VK_RETURN || key == vcl::VK_UP || key == vcl::VK_DOWN || key == vcl::VK_PRIOR || key == vcl::VK_NEXT)
      Commit();
  });
  QObject::connect(Line(), &QLineEdit::editingFinished, [this] { Commit(); });

  popup_ = MakePopup(Widget());
  popup_->setObjectName(QStringLiteral("popup"));
  calendar_ = new QCalendarWidget(popup_);
  calendar_->setObjectName(QStringLiteral("calendar"));
  // The clerks read Chinese, whatever the session's language.
  calendar_->setLocale(QLocale(QLocale::Chinese, QLocale::China));
  popup_->layout()->addWidget(calendar_);
  auto* hidden = new PopupHidden(edit);
  hidden->setParent(popup_);
  popup_->installEventFilter(hidden);
  auto pick = [this, weak](const QDate& d) {
    if (syncing_) return;
    Dispatch([&] {
      if (!weak) return;
      weak->SetDate(DateOf(d));
      weak->CloseUp();
    });
  };
  QObject::connect(calendar_, &QCalendarWidget::clicked, pick);
  QObject::connect(calendar_, &QCalendarWidget::activated, pick);
}

void TDateEditMirror::Commit() {
  if (syncing_) return;
  const QString text = Line()->text();
  if (text == Q(edit_.Text())) return;
  vcl::TWeak<vcl::TcxDateEdit> weak(&edit_);
  Dispatch([&] {
    if (weak) weak->SetEditText(U(text));
  });
  // The editor may show the text otherwise (a date as yyyy-mm-dd).
  if (weak) TextChanged();
}

// Text that is no date is shown in red, and says why when pointed at.
void TDateEditMirror::StateChanged() {
  TEditMirror::StateChanged();
  syncing_ = true;
  if (edit_.HasDate()) calendar_->setSelectedDate(QDateOf(edit_.Date()));
  syncing_ = false;
  QPalette p = Line()->palette();
  const QColor text = edit_.InvalidText() ? QColor(0xC0, 0, 0) : QApplication::palette(Line()).color(QPalette::Text);
  for (auto group : {QPalette::Active, QPalette::Inactive}) p.setColor(group, QPalette::Text, text);
  Line()->setPalette(p);
  Line()->setToolTip(edit_.InvalidText() ? QStringLiteral("日期格式不正确") : QString());
}

void TDateEditMirror::DropDownChanged(bool down) {
  if (down) {
    syncing_ = true;
    calendar_->setSelectedDate(edit_.HasDate() ? QDateOf(edit_.Date()) : QDate::currentDate());
    syncing_ = false;
    popup_->adjustSize();
    PlaceUnder(popup_, Widget());
    popup_->show();
    calendar_->setFocus();
  } else {
    popup_->hide();
  }
}

}  // namespace qtbackend
