/*
 * Splits SQL Server text into tokens in one left-to-right pass, and builds the errors that quote
 * the statement. The first characters at the current position choose the token's kind; its branch
 * moves the shared index past the token and then pushes it. Every byte lands in exactly one token,
 * so the sources joined in order give back the input, and empty input gives no tokens. Sources are
 * views into the caller's text, which must outlive the tokens.
 */
#include "app/db/sql_lexer.h"

#include <algorithm>
#include <array>

#include "app/db/store.h"
#include "platform/base/utf8.h"

namespace db {
namespace {

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// SQL Server identifiers: letters, _, @, # first; digits and $ after. Bytes of
// multi-byte UTF-8 characters count as letters (Chinese column names).
bool IsWordStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '@' || c == '#' || c >= 0x80;
}
bool IsWordChar(unsigned char c) { return IsWordStart(c) || IsDigit(c) || c == '$'; }
std::string Excerpt(std::string_view sql) { return SqlExcerpt(sql); }

}  // namespace

// The base class is built first, so `construct` is still whole in the message when the member then
// moves from it.
UnsupportedSql::UnsupportedSql(std::string construct, std::string_view sql, std::string_view store)
    : DbError("SQL construct not supported" + (store.empty() ? std::string() : " by the " + std::string(store) + " store") +
              ": " + construct + " (in: " + SqlExcerpt(sql) + ")"),
      construct_(std::move(construct)) {}

std::string SqlExcerpt(std::string_view sql) {
  constexpr size_t kMax = 160;
  if (sql.size() <= kMax) return std::string(sql);
  // The dots come on top of the limit, so a cut excerpt can be longer than kMax bytes.
  return std::string(sql.substr(0, base::CharacterBoundary(sql, kMax))) + "...";
}

std::vector<Token> Tokenize(std::string_view sql) {
  std::vector<Token> tokens;
  size_t i = 0;
  const size_t n = sql.size();
  // Reads 0 past the end, so lookahead needs no bounds check. A NUL in the text also reads as 0,
  // so only `i` against `n` tells the end.
  auto at = [&](size_t k) -> unsigned char { return k < n ? static_cast<unsigned char>(sql[k]) : 0; };
  // The source runs from `start` to the current `i`: advance `i` past the token before calling.
  auto push = [&](TokenKind kind, size_t start, std::string text, bool national = false) {
    tokens.push_back(Token{kind, sql.substr(start, i - start), std::move(text), national});
  };
  // A quoted run ending in `close`, the closing character doubled inside.
  auto quoted = [&](size_t start, char close, const char* what) {
    std::string value;
    for (;;) {
      if (i >= n) throw SqlSyntaxError(std::string("unterminated ") + what + " in SQL: " + Excerpt(sql.substr(start)));
      char c = sql[i++];
      if (c == close) {
        if (at(i) == static_cast<unsigned char>(close)) {
          value += close;
          ++i;
          continue;
        }
        return value;
      }
      value += c;
    }
  };

  while (i < n) {
    size_t start = i;
    unsigned char c = at(i);
    if (IsSpace(c)) {
      while (i < n && IsSpace(at(i))) ++i;
      push(TokenKind::Space, start, std::string());
    } else if (c == '-' && at(i + 1) == '-') {
      while (i < n && at(i) != '\n') ++i;
      push(TokenKind::Comment, start, std::string());
    } else if (c == '/' && at(i + 1) == '*') {
      int depth = 0;
      do {
        if (i >= n) throw SqlSyntaxError("unterminated comment in SQL: " + Excerpt(sql.substr(start)));
        if (at(i) == '/' && at(i + 1) == '*') {
          ++depth;
          i += 2;
        } else if (at(i) == '*' && at(i + 1) == '/') {
          --depth;
          i += 2;
        } else {
          ++i;
        }
      } while (depth > 0);
      push(TokenKind::Comment, start, std::string());
    } else if (c == '\'') {
      ++i;
      std::string v = quoted(start, '\'', "string literal");
      push(TokenKind::String, start, std::move(v));
    } else if ((c == 'N' || c == 'n') && at(i + 1) == '\'') {
      i += 2;
      std::string v = quoted(start, '\'', "string literal");
      push(TokenKind::String, start, std::move(v), true);
    } else if (c == '[') {
      ++i;
      std::string v = quoted(start, ']', "bracketed identifier");
      push(TokenKind::Quoted, start, std::move(v));
    } else if (c == '"') {
      ++i;
      std::string v = quoted(start, '"', "quoted identifier");
      push(TokenKind::Quoted, start, std::move(v));
    } else if (IsDigit(c) || (c == '.' && IsDigit(at(i + 1)))) {
      if (c == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X'))
        throw UnsupportedSql("binary literal 0x...", sql, "");
      while (IsDigit(at(i))) ++i;
      if (at(i) == '.') {
        ++i;
        while (IsDigit(at(i))) ++i;
      }
      // An e counts as an exponent only with a digit after it or its sign; in 1e it stays unread
      // and the check below throws, as for 12ab or 1.2.3.
      if ((at(i) == 'e' || at(i) == 'E') &&
          (IsDigit(at(i + 1)) || ((at(i + 1) == '+' || at(i + 1) == '-') && IsDigit(at(i + 2))))) {
        i += 2;
        while (IsDigit(at(i))) ++i;
      }
      if (IsWordChar(at(i)) || at(i) == '.')
        throw SqlSyntaxError("malformed number in SQL: " + Excerpt(sql.substr(start)));
      push(TokenKind::Number, start, std::string(sql.substr(start, i - start)));
    } else if (IsWordStart(c)) {
      while (i < n && IsWordChar(at(i))) ++i;
      push(TokenKind::Word, start, std::string(sql.substr(start, i - start)));
    } else {
      static constexpr std::array<std::string_view, 8> kTwo = {"<=", ">=", "<>", "!=", "!<", "!>", "==", "||"};
      std::string_view two = sql.substr(i, 2);
      // Pairs are tried first, so <= is one token. Any other byte, control characters included,
      // becomes a one-byte Punct, left for the rewriter to accept or refuse.
      i += std::find(kTwo.begin(), kTwo.end(), two) != kTwo.end() ? 2 : 1;
      push(TokenKind::Punct, start, std::string(sql.substr(start, i - start)));
    }
  }
  return tokens;
}

}  // namespace db
