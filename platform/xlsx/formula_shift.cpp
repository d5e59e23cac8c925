// Shared formulas as each of their cells reads them.
#include "platform/xlsx/xlsx_reader.h"

#include <cctype>
#include <optional>
#include <string>
#include <vector>

namespace xlsx {
namespace {

// One end of a reference. hasCol and hasRow tell which halves the text had: both for B5, the
// column alone in B:D, the row alone in 2:7. A missing half stays 0, so without the flags it would
// look like column A or row 1.
struct RefPiece {
  bool absCol = false, absRow = false;
  bool hasCol = false, hasRow = false;
  int64_t col = 0, row = 0;  // 0-based
};

// "$A$1", "A1", "$B", "7": a piece of a reference; nullopt for anything else.
std::optional<RefPiece> ParsePiece(std::string_view s) {
  RefPiece p;
  size_t i = 0;
  if (i < s.size() && s[i] == '$') p.absCol = true, ++i;
  const size_t letters = i;
  while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i])) && i - letters < 3)
    p.col = p.col * 26 + ((s[i] | 0x20) - 'a' + 1), ++i;
  p.hasCol = i > letters;
  if (!p.hasCol && p.absCol) p.absCol = false, p.absRow = true;  // "$7": the $ was the row's
  else if (i < s.size() && s[i] == '$') p.absRow = true, ++i;
  const size_t digits = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - digits < 7) p.row = p.row * 10 + (s[i] - '0'), ++i;
  p.hasRow = i > digits;
  // Leftover characters mean a name and not a reference: TOTAL stops after three letters with AL
  // unread. Rows count from 1, so A0 is no reference either.
  if (i != s.size() || (!p.hasCol && !p.hasRow) || (p.hasRow && p.row == 0)) return std::nullopt;
  if (p.col > kLimits.cols || p.row > kLimits.rows) return std::nullopt;
  if (p.hasCol) p.col -= 1;
  if (p.hasRow) p.row -= 1;
  return p;
}

std::string ColumnLetters(int64_t col) {
  std::string s;
  // Letters are base 26 without a zero digit, hence the c - 1 before each division and remainder.
  // Column 27 starts with c = 28, which gives B and leaves c = 1, which gives A: AB.
  for (int64_t c = col + 1; c > 0; c = (c - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (c - 1) % 26));
  return s;
}

// The piece moved; empty when it falls off the sheet.
std::string MovePiece(RefPiece p, int64_t rows, int64_t cols) {
  if (p.hasCol && !p.absCol) p.col += cols;
  if (p.hasRow && !p.absRow) p.row += rows;
  // A piece that parsed has at least one half, so its text is never empty and the empty string can
  // stand for a place off the sheet.
  if ((p.hasCol && (p.col < 0 || p.col >= kLimits.cols)) || (p.hasRow && (p.row < 0 || p.row >= kLimits.rows))) return {};
  std::string s;
  if (p.hasCol) s += (p.absCol ? "$" : "") + ColumnLetters(p.col);
  if (p.hasRow) s += (p.absRow ? "$" : "") + std::to_string(p.row + 1);
  return s;
}

bool RefChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '$' || c == '_' || c == '.' || c == ':'; }

}  // namespace

// Walks the formula once, copying quoted text, bracketed parts and operators as they are and
// moving just the runs that parse as references. With rows = 3 and cols = 0, A2*$B$1 becomes
// A5*$B$1.
std::string ShiftFormula(std::string_view f, int64_t rows, int64_t cols) {
  std::string out;
  out.reserve(f.size() + 8);
  size_t i = 0;
  // Copies a quoted run ("text", 'sheet name') with its doubled quotes.
  auto copyQuoted = [&](char q) {
    out.push_back(f[i++]);
    while (i < f.size()) {
      out.push_back(f[i]);
      if (f[i++] == q) {
        if (i < f.size() && f[i] == q) {
          out.push_back(f[i++]);
          continue;
        }
        break;
      }
    }
  };
  while (i < f.size()) {
    const char c = f[i];
    if (c == '"' || c == '\'') {
      copyQuoted(c);
    } else if (c == '[') {
      const size_t end = std::min(f.find(']', i), f.size() - 1);
      out.append(f.substr(i, end + 1 - i));
      i = end + 1;
    } else if (RefChar(c)) {
      size_t j = i;
      while (j < f.size() && RefChar(f[j])) ++j;
      const std::string_view run = f.substr(i, j - i);
      size_t k = j;
      while (k < f.size() && f[k] == ' ') ++k;
      // Keeps LOG10( a function and Q1! a sheet name, though both would parse as cells.
      const bool callOrSheet = k < f.size() && (f[k] == '(' || f[k] == '!');
      // Parts of a reference or a range; a number or a name is none.
      std::vector<RefPiece> pieces;
      bool isRef = !callOrSheet && !(std::isdigit(static_cast<unsigned char>(run[0])) && run.find(':') == std::string_view::npos);
      // Goes on while s equals run.size(), so a trailing colon gives an empty last piece, which
      // fails to parse and leaves the run as it was.
      for (size_t s = 0; isRef && s <= run.size();) {
        const size_t e = std::min(run.find(':', s), run.size());
        auto p = ParsePiece(run.substr(s, e - s));
        if (!p) isRef = false;
        else pieces.push_back(*p);
        s = e + 1;
      }
      // A lone piece must be a whole cell; a range's ends alike in kind.
      if (isRef && pieces.size() == 1 && !(pieces[0].hasCol && pieces[0].hasRow)) isRef = false;
      for (const auto& p : pieces)
        if (p.hasCol != pieces[0].hasCol || p.hasRow != pieces[0].hasRow) isRef = false;
      if (!isRef) {
        out.append(run);
      } else {
        std::string moved;
        for (size_t n = 0; n < pieces.size(); ++n) {
          std::string m = MovePiece(pieces[n], rows, cols);
          // One end off the sheet spoils the whole range, so ends already moved are dropped.
          if (m.empty()) {
            moved = "#REF!";
            break;
          }
          moved += (n ? ":" : "") + m;
        }
        out += moved;
      }
      i = j;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

}  // namespace xlsx
