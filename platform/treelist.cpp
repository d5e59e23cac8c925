/*
 * Ties columns and nodes to a tree list and answers questions about node order. Columns enter and
 * leave the tree's list through SetTreeList, while nodes hang below a hidden root and are owned by
 * their parents. Adding or clearing nodes only sets dirty_; the next count, lookup or index query
 * runs Flatten, which rebuilds the depth-first list. Edits end in the tree's Changed, which tells
 * the mirror.
 */
#include "platform/treelist.h"

#include <algorithm>

namespace vcl {

TcxTreeListColumn::~TcxTreeListColumn() { SetTreeList(nullptr); }

void TcxTreeListColumn::SetTreeList(TcxTreeList* t) {
  if (t == tree_) return;
  if (tree_) {
    std::erase(tree_->columns_, this);
    // A tree already being destroyed is not notified, but the column has left its list by then.
    if (!tree_->Destroying()) tree_->Changed();
  }
  tree_ = t;
  if (tree_) {
    tree_->columns_.push_back(this);
    tree_->Changed();
  }
}

void TcxTreeListColumn::SetCaption(std::string c) {
  caption_ = std::move(c);
  if (tree_) tree_->Changed();
}

void TcxTreeListColumn::SetWidth(int w) {
  width_ = w;
  if (tree_) tree_->Changed();
}

void TcxTreeListColumn::SetVisible(bool v) {
  if (v == visible_) return;
  visible_ = v;
  if (tree_) tree_->Changed();
}

int TcxTreeListColumn::Index() const {
  if (!tree_) return -1;
  auto it = std::find(tree_->columns_.begin(), tree_->columns_.end(), this);
  return static_cast<int>(it - tree_->columns_.begin());
}

TcxTreeListNode* TcxTreeListNode::AddChild() {
  auto node = std::make_unique<TcxTreeListNode>();
  node->tree_ = tree_;
  node->parent_ = this;
  children_.push_back(std::move(node));
  if (tree_) {
    // Set before Changed, so a count or index asked for during the notification includes the new
    // node.
    tree_->nodes_->dirty_ = true;
    tree_->Changed();
  }
  return children_.back().get();
}

Variant TcxTreeListNode::GetValue(int column) const {
  if (column < 0 || static_cast<size_t>(column) >= values_.size()) return {};
  return values_[static_cast<size_t>(column)];
}

void TcxTreeListNode::SetValue(int column, const Variant& v) {
  if (column < 0) throw EPlatformError("Column index out of bounds");
  // Skipped columns become Null: setting column 3 on a node without values makes four entries, 0
  // to 2 Null.
  if (values_.size() <= static_cast<size_t>(column)) values_.resize(static_cast<size_t>(column) + 1);
  values_[static_cast<size_t>(column)] = v;
  if (tree_) tree_->Changed();
}

int TcxTreeListNode::GetAbsoluteIndex() const {
  if (!tree_) return -1;
  const auto& nodes = *tree_->nodes_;
  nodes.Flatten();
  auto it = std::find(nodes.flat_.begin(), nodes.flat_.end(), this);
  return it == nodes.flat_.end() ? -1 : static_cast<int>(it - nodes.flat_.begin());
}

bool TcxTreeListNode::Focused() const { return tree_ && tree_->focused_ == this; }

void TcxTreeListNode::SetFocused(bool f) {
  if (!tree_) return;
  // Clearing focus on a node that lacks it leaves another node's focus alone.
  if (f)
    tree_->focused_ = this;
  else if (tree_->focused_ == this)
    tree_->focused_ = nullptr;
  tree_->Changed();
}

TcxTreeListNodes::TcxTreeListNodes(TcxTreeList& tree) : tree_(tree) { root_.tree_ = &tree; }

void TcxTreeListNodes::Flatten() const {
  if (!dirty_) return;
  flat_.clear();
  std::vector<const TcxTreeListNode*> stack;
  // Pushed in reverse so the first child is popped first. With top-level A (child A1) and B, the
  // stack yields A, A1, B. The root itself is never listed.
  for (auto it = root_.children_.rbegin(); it != root_.children_.rend(); ++it) stack.push_back(it->get());
  while (!stack.empty()) {
    const TcxTreeListNode* n = stack.back();
    stack.pop_back();
    flat_.push_back(const_cast<TcxTreeListNode*>(n));
    for (auto it = n->children_.rbegin(); it != n->children_.rend(); ++it) stack.push_back(it->get());
  }
  dirty_ = false;
}

int TcxTreeListNodes::GetCount() const {
  Flatten();
  return static_cast<int>(flat_.size());
}

TcxTreeListNode* TcxTreeListNodes::GetAbsoluteItem(int index) const {
  Flatten();
  CheckIndex(index, static_cast<int64_t>(flat_.size()), "Node index");
  return flat_[static_cast<size_t>(index)];
}

TcxTreeListNode* TcxTreeListNodes::Add() { return root_.AddChild(); }

void TcxTreeListNodes::Clear() {
  // The focused node is about to be freed with the rest, so the pointer goes first.
  tree_.focused_ = nullptr;
  root_.children_.clear();
  dirty_ = true;
  tree_.Changed();
}

TcxTreeList::TcxTreeList(TComponent* owner) : TWinControl(owner), nodes_(std::make_unique<TcxTreeListNodes>(*this)) {}

TcxTreeList::~TcxTreeList() {
  for (TcxTreeListColumn* c : columns_) c->tree_ = nullptr;
}

void TcxTreeList::BeforeDestruction() {
  // Columns may outlive the tree. With tree_ null, their destructors return early from SetTreeList
  // instead of reaching into a dead tree.
  for (TcxTreeListColumn* c : columns_) c->tree_ = nullptr;
  columns_.clear();
  TWinControl::BeforeDestruction();
}

TcxTreeListColumn* TcxTreeList::GetColumn(int i) const {
  CheckIndex(i, GetColumnCount(), "Column index");
  return columns_[static_cast<size_t>(i)];
}

}  // namespace vcl
