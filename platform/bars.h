// The toolbar manager with its bars and categories.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/controls.h"

namespace vcl {

enum class TdxBarManagerStyle { bmsStandard, bmsEnhanced, bmsFlat, bmsXP, bmsOffice11 };
enum class TdxBarDockingStyle { dsNone, dsLeft, dsTop, dsRight, dsBottom };

class TdxBarManager;

class TdxBar {
 public:
  std::string Caption;
  std::string Name;
  TdxBarDockingStyle DockingStyle = TdxBarDockingStyle::dsTop;
  TdxBarDockingStyle DockedDockingStyle = TdxBarDockingStyle::dsTop;
  int DockedLeft = 0, DockedTop = 0, Row = 0;
  bool OneOnRow = false, WholeRow = true, ShowMark = true, UseOwnFont = false, Visible = true;
  int FloatLeft = 0, FloatTop = 0, FloatClientWidth = 0, FloatClientHeight = 0;
  std::vector<std::string> ItemLinks;  // names of the items shown, in order
};

struct TdxBarCategory {
  std::string Name;
  bool Visible = true;
};

class TdxBarManager : public TComponent {
 public:
  using TComponent::TComponent;
  bool AllowCallFromAnotherForm = false;
  bool AlwaysMerge = false;
  TdxBarManagerStyle Style = TdxBarManagerStyle::bmsEnhanced;
  bool UseSystemFont = false;
  TFont Font;
  int DockControlHeights[4] = {0, 0, 0, 0};  // left, right, top, bottom
  std::vector<TdxBarCategory> Categories;

  int BarCount() const { return static_cast<int>(bars_.size()); }
  TdxBar& Bars(int i) { return *bars_.at(static_cast<size_t>(i)); }
  TdxBar& AddBar() { return *bars_.emplace_back(std::make_unique<TdxBar>()); }
  TdxBar* BarByName(const std::string& name);

 private:
  std::vector<std::unique_ptr<TdxBar>> bars_;
};

inline TdxBar* TdxBarManager::BarByName(const std::string& name) {
  for (auto& b : bars_)
    if (b->Name == name) return b.get();
  return nullptr;
}

}  // namespace vcl
