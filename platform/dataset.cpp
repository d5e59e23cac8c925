/*
 * Holds a table in memory column by column: null flags plus integers, floats or ids into a pool of
 * interned texts, as the field type decides. AppendRecord adds a record of nulls and the Set
 * functions then fill that last record, whatever the cursor points at. Reading goes by field and
 * record number, or through a TField, which takes the record from the cursor (recNo_, eof_, bof_).
 * BindFields ties fields to columns by name and has to run after either side changes. The
 * per-record vectors of a column must stay rows_ long, since reads index them with the same record
 * number.
 */
#include "platform/dataset.h"

#include <algorithm>
#include <cmath>
#include <strings.h>

#include "platform/text.h"

namespace vcl {

// ---- TField ----

TField::~TField() {
  // Keeps the dataset from holding a pointer to a dead field. If the dataset went first, its
  // destructor has already cleared dataSet_.
  if (dataSet_) dataSet_->Unbind(this);
}

void TField::SetDataSet(TDataSet* ds) {
  if (ds == dataSet_) return;
  // Detaching rebinds the old dataset, so a column this field served gets a field made by the
  // dataset in its place.
  if (dataSet_) dataSet_->DetachPersistent(this);
  dataSet_ = nullptr;
  fieldNo_ = -1;
  if (ds) ds->AttachPersistent(this);
}

int TField::RecordIndex() const { return Column() < 0 ? -1 : dataSet_->recNo_; }

// Two cases are kept apart: an unbound field throws, while a dataset without a current record
// gives -1, which the readers turn into null, empty text or 0.
int TField::Column() const {
  if (!dataSet_ || fieldNo_ < 0) throw EPlatformError("Field '" + fieldName_ + "' is not bound to an open dataset");
  // eof_ alone is not enough: after Next has run past the end, the last record is still current
  // and readable.
  if (dataSet_->rows_ == 0 || (dataSet_->eof_ && dataSet_->bof_)) return -1;
  return fieldNo_;
}

bool TField::IsNull() const {
  int c = Column();
  return c < 0 || dataSet_->CellIsNull(c, dataSet_->recNo_);
}

std::string TField::AsString() const {
  int c = Column();
  return c < 0 ? std::string() : dataSet_->CellAsString(c, dataSet_->recNo_);
}

// For a text column the view points into the column's pool and buffer stays untouched; for other
// types it points into buffer, which must then outlive the view.
std::string_view TField::AsText(std::string& buffer) const {
  int c = Column();
  if (c < 0 || dataSet_->CellIsNull(c, dataSet_->recNo_)) return {};
  if (dataSet_->columns_[static_cast<size_t>(c)].IsText()) return dataSet_->CellText(c, dataSet_->recNo_);
  buffer = dataSet_->CellAsString(c, dataSet_->recNo_);
  return buffer;
}

Variant TField::Value() const {
  int c = Column();
  return c < 0 ? Variant() : dataSet_->Cell(c, dataSet_->recNo_);
}

int64_t TField::AsInteger() const {
  Variant v = Value();
  switch (v.kind()) {
    // Null, or no current record, reads as 0; only IsNull tells it from a stored 0.
    case Variant::Kind::Null: return 0;
    case Variant::Kind::Integer: return v.AsInteger();
    case Variant::Kind::Text: {
      int64_t i;
      if (TryParseInteger(v.AsText(), i)) return i;
      throw EPlatformError("'" + v.AsText() + "' is not a valid integer value");
    }
    default: {
      int64_t i;
      if (TryRoundInteger(v.ToNumber(), i)) return i;
      throw EPlatformError("'" + v.ToText() + "' is not a valid integer value");
    }
  }
}

double TField::AsFloat() const {
  Variant v = Value();
  switch (v.kind()) {
    case Variant::Kind::Null: return 0;
    case Variant::Kind::Text: {
      double d;
      if (TryParseFloat(v.AsText(), d)) return d;
      throw EPlatformError("'" + v.AsText() + "' is not a valid floating point value");
    }
    default: return v.ToNumber();
  }
}

// ---- TDataSet ----

bool TDataSet::Column::IsText() const {
  // Types not listed count as text, ftFMTBcd among them: decimals are stored as their digits. The
  // switches in Reserve and AppendRecord must group the types in the same way.
  switch (type) {
    case TFieldType::ftInteger:
    case TFieldType::ftBoolean:
    case TFieldType::ftFloat:
    case TFieldType::ftDateTime: return false;
    default: return true;
  }
}

namespace {
std::shared_ptr<base::TTextColumn> EmptyTextColumn() {
  auto t = std::make_shared<base::TTextColumn>();
  // The empty text has to be interned first: AppendRecord and SetNull write id 0, and Intern
  // returns 0 for empty input without asking the pool.
  t->pool.Intern("");  // id 0
  return t;
}
}  // namespace

// Copy on write: SharedText hands out this pointer, so when someone else holds it the whole column
// is copied before the change and the holder keeps its snapshot. Every write to a text column must
// therefore go through here.
base::TTextColumn& TDataSet::Column::Text() {
  if (!text)
    text = EmptyTextColumn();
  else if (text.use_count() > 1)
    text = std::make_shared<base::TTextColumn>(*text);
  return *text;
}

uint32_t TDataSet::Column::Intern(std::string_view s) { return s.empty() ? 0 : Text().pool.Intern(s); }

// Integer and boolean columns only.
void TDataSet::Column::ToText() {
  // Rebuilds the column with its null flags unchanged: 3, null, 5 becomes "3", "" and "5", the
  // middle one still null.
  text = EmptyTextColumn();
  text->ids.assign(nulls.size(), 0);
  for (size_t r = 0; r < nulls.size(); ++r)
    if (!nulls[r]) text->ids[r] = Intern(std::to_string(ints[r]));
  ints = {};
  type = TFieldType::ftString;
  // Only a field the dataset made follows the new type; a persistent field keeps the type it was
  // given.
  if (field && ownsField) field->SetDataType(type);
}

TDataSet::~TDataSet() {
  // A field destroyed later would otherwise call Unbind on a dataset whose columns are gone.
  for (TField* f : persistent_) {
    f->dataSet_ = nullptr;
    f->fieldNo_ = -1;
  }
  for (auto& c : columns_)
    if (c.field) {
      c.field->fieldNo_ = -1;
      c.field->dataSet_ = nullptr;  // owned ones are freed after this body
    }
}

// Leaves the column without a field until BindFields runs again: at once in DetachPersistent,
// otherwise at the next Open, AddField or attachment.
void TDataSet::Unbind(TField* f) {
  std::erase(persistent_, f);
  for (auto& c : columns_)
    if (c.field == f) c.field = nullptr;
}

void TDataSet::AttachPersistent(TField* f) {
  persistent_.push_back(f);
  f->dataSet_ = this;
  // When no column has the field's name, fieldNo_ stays -1 and reading throws until AddField
  // brings such a column.
  BindFields();
}

void TDataSet::DetachPersistent(TField* f) {
  Unbind(f);
  BindFields();
}

// Can be run repeatedly. With columns ID and Name and a persistent field "name", column 0 gets a
// field made here, and column 1 gets the persistent one with fieldNo_ 1.
void TDataSet::BindFields() {
  for (size_t i = 0; i < columns_.size(); ++i) {
    Column& c = columns_[i];
    TField* match = nullptr;
    // Names match without regard to case; of several persistent fields with one name the last
    // attached wins.
    for (TField* p : persistent_)
      if (strcasecmp(p->FieldName().c_str(), c.name.c_str()) == 0) match = p;
    if (match) {
      // A field made here gives way to the persistent one and is freed, so pointers to it obtained
      // earlier die. Both links are cut first, so that its destructor does not call back into
      // Unbind.
      if (c.ownsField && c.field && c.field != match) {
        TField* old = c.field;
        c.field = nullptr;
        old->dataSet_ = nullptr;
        Free(old);
      }
      c.field = match;
      c.ownsField = false;
    } else if (!c.field) {
      auto* f = new TField(this);
      f->SetFieldName(c.name);
      f->SetDataType(c.type);
      f->SetSize(c.size);
      f->dataSet_ = this;
      c.field = f;
      c.ownsField = true;
    }
    c.field->fieldNo_ = static_cast<int>(i);
  }
}

int TDataSet::AddField(std::string name, TFieldType type, int size) {
  // A new column starts without cells, so any records already present must be emptied before they
  // are read, as CreateDataSet does.
  if (active_) throw EPlatformError("Cannot add a field to an open dataset");
  Column c;
  c.name = std::move(name);
  c.type = type;
  c.size = size;
  columns_.push_back(std::move(c));
  BindFields();
  return FieldCount() - 1;
}

TField* TDataSet::Fields(int index) const {
  CheckField(index);
  return columns_[static_cast<size_t>(index)].field;
}

TField* TDataSet::FindField(std::string_view name) const {
  // strcasecmp needs a terminating zero, which a string_view does not promise.
  std::string n(name);
  for (const auto& c : columns_)
    if (strcasecmp(c.name.c_str(), n.c_str()) == 0) return c.field;
  return nullptr;
}

TField* TDataSet::FieldByName(std::string_view name) const {
  TField* f = FindField(name);
  if (!f) throw EPlatformError((Name().empty() ? std::string("DataSet") : Name()) + ": Field '" + std::string(name) + "' not found");
  return f;
}

void TDataSet::CheckField(int f) const {
  if (f < 0 || f >= FieldCount()) throw EPlatformError("Field index out of range (" + std::to_string(f) + ")");
}
void TDataSet::CheckRecord(int r) const {
  if (r < 0 || static_cast<size_t>(r) >= rows_) throw EPlatformError("Record index out of range (" + std::to_string(r) + ")");
}

void TDataSet::Reserve(size_t rows) {
  for (auto& c : columns_) {
    c.nulls.reserve(rows);
    switch (c.type) {
      case TFieldType::ftInteger:
      case TFieldType::ftBoolean: c.ints.reserve(rows); break;
      case TFieldType::ftFloat:
      case TFieldType::ftDateTime: c.floats.reserve(rows); break;
      default: c.Text().ids.reserve(rows);
    }
  }
}

void TDataSet::AppendRecord() {
  for (auto& c : columns_) {
    // Each column gets a null flag and a placeholder value, so that its vectors stay equally long
    // and the Set functions can write to back().
    c.nulls.push_back(1);
    switch (c.type) {
      case TFieldType::ftInteger:
      case TFieldType::ftBoolean: c.ints.push_back(0); break;
      case TFieldType::ftFloat:
      case TFieldType::ftDateTime: c.floats.push_back(0); break;
      default: c.Text().ids.push_back(0);
    }
  }
  ++rows_;
  // The cursor of an open, empty dataset stands at eof_; the first record becomes current. Later
  // appends leave the cursor alone.
  if (active_ && rows_ == 1) First();
}

void TDataSet::SetNull(int field) {
  CheckField(field);
  if (rows_ == 0) throw EPlatformError("No record to write");
  Column& c = columns_[static_cast<size_t>(field)];
  // CellText does not look at the null flag, so the id must go back to the empty text. Old numbers
  // may stay, as their readers test the flag first.
  if (c.IsText()) c.Text().ids.back() = 0;
  c.nulls.back() = 1;
}

void TDataSet::SetText(int field, std::string_view s) {
  CheckField(field);
  if (rows_ == 0) throw EPlatformError("No record to write");
  Column& c = columns_[static_cast<size_t>(field)];
  // Parsing comes before storing: text that does not fit the type throws and leaves the cell as it
  // was.
  switch (c.type) {
    case TFieldType::ftInteger:
    case TFieldType::ftBoolean: {
      int64_t i;
      if (!TryParseInteger(s, i)) throw EPlatformError("'" + std::string(s) + "' is not a valid integer value");
      c.ints.back() = i;
      break;
    }
    case TFieldType::ftFloat: {
      double d;
      if (!TryParseFloat(s, d)) throw EPlatformError("'" + std::string(s) + "' is not a valid floating point value");
      c.floats.back() = d;
      break;
    }
    case TFieldType::ftDateTime: {
      TDateTime d;
      if (!TryParseDateTime(s, d)) throw EPlatformError("'" + std::string(s) + "' is not a valid date and time");
      c.floats.back() = d.value;
      break;
    }
    case TFieldType::ftFMTBcd: {
      TBcd d;
      if (!TBcd::TryParse(s, d))
        throw EPlatformError("'" + std::string(s) + "' is not a decimal of at most " + std::to_string(TBcd::kMaxDigits) + " digits");
      // Stores the TBcd's own text and not the input, so that CellDecimal can parse it back.
      c.Text().ids.back() = c.Intern(d.Text());
      break;
    }
    default: {
      const uint32_t id = c.Intern(s);
      c.Text().ids.back() = id;
    }
  }
  c.nulls.back() = 0;
}

void TDataSet::SetInteger(int field, int64_t v) {
  CheckField(field);
  Column& c = columns_[static_cast<size_t>(field)];
  if (c.type == TFieldType::ftInteger || c.type == TFieldType::ftBoolean) {
    if (rows_ == 0) throw EPlatformError("No record to write");
    c.ints.back() = v;
    c.nulls.back() = 0;
  } else if (c.type == TFieldType::ftFloat || c.type == TFieldType::ftDateTime) {
    // A double holds integers exactly only up to 2^53 (9007199254740992); larger ones may be
    // rounded here. Text and decimal columns below receive every digit.
    SetFloat(field, static_cast<double>(v));
  } else {
    SetText(field, std::to_string(v));
  }
}

void TDataSet::SetFloat(int field, double v) {
  CheckField(field);
  Column& c = columns_[static_cast<size_t>(field)];
  if (c.type == TFieldType::ftFloat || c.type == TFieldType::ftDateTime) {
    if (rows_ == 0) throw EPlatformError("No record to write");
    c.floats.back() = v;
    c.nulls.back() = 0;
  } else if (c.type == TFieldType::ftInteger || c.type == TFieldType::ftBoolean) {
    int64_t i;
    // 3.0 is stored as the integer 3. For 2.5 the earlier integers become text, the type turns
    // into ftString, and "2.5" is written; from then on CellInteger throws for non-null cells of
    // this column.
    if (TryWholeInteger(v, i)) {
      SetInteger(field, i);
      return;
    }
    // A database's column type is only a hint: a value no integer holds
    // (a fraction too: 2.5 rounded would be a made-up head count) turns the
    // column into text, so that a reader wanting an integer refuses it by
    // its text rather than reading a made-up number.
    c.ToText();
    SetText(field, FormatGeneral(v));
  } else if (c.type == TFieldType::ftFMTBcd) {
    TBcd d;
    // Takes the digits a person sees, so 0.1 is stored as 0.1 and not as its long binary
    // expansion. NaN and infinities throw.
    if (!TBcd::FromDouble(v, d)) throw EPlatformError("'" + FormatGeneral(v) + "' is no decimal");
    SetText(field, d.Text());
  } else {
    SetText(field, FormatGeneral(v));
  }
}

void TDataSet::SetValue(int field, const Variant& v) {
  switch (v.kind()) {
    case Variant::Kind::Null: SetNull(field); break;
    case Variant::Kind::Integer: SetInteger(field, v.AsInteger()); break;
    case Variant::Kind::Float: SetFloat(field, v.AsFloat()); break;
    case Variant::Kind::Boolean: SetInteger(field, v.AsBoolean() ? 1 : 0); break;
    case Variant::Kind::DateTime: SetFloat(field, v.AsDateTime().value); break;
    case Variant::Kind::Text: SetText(field, v.AsText()); break;
    case Variant::Kind::Decimal:
      // Number columns take the decimal as a double; text and decimal columns take its digits, so
      // 1234567890123456.78 keeps all 18.
      if (CellType(field) == TFieldType::ftFloat || CellType(field) == TFieldType::ftInteger)
        SetFloat(field, v.ToNumber());
      else
        SetText(field, v.AsDecimal().Text());
      break;
  }
}

void TDataSet::EmptyDataSet() {
  for (auto& c : columns_) {
    // Drops only this dataset's reference: whoever copied the pointer from SharedText keeps the
    // old texts. Columns and their fields stay.
    c.text.reset();
    c.ints.clear();
    c.floats.clear();
    c.nulls.clear();
  }
  rows_ = 0;
  if (active_) First();
}

void TDataSet::Open() {
  if (active_) return;
  active_ = true;
  BindFields();
  // AfterScroll therefore fires before AfterOpen, with the cursor already on the first record.
  First();
  if (AfterOpen) AfterOpen(this);
}

// The records stay, and a later Open starts again at the first one.
void TDataSet::Close() { active_ = false; }

void TDataSet::Scrolled() {
  if (AfterScroll) AfterScroll(this);
}

void TDataSet::First() {
  recNo_ = 0;
  // On an empty dataset both flags are set, which Column() takes as no current record.
  eof_ = rows_ == 0;
  bof_ = true;
  Scrolled();
}

void TDataSet::Last() {
  recNo_ = rows_ == 0 ? 0 : static_cast<int>(rows_) - 1;
  // The last record is current but not yet passed, so eof_ stays false until Next is called.
  eof_ = rows_ == 0;
  bof_ = rows_ == 0;
  Scrolled();
}

// With two records recNo_ goes 0, 1, then stays at 1 with eof_ set; a further call returns without
// firing AfterScroll.
void TDataSet::Next() {
  if (eof_) return;
  bof_ = false;
  if (static_cast<size_t>(recNo_) + 1 >= rows_) {
    eof_ = true;  // stays on the last record, as VCL datasets do
  } else {
    ++recNo_;
  }
  Scrolled();
}

void TDataSet::Prior() {
  if (bof_) return;
  eof_ = rows_ == 0;
  // The mirror image of Next: on the first record only bof_ is set, so a loop from Last back to
  // bof_ visits each record once.
  if (recNo_ == 0)
    bof_ = true;
  else
    --recNo_;
  Scrolled();
}

void TDataSet::SetRecNo(int oneBased) {
  // Throws before the cursor is touched, so a bad number leaves the position as it was.
  CheckRecord(oneBased - 1);
  recNo_ = oneBased - 1;
  eof_ = bof_ = false;
  Scrolled();
}

// Checks both indexes; the typed readers call this first and then subscript without checks of
// their own.
bool TDataSet::CellIsNull(int field, int record) const {
  CheckField(field);
  CheckRecord(record);
  return columns_[static_cast<size_t>(field)].nulls[static_cast<size_t>(record)] != 0;
}

std::string_view TDataSet::CellText(int field, int record) const {
  CheckField(field);
  CheckRecord(record);
  const Column& c = columns_[static_cast<size_t>(field)];
  if (!c.IsText()) throw EPlatformError("Field '" + c.name + "' is not a text field");
  return c.text->pool.Get(c.text->ids[static_cast<size_t>(record)]);
}

TFieldType TDataSet::CellType(int field) const {
  CheckField(field);
  return columns_[static_cast<size_t>(field)].type;
}

int64_t TDataSet::CellInteger(int field, int record) const {
  // Tested before the type, so a null cell gives 0 even in a column of another type.
  if (CellIsNull(field, record)) return 0;
  const Column& c = columns_[static_cast<size_t>(field)];
  if (c.type != TFieldType::ftInteger && c.type != TFieldType::ftBoolean) throw EPlatformError("Field '" + c.name + "' is not an integer field");
  return c.ints[static_cast<size_t>(record)];
}

double TDataSet::CellFloat(int field, int record) const {
  if (CellIsNull(field, record)) return 0;
  const Column& c = columns_[static_cast<size_t>(field)];
  if (c.type != TFieldType::ftFloat && c.type != TFieldType::ftDateTime) throw EPlatformError("Field '" + c.name + "' is not a floating point field");
  return c.floats[static_cast<size_t>(record)];
}

TBcd TDataSet::CellDecimal(int field, int record) const {
  TBcd d;
  if (CellIsNull(field, record)) return d;
  const Column& c = columns_[static_cast<size_t>(field)];
  if (c.type != TFieldType::ftFMTBcd) throw EPlatformError("Field '" + c.name + "' is not a decimal field");
  // Decimals have no numeric storage, so each read parses the text again.
  TBcd::TryParse(CellText(field, record), d);  // written as a TBcd's text
  return d;
}

const std::shared_ptr<base::TTextColumn>& TDataSet::SharedText(int field) const {
  CheckField(field);
  const Column& c = columns_[static_cast<size_t>(field)];
  if (!c.IsText()) throw EPlatformError("Field '" + c.name + "' is not a text field");
  // Null while the column has no text storage, as after EmptyDataSet. To keep a snapshot the
  // caller must copy the pointer: the reference alone does not raise the count that makes writers
  // copy.
  return c.text;
}

Variant TDataSet::Cell(int field, int record) const {
  if (CellIsNull(field, record)) return {};
  const Column& c = columns_[static_cast<size_t>(field)];
  auto r = static_cast<size_t>(record);
  switch (c.type) {
    case TFieldType::ftInteger: return Variant(c.ints[r]);
    case TFieldType::ftBoolean: return Variant(c.ints[r] != 0);
    case TFieldType::ftFloat: return Variant(c.floats[r]);
    case TFieldType::ftDateTime: return Variant(TDateTime{c.floats[r]});
    case TFieldType::ftFMTBcd: return Variant(CellDecimal(field, record));
    default: return Variant(std::string(CellText(field, record)));
  }
}

std::string TDataSet::CellAsString(int field, int record) const {
  if (CellIsNull(field, record)) return {};
  const Column& c = columns_[static_cast<size_t>(field)];
  // Decimals take this path too and come back as stored, without a detour through Variant.
  if (c.IsText()) return std::string(CellText(field, record));
  return Cell(field, record).ToText();
}

// ---- TClientDataSet ----

void TClientDataSet::CreateDataSet() {
  // AddField refuses an open dataset, so closing comes first. Columns that already exist are
  // skipped, which lets this be called again: the records go, while those columns keep their type.
  Close();
  for (const auto& d : fieldDefs_)
    if (!FindField(d.name)) AddField(d.name, d.type, d.size);
  EmptyDataSet();
  Open();
}

// ---- TDataSource ----

TDataSource::~TDataSource() {
  // The dataset would otherwise notify a source that no longer exists.
  if (dataSet_) dataSet_->RemoveFreeNotification(this);
}

void TDataSource::SetDataSet(TDataSet* ds) {
  if (ds == dataSet_) return;
  if (dataSet_) dataSet_->RemoveFreeNotification(this);
  dataSet_ = ds;
  // Asks to be told when the dataset is destroyed, since the source does not own it; Notification
  // then clears the pointer.
  if (dataSet_) dataSet_->FreeNotification(this);
  DataChanged();
}

void TDataSource::Notification(TComponent* c, TOperation op) {
  TComponent::Notification(c, op);
  if (op == TOperation::opRemove && c == dataSet_) {
    // Cleared before DataChanged, so that listeners find no dataset instead of one being
    // destroyed.
    dataSet_ = nullptr;
    DataChanged();
  }
}

int TDataSource::AddDataChangeListener(std::function<void(TDataSource*)> listener) { return listeners_.Add(std::move(listener)); }

void TDataSource::RemoveDataChangeListener(int id) { listeners_.Remove(id); }

void TDataSource::DataChanged() {
  if (OnDataChange) OnDataChange(this);
  listeners_.Tell(this);
}

}  // namespace vcl
