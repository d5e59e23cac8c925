// The mirrors of the standard controls: forms with their toolbars, panels,
// labels, buttons, radio buttons, check boxes.
#pragma once
#include <QCloseEvent>
#include <QFrame>
#include <QWidget>

#include "platform/bars.h"
#include "qt/widget_mirror.h"

class QVBoxLayout;

namespace qtbackend {

// Any control of no family of its own: a plain widget that places others.
class TPlainMirror : public TWidgetMirror {
 public:
  explicit TPlainMirror(vcl::TControl& c) : TWidgetMirror(c, new QWidget) {}
};

class TFormMirror : public TWidgetMirror, public vcl::IFormMirror {
 public:
  explicit TFormMirror(vcl::TForm& form);
  QWidget* ClientWidget() const override { return client_; }
  void Sync() override;
  void TextChanged() override;
  void BoundsChanged() override;
  void VisibleChanged() override {}  // shown and hidden by Show and Hide
  void ParentChanged() override;
  void Show(bool modal) override;
  void Hide() override;
  void BringToFront() override;
  void Docked(vcl::TWinControl* site) override;

 private:
  void AddToolbars();
  vcl::TForm& form_;
  QVBoxLayout* layout_;
  QWidget* client_;
};

class TPanelMirror : public TWidgetMirror {
 public:
  explicit TPanelMirror(vcl::TPanel& p);
  void StateChanged() override;

 private:
  vcl::TPanel& panel_;
};

class TLabelMirror : public TWidgetMirror {
 public:
  explicit TLabelMirror(vcl::TLabel& l);
  void TextChanged() override;
};

class TButtonMirror : public TWidgetMirror {
 public:
  explicit TButtonMirror(vcl::TButton& b);
  void TextChanged() override;
  void StateChanged() override;
};

class TRadioButtonMirror : public TWidgetMirror {
 public:
  explicit TRadioButtonMirror(vcl::TRadioButton& b);
  void TextChanged() override;
  void StateChanged() override;
};

class TCheckBoxMirror : public TWidgetMirror {
 public:
  explicit TCheckBoxMirror(vcl::TCheckBox& b);
  void TextChanged() override;
  void StateChanged() override;
};

}  // namespace qtbackend
