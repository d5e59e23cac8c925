// The mirrors of the standard controls: forms with their toolbars, panels,
// labels, buttons, radio buttons, check boxes, tab and page controls.
#pragma once
#include <QCloseEvent>
#include <QFrame>
#include <QWidget>

#include "platform/bars.h"
#include "platform/pagecontrol.h"
#include "qt/widget_mirror.h"

class QTabBar;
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

// A tab strip over an area that places the controls on it.
class TTabControlMirror : public TWidgetMirror {
 public:
  explicit TTabControlMirror(vcl::TcxTabControl& t);
  QWidget* ClientWidget() const override { return client_; }
  void StateChanged() override;

 private:
  vcl::TcxTabControl& tabs_;
  QTabBar* bar_;
  QWidget* client_;
};

// Tab sheets on a strip; only the active sheet shows.
class TPageControlMirror : public TWidgetMirror {
 public:
  explicit TPageControlMirror(vcl::TcxPageControl& p);
  QWidget* ClientWidget() const override { return client_; }
  void StateChanged() override;

 private:
  vcl::TcxPageControl& pages_;
  QTabBar* bar_;
  QWidget* client_;
};

}  // namespace qtbackend
