#include "platform/grid_store.h"

namespace vcl::gridstore {

std::unique_ptr<Store> MakeStore(const TcxGridColumn* column, size_t rows) {
  auto s = std::make_unique<Store>();
  s->column = column;
  s->typeName = column->DataBinding.ValueType;
  s->type = ValueTypeFromName(s->typeName);
  s->Resize(rows);
  return s;
}

void Retype(std::unique_ptr<Store>& s, const TcxGridColumn& column) {
  TcxValueType t = ValueTypeFromName(column.DataBinding.ValueType);
  if (t == s->type) {
    s->typeName = column.DataBinding.ValueType;
    return;
  }
  auto fresh = MakeStore(&column, s->size);
  for (size_t r = 0; r < s->size; ++r)
    if (!s->IsNull(r)) fresh->Put(r, s->Value(r));
  s = std::move(fresh);
}

}  // namespace vcl::gridstore
