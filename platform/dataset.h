// Datasets read by field name, in-memory datasets, client datasets with
// stored field definitions, and data sources that link views to datasets.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/textcolumn.h"
#include "platform/listeners.h"
#include "platform/object.h"
#include "platform/variant.h"

namespace vcl {

// ftFMTBcd: an exact decimal (a database's numeric or decimal), kept as its
// text (TBcd::Text: the general form, every digit past 15) and read as a
// TBcd, never through a double.
enum class TFieldType { ftUnknown, ftString, ftInteger, ftFloat, ftDateTime, ftBoolean, ftFMTBcd };

class TDataSet;

// A field of a dataset. Dynamic fields are owned by their dataset;
// persistent fields are components of a form bound to a dataset by name.
class TField : public TComponent {
 public:
  explicit TField(TComponent* owner = nullptr) : TComponent(owner) {}
  ~TField() override;

  const std::string& FieldName() const { return fieldName_; }
  void SetFieldName(std::string n) { fieldName_ = std::move(n); }
  TFieldType DataType() const { return dataType_; }
  void SetDataType(TFieldType t) { dataType_ = t; }
  int Size() const { return size_; }
  void SetSize(int s) { size_ = s; }
  TDataSet* DataSet() const { return dataSet_; }
  void SetDataSet(TDataSet* ds);
  int FieldNo() const { return fieldNo_; }
  // The index of the dataset's current record; -1 when there is none.
  int RecordIndex() const;

  // The value of the current record.
  bool IsNull() const;
  std::string AsString() const;  // Null reads as ""
  // The same without a copy for text fields: the view points into the
  // dataset (or into `buffer` for other types) until the next change.
  std::string_view AsText(std::string& buffer) const;
  int64_t AsInteger() const;     // Null reads as 0; text must read as a number
  double AsFloat() const;
  Variant Value() const;

 private:
  friend class TDataSet;
  int Column() const;
  std::string fieldName_;
  TFieldType dataType_ = TFieldType::ftUnknown;
  int size_ = 0;
  TDataSet* dataSet_ = nullptr;
  int fieldNo_ = -1;  // column in the dataset's storage, -1 unbound
};

struct TFieldDef {
  std::string name;
  TFieldType type = TFieldType::ftString;
  int size = 0;
};

// A dataset holds its rows in memory, column by column: texts once per
// distinct value, numbers in arrays, a null flag per cell. That is what the
// host's queries return (all rows read, record count known) and what client
// datasets are.
class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* owner = nullptr) : TComponent(owner) {}
  ~TDataSet() override;

  // Structure, set while the dataset is closed.
  int AddField(std::string name, TFieldType type, int size = 0);
  int FieldCount() const { return static_cast<int>(columns_.size()); }
  TField* Fields(int index) const;
  TField* FindField(std::string_view name) const;  // case-insensitive
  TField* FieldByName(std::string_view name) const;  // throws when missing

  // Rows. AppendRecord adds an all-null record and makes it the one the
  // setters write.
  void Reserve(size_t rows);
  void AppendRecord();
  void SetNull(int field);
  void SetText(int field, std::string_view utf8);
  void SetInteger(int field, int64_t v);
  void SetFloat(int field, double v);
  void SetValue(int field, const Variant& v);
  void EmptyDataSet();

  // Cursor.
  void Open();
  void Close();
  bool Active() const { return active_; }
  void SetActive(bool a) { a ? Open() : Close(); }
  int RecordCount() const { return static_cast<int>(rows_); }
  int RecNo() const { return rows_ == 0 ? 0 : recNo_ + 1; }  // 1-based
  void SetRecNo(int oneBased);
  void First();
  void Next();
  void Prior();
  void Last();
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }

  // Direct access by record index (0-based) and field.
  bool CellIsNull(int field, int record) const;
  std::string_view CellText(int field, int record) const;  // text columns only
  Variant Cell(int field, int record) const;
  std::string CellAsString(int field, int record) const;
  // The type the field's values are stored in.
  TFieldType CellType(int field) const;
  // Numbers without a Variant: integer and boolean fields, float and
  // date-time fields (0 for Null).
  int64_t CellInteger(int field, int record) const;
  double CellFloat(int field, int record) const;
  // Decimal fields (0 for Null).
  TBcd CellDecimal(int field, int record) const;
  // The column behind a text field, for views that copy the field: they
  // share it instead (and the dataset copies it before its next write).
  const std::shared_ptr<base::TTextColumn>& SharedText(int field) const;

  std::function<void(TDataSet*)> AfterScroll;  // the current record changed
  std::function<void(TDataSet*)> AfterOpen;

 private:
  friend class TField;
  struct Column {
    std::string name;
    TFieldType type = TFieldType::ftString;
    int size = 0;
    // Text columns hold each distinct text once (query results repeat
    // names, dates and codes a great deal) and an id per record; id 0 is
    // the empty text, which Null cells hold too.
    std::shared_ptr<base::TTextColumn> text;
    bool IsText() const;
    base::TTextColumn& Text();  // for a write: copied first while shared
    uint32_t Intern(std::string_view s);
    void ToText();  // keeps every value, as its text
    std::vector<int64_t> ints;       // integer and boolean columns
    std::vector<double> floats;      // float and date-time columns
    std::vector<uint8_t> nulls;      // 1 = Null
    TField* field = nullptr;         // dynamic or persistent field object
    bool ownsField = false;
  };
  void CheckField(int f) const;
  void CheckRecord(int r) const;
  void Scrolled();
  void BindFields();
  void Unbind(TField* f);
  void AttachPersistent(TField* f);
  void DetachPersistent(TField* f);

  std::vector<Column> columns_;
  std::vector<TField*> persistent_;
  size_t rows_ = 0;
  int recNo_ = 0;
  bool eof_ = true, bof_ = true, active_ = false;
};

// A client dataset: field definitions stored with the form, created empty.
class TClientDataSet : public TDataSet {
 public:
  explicit TClientDataSet(TComponent* owner = nullptr) : TDataSet(owner) {}
  std::vector<TFieldDef>& FieldDefs() { return fieldDefs_; }
  const std::vector<TFieldDef>& FieldDefs() const { return fieldDefs_; }
  // Makes the structure from the field definitions and opens it empty.
  void CreateDataSet();

 private:
  std::vector<TFieldDef> fieldDefs_;
};

// Links data-aware views to a dataset; learns by free notification when the
// dataset goes.
class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* owner = nullptr) : TComponent(owner) {}
  ~TDataSource() override;
  TDataSet* DataSet() const { return dataSet_; }
  void SetDataSet(TDataSet* ds);
  // Views listen here: the dataset was replaced, opened or scrolled.
  std::function<void(TDataSource*)> OnDataChange;
  // Further listeners (several views may share one source); told after
  // OnDataChange. A listener may remove itself or others while it is told.
  int AddDataChangeListener(std::function<void(TDataSource*)> listener);
  void RemoveDataChangeListener(int id);

 protected:
  void Notification(TComponent* c, TOperation op) override;

 private:
  void DataChanged();
  TDataSet* dataSet_ = nullptr;
  TListeners<TDataSource*> listeners_;
};

}  // namespace vcl
