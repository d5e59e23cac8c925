// Tree lists and vertical grids.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/controls.h"
#include "platform/styles.h"
#include "platform/variant.h"

namespace vcl {

class TcxTreeList;

// A column belongs to one tree at a time. The tree holds a bare pointer to it, which the column's
// destructor takes out again.
class TcxTreeListColumn : public TComponent {
 public:
  explicit TcxTreeListColumn(TComponent* owner = nullptr) : TComponent(owner) {}
  ~TcxTreeListColumn() override;
  TcxTreeList* TreeList() const { return tree_; }
  void SetTreeList(TcxTreeList* t);
  int Index() const;
  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string c);
  int Width() const { return width_; }
  void SetWidth(int w);
  bool GetVisible() const { return visible_; }
  void SetVisible(bool v);

 private:
  friend class TcxTreeList;
  TcxTreeList* tree_ = nullptr;
  std::string caption_;
  int width_ = 100;
  bool visible_ = true;
};

// A node owns its children, so its address stays the same while siblings are added, and it dies
// with its parent.
class TcxTreeListNode {
 public:
  TcxTreeListNode* Parent() const { return parent_; }
  int Count() const { return static_cast<int>(children_.size()); }
  // Direct children only; an index out of range, negative included, throws std::out_of_range.
  TcxTreeListNode* Items(int i) const { return children_.at(static_cast<size_t>(i)).get(); }
  TcxTreeListNode* AddChild();
  // Value by column index; Null when never set.
  Variant GetValue(int column) const;
  // Throws on a negative column; a column beyond the tree's column count is accepted and stored.
  void SetValue(int column, const Variant& v);
  // Position in the whole tree, depth first (parents before children).
  int GetAbsoluteIndex() const;
  bool Focused() const;
  void SetFocused(bool f);
  // A plain field: writing it does not call Changed.
  bool Expanded = true;

 private:
  friend class TcxTreeList;
  friend class TcxTreeListNodes;
  TcxTreeList* tree_ = nullptr;
  // For a top-level node this is the hidden root, not null, so a walk up through Parent ends one
  // step above the top level.
  TcxTreeListNode* parent_ = nullptr;
  std::vector<std::unique_ptr<TcxTreeListNode>> children_;
  // By column index; may be shorter than the column list, the rest reading as Null.
  std::vector<Variant> values_;
};

class TcxTreeListNodes {
 public:
  explicit TcxTreeListNodes(TcxTreeList& tree);
  int GetCount() const;  // all nodes of the tree
  TcxTreeListNode* GetAbsoluteItem(int index) const;
  TcxTreeListNode* Add();  // a new top-level node
  void Clear();

 private:
  friend class TcxTreeList;
  friend class TcxTreeListNode;
  void Flatten() const;
  TcxTreeList& tree_;
  TcxTreeListNode root_;
  // Depth-first cache of bare pointers, valid only while dirty_ is false; mutable because const
  // queries rebuild it through Flatten.
  mutable std::vector<TcxTreeListNode*> flat_;
  mutable bool dirty_ = true;
};

class TcxTreeList : public TWinControl {
 public:
  explicit TcxTreeList(TComponent* owner = nullptr);
  ~TcxTreeList() override;
  void BeforeDestruction() override;

  int GetColumnCount() const { return static_cast<int>(columns_.size()); }
  TcxTreeListColumn* GetColumn(int i) const;
  TcxTreeListNodes& Nodes() { return *nodes_; }
  const TcxTreeListNodes& Nodes() const { return *nodes_; }
  TcxTreeListNode* GetFocusedNode() const { return focused_; }
  TcxViewStyles Styles;
  TcxLookAndFeel LookAndFeel;

 private:
  // Columns, nodes, values or the focus changed: the mirror shows it again.
  void Changed() { Notify(&IControlMirror::StateChanged); }
  friend class TcxTreeListColumn;
  friend class TcxTreeListNode;
  friend class TcxTreeListNodes;
  // Not owned through this list; the order of joining gives each column its Index.
  std::vector<TcxTreeListColumn*> columns_;
  std::unique_ptr<TcxTreeListNodes> nodes_;
  // Null when no node has focus; Clear resets it before the nodes go.
  TcxTreeListNode* focused_ = nullptr;
};

class TcxVerticalGrid : public TWinControl {
 public:
  using TWinControl::TWinControl;
  TcxViewStyles Styles;
};

class TcxDBVerticalGrid : public TcxVerticalGrid {
 public:
  using TcxVerticalGrid::TcxVerticalGrid;
};

}  // namespace vcl
