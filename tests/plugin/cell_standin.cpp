/*
 * Plays the report control for the plug-in tests, working from sheets that a test fills in
 * beforehand. A call enters through Invoke, which names the id, records the call, runs the test's
 * hook, raises a planned error if there is one, and then checks the arguments and answers. Because
 * recording comes first, a call that fails still shows in the list. Cells are addressed by column
 * and row from 1 but sheets from 0, and WriteCopy turns this into the workbook's row and column
 * from 0.
 */
#include "cell_standin.h"

#include <stdexcept>

#include "cell/CELL50Lib_TLB.h"
#include "platform/text.h"
#include "platform/xls/biff_writer.h"
#include "platform/xls/workbook.h"

namespace test {

namespace {

// Refuses a missing or differently typed argument instead of converting it, so a caller passing
// the wrong type fails its test. The index counts from 0 but the message from 1: Int(args, 0) on
// an empty list reports argument 1.
int32_t Int(const std::vector<vcl::TOleValue>& args, size_t i) {
  if (i >= args.size()) throw std::invalid_argument("argument " + std::to_string(i + 1) + " missing");
  if (auto* v = std::get_if<int32_t>(&args[i])) return *v;
  throw std::invalid_argument("argument " + std::to_string(i + 1) + " is not an integer");
}

std::u16string Text(const std::vector<vcl::TOleValue>& args, size_t i) {
  if (i >= args.size()) throw std::invalid_argument("argument " + std::to_string(i + 1) + " missing");
  if (auto* v = std::get_if<std::u16string>(&args[i])) return *v;
  throw std::invalid_argument("argument " + std::to_string(i + 1) + " is not text");
}

// Returns null for an unknown id, which Invoke turns into an exception. A new operation needs an
// entry here as well as a case in Invoke.
const char* Name(int32_t dispid) {
  namespace d = cell::dispid;
  switch (dispid) {
    case d::CurrentSheetIndex: return "CurrentSheetIndex";
    case d::PreviewSheetPages: return "PreviewSheetPages";
    case d::PrintSheetPages: return "PrintSheetPages";
    case d::OpenFindPanel: return "OpenFindPanel";
    case d::SaveExcelCopy: return "SaveExcelCopy";
    case d::SheetTotal: return "SheetTotal";
    case d::ColumnTotal: return "ColumnTotal";
    case d::RowTotal: return "RowTotal";
    case d::FormulaFlag: return "FormulaFlag";
    case d::FormulaText: return "FormulaText";
    case d::RefreshDisplay: return "RefreshDisplay";
  }
  return nullptr;
}

// Gives, for example, "FormulaFlag(1,2,0)". An argument that is neither integer nor text leaves
// its place between the commas empty.
std::string Describe(const char* name, const std::vector<vcl::TOleValue>& args) {
  std::string s = std::string(name) + "(";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) s += ",";
    if (auto* n = std::get_if<int32_t>(&args[i])) s += std::to_string(*n);
    if (auto* t = std::get_if<std::u16string>(&args[i])) s += base::Utf16ToUtf8(*t);
  }
  return s + ")";
}

}  // namespace

// The bracket is part of the prefix, so a name matches as a whole: "Formula" does not count
// "FormulaFlag(1,1,0)".
int CellStandIn::Count(const std::string& name) const {
  int n = 0;
  for (const auto& c : calls)
    if (c.rfind(name + "(", 0) == 0) ++n;
  return n;
}

// The reference points into a vector, so the next AddSheet may invalidate it. Fill one sheet
// before adding another.
CellStandIn::Sheet& CellStandIn::AddSheet(const std::string& name, int32_t columns, int32_t rows) {
  sheets.push_back({name, columns, rows, {}});
  return sheets.back();
}

// A successful query adds a reference that the caller has to release. A refused one sets the
// result to null and leaves the count alone.
bool CellStandIn::QueryInterface(const vcl::TGUID& iid, vcl::IOleDispatch** out) {
  if (iid != cell::DIID__DCell2000) {
    *out = nullptr;
    return false;
  }
  AddRef();
  *out = this;
  return true;
}

// Returns null for a cell that was not filled in, but throws for a sheet index outside the list.
const CellStandIn::Entry* CellStandIn::Find(int32_t col, int32_t row, int32_t sheet) const {
  if (sheet < 0 || static_cast<size_t>(sheet) >= sheets.size()) throw std::out_of_range("no sheet " + std::to_string(sheet));
  auto& cells = sheets[static_cast<size_t>(sheet)].cells;
  auto it = cells.find({col, row});
  return it == cells.end() ? nullptr : &it->second;
}

// The control's copy carries values and formatting only: a formula cell is
// written as the value it shows.
void CellStandIn::WriteCopy(const std::string& path) const {
  xls::Workbook book;
  xls::Style bold;
  bold.font.bold = true;
  const uint16_t boldStyle = book.AddStyle(bold);
  for (const Sheet& s : sheets) {
    xls::Sheet& out = book.AddSheet(s.name);
    // The key is (column, row) from 1, while Set takes row and column from 0: {3, 2} is written to
    // row 1, column 2.
    for (const auto& [at, e] : s.cells)
      out.Set(static_cast<uint32_t>(at.second - 1), static_cast<uint32_t>(at.first - 1), e.value, e.bold ? boldStyle : 0);
  }
  if (book.SheetCount() == 0) book.AddSheet("Sheet1");  // a workbook holds at least one sheet
  xls::SaveWorkbook(book, path);
}

vcl::TOleValue CellStandIn::Invoke(int32_t dispid, const std::vector<vcl::TOleValue>& args) {
  namespace d = cell::dispid;
  const char* name = Name(dispid);
  if (!name) throw std::invalid_argument("unknown dispatch id " + std::to_string(dispid));
  calls.push_back(Describe(name, args));
  if (onCall) onCall(calls.back());
  // Comes after onCall, so the hook also sees a call that is about to fail.
  if (auto it = raiseOn.find(dispid); it != raiseOn.end()) throw std::runtime_error(it->second);
  switch (dispid) {
    case d::CurrentSheetIndex:
      return currentSheet;
    case d::PreviewSheetPages:
    case d::PrintSheetPages: {
      const int32_t mode = Int(args, 0), sheet = Int(args, 1);
      if (duringPrint) duringPrint(dispid, mode, sheet);
      return {};
    }
    case d::OpenFindPanel:
      // The value is not needed; the call checks that an integer was passed.
      Int(args, 0);
      return {};
    case d::SaveExcelCopy: {
      const std::string path = base::Utf16ToUtf8(Text(args, 0));
      if (writeNoFile) return 0;
      WriteCopy(path);
      return 1;
    }
    case d::SheetTotal:
      return static_cast<int32_t>(sheets.size());
    case d::ColumnTotal:
    case d::RowTotal: {
      const int32_t s = Int(args, 0);
      if (s < 0 || static_cast<size_t>(s) >= sheets.size()) throw std::out_of_range("no sheet " + std::to_string(s));
      const Sheet& sheet = sheets[static_cast<size_t>(s)];
      return dispid == d::ColumnTotal ? sheet.columns : sheet.rows;
    }
    case d::FormulaFlag: {
      const Entry* e = Find(Int(args, 0), Int(args, 1), Int(args, 2));
      // A cell that does not exist answers 0, like one holding a plain value.
      return e && !e->formula.empty() ? 1 : 0;
    }
    case d::FormulaText: {
      const Entry* e = Find(Int(args, 0), Int(args, 1), Int(args, 2));
      return base::Utf8ToUtf16(e ? e->formula : std::string());
    }
    case d::RefreshDisplay:
      return {};
  }
  return {};
}

}  // namespace test
