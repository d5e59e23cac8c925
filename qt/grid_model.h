// The rows a person sees of a grid's table view, as a Qt item model: group
// rows with their summary text, data rows, group footers and the footer,
// one model row each, in the order the view shows them. Nothing is copied:
// rows are read from the view's data controller when Qt asks, and the few
// just painted are kept as text.
#pragma once
#include <QtCore/QAbstractItemModel>
#include <QtGui/QFont>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "platform/gridview.h"

namespace qtbackend {

// The model is one of the data controller's clients: resets, relayouts and
// cell changes reach the views as Qt's model signals. When the view goes,
// the model goes empty.
class TGridItemModel : public QAbstractItemModel, private vcl::IFreeNotify {
 public:
  // Roles beyond Qt's own.
  enum Role {
    KindRole = Qt::UserRole + 1,  // "group", "data", "group-footer", "footer"
    LevelRole,                    // grouping depth
    GroupRole,                    // the data controller's group; -1 none
    RecordRole,                   // data rows: the record; -1 otherwise
    ExpandedRole,                 // group rows: the group is open
  };

  // The view is not owned.
  explicit TGridItemModel(vcl::TcxCustomGridTableView& view, QObject* parent = nullptr);
  ~TGridItemModel() override;

  // Null once the view is gone.
  vcl::TcxCustomGridTableView* View() const { return view_; }
  // Told when the focused record moved (the views select its row).
  std::function<void()> OnFocusChanged;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // The kind of a row, without building its texts.
  vcl::TGridRowKind Kind(int row) const;
  // The row that shows `record`; -1 when its group is closed or it is none.
  int RowOfRecord(int record) const;
  // The designed width of each visible column, in pixels.
  int DesignedWidth(int column) const;
  // The visible columns, as the outputs read them.
  const std::vector<vcl::TGridViewColumn>& Columns() const;
  // Numbers stand right: typed number columns, and text columns whose
  // every value is a plain number (a price kept as text), not a code with
  // a leading zero.
  bool RightAligned(int column) const { return right_.at(static_cast<size_t>(column)); }

  // Opens or closes the group a group row shows (the data controller does
  // it; the rows follow).
  void ToggleGroup(int row);

  // Everything anew: the columns, the rows and their texts.
  void Reset();

 private:
  void Notified(const vcl::TcxDataNotice& notice);
  // The same records in other rows: groups opened or closed elsewhere.
  void Relayout();
  void Retake();  // a fresh snapshot of the view's rows and their count
  void FreeNotify(vcl::TComponent* gone) override;
  struct Shown {
    int row = -1;
    vcl::TGridRowKind kind = vcl::TGridRowKind::Data;
    int level = 0, group = -1, record = -1;
    std::vector<QString> texts;  // group rows: one, the row's text
  };
  const Shown& Row(int row) const;
  void Forget();
  QVariant Style(const Shown& row, int role) const;
  bool HoldsNumbers(const vcl::TGridViewColumn& column) const;

  vcl::TcxCustomGridTableView* view_;
  int client_ = 0;
  std::unique_ptr<vcl::TGridViewRows> rows_;
  int count_ = 0;
  std::vector<QString> captions_;
  std::vector<bool> right_;
  // Rows lately asked for, by row number (painting asks a row's cells in
  // turn, for several roles each).
  mutable std::array<Shown, 256> shown_;
  mutable vcl::TGridViewRow buffer_;
  QFont bold_;
  bool toggling_ = false;
};

}  // namespace qtbackend
