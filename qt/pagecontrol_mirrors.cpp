/*
 * Shows tab and page controls as a tab bar above a client area, kept in step both ways.
 * StateChanged empties the bar and refills it from the control, while a user's click goes through
 * currentChanged and Dispatch back to the control. Both mirrors raise syncing_ during a refill so
 * that the two directions do not feed each other.
 */
#include "qt/pagecontrol_mirrors.h"

#include <QFrame>
#include <QTabBar>
#include <QVBoxLayout>

namespace qtbackend {

namespace {
// A strip over an area; the strip is hidden while it has no tabs.
QWidget* StripAndArea(QWidget* outer, QTabBar*& bar) {
  auto* layout = new QVBoxLayout(outer);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  bar = new QTabBar;
  bar->setExpanding(false);
  layout->addWidget(bar);
  auto* area = new QFrame;
  area->setObjectName(QStringLiteral("client"));
  // The stretch of 1 gives the area the height the bar leaves.
  layout->addWidget(area, 1);
  return area;
}
}  // namespace

TTabControlMirror::TTabControlMirror(vcl::TcxTabControl& t) : TWidgetMirror(t, new QWidget), tabs_(t) {
  client_ = StripAndArea(Widget(), bar_);
  vcl::TWeak<vcl::TcxTabControl> tabs(&t);
  QObject::connect(bar_, &QTabBar::currentChanged, [this, tabs](int index) {
    if (syncing_ || !tabs) return;
    Dispatch([&] { tabs->SetTabIndex(index); });
  });
}

void TTabControlMirror::StateChanged() {
  syncing_ = true;
  while (bar_->count() > 0) bar_->removeTab(0);
  // The first tab added to an empty bar becomes current and emits currentChanged(0); with syncing_
  // unset that would overwrite the control's own index before it is read below.
  for (const auto& t : tabs_.Tabs()) bar_->addTab(Q(t));
  bar_->setCurrentIndex(tabs_.TabIndex());
  bar_->setVisible(bar_->count() > 0);
  syncing_ = false;
}

TPageControlMirror::TPageControlMirror(vcl::TcxPageControl& p) : TWidgetMirror(p, new QWidget), pages_(p) {
  client_ = StripAndArea(Widget(), bar_);
  vcl::TWeak<vcl::TcxPageControl> pages(&p);
  QObject::connect(bar_, &QTabBar::currentChanged, [this, pages](int index) {
    if (syncing_ || !pages) return;
    Dispatch([&] {
      // n counts tab sheets only, because other children get no tab: with children sheet, button,
      // sheet, index 1 picks the third child.
      int n = 0;
      for (int i = 0; i < pages->ControlCount(); ++i)
        if (auto* sheet = dynamic_cast<vcl::TcxTabSheet*>(pages->Controls(i)); sheet && n++ == index)
          pages->SetActivePage(sheet);
    });
  });
}

void TPageControlMirror::StateChanged() {
  syncing_ = true;
  while (bar_->count() > 0) bar_->removeTab(0);
  for (int i = 0; i < pages_.ControlCount(); ++i) {
    auto* sheet = dynamic_cast<vcl::TcxTabSheet*>(pages_.Controls(i));
    if (!sheet) continue;
    int index = bar_->addTab(Q(sheet->Caption()));
    if (sheet == pages_.ActivePage()) bar_->setCurrentIndex(index);
    // Only the active sheet shows; each fills the area.
    if (QWidget* w = WidgetOf(sheet)) {
      w->setGeometry(client_->contentsRect());
      w->setVisible(sheet == pages_.ActivePage());
    }
  }
  syncing_ = false;
}

}  // namespace qtbackend
