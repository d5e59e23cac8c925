#include "app/db/sql_translate.h"

#include <algorithm>
#include <array>
#include <optional>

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

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return u;
}

std::string Excerpt(std::string_view sql) { return SqlExcerpt(sql); }

template <size_t N>
bool OneOf(const std::string& upper, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), upper) != set.end();
}

// Functions that mean the same in both dialects.
constexpr std::array<std::string_view, 9> kSharedFunctions = {
    "COUNT", "SUM", "MIN", "MAX", "COALESCE", "NULLIF", "ABS", "UPPER", "LOWER"};

// Keywords that may stand before a parenthesis without being a call.
constexpr std::array<std::string_view, 27> kKeywordsBeforeParen = {
    "SELECT", "FROM", "WHERE", "AND", "OR", "NOT", "IN", "EXISTS", "ON",
    "JOIN", "WHEN", "THEN", "ELSE", "CASE", "BY", "HAVING", "AS", "LIKE",
    "IS", "BETWEEN", "DISTINCT", "ALL", "UNION", "EXCEPT", "INTERSECT", "ESCAPE", "END"};

// Words that are statements, clauses or operators whose meaning differs
// between the dialects (or that one of them lacks). Any of them refuses the
// query.
constexpr std::array<std::string_view, 66> kRefusedWords = {
    "EXEC", "EXECUTE", "DECLARE", "INSERT", "UPDATE", "DELETE", "MERGE", "DROP",
    "CREATE", "ALTER", "TRUNCATE", "GRANT", "REVOKE", "DENY", "USE", "GO",
    "BEGIN", "COMMIT", "ROLLBACK", "SAVE", "WAITFOR", "PRINT", "RAISERROR", "THROW",
    "SET", "INTO", "OPTION", "OVER", "PIVOT", "UNPIVOT", "APPLY", "FOR",
    "OFFSET", "FETCH", "COLLATE", "LIMIT", "PERCENT", "TABLESAMPLE", "OPENROWSET", "OPENQUERY",
    "OPENDATASOURCE", "OPENXML", "BULK", "CONTAINS", "FREETEXT", "WITH", "GLOB", "REGEXP",
    "MATCH", "NOTNULL", "NATURAL", "USING", "RETURNING", "PRAGMA", "ATTACH", "DETACH",
    "VACUUM", "REINDEX", "ANALYZE", "EXPLAIN", "CURRENT_TIMESTAMP", "CURRENT_DATE", "CURRENT_TIME", "CURRENT_USER",
    "SESSION_USER", "SYSTEM_USER"};

// Punctuation both dialects read alike.
constexpr std::array<std::string_view, 15> kSharedPunct = {
    ",", ".", "*", "+", "-", "/", "%", "=", "<", ">", "<=", ">=", "<>", "!=", ";"};

std::string QuoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

class Rewriter {
 public:
  Rewriter(std::string_view sql, const std::vector<Token>& tokens) : sql_(sql), t_(tokens) {}

  std::string Run() {
    size_t first = NextSig(0, t_.size());
    if (first == t_.size()) Refuse("empty statement");
    if (!IsWord(first, "SELECT"))
      Refuse(t_[first].kind == TokenKind::Word ? "statement " + Upper(t_[first].text) : "statement not starting with SELECT");
    Emit(0, t_.size(), true);
    return std::move(out_);
  }

 private:
  [[noreturn]] void Refuse(const std::string& construct) const { throw UnsupportedSql(construct, sql_); }

  bool Sig(size_t i) const { return t_[i].kind != TokenKind::Space && t_[i].kind != TokenKind::Comment; }
  size_t NextSig(size_t i, size_t end) const {
    while (i < end && !Sig(i)) ++i;
    return i;
  }
  bool IsWord(size_t i, std::string_view upper) const {
    return i < t_.size() && t_[i].kind == TokenKind::Word && Upper(t_[i].text) == upper;
  }
  bool IsPunct(size_t i, std::string_view p) const {
    return i < t_.size() && t_[i].kind == TokenKind::Punct && t_[i].text == p;
  }

  size_t MatchingParen(size_t open, size_t end) const {
    int depth = 0;
    for (size_t i = open; i < end; ++i) {
      if (IsPunct(i, "(")) ++depth;
      else if (IsPunct(i, ")") && --depth == 0) return i;
    }
    throw SqlSyntaxError("unbalanced parenthesis in SQL: " + Excerpt(sql_));
  }

  void EmitString(const Token& tok) {
    if (tok.text.find('\0') == std::string::npos) {
      out_ += tok.national ? tok.source.substr(1) : tok.source;
      return;
    }
    // SQLite reads its SQL as C text; a NUL inside a literal would end the
    // statement there. Spell such values as a concatenation with char(0).
    out_ += '(';
    size_t start = 0;
    bool firstPart = true;
    auto part = [&](std::string piece) {
      if (!firstPart) out_ += " || ";
      out_ += piece;
      firstPart = false;
    };
    for (size_t i = 0; i <= tok.text.size(); ++i) {
      if (i == tok.text.size() || tok.text[i] == '\0') {
        if (i > start) part(QuoteLiteral(std::string_view(tok.text).substr(start, i - start)));
        if (i < tok.text.size()) part("char(0)");
        start = i + 1;
      }
    }
    out_ += ')';
  }

  // CONVERT(type, expr, style): only the style-120 text of a date-time.
  void EmitConvert(size_t open, size_t close) {
    std::vector<std::pair<size_t, size_t>> args;
    int depth = 0;
    size_t start = open + 1;
    for (size_t i = open + 1; i < close; ++i) {
      if (IsPunct(i, "(")) ++depth;
      else if (IsPunct(i, ")")) --depth;
      else if (depth == 0 && IsPunct(i, ",")) {
        args.emplace_back(start, i);
        start = i + 1;
      }
    }
    args.emplace_back(start, close);
    if (args.size() != 3) Refuse("CONVERT without a style");

    // The target type: varchar/nvarchar with or without a length, or
    // char/nchar no longer than the style's text (longer ones pad).
    size_t ty = NextSig(args[0].first, args[0].second);
    if (ty == args[0].second || t_[ty].kind != TokenKind::Word) Refuse("CONVERT to an unknown type");
    std::string type = Upper(t_[ty].text);
    bool isChar = type == "CHAR" || type == "NCHAR";
    if (type != "VARCHAR" && type != "NVARCHAR" && !isChar) Refuse("CONVERT to " + type);
    constexpr long kStyle120Length = 19;  // yyyy-mm-dd hh:mi:ss
    long length = isChar ? 1 : 30;        // SQL Server's defaults without a length
    size_t after = NextSig(ty + 1, args[0].second);
    if (after != args[0].second) {
      size_t n = NextSig(after + 1, args[0].second);
      size_t closeLen = n < args[0].second ? NextSig(n + 1, args[0].second) : n;
      bool ok = IsPunct(after, "(") && n < args[0].second && closeLen < args[0].second && IsPunct(closeLen, ")") &&
                NextSig(closeLen + 1, args[0].second) == args[0].second;
      if (ok && IsWord(n, "MAX") && !isChar) length = kStyle120Length;
      else if (ok && t_[n].kind == TokenKind::Number &&
               std::all_of(t_[n].text.begin(), t_[n].text.end(), [](char c) { return IsDigit(c); }) &&
               t_[n].text.size() <= 4)
        length = std::stol(t_[n].text);
      else
        Refuse("CONVERT to " + type + " with this length");
    }
    if (length < 1) Refuse("CONVERT to " + type + " with this length");
    if (isChar && length > kStyle120Length) Refuse("CONVERT to " + type + " longer than style 120");

    size_t st = NextSig(args[2].first, args[2].second);
    bool styleOk = st < args[2].second && t_[st].kind == TokenKind::Number && NextSig(st + 1, args[2].second) == args[2].second;
    if (!styleOk) Refuse("CONVERT style that is not a number");
    if (t_[st].text != "120") Refuse("CONVERT style " + t_[st].text);

    size_t eb = NextSig(args[1].first, args[1].second);
    size_t ee = args[1].second;
    while (ee > eb && !Sig(ee - 1)) --ee;
    if (eb == ee) Refuse("CONVERT without a value");
    out_ += "substr(";
    Emit(eb, ee, false);
    out_ += ", 1, " + std::to_string(std::min(length, kStyle120Length)) + ")";
  }

  // Emits tokens [b, e) of one parenthesis level. A TOP in this level's
  // SELECT becomes a LIMIT at the level's end.
  void Emit(size_t b, size_t e, bool top) {
    std::optional<std::string> limit;
    bool compound = false;       // UNION / EXCEPT / INTERSECT seen here
    bool afterSelect = false;    // right after SELECT [DISTINCT | ALL]
    const Token* prevSig = nullptr;
    size_t i = b;
    while (i < e) {
      const Token& tok = t_[i];
      switch (tok.kind) {
        case TokenKind::Space:
          out_ += tok.source;
          ++i;
          continue;
        case TokenKind::Comment:
          out_ += ' ';  // a -- comment would swallow an appended LIMIT
          ++i;
          continue;
        case TokenKind::String:
          EmitString(tok);
          break;
        case TokenKind::Number:
          out_ += tok.source;
          break;
        case TokenKind::Quoted:
          if (IsPunct(NextSig(i + 1, e), "(")) Refuse("function " + QuoteIdentifier(tok.text) + "()");
          out_ += QuoteIdentifier(tok.text);
          break;
        case TokenKind::Punct: {
          const std::string& p = tok.text;
          if (p == "(") {
            size_t close = MatchingParen(i, e);
            out_ += '(';
            Emit(i + 1, close, false);
            out_ += ')';
            prevSig = &t_[close];
            afterSelect = false;
            i = close + 1;
            continue;
          }
          if (p == ")") throw SqlSyntaxError("unbalanced parenthesis in SQL: " + Excerpt(sql_));
          if (p == ";") {
            if (!top || NextSig(i + 1, e) != e) Refuse("batch of several statements (;)");
            ++i;
            continue;
          }
          if (!OneOf(p, kSharedPunct)) Refuse("operator " + p);
          if (p == "+") {
            // SQL Server's + joins text; SQLite's adds numbers.
            size_t next = NextSig(i + 1, e);
            if ((prevSig && prevSig->kind == TokenKind::String) || (next < e && t_[next].kind == TokenKind::String))
              Refuse("'+' on text");
          }
          out_ += tok.source;
          break;
        }
        case TokenKind::Word: {
          std::string w = Upper(tok.text);
          if (w[0] == '@') Refuse("variable " + tok.text);
          if (w[0] == '#') Refuse("temporary table " + tok.text);
          size_t next = NextSig(i + 1, e);
          bool call = IsPunct(next, "(");
          if (afterSelect && (w == "DISTINCT" || w == "ALL")) {
            out_ += tok.source;
            prevSig = &tok;
            ++i;
            continue;  // TOP may still follow
          }
          if (w == "TOP") {
            if (!afterSelect) Refuse("TOP outside the select list's start");
            if (compound) Refuse("TOP in a compound SELECT");
            if (call) Refuse("TOP with parentheses");
            if (next >= e || t_[next].kind != TokenKind::Number ||
                !std::all_of(t_[next].text.begin(), t_[next].text.end(), [](char c) { return IsDigit(c); }))
              Refuse("TOP without a whole number");
            size_t after = NextSig(next + 1, e);
            if (IsWord(after, "PERCENT")) Refuse("TOP ... PERCENT");
            if (IsWord(after, "WITH")) Refuse("TOP ... WITH TIES");
            limit = t_[next].text;
            afterSelect = false;
            prevSig = &t_[next];
            i = next + 1;
            while (i < e && t_[i].kind == TokenKind::Space) ++i;  // the blank after n
            continue;
          }
          afterSelect = false;
          if (w == "SELECT") {
            afterSelect = true;
          } else if (w == "UNION" || w == "EXCEPT" || w == "INTERSECT") {
            if (limit) Refuse("TOP in a compound SELECT");
            compound = true;
          } else if (w == "ISNULL") {
            // Bare ISNULL is a postfix operator in SQLite.
            if (!call) Refuse("ISNULL without parentheses");
            out_ += "IFNULL";
            break;
          } else if (w == "CONVERT") {
            if (!call) Refuse("CONVERT without parentheses");
            size_t close = MatchingParen(next, e);
            EmitConvert(next, close);
            prevSig = &t_[close];
            i = close + 1;
            continue;
          } else if (OneOf(w, kRefusedWords)) {
            Refuse(w);
          } else if ((w == "LEFT" || w == "RIGHT") && call) {
            Refuse("function " + w + "()");
          } else if (call && !OneOf(w, kSharedFunctions) && !OneOf(w, kKeywordsBeforeParen)) {
            Refuse("function " + w + "()");
          }
          out_ += tok.source;
          break;
        }
      }
      if (tok.kind != TokenKind::Word) afterSelect = false;
      prevSig = &tok;
      ++i;
    }
    if (limit) {
      while (!out_.empty() && IsSpace(static_cast<unsigned char>(out_.back()))) out_.pop_back();
      out_ += " LIMIT " + *limit;
    }
  }

  std::string_view sql_;
  const std::vector<Token>& t_;
  std::string out_;
};

}  // namespace

std::string SqlExcerpt(std::string_view sql) {
  constexpr size_t kMax = 160;
  if (sql.size() <= kMax) return std::string(sql);
  size_t n = kMax;
  while (n > 0 && (static_cast<unsigned char>(sql[n]) & 0xC0) == 0x80) --n;
  return std::string(sql.substr(0, n)) + "...";
}

UnsupportedSql::UnsupportedSql(std::string construct, std::string_view sql)
    : DbError("SQL construct not supported by the SQLite store: " + construct + " (in: " + Excerpt(sql) + ")"),
      construct_(std::move(construct)) {}

std::string QuoteLiteral(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '\'';
  for (char c : value) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

std::vector<Token> Tokenize(std::string_view sql) {
  std::vector<Token> tokens;
  size_t i = 0;
  const size_t n = sql.size();
  auto at = [&](size_t k) -> unsigned char { return k < n ? static_cast<unsigned char>(sql[k]) : 0; };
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
        throw UnsupportedSql("binary literal 0x...", sql);
      while (IsDigit(at(i))) ++i;
      if (at(i) == '.') {
        ++i;
        while (IsDigit(at(i))) ++i;
      }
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
      i += std::find(kTwo.begin(), kTwo.end(), two) != kTwo.end() ? 2 : 1;
      push(TokenKind::Punct, start, std::string(sql.substr(start, i - start)));
    }
  }
  return tokens;
}

std::string TranslateToSqlite(std::string_view sql) {
  std::vector<Token> tokens = Tokenize(sql);
  for (const Token& t : tokens)
    if (t.kind == TokenKind::Punct && t.text.size() == 1 && static_cast<unsigned char>(t.text[0]) < 0x20)
      throw UnsupportedSql("control character outside a literal", sql);
  return Rewriter(sql, tokens).Run();
}

}  // namespace db
