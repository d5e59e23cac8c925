// The .xlsx export of the sample month, read by openpyxl, gnumeric and
// LibreOffice: each reads from it what it reads from the .xls export of the
// same report (the values as shown, formulas with their cached values, the
// outline with the folded groups hidden, widths, merges and print setup).
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/commands.h"
#include "platform/xls/biff_reader.h"
#include "platform/xls/formula.h"
#include "platform/xls/workbook.h"
#include "sample_files.h"
#include "xls/xls_test_util.h"

namespace {

// Runs a command: its output and exit status.
std::pair<std::string, int> Shell(const std::string& command) { return xls::testing::Run(command); }

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string Folder(const std::string& name) {
  const std::string dir = sample_files::TempPath(name);
  std::filesystem::create_directories(dir);
  return dir;
}

// The report exported both ways, once for every check: every agency folded
// to its lines' sums (as the summary shows them), with the payment splits.
struct Exported {
  std::string xls, xlsx;
};
const Exported& Files() {
  static const Exported files = [] {
    const std::string dir = Folder("xlsx_export");
    Exported f{dir + "/月报.xls", dir + "/月报.xlsx"};
    for (const std::string& file : {f.xls, f.xlsx}) {
      std::ostringstream out, err;
      const int status = app::RunCommand({"report", "--db", sample_files::SampleDb(), "--from", "2026-10-01", "--to",
                                          "2026-10-31", "--summary", "--pay-split", "on", "--export", file, "--log",
                                          dir + "/host.log"},
                                         out, err);
      EXPECT_EQ(status, 0) << err.str();
      EXPECT_NE(err.str().find("（已校验 "), std::string::npos) << err.str();
    }
    return f;
  }();
  return files;
}

// ---- what the .xls export holds, as sheet_dump.py prints what openpyxl reads ----

std::string PythonFloat(double v) {
  char buf[32];
  std::string t(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  if (t.find_first_of(".en") == std::string::npos) t += ".0";
  return t;
}

std::string Shown(const xls::Value& v) {
  if (v.IsNumber()) return PythonFloat(v.Number());
  if (v.IsBool()) return v.Bool() ? "TRUE" : "FALSE";
  if (v.IsError()) return xls::ErrorText(v.Error());
  std::string t;
  for (char c : v.IsText() ? v.Text() : std::string()) t += c == '\t' ? "\\t" : c == '\n' ? "\\n" : std::string(1, c);
  return t;
}

std::string CellName(uint32_t row, uint32_t col) {
  return xls::formula_detail::CellName(static_cast<int>(row), static_cast<int>(col), false, false);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string ModelDump(const xls::Workbook& book) {
  std::ostringstream o;
  for (size_t s = 0; s < book.SheetCount(); ++s) {
    const xls::Sheet& sheet = book.GetSheet(s);
    o << "sheet\t" << s << "\t" << sheet.Name() << "\n";
    sheet.ForEachCell([&](uint32_t row, uint32_t col, const xls::Cell& c) {
      const xls::Style& style = book.GetStyle(c.style);
      o << "cell\t" << s << "\t" << row << "\t" << col << "\t" << Shown(c.value) << "\t"
        << (c.formula.empty() ? "" : "=" + c.formula) << "\t" << style.numFormat << "\t" << (style.font.bold ? "bold" : "")
        << "\n";
    });
    for (const auto& r : sheet.Rows())
      if (r.outline || r.hidden || r.collapsed)
        o << "row\t" << s << "\t" << r.row << "\t" << int{r.outline} << "\t" << int{r.hidden} << "\t" << int{r.collapsed} << "\n";
    std::vector<std::string> merges;
    for (const xls::Range& m : sheet.Merges()) merges.push_back(CellName(m.firstRow, m.firstCol) + ":" + CellName(m.lastRow, m.lastCol));
    std::sort(merges.begin(), merges.end());
    for (const auto& m : merges) o << "merge\t" << s << "\t" << m << "\n";
    for (uint32_t c = 0; c < sheet.WidthColumns(); ++c)
      if (const uint16_t w = sheet.ColumnWidthUnits(c)) {
        char width[32];
        std::snprintf(width, sizeof width, "%.2f", w / 256.0);
        o << "width\t" << s << "\t" << c << "\t" << width << "\n";
      }
  }
  return o.str();
}

// ---- the readers ----

std::string Dump(const std::string& how, const std::string& file) {
  auto [out, status] = Shell("/usr/bin/python3 " SOURCE_DIR "/tests/app/sheet_dump.py " + how + " '" + file + "' 2>&1");
  EXPECT_EQ(status, 0) << out;
  return out;
}

// A converted copy of `file` in a folder of its own (LibreOffice names its
// output after the input); returns its path.
std::string Converted(const std::string& file, const std::string& tool, const std::string& ext) {
  const std::filesystem::path in(file);
  const std::string dir = Folder(tool + "-" + in.extension().string().substr(1) + "-" + ext);
  const std::string out = dir + "/" + in.stem().string() + "." + ext;
  std::string command;
  if (tool == "gnumeric") {
    const std::string as = ext == "csv" ? "--export-type=Gnumeric_stf:stf_assistant -O 'format=preserve' " : "";
    command = "ssconvert --recalc " + as + "'" + file + "' '" + out + "' 2>&1";
  } else {
    const std::string filter = ext == "csv" ? "'csv:Text - txt - csv (StarCalc):44,34,76'" : ext;
    command = "cd '" + dir + "' && timeout 180 soffice -env:UserInstallation=file://" + dir +
              "/profile --headless --convert-to " + filter + " --outdir '" + dir + "' '" + file + "' 2>&1";
  }
  auto [log, status] = Shell(command);
  EXPECT_EQ(status, 0) << command << "\n" << log;
  EXPECT_TRUE(std::filesystem::exists(out)) << command << "\n" << log;
  return out;
}

struct Reader {
  const char* name;
  const char* program;  // what must be installed
  std::string (*read)(const std::string& file);
};

const Reader kReaders[] = {
    // openpyxl reads no .xls: what it reads of the .xlsx is held against what
    // the .xls export holds, as the platform's own reader reads it (which
    // leaves out the print setup: the test below reads that).
    {"openpyxl: cells, cached values, formats, bold, outline, merges, widths", "/usr/bin/python3 -c 'import openpyxl'",
     [](const std::string& file) {
       if (!file.ends_with(".xlsx")) return ModelDump(xls::LoadWorkbook(file));
       std::string cells;
       for (const std::string& line : Lines(Dump("openpyxl", file)))
         if (!line.starts_with("page\t")) cells += line + "\n";
       return cells;
     }},
    {"gnumeric: every sheet as shown, recalculated", "command -v ssconvert",
     [](const std::string& file) { return Contents(Converted(file, "gnumeric", "csv")); }},
    {"gnumeric: cells (expressions and values) and rows (outline, hidden, collapsed)", "command -v ssconvert",
     [](const std::string& file) { return Dump("gnumeric", Converted(file, "gnumeric", "gnumeric")); }},
    {"LibreOffice: the sheet as shown", "command -v soffice",
     [](const std::string& file) { return Contents(Converted(file, "soffice", "csv")); }},
    {"LibreOffice: formulas with their values and rows (outline depth, hidden)", "command -v soffice",
     [](const std::string& file) { return Dump("fods", Converted(file, "soffice", "fods")); }},
};

TEST(XlsxExport, SpreadsheetsReadFromTheXlsxWhatTheyReadFromTheXls) {
  const Exported& files = Files();
  std::string missing;
  for (const Reader& reader : kReaders) {
    SCOPED_TRACE(reader.name);
    if (Shell(std::string(reader.program) + " >/dev/null 2>&1").second != 0) {
      missing += std::string(" ") + reader.program;
      continue;
    }
    const std::vector<std::string> want = Lines(reader.read(files.xls));
    const std::vector<std::string> got = Lines(reader.read(files.xlsx));
    EXPECT_GT(want.size(), 1000u) << "the month read whole";
    // The first line that differs, not the whole month.
    for (size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
      const std::string x = i < want.size() ? want[i] : "(none)", y = i < got.size() ? got[i] : "(none)";
      if (x == y) continue;
      ADD_FAILURE() << "line " << i + 1 << "\n.xls:  " << x << "\n.xlsx: " << y;
      break;
    }
  }
  if (!missing.empty()) GTEST_SKIP() << "not installed:" << missing;
}

// What the comparison above rests on: the export folds the agencies, sums
// by SUBTOTAL and prints as a report, as openpyxl reads the .xlsx.
TEST(XlsxExport, OpenpyxlReadsFoldedGroupsSubtotalsAndThePrintSetup) {
  if (Shell("/usr/bin/python3 -c 'import openpyxl' 2>/dev/null").second != 0) GTEST_SKIP() << "openpyxl missing";
  const std::string dump = Dump("openpyxl", Files().xlsx);
  EXPECT_NE(dump.find("page\t0\t$4:$4\tA5\t第 &P 页 / 共 &N 页\tlandscape\t1\t0\tTrue\tTrue\n"), std::string::npos)
      << "captions repeated on every page and frozen, the page footer, landscape one page wide";
  EXPECT_NE(dump.find("\nrow\t0\t5\t2\t1\t0\n"), std::string::npos) << "the first agency's first line folded away";
  EXPECT_NE(dump.find("\t=SUBTOTAL(9,G6:G7)\t"), std::string::npos) << dump.substr(0, 3000);
  EXPECT_NE(dump.find("\nrow\t0\t7\t1\t0\t1\n"), std::string::npos) << "its footer collapsed";
}

}  // namespace
