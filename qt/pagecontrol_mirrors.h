// The mirrors of the tab and page controls: a strip of tabs over an area
// that places the controls on it.
#pragma once
#include "platform/pagecontrol.h"
#include "qt/widget_mirror.h"

class QTabBar;

namespace qtbackend {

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
