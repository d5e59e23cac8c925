// The mirrors of the editors: one-line edits, the drop-down editors with
// their list (the lookup view's columns and rows), the date editors with a
// calendar drop-down.
#pragma once
#include <QFrame>
#include <QLineEdit>
#include <QPointer>

#include "platform/editors.h"
#include "platform/grid.h"
#include "qt/widget_mirror.h"

class QCalendarWidget;
class QLabel;
class QTableWidget;
class QToolButton;

namespace qtbackend {

class EditKeys;

// A line with a drop-down button beside it, in one outer widget.
struct TLineAndButton {
  QWidget* outer;
  QLineEdit* line;
  QToolButton* button;
};
TLineAndButton LineWithButton();

// The edit's text follows the control's, and what the user types (keys or
// an input method's text) becomes the control's text.
class TEditMirror : public TWidgetMirror {
 public:
  explicit TEditMirror(vcl::TWinControl& edit);
  // For editors made of an edit and more around it.
  TEditMirror(vcl::TWinControl& edit, QWidget* outer, QLineEdit* line);
  QLineEdit* Line() const { return line_; }
  void TextChanged() override;
  void EnabledChanged() override;
  void StateChanged() override;
  void ColorChanged() override;

 protected:
  // Runs before the model hears of a key (the framework's key code).
  void BeforeKey(std::function<void(int key)> run);

 private:
  void Connect();
  QPointer<QLineEdit> line_;
  EditKeys* keys_;  // a child of the line
};

// An editor with a drop-down: the button and F4 open it through the model
// (which runs its own handlers first); the list shows the popup control's
// view.
class TPopupEditMirror : public TEditMirror, public vcl::IEditMirror {
 public:
  explicit TPopupEditMirror(vcl::TcxPopupEdit& edit) : TPopupEditMirror(edit, LineWithButton()) {}
  ~TPopupEditMirror() override;
  void DropDownChanged(bool droppedDown) override;
  void VisibleChanged() override;
  void StateChanged() override;
  QWidget* Popup() const { return popup_; }
  QTableWidget* List() const { return list_; }
  // The view's footer under the list, and the edit's note under that.
  QTableWidget* Footer() const { return footer_; }
  QLabel* Note() const { return note_; }

 private:
  TPopupEditMirror(vcl::TcxPopupEdit& edit, TLineAndButton parts);
  vcl::TcxCustomGridTableView* View() const;
  void Fill();
  void Listen(bool on);
  bool ListKey(int qtKey, bool press);
  void PickAt(int record);
  vcl::TcxPopupEdit& edit_;
  QToolButton* button_;
  QFrame* popup_;
  QTableWidget* list_;
  QTableWidget* footer_;
  QLabel* note_;
  vcl::TWeak<vcl::TcxCustomGridTableView> listening_;
  int client_ = -1;
  friend class ListKeys;
};

// A date editor: the text shows the date; typed text is taken when the
// editor is left, or before Enter and the step keys reach it (text that is
// no date stays, in red); the calendar drop-down, in Chinese, picks one.
class TDateEditMirror : public TEditMirror, public vcl::IEditMirror {
 public:
  explicit TDateEditMirror(vcl::TcxDateEdit& edit) : TDateEditMirror(edit, LineWithButton()) {}
  void DropDownChanged(bool droppedDown) override;
  void StateChanged() override;
  QCalendarWidget* Calendar() const { return calendar_; }
  QWidget* Popup() const { return popup_; }
  // Hands the edit's text to the editor, which reads it.
  void Commit();

 private:
  TDateEditMirror(vcl::TcxDateEdit& edit, TLineAndButton parts);
  vcl::TcxDateEdit& edit_;
  QToolButton* button_;
  QFrame* popup_;
  QCalendarWidget* calendar_;
};

}  // namespace qtbackend
