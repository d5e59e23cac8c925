#include "app/db/sql_translate.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>

namespace db {
namespace {

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool AllDigits(const std::string& s) { return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return IsDigit(c); }); }

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return u;
}

// SQL Server's case-insensitive match of names.
std::string Fold(std::string_view s) {
  std::string f(s);
  for (char& c : f)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return f;
}

[[noreturn]] void ThrowCaseTwins(std::string_view what, std::string_view a, std::string_view b) {
  throw DbError("the database has two " + std::string(what) + " whose names differ only by case, " + QuoteIdentifier(a) +
                " and " + QuoteIdentifier(b) + ": the report's name matches both");
}

template <size_t N>
bool OneOf(const std::string& upper, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), upper) != set.end();
}

// Functions that mean the same in every dialect.
constexpr std::array<std::string_view, 9> kSharedFunctions = {
    "COUNT", "SUM", "MIN", "MAX", "COALESCE", "NULLIF", "ABS", "UPPER", "LOWER"};

// Keywords that may stand before a parenthesis without being a call.
constexpr std::array<std::string_view, 29> kKeywordsBeforeParen = {
    "SELECT", "FROM", "WHERE", "AND", "OR", "NOT", "IN", "EXISTS", "ON", "JOIN",
    "WHEN", "THEN", "ELSE", "CASE", "BY", "HAVING", "AS", "LIKE", "IS", "BETWEEN",
    "DISTINCT", "ALL", "UNION", "EXCEPT", "INTERSECT", "ESCAPE", "END", "ANY", "SOME"};

// The other keywords a query may use; every other bare word is a name.
constexpr std::array<std::string_view, 13> kOtherKeywords = {
    "LEFT", "RIGHT", "INNER", "OUTER", "FULL", "CROSS", "ORDER", "GROUP", "NULL", "ASC", "DESC", "TOP", "ISNULL"};

// Words that are statements, clauses or operators whose meaning differs
// between the dialects (or that one of them lacks). Any of them refuses the
// query.
constexpr std::array<std::string_view, 69> kRefusedWords = {
    "EXEC", "EXECUTE", "DECLARE", "INSERT", "UPDATE", "DELETE", "MERGE", "DROP",
    "CREATE", "ALTER", "TRUNCATE", "GRANT", "REVOKE", "DENY", "USE", "GO",
    "BEGIN", "COMMIT", "ROLLBACK", "SAVE", "WAITFOR", "PRINT", "RAISERROR", "THROW",
    "SET", "INTO", "OPTION", "OVER", "PIVOT", "UNPIVOT", "APPLY", "FOR",
    "OFFSET", "FETCH", "COLLATE", "LIMIT", "PERCENT", "TABLESAMPLE", "OPENROWSET", "OPENQUERY",
    "OPENDATASOURCE", "OPENXML", "BULK", "CONTAINS", "FREETEXT", "WITH", "GLOB", "REGEXP",
    "MATCH", "NOTNULL", "NATURAL", "USING", "RETURNING", "PRAGMA", "ATTACH", "DETACH",
    "VACUUM", "REINDEX", "ANALYZE", "EXPLAIN", "CURRENT_TIMESTAMP", "CURRENT_DATE", "CURRENT_TIME", "CURRENT_USER",
    "SESSION_USER", "SYSTEM_USER", "ILIKE", "SIMILAR", "NULLS"};

// Words that end a FROM list.
constexpr std::array<std::string_view, 8> kFromEnds = {"WHERE", "GROUP", "ORDER", "HAVING", "UNION", "EXCEPT", "INTERSECT", "SELECT"};

// Punctuation every dialect reads alike.
constexpr std::array<std::string_view, 15> kSharedPunct = {
    ",", ".", "*", "+", "-", "/", "%", "=", "<", ">", "<=", ">=", "<>", "!=", ";"};

class Rewriter {
 public:
  Rewriter(std::string_view sql, const std::vector<Token>& tokens, const Dialect& d, const NameCatalogue* names,
           const ResultCollation* collation)
      : sql_(sql), t_(tokens), d_(d), names_(names), collation_(collation) {}

  std::string Run() {
    size_t first = NextSig(0, t_.size());
    if (first == t_.size()) Refuse("empty statement");
    if (!IsWord(first, "SELECT"))
      Refuse(t_[first].kind == TokenKind::Word ? "statement " + Upper(t_[first].text) : "statement not starting with SELECT");
    if (names_) FindQueryNames();
    Emit(0, t_.size(), true);
    return std::move(out_);
  }

 private:
  using Table = NameCatalogue::Table;

  // A token that Emit writes through Dialect::Identifier.
  bool IsName(size_t i) const {
    if (i >= t_.size()) return false;
    const bool call = IsPunct(NextSig(i + 1, t_.size()), "(");
    if (t_[i].kind == TokenKind::Quoted) return !call;
    if (t_[i].kind != TokenKind::Word || call) return false;
    const std::string w = Upper(t_[i].text);
    return w[0] != '@' && w[0] != '#' && !OneOf(w, kKeywordsBeforeParen) && !OneOf(w, kOtherKeywords) &&
           !OneOf(w, kRefusedWords) && w != "CONVERT";
  }
  size_t PrevSig(size_t i) const {
    while (i > 0)
      if (Sig(--i)) return i;
    return t_.size();
  }

  // The tables the query reads (after FROM, JOIN or a FROM list's comma),
  // their aliases, and the select list's aliases (after AS).
  void FindQueryNames() {
    std::vector<bool> inFrom{false};  // per parenthesis level
    for (size_t i = 0; i < t_.size(); ++i) {
      if (IsPunct(i, "(")) inFrom.push_back(false);
      if (IsPunct(i, ")") && inFrom.size() > 1) inFrom.pop_back();
      if (t_[i].kind == TokenKind::Word) {
        const std::string w = Upper(t_[i].text);
        if (w == "FROM") inFrom.back() = true;
        if (OneOf(w, kFromEnds)) inFrom.back() = false;
      }
      if (!IsName(i)) continue;
      const size_t prev = PrevSig(i);
      if (IsWord(prev, "AS") || IsPunct(prev, ")")) {  // a column's or a derived table's alias
        defined_.insert(i);
        selectAliases_.emplace(Fold(t_[i].text), t_[i].text);
      }
      if (!IsWord(prev, "FROM") && !IsWord(prev, "JOIN") && !(inFrom.back() && IsPunct(prev, ","))) continue;
      tablesAt_.insert(i);
      const Table* table = names_->FindTable(t_[i].text);
      if (!table) continue;
      queryTables_.push_back(table);
      tableOf_[Fold(t_[i].text)] = table;
      size_t alias = NextSig(i + 1, t_.size());
      if (IsWord(alias, "AS")) alias = NextSig(alias + 1, t_.size());
      if (!IsName(alias) || IsPunct(NextSig(alias + 1, t_.size()), ".")) continue;
      defined_.insert(alias);
      tableOf_[Fold(t_[alias].text)] = table;
      tableAliases_[Fold(t_[alias].text)] = t_[alias].text;
    }
  }

  // How the database spells the name at `i` (see Translate).
  std::string Spelling(size_t i, bool bareOrderKey) const {
    const std::string& name = t_[i].text;
    if (!names_ || defined_.count(i)) return name;
    const std::string f = Fold(name);
    const size_t prev = PrevSig(i);
    if (IsPunct(NextSig(i + 1, t_.size()), ".")) {  // a qualifier
      if (auto a = tableAliases_.find(f); a != tableAliases_.end()) return a->second;
      if (auto a = selectAliases_.find(f); a != selectAliases_.end()) return a->second;
      const Table* table = names_->FindTable(name);
      return table ? table->name : name;
    }
    if (IsPunct(prev, ".")) {
      auto q = prev > 0 ? tableOf_.find(Fold(t_[PrevSig(prev)].text)) : tableOf_.end();
      if (q == tableOf_.end()) return name;
      std::string column = names_->FindColumn(*q->second, name);
      return column.empty() ? name : column;
    }
    if (tablesAt_.count(i)) {
      const Table* table = names_->FindTable(name);
      return table ? table->name : name;
    }
    auto alias = selectAliases_.find(f);
    if (bareOrderKey && alias != selectAliases_.end()) return alias->second;
    std::string column;
    for (const Table* table : queryTables_) {
      std::string c = names_->FindColumn(*table, name);
      if (!c.empty() && !column.empty() && c != column) ThrowCaseTwins("columns", column, c);
      if (!c.empty()) column = c;
    }
    if (!column.empty()) return column;
    if (alias != selectAliases_.end()) return alias->second;
    if (auto a = tableAliases_.find(f); a != tableAliases_.end()) return a->second;
    return name;
  }

  [[noreturn]] void Refuse(const std::string& construct) const { throw UnsupportedSql(construct, sql_, d_.Name()); }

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
    throw SqlSyntaxError("unbalanced parenthesis in SQL: " + SqlExcerpt(sql_));
  }

  // The number of items in the select list of the level [b, e), or 0 when
  // it is not known (a * among them).
  size_t SelectListLength(size_t b, size_t e) const {
    size_t i = NextSig(b, e);
    if (!IsWord(i, "SELECT")) return 0;
    i = NextSig(i + 1, e);
    if (IsWord(i, "DISTINCT") || IsWord(i, "ALL")) i = NextSig(i + 1, e);
    if (IsWord(i, "TOP")) i = NextSig(NextSig(i + 1, e) + 1, e);
    size_t items = 1;
    for (; i < e && !IsWord(i, "FROM"); ++i) {
      if (IsPunct(i, "(")) i = MatchingParen(i, e);
      else if (IsPunct(i, ",")) ++items;
      else if (IsPunct(i, "*")) return 0;
    }
    return items;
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
      else if (ok && t_[n].kind == TokenKind::Number && AllDigits(t_[n].text) && t_[n].text.size() <= 4)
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
    std::string outer = std::move(out_);
    out_.clear();
    Emit(eb, ee, false);
    std::string value = std::move(out_);
    out_ = std::move(outer);
    out_ += d_.Style120(value, std::min(length, kStyle120Length));
  }

  // [NOT] LIKE at `like`: a literal pattern with an optional literal ESCAPE
  // goes to the dialect. Returns the index after what was consumed.
  size_t EmitLike(size_t like, size_t e, bool negated) {
    size_t p = NextSig(like + 1, e);
    if (p >= e || t_[p].kind != TokenKind::String) Refuse("LIKE with a pattern that is not a literal");
    size_t next = NextSig(p + 1, e);
    char32_t escape = 0;
    if (IsWord(next, "ESCAPE")) {
      size_t x = NextSig(next + 1, e);
      if (x >= e || t_[x].kind != TokenKind::String) Refuse("ESCAPE that is not a literal");
      std::u32string ch = DecodeForLike(t_[x].text);
      if (ch.size() != 1) Refuse("ESCAPE that is not one character");
      escape = ch[0];
      next = x + 1;
    } else {
      next = p + 1;
    }
    out_ += d_.Like(ReadLikePattern(t_[p].text, escape), negated, sql_);
    return next;
  }

  // One item of a select list: its first token, the first of its alias
  // (AS name, or a name right after the expression; `end` when none), and
  // the token after it. `out` and `outAlias` are where they start in out_.
  struct SelectItem {
    size_t begin, alias, end;
    size_t out = 0, outAlias = std::string::npos;
    std::string type;  // the text type it is cast to
  };

  bool HasOrderBy(size_t b, size_t e) const {
    for (size_t i = b; i < e; ++i) {
      if (IsPunct(i, "(")) i = MatchingParen(i, e);
      else if (IsWord(i, "ORDER") && IsWord(NextSig(i + 1, e), "BY")) return true;
    }
    return false;
  }

  // The items of the select list whose SELECT is at `select`, up to `e`.
  std::vector<SelectItem> SelectItems(size_t select, size_t e) const {
    size_t i = NextSig(select + 1, e);
    if (IsWord(i, "DISTINCT") || IsWord(i, "ALL")) i = NextSig(i + 1, e);
    if (IsWord(i, "TOP")) i = NextSig(NextSig(i + 1, e) + 1, e);
    std::vector<SelectItem> items;
    auto ends = [&](size_t k) {
      return k >= e || IsPunct(k, ",") || IsWord(k, "FROM") || (t_[k].kind == TokenKind::Word && OneOf(Upper(t_[k].text), kFromEnds));
    };
    while (i < e) {
      SelectItem item{i, 0, i};
      size_t last = e, beforeLast = e;
      for (size_t k = i; !ends(k); k = NextSig(k + 1, e)) {
        beforeLast = last;
        last = k;
        if (IsPunct(k, "(")) k = MatchingParen(k, e);
        item.end = NextSig(k + 1, e);
      }
      if (last == e || IsPunct(last, "*")) return {};  // columns that are not items
      item.alias = item.end;
      const bool afterExpression = beforeLast != e && (IsName(beforeLast) || IsPunct(beforeLast, "(") || IsWord(beforeLast, "END") ||
                                                       t_[beforeLast].kind == TokenKind::Number ||
                                                       t_[beforeLast].kind == TokenKind::String);
      if (IsName(last) && beforeLast != e && IsWord(beforeLast, "AS")) item.alias = beforeLast;
      else if (IsName(last) && afterExpression && !IsPunct(PrevSig(last), ".")) item.alias = last;
      items.push_back(item);
      if (!IsPunct(item.end, ",")) break;
      i = NextSig(item.end + 1, e);
    }
    return items;
  }

  // The top level's select list, known to the collation: its text items.
  void FindCollatedItems(size_t select, size_t e) {
    std::vector<SelectItem> items = SelectItems(select, e);
    if (items.size() != collation_->textTypes.size()) return;
    for (size_t k = 0; k < items.size(); ++k) {
      items[k].type = collation_->textTypes[k];
      if (!items[k].type.empty()) collated_.push_back(items[k]);
    }
  }

  // Marks where the collated items start in out_ before token `i` is
  // written, and closes the item that `i` ends.
  void TrackCollatedItems(size_t i) {
    for (SelectItem& item : collated_) {
      if (item.begin == i) item.out = out_.size();
      if (item.alias == i && item.alias != item.end) item.outAlias = out_.size();
      if (item.end == i) CloseCollatedItem(item);
    }
  }
  void CloseCollatedItem(SelectItem& item) {
    size_t end = item.outAlias != std::string::npos ? item.outAlias : out_.size();
    while (end > item.out && IsSpace(static_cast<unsigned char>(out_[end - 1]))) --end;
    out_.insert(end, " AS " + item.type + ") COLLATE " + collation_->collation);
    out_.insert(item.out, "CAST(");
    item.end = std::string::npos;  // closed
  }

  // An ORDER BY key that is one name and nothing else (it may name a
  // select-list alias).
  bool IsBareOrderKey(size_t i, size_t e) const {
    const size_t prev = PrevSig(i), next = NextSig(i + 1, e);
    return (IsWord(prev, "BY") || IsPunct(prev, ",")) &&
           (next == e || IsPunct(next, ",") || IsWord(next, "ASC") || IsWord(next, "DESC"));
  }

  // An ORDER BY key ends: its collation goes right after it.
  void CloseOrderKey(bool withNulls) {
    size_t end = out_.size();
    while (end > 0 && IsSpace(static_cast<unsigned char>(out_[end - 1]))) --end;
    std::string suffix(d_.OrderCollation());
    if (withNulls) suffix += d_.OrderNulls(false);
    out_.insert(end, suffix);
  }

  // Emits tokens [b, e) of one parenthesis level. A TOP in this level's
  // SELECT becomes a row limit at the level's end.
  void Emit(size_t b, size_t e, bool top) {
    std::optional<std::string> limit;
    bool compound = false;       // UNION / EXCEPT / INTERSECT seen here
    bool afterSelect = false;    // right after SELECT [DISTINCT | ALL]
    bool inOrder = false;        // in this level's ORDER BY
    bool keyOpen = false;        // an ORDER BY key without its suffix yet
    const Token* prevSig = nullptr;
    size_t i = b;
    while (i < e) {
      const Token& tok = t_[i];
      if (top && !collated_.empty()) TrackCollatedItems(i);
      if (inOrder && Sig(i) && !IsPunct(i, ",") && !IsWord(i, "ASC") && !IsWord(i, "DESC")) keyOpen = true;
      switch (tok.kind) {
        case TokenKind::Space:
          out_ += tok.source;
          ++i;
          continue;
        case TokenKind::Comment:
          out_ += ' ';  // a -- comment would swallow what is appended
          ++i;
          continue;
        case TokenKind::String:
          out_ += d_.Literal(tok, sql_);
          break;
        case TokenKind::Number:
          out_ += tok.source;
          break;
        case TokenKind::Quoted:
          if (IsPunct(NextSig(i + 1, e), "(")) Refuse("function " + QuoteIdentifier(tok.text) + "()");
          out_ += d_.Identifier(Spelling(i, inOrder && IsBareOrderKey(i, e)), true, tok.source);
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
          if (p == ")") throw SqlSyntaxError("unbalanced parenthesis in SQL: " + SqlExcerpt(sql_));
          if (p == ";") {
            if (!top || NextSig(i + 1, e) != e) Refuse("batch of several statements (;)");
            ++i;
            continue;
          }
          if (!OneOf(p, kSharedPunct)) Refuse("operator " + p);
          if (p == "+") {
            // SQL Server's + joins text; the others' adds numbers.
            size_t next = NextSig(i + 1, e);
            if ((prevSig && prevSig->kind == TokenKind::String) || (next < e && t_[next].kind == TokenKind::String))
              Refuse("'+' on text");
          }
          if (p == "," && inOrder && keyOpen) {
            CloseOrderKey(true);
            keyOpen = false;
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
            if (next >= e || t_[next].kind != TokenKind::Number || !AllDigits(t_[next].text))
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
            if (top && !compound && collation_ && collated_.empty() && HasOrderBy(b, e)) FindCollatedItems(i, e);
          } else if (w == "UNION" || w == "EXCEPT" || w == "INTERSECT") {
            if (limit) Refuse("TOP in a compound SELECT");
            compound = true;
          } else if (w == "ISNULL") {
            // Bare ISNULL is a postfix operator in SQLite.
            if (!call) Refuse("ISNULL without parentheses");
            out_ += d_.NullReplacement();
            break;
          } else if (w == "CONVERT") {
            if (!call) Refuse("CONVERT without parentheses");
            size_t close = MatchingParen(next, e);
            EmitConvert(next, close);
            prevSig = &t_[close];
            i = close + 1;
            continue;
          } else if (d_.RewritesLike() && (w == "LIKE" || (w == "NOT" && IsWord(next, "LIKE")))) {
            bool negated = w == "NOT";
            i = EmitLike(negated ? next : i, e, negated);
            prevSig = &t_[i - 1];
            continue;
          } else if (OneOf(w, kRefusedWords)) {
            Refuse(w);
          } else if ((w == "LEFT" || w == "RIGHT") && call) {
            Refuse("function " + w + "()");
          } else if (call && !OneOf(w, kSharedFunctions) && !OneOf(w, kKeywordsBeforeParen)) {
            Refuse("function " + w + "()");
          } else if (inOrder && (w == "ASC" || w == "DESC")) {
            if (keyOpen) CloseOrderKey(false);
            out_ += tok.source;
            out_ += d_.OrderNulls(w == "DESC");
            keyOpen = false;
            break;
          } else if (w == "BY" && prevSig && prevSig->kind == TokenKind::Word && Upper(prevSig->text) == "ORDER") {
            out_ += tok.source;
            inOrder = true;
            keyOpen = false;
            break;
          }
          if (call || OneOf(w, kKeywordsBeforeParen) || OneOf(w, kOtherKeywords))
            out_ += tok.source;
          else
            out_ += d_.Identifier(Spelling(i, inOrder && IsBareOrderKey(i, e)), false, tok.source);
          break;
        }
      }
      if (tok.kind != TokenKind::Word) afterSelect = false;
      prevSig = &tok;
      ++i;
    }
    if (top) TrackCollatedItems(e);  // a list that ends the statement
    if (inOrder) {
      if (keyOpen) CloseOrderKey(true);
      size_t columns = top && !compound ? SelectListLength(b, e) : 0;
      while (!out_.empty() && IsSpace(static_cast<unsigned char>(out_.back()))) out_.pop_back();
      for (size_t k = 1; k <= columns; ++k)
        out_ += ", " + std::to_string(k) + std::string(d_.OrderCollation()) + std::string(d_.OrderNulls(false));
    }
    if (limit) {
      while (!out_.empty() && IsSpace(static_cast<unsigned char>(out_.back()))) out_.pop_back();
      out_ += d_.RowLimit(*limit);
    }
  }

  std::string_view sql_;
  const std::vector<Token>& t_;
  const Dialect& d_;
  const NameCatalogue* names_;
  const ResultCollation* collation_;
  std::vector<SelectItem> collated_;  // the top level's items that get collation_
  std::vector<const Table*> queryTables_;
  std::map<std::string, const Table*> tableOf_;          // folded table name or alias -> table
  std::map<std::string, std::string> tableAliases_;      // folded -> as the query defines it
  std::map<std::string, std::string> selectAliases_;     // folded -> as the query defines it (AS x, (...) x)
  std::set<size_t> defined_;                             // tokens that define an alias
  std::set<size_t> tablesAt_;                            // tokens that name a table read
  std::string out_;
};

}  // namespace

std::string QuoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

void NameCatalogue::AddTable(Table table) { tables_.push_back(std::move(table)); }

const NameCatalogue::Table* NameCatalogue::FindTable(std::string_view name) const {
  const std::string f = Fold(name);
  const Table* found = nullptr;
  for (const Table& t : tables_) {
    if (found && t.schemaRank != found->schemaRank) break;
    if (Fold(t.name) != f) continue;
    if (found) ThrowCaseTwins("tables", found->name, t.name);
    found = &t;
  }
  return found;
}

std::string NameCatalogue::FindColumn(const Table& table, std::string_view name) const {
  if (!table.id.empty() && !table.columnsRead && reader_) {
    table.columns = reader_(table.id);
    table.columnsRead = true;
  }
  const std::string f = Fold(name);
  std::string found;
  for (const std::string& c : table.columns) {
    if (Fold(c) != f) continue;
    if (!found.empty()) ThrowCaseTwins("columns", found, c);
    found = c;
  }
  return found;
}

std::string Translate(std::string_view sql, const Dialect& target, const NameCatalogue* names,
                      const ResultCollation* collation) {
  std::vector<Token> tokens = Tokenize(sql);
  for (const Token& t : tokens) {
    if (t.kind == TokenKind::Punct && t.text.size() == 1 && static_cast<unsigned char>(t.text[0]) < 0x20)
      throw UnsupportedSql("control character outside a literal", sql, target.Name());
    // SQLite's parser and libpq read the statement as C text: a NUL in a
    // name would end it there.
    if (t.kind == TokenKind::Quoted && t.text.find('\0') != std::string::npos)
      throw UnsupportedSql("NUL character in a name", sql, target.Name());
  }
  return Rewriter(sql, tokens, target, names, collation).Run();
}

}  // namespace db
