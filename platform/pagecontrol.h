// Tab controls, page controls and tab sheets.
#pragma once
#include <string>
#include <vector>

#include "platform/controls.h"
#include "platform/styles.h"

namespace vcl {

class TcxTabControl : public TWinControl {
 public:
  using TWinControl::TWinControl;
  const std::vector<std::string>& Tabs() const { return tabs_; }
  void SetTabs(std::vector<std::string> tabs) {
    tabs_ = std::move(tabs);
    if (tabIndex_ >= static_cast<int>(tabs_.size())) tabIndex_ = tabs_.empty() ? -1 : 0;
    Notify(&IControlMirror::StateChanged);
  }
  int TabIndex() const { return tabIndex_; }
  void SetTabIndex(int i) {
    if (i < -1 || i >= static_cast<int>(tabs_.size()) || i == tabIndex_) return;
    tabIndex_ = i;
    Notify(&IControlMirror::StateChanged);
  }
  TcxLookAndFeel LookAndFeel;

 private:
  std::vector<std::string> tabs_;
  int tabIndex_ = -1;
};

class TcxPageControl;

class TcxTabSheet : public TWinControl {
 public:
  using TWinControl::TWinControl;
  TcxPageControl* PageControl() const;
};

class TcxPageControl : public TWinControl {
 public:
  using TWinControl::TWinControl;
  TcxLookAndFeel LookAndFeel;
  // Null when the active sheet went.
  TcxTabSheet* ActivePage() const { return activePage_.Get(); }
  void SetActivePage(TcxTabSheet* page) {
    activePage_ = page;
    Notify(&IControlMirror::StateChanged);
  }

 private:
  TWeak<TcxTabSheet> activePage_;
};

inline TcxPageControl* TcxTabSheet::PageControl() const { return dynamic_cast<TcxPageControl*>(Parent()); }

}  // namespace vcl
