// The base of every widget mirror: a control shown as one QWidget, placed
// in its parent's widget as the parent's alignment rules say, with the
// control's text, visibility, enabled state, font and colour. Derive from
// it for a family (the grid's mirror does) and register it with Mirror<>.
#pragma once
#include <QColor>
#include <QFont>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "platform/controls.h"
#include "platform/mirror.h"

namespace qtbackend {

inline QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
inline std::string U(const QString& s) { return s.toStdString(); }

QFont FontOf(const vcl::TFont& f);
// Invalid for the system colours that keep the widget's own palette.
QColor ColorOf(vcl::TColor c);

class TWidgetMirror : public virtual vcl::IControlMirror {
 public:
  // Takes `widget` over: it goes with the mirror unless Qt deleted it first
  // (with a parent widget).
  TWidgetMirror(vcl::TControl& control, QWidget* widget);
  ~TWidgetMirror() override;

  vcl::TControl& Control() const { return control_; }
  QWidget* Widget() const { return widget_; }
  // Where the controls this one places go.
  virtual QWidget* ClientWidget() const { return widget_; }
  // Shows the control's whole state once; Mirror<> calls it when the
  // derived mirror is complete.
  virtual void Sync();

  void BoundsChanged() override;
  void VisibleChanged() override;
  void EnabledChanged() override;
  void FontChanged() override;
  void ColorChanged() override;
  void ParentChanged() override;

  // Places the widgets of the controls this one places: aligned ones by
  // their alignment in control order (top, bottom, left, right, client, as
  // the framework does), the others at their bounds.
  void Realign();

 protected:
  // Runs a user action on the model as its message loop would: an error
  // of the general class becomes the application's message box.
  static void Dispatch(const std::function<void()>& action);
  // A model change in progress echoes back from the widget's signals:
  // those are ignored while this is set.
  bool syncing_ = false;

 private:
  vcl::TControl& control_;
  QPointer<QWidget> widget_;
  std::unique_ptr<QObject> resizeWatch_;
};

// Changes come in bursts (a node per call while a tree is filled): the
// widget is built again once, when the burst is over.
class TRebuildingMirror : public TWidgetMirror {
 public:
  using TWidgetMirror::TWidgetMirror;
  void Sync() override;
  void StateChanged() override;

 protected:
  virtual void Rebuild() = 0;

 private:
  bool pending_ = false;
};

// The widget that shows `control`; null while it has none (its form was
// never shown, or no toolkit is registered).
QWidget* WidgetOf(const vcl::TControl* control);

// The widget mirror of `control`, or null.
TWidgetMirror* MirrorOf(const vcl::TControl* control);

// A factory for the registry: mirror M over control class C.
template <class M, class C>
vcl::TMirrorRegistry::Factory Mirror() {
  return [](vcl::TControl& c) -> std::unique_ptr<vcl::IControlMirror> {
    auto m = std::make_unique<M>(static_cast<C&>(c));
    m->Sync();
    return m;
  };
}

}  // namespace qtbackend
