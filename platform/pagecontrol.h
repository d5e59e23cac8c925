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
  std::vector<std::string> Tabs;
  int TabIndex = -1;
  TcxLookAndFeel LookAndFeel;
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
  TcxTabSheet* ActivePage = nullptr;
};

inline TcxPageControl* TcxTabSheet::PageControl() const { return dynamic_cast<TcxPageControl*>(Parent()); }

}  // namespace vcl
