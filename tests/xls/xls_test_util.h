// Helpers shared by the .xls tests: running the independent readers and
// comparing what they saw with our model.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/xls/biff_reader.h"
#include "platform/xls/biff_writer.h"
#include "platform/xls/workbook.h"

namespace xls::testing {

inline std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out.push_back(s[i]);
      continue;
    }
    char c = s[++i];
    out.push_back(c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c);
  }
  return out;
}

inline std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> f;
  size_t start = 0;
  for (size_t i = 0; i <= line.size(); ++i)
    if (i == line.size() || line[i] == '\t') f.push_back(line.substr(start, i - start)), start = i + 1;
  return f;
}

// Calls f(fields) for each line of a dump, its fields split at tabs.
template <class F>
void ForEachDumpLine(const std::string& out, F&& f) {
  for (size_t start = 0; start < out.size();) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    f(SplitTabs(out.substr(start, end - start)));
    start = end + 1;
  }
}

// Runs a command, returns its stdout and exit status.
inline std::pair<std::string, int> Run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {"", -1};
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int status = pclose(p);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

inline bool HaveXlrd() {
  static const bool ok = Run("/usr/bin/python3 -c 'import xlrd' 2>/dev/null").second == 0;
  return ok;
}

struct XlrdCell {
  int type = 0;  // xlrd ctype
  std::string value;
};
struct XlrdStyle {
  int wrap = 0, hAlign = 0, vAlign = 0, bold = 0, height = 0;
  std::string font, format;
};
struct XlrdSheet {
  std::string name;
  std::map<std::pair<int, int>, XlrdCell> cells;
  std::map<std::pair<int, int>, XlrdStyle> styles;
  std::map<int, int> widths;
  std::map<int, int> outline;  // row -> outline level, levels above 0 only
  std::vector<int> hidden;     // rows
  std::vector<Range> merged;
  int frozenRows = 0, firstScrolledRow = 0;  // panes frozen above a row
  std::vector<Range> titles;                 // Print_Titles
};
struct XlrdBook {
  std::string error;  // exception type when xlrd refused the file
  int datemode = 0;
  std::vector<XlrdSheet> sheets;
};

inline XlrdBook ReadWithXlrd(const std::string& path, bool formatting = false, bool noNames = false) {
  auto [out, status] = Run("/usr/bin/python3 " SOURCE_DIR "/tests/xls/xlrd_dump.py '" + path + "'" +
                           (formatting ? " --formatting" : "") + (noNames ? " --no-names" : "") + " 2>/dev/null");
  XlrdBook b;
  ForEachDumpLine(out, [&](const std::vector<std::string>& f) {
    const std::string& k = f[0];
    if (k == "error" && f.size() >= 2) {
      b.error = f[1];
    } else if (k == "datemode" && f.size() == 2) {
      b.datemode = std::stoi(f[1]);
    } else if (k == "sheet" && f.size() == 2) {
      b.sheets.push_back({});
      b.sheets.back().name = Unescape(f[1]);
    } else if (k == "cell" && f.size() == 5 && !b.sheets.empty()) {
      b.sheets.back().cells[{std::stoi(f[1]), std::stoi(f[2])}] = {std::stoi(f[3]), Unescape(f[4])};
    } else if (k == "style" && f.size() == 10 && !b.sheets.empty()) {
      b.sheets.back().styles[{std::stoi(f[1]), std::stoi(f[2])}] = {
          std::stoi(f[3]), std::stoi(f[4]), std::stoi(f[5]), std::stoi(f[6]), std::stoi(f[7]), Unescape(f[8]), Unescape(f[9])};
    } else if (k == "width" && f.size() == 3 && !b.sheets.empty()) {
      b.sheets.back().widths[std::stoi(f[1])] = std::stoi(f[2]);
    } else if (k == "hidden" && f.size() == 2 && !b.sheets.empty()) {
      b.sheets.back().hidden.push_back(std::stoi(f[1]));
    } else if (k == "outline" && f.size() == 3 && !b.sheets.empty()) {
      b.sheets.back().outline[std::stoi(f[1])] = std::stoi(f[2]);
    } else if ((k == "merged" || k == "titles") && f.size() == 5 && !b.sheets.empty()) {
      (k == "merged" ? b.sheets.back().merged : b.sheets.back().titles)
          .push_back({static_cast<uint32_t>(std::stoul(f[1])), static_cast<uint32_t>(std::stoul(f[2])),
                      static_cast<uint32_t>(std::stoul(f[3])), static_cast<uint32_t>(std::stoul(f[4]))});
    } else if (k == "frozen" && f.size() == 3 && !b.sheets.empty()) {
      b.sheets.back().frozenRows = std::stoi(f[1]);
      b.sheets.back().firstScrolledRow = std::stoi(f[2]);
    }
  });
  if (status != 0 && b.error.empty()) b.error = "exit " + std::to_string(status);
  return b;
}

// Our value in xlrd's terms: its ctype (dates told apart by the style) and text.
inline XlrdCell AsXlrd(const Workbook& book, const Cell& c) {
  const Value& v = c.value;
  if (v.IsText()) return {1, v.Text()};
  if (v.IsNumber()) {
    char buf[40];
    // repr() of a Python float: shortest text that reads back the same.
    for (int p = 1; p <= 17; ++p) {
      snprintf(buf, sizeof buf, "%.*g", p, v.Number());
      if (std::stod(buf) == v.Number()) break;
    }
    std::string s = buf;
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return {book.IsDateStyle(c.style) ? 3 : 2, s};
  }
  if (v.IsBool()) return {4, v.Bool() ? "1" : "0"};
  if (v.IsError()) return {5, std::to_string(static_cast<int>(v.Error()))};
  return {6, ""};
}

// Numbers compare by value (repr and printf disagree on exponents).
inline bool SameCell(const XlrdCell& a, const XlrdCell& b) {
  if (a.type != b.type) return false;
  if (a.type == 2 || a.type == 3) return std::stod(a.value) == std::stod(b.value);
  return a.value == b.value;
}

// Every non-empty cell xlrd saw, and every valued cell of ours, must agree.
inline void ExpectSameAsXlrd(const Workbook& book, const XlrdBook& ref, const std::string& what) {
  ASSERT_EQ(ref.error, "") << what;
  ASSERT_EQ(book.SheetCount(), ref.sheets.size()) << what;
  for (size_t s = 0; s < ref.sheets.size(); ++s) {
    const Sheet& sheet = book.GetSheet(s);
    const XlrdSheet& rs = ref.sheets[s];
    EXPECT_EQ(sheet.Name(), rs.name) << what;
    int mismatches = 0;
    for (const auto& [at, want] : rs.cells) {
      if (want.type == 6) continue;  // blanks: formatting only
      XlrdCell got = AsXlrd(book, sheet.Get(at.first, at.second));
      if (!SameCell(got, want) && ++mismatches <= 5)
        ADD_FAILURE() << what << " sheet '" << rs.name << "' cell (" << at.first << "," << at.second << "): xlrd "
                      << want.type << " '" << want.value << "', we " << got.type << " '" << got.value << "'";
    }
    sheet.ForEachCell([&](uint32_t r, uint32_t c, const Cell& cell) {
      if (cell.value.IsEmpty()) return;
      if (!rs.cells.count({static_cast<int>(r), static_cast<int>(c)}) && ++mismatches <= 5)
        ADD_FAILURE() << what << " sheet '" << rs.name << "' cell (" << r << "," << c << ") only we see";
    });
    EXPECT_EQ(mismatches, 0) << what << " sheet '" << rs.name << "'";
  }
}

// A file in a fresh temporary folder, removed with the fixture.
class TempDir {
 public:
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "xls-test-XXXXXX").string();
    if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp failed");
    path_ = t;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace xls::testing
