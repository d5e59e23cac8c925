#include "qt/widget_mirror.h"

#include <QEvent>
#include <QPalette>
#include <QRect>
#include <QTimer>

#include "platform/application.h"

namespace qtbackend {

QFont FontOf(const vcl::TFont& f) {
  QFont font;
  // The designer's face first; the CJK face the printed pages use where it
  // is missing (宋体 is no Linux font).
  font.setFamilies({Q(f.Name), QStringLiteral("WenQuanYi Micro Hei")});
  // Negative: the character height in pixels; positive: the cell height.
  if (f.Height < 0) font.setPixelSize(-f.Height);
  else if (f.Height > 0) font.setPixelSize(f.Height * 4 / 5 > 0 ? f.Height * 4 / 5 : 1);
  font.setBold(f.Bold);
  return font;
}

QColor ColorOf(vcl::TColor c) {
  if (c == vcl::clDefault || c == vcl::clNone) return {};
  if (c & 0x80000000) {
    switch (c) {
      case vcl::clWindow: return QColor(Qt::white);
      case vcl::clWindowText: return QColor(Qt::black);
      case vcl::clInfoBk: return QColor(0xFF, 0xFF, 0xE1);
      default: return {};  // the widget's own palette
    }
  }
  // 0x00BBGGRR
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

namespace {
// Realigns the children whenever the client area changes size.
class ResizeWatch : public QObject {
 public:
  explicit ResizeWatch(TWidgetMirror& m) : m_(m) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Resize) m_.Realign();
    return false;
  }

 private:
  TWidgetMirror& m_;
};
}  // namespace

TWidgetMirror::TWidgetMirror(vcl::TControl& control, QWidget* widget) : control_(control), widget_(widget) {
  widget->setObjectName(Q(control.Name()));
}

// The widgets of the controls this one places live on: those controls are
// only unparented (their owner destroys them, with their widgets).
TWidgetMirror::~TWidgetMirror() {
  resizeWatch_.reset();
  if (auto* self = dynamic_cast<vcl::TWinControl*>(&control_))
    for (int i = 0; i < self->ControlCount(); ++i)
      if (QWidget* w = WidgetOf(self->Controls(i)); w && widget_ && widget_->isAncestorOf(w)) {
        w->hide();
        w->setParent(nullptr);
      }
  delete widget_.data();
}

void TWidgetMirror::Sync() {
  syncing_ = true;
  ParentChanged();
  BoundsChanged();
  TextChanged();
  EnabledChanged();
  FontChanged();
  ColorChanged();
  StateChanged();
  syncing_ = false;
  VisibleChanged();
  if (!resizeWatch_ && dynamic_cast<vcl::TWinControl*>(&control_)) {
    resizeWatch_ = std::make_unique<ResizeWatch>(*this);
    ClientWidget()->installEventFilter(resizeWatch_.get());
  }
}

TWidgetMirror* MirrorOf(const vcl::TControl* control) {
  return control ? dynamic_cast<TWidgetMirror*>(control->Mirror()) : nullptr;
}

QWidget* WidgetOf(const vcl::TControl* control) {
  TWidgetMirror* m = MirrorOf(control);
  return m ? m->Widget() : nullptr;
}

void TWidgetMirror::Dispatch(const std::function<void()>& action) { vcl::Application->Dispatch(action); }

void TWidgetMirror::BoundsChanged() {
  if (!widget_) return;
  if (TWidgetMirror* parent = MirrorOf(control_.Parent())) {
    parent->Realign();
  } else if (widget_->isWindow()) {
    widget_->resize(control_.Width(), control_.Height());
  }
}

// An aligned control that comes or goes moves the others.
void TWidgetMirror::VisibleChanged() {
  if (!widget_ || widget_->isWindow()) return;
  widget_->setVisible(control_.Visible());
  if (control_.Align() != vcl::TAlign::alNone)
    if (TWidgetMirror* parent = MirrorOf(control_.Parent())) parent->Realign();
}

void TWidgetMirror::EnabledChanged() {
  if (widget_) widget_->setEnabled(control_.Enabled());
}

// A placed control whose font was never set shows its parent's, as the
// framework's controls take their parent's font by default.
void TWidgetMirror::FontChanged() {
  if (!widget_) return;
  if (control_.Parent() && control_.Font() == vcl::TFont{})
    widget_->setFont(QFont());
  else
    widget_->setFont(FontOf(control_.Font()));
}

void TWidgetMirror::ColorChanged() {
  if (!widget_) return;
  QColor c = ColorOf(control_.Color());
  if (!c.isValid()) return;
  QPalette p = widget_->palette();
  p.setColor(QPalette::Base, c);
  if (!control_.Transparent()) p.setColor(QPalette::Window, c);
  widget_->setPalette(p);
}

// Placed where nothing is shown (no parent, or one without a widget), the
// control is shown nowhere.
void TWidgetMirror::ParentChanged() {
  if (!widget_) return;
  TWidgetMirror* parent = MirrorOf(control_.Parent());
  QWidget* into = parent ? parent->ClientWidget() : nullptr;
  if (!into) {
    if (widget_->parentWidget()) {
      widget_->hide();
      widget_->setParent(nullptr);
    }
    return;
  }
  if (widget_->parentWidget() != into) {
    widget_->setParent(into);
    widget_->setVisible(control_.Visible());
  }
  parent->Realign();
}

void TWidgetMirror::Realign() {
  auto* self = dynamic_cast<vcl::TWinControl*>(&control_);
  QWidget* client = ClientWidget();
  if (!self || !client) return;
  QRect free = client->contentsRect();
  using vcl::TAlign;
  // One pass per alignment, in the framework's order.
  for (TAlign pass : {TAlign::alTop, TAlign::alBottom, TAlign::alLeft, TAlign::alRight, TAlign::alClient, TAlign::alNone}) {
    for (int i = 0; i < self->ControlCount(); ++i) {
      vcl::TControl* c = self->Controls(i);
      QWidget* w = WidgetOf(c);
      if (!w || c->Align() != pass || w->parentWidget() != client) continue;
      if (!c->Visible() && pass != TAlign::alNone) continue;
      switch (pass) {
        case TAlign::alTop:
          w->setGeometry(free.x(), free.y(), free.width(), c->Height());
          free.setTop(free.top() + c->Height());
          break;
        case TAlign::alBottom:
          w->setGeometry(free.x(), free.bottom() + 1 - c->Height(), free.width(), c->Height());
          free.setBottom(free.bottom() - c->Height());
          break;
        case TAlign::alLeft:
          w->setGeometry(free.x(), free.y(), c->Width(), free.height());
          free.setLeft(free.left() + c->Width());
          break;
        case TAlign::alRight:
          w->setGeometry(free.right() + 1 - c->Width(), free.y(), c->Width(), free.height());
          free.setRight(free.right() - c->Width());
          break;
        case TAlign::alClient: w->setGeometry(free); break;
        case TAlign::alNone: w->setGeometry(c->Left(), c->Top(), c->Width(), c->Height()); break;
      }
    }
  }
}

void TRebuildingMirror::Sync() {
  TWidgetMirror::Sync();
  pending_ = false;
  Rebuild();
}

void TRebuildingMirror::StateChanged() {
  if (pending_ || !Widget()) return;
  pending_ = true;
  // Goes with the widget when the mirror goes first.
  QTimer::singleShot(0, Widget(), [this] {
    pending_ = false;
    Rebuild();
  });
}

}  // namespace qtbackend
