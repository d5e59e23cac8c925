// SQLite's side of the translation (see sql_translate.h).
#include "app/db/sql_translate.h"
#include "platform/text.h"

namespace db {
namespace {

class SqliteDialectImpl : public Dialect {
 public:
  std::string_view Name() const override { return "SQLite"; }
  std::string_view NullReplacement() const override { return "IFNULL"; }
  // Date-times are stored as SQL Server's canonical text: style 120 is its
  // prefix.
  std::string Style120(const std::string& value, long length) const override {
    return "substr(" + value + ", 1, " + std::to_string(length) + ")";
  }
  std::string RowLimit(std::string_view n) const override { return " LIMIT " + std::string(n); }
  std::string Identifier(std::string_view name, bool quoted, std::string_view source) const override {
    return quoted ? QuoteIdentifier(name) : std::string(source);
  }
  std::string Literal(const Token& tok, std::string_view) const override {
    if (tok.text.find('\0') == std::string::npos)
      return std::string(tok.national ? tok.source.substr(1) : tok.source);
    // SQLite reads its SQL as C text; a NUL inside a literal would end the
    // statement there. Spell such values as a concatenation with char(0).
    std::string out = "(";
    size_t start = 0;
    bool firstPart = true;
    auto part = [&](const std::string& piece) {
      if (!firstPart) out += " || ";
      out += piece;
      firstPart = false;
    };
    for (size_t i = 0; i <= tok.text.size(); ++i) {
      if (i == tok.text.size() || tok.text[i] == '\0') {
        if (i > start) part(vcl::QuotedStr(std::string_view(tok.text).substr(start, i - start)));
        if (i < tok.text.size()) part("char(0)");
        start = i + 1;
      }
    }
    return out + ')';
  }
  // The store replaces SQLite's like() with SQL Server's patterns.
  bool RewritesLike() const override { return false; }
  std::string Like(const std::vector<LikeItem>&, bool, std::string_view) const override { return {}; }
  // The store registers zh: pinyin order, ties by bytes.
  std::string_view OrderCollation() const override { return " COLLATE zh"; }
  std::string_view OrderNulls(bool) const override { return {}; }  // NULLs first ascending, as SQL Server
};

}  // namespace

const Dialect& SqliteDialect() {
  static const SqliteDialectImpl dialect;
  return dialect;
}

}  // namespace db
