// The SQL Server -> SQLite translation on its own: each construct it
// rewrites, text it must leave alone, and constructs it must refuse.
#include "app/db/sql_translate.h"
#include "platform/text.h"

#include <gtest/gtest.h>

namespace {

using std::string_literals::operator""s;

// The fields are std::string because some cases hold a NUL, at which a plain C string would end.
// The PostgreSQL tests reuse the type, and there the sqlite field holds the PostgreSQL text
// expected.
struct Case {
  const char* name;
  std::string sqlServer;
  std::string sqlite;
};

TEST(SqlTranslate, RewritesWhatItKnowsAndNothingElse) {
  // Output is compared character by character, blanks included. TOP 3 in a subquery becomes LIMIT
  // 3 inside its parentheses, and its ORDER BY gets no tie-breaking positions, unlike that of the
  // outermost SELECT. The length of a CONVERT is capped at the 19 characters of a style 120 date:
  // 30 gives substr(d, 1, 19), 7 stays 7. A trailing comment or semicolon is dropped before LIMIT
  // is added; after a line comment LIMIT would itself be commented out.
  const Case cases[] = {
      // TOP n becomes LIMIT n at the end of its own SELECT.
      {"top", "SELECT TOP 100 ID FROM Clt_ClientInfo ORDER BY PYCode",
       "SELECT ID FROM Clt_ClientInfo ORDER BY PYCode COLLATE zh, 1 COLLATE zh LIMIT 100"},
      {"top after distinct", "select distinct top 5 a from t", "select distinct a from t LIMIT 5"},
      {"top in subqueries", "SELECT a FROM (SELECT TOP 3 a FROM t ORDER BY a) x WHERE a IN (SELECT TOP 1 b FROM u)",
       "SELECT a FROM (SELECT a FROM t ORDER BY a COLLATE zh LIMIT 3) x WHERE a IN (SELECT b FROM u LIMIT 1)"},
      {"top before a trailing comment", "SELECT TOP 2 a FROM t -- the last line", "SELECT a FROM t LIMIT 2"},
      {"top and trailing semicolon", "SELECT TOP 2 a FROM t;", "SELECT a FROM t LIMIT 2"},
      // ISNULL -> IFNULL, any case, nested.
      {"isnull", "SELECT ISNULL(GuideName, '') AS DragoMan FROM g", "SELECT IFNULL(GuideName, '') AS DragoMan FROM g"},
      {"isnull lower case and spaced", "select isnull (a, 0) from t", "select IFNULL (a, 0) from t"},
      // CONVERT style 120 is a prefix of the stored canonical text.
      {"convert", "SELECT CONVERT(varchar(10), main.TradeDate, 120) AS TradeDate FROM m",
       "SELECT substr(main.TradeDate, 1, 10) AS TradeDate FROM m"},
      {"convert longer than the style", "SELECT CONVERT(nvarchar(30), d, 120) FROM t", "SELECT substr(d, 1, 19) FROM t"},
      {"convert without length or max", "SELECT CONVERT(varchar, d, 120), CONVERT(varchar(max), d, 120) FROM t",
       "SELECT substr(d, 1, 19), substr(d, 1, 19) FROM t"},
      {"convert of an expression", "SELECT CONVERT( varchar(7) , ISNULL(d, N'2026-01-01'), 120 ) FROM t",
       "SELECT substr(IFNULL(d, '2026-01-01'), 1, 7) FROM t"},
      // N'' literals lose the N; doubled quotes stay doubled.
      {"national literal", "SELECT CASE s WHEN '01' THEN N'现金票' ELSE N'未知' END FROM t",
       "SELECT CASE s WHEN '01' THEN '现金票' ELSE '未知' END FROM t"},
      {"quote in literal", "SELECT a FROM t WHERE c = N'O''BRIEN-01' OR 'O''BRIEN-01' = ''",
       "SELECT a FROM t WHERE c = 'O''BRIEN-01' OR 'O''BRIEN-01' = ''"},
      // Literals and quoted names are never rewritten, whatever they hold.
      {"keywords in literals", "SELECT 'TOP 5', N'ISNULL(', 'CONVERT(varchar(10), d, 121)', 'GETDATE()', '; --', '/*' FROM t",
       "SELECT 'TOP 5', 'ISNULL(', 'CONVERT(varchar(10), d, 121)', 'GETDATE()', '; --', '/*' FROM t"},
      {"bracketed and quoted names", "SELECT [Trade Date], [TOP], \"x\"\"y\", [a]]b] FROM [Tkt_TradeMain]",
       "SELECT \"Trade Date\", \"TOP\", \"x\"\"y\", \"a]b\" FROM \"Tkt_TradeMain\""},
      // Comments become blanks, even when they hold refused constructs.
      {"comments", "SELECT a /* TOP 5 GETDATE() /* nested */ still */ FROM t -- EXEC x\nWHERE b = 1",
       "SELECT a   FROM t  \nWHERE b = 1"},
      // A NUL inside a literal would end SQLite's text there.
      {"nul in literal", "SELECT 'a"s + '\0' + "b', N'"s + '\0' + "'"s, "SELECT ('a' || char(0) || 'b'), (char(0))"},
      // Shared SQL passes through as written.
      {"shared constructs",
       "SELECT COUNT(*), SUM(d.PaySum) FROM Tkt_TradeMain main LEFT JOIN Tkt_TradeDetail d ON d.TradeID = main.TradeID "
       "WHERE d.TradeType NOT IN ('04','07') AND main.ClientType <> '01' AND main.TradeDate >= '2026-10-01' "
       "AND x LIKE N'%[[]%' AND y != 2.5e3 GROUP BY a HAVING COUNT(*) > 1 ORDER BY a DESC",
       "SELECT COUNT(*), SUM(d.PaySum) FROM Tkt_TradeMain main LEFT JOIN Tkt_TradeDetail d ON d.TradeID = main.TradeID "
       "WHERE d.TradeType NOT IN ('04','07') AND main.ClientType <> '01' AND main.TradeDate >= '2026-10-01' "
       "AND x LIKE '%[[]%' AND y != 2.5e3 GROUP BY a HAVING COUNT(*) > 1 ORDER BY a COLLATE zh DESC, 1 COLLATE zh, 2 COLLATE zh"},
      // Every ORDER BY key in pinyin order; ties broken by the select list.
      {"order keys", "SELECT a, (b) AS c FROM t ORDER BY a, c DESC", "SELECT a, (b) AS c FROM t ORDER BY a COLLATE zh, c COLLATE zh DESC, 1 COLLATE zh, 2 COLLATE zh"},
      {"no tie break for *", "SELECT * FROM t ORDER BY a", "SELECT * FROM t ORDER BY a COLLATE zh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An exception is caught per case, so that one refused statement is reported under its name
    // and the remaining cases still run.
    try {
      EXPECT_EQ(db::TranslateToSqlite(c.sqlServer), c.sqlite);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST(SqlTranslate, WritesPostgreSqlsDialect) {
  // PostgreSQL folds unquoted names to lower case, so each name is quoted to keep its spelling.
  // SQL Server sorts NULL as the lowest value and PostgreSQL as the highest, so ascending keys
  // need NULLS FIRST and descending ones NULLS LAST. With style 120, length 10 wraps to_char in
  // left(..., 10), while 30 exceeds the 19 characters there are and needs no cut. The unclosed
  // class in LIKE '[a' becomes '$.', a character after the end of the text, which matches nothing.
  const Case cases[] = {
      {"names quoted, case kept; top; nulls first",
       "SELECT TOP 100 ID, ISNULL(ClientCode, '') AS ClientCode FROM Clt_ClientInfo c WHERE c.UseFlag = 1 ORDER BY PYCode",
       "SELECT \"ID\", COALESCE(\"ClientCode\", '') AS \"ClientCode\" FROM \"Clt_ClientInfo\" \"c\" WHERE \"c\".\"UseFlag\" = 1 "
       "ORDER BY \"PYCode\" NULLS FIRST, 1 NULLS FIRST, 2 NULLS FIRST LIMIT 100"},
      {"descending keys keep NULLs first", "SELECT a FROM t ORDER BY a DESC", "SELECT \"a\" FROM \"t\" ORDER BY \"a\" DESC NULLS LAST, 1 NULLS FIRST"},
      {"style 120", "SELECT CONVERT(varchar(10), m.TradeDate, 120), CONVERT(varchar(30), d, 120) FROM m",
       "SELECT left(to_char(CAST(\"m\".\"TradeDate\" AS timestamp), 'YYYY-MM-DD HH24:MI:SS'), 10), "
       "to_char(CAST(\"d\" AS timestamp), 'YYYY-MM-DD HH24:MI:SS') FROM \"m\""},
      {"backslash and quote in a literal", "SELECT N'a\\b''c'", "SELECT 'a\\b''c'"},
      // LIKE becomes an anchored expression: each character a class of all
      // that fold as it does (case, width), every other ASCII character
      // escaped, classes kept, escape honoured.
      {"like", "SELECT a FROM t WHERE a LIKE N'%杭_[[]' OR b NOT LIKE 'x!%[^a-c]' ESCAPE '!' OR c LIKE '[a'",
       "SELECT \"a\" FROM \"t\" WHERE \"a\" ~ '^.*杭.[\\u005b［]$' OR \"b\" !~ '^[XxＸｘ][\\u0025％][^A-Ca-cＡ-Ｃａ-ｃ]$' OR \"c\" ~ '$.'"},
      {"letters of other scripts (ϐ folds as β)", "SELECT a FROM t WHERE a LIKE N'é[α-β]'", "SELECT \"a\" FROM \"t\" WHERE \"a\" ~ '^[Éé][ΑΒαβϐ]$'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // The sqlite field holds PostgreSQL text here.
      EXPECT_EQ(db::TranslateToPostgreSql(c.sqlServer), c.sqlite);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  // PostgreSQL text cannot hold a NUL, so unlike for SQLite there is no way to spell the first
  // literal. The second has a column as its pattern, and a pattern can be turned into a regular
  // expression during translation only when it is a literal.
  for (const std::string& sql : {"SELECT 'a"s + '\0' + "b'"s, "SELECT a FROM t WHERE a LIKE b"s}) {
    SCOPED_TRACE(sql);
    EXPECT_THROW(db::TranslateToPostgreSql(sql), db::UnsupportedSql);
  }
}

// With the database's names, each name is spelled as the database does:
// qualified by its table's, bare by the query's tables', an ORDER BY alias
// as the alias; names it does not have stay as written.
// Text columns of an ordered result name the collation, so that keys by
// name or position sort by it; nothing else changes.
TEST(SqlTranslate, NamesTheCollationOfAnOrderedResultsTextColumns) {
  struct CollatedCase {
    const char* name;
    const char* sqlServer;
    // One entry for each column of the result, in order: the type its text is cast to, or an empty
    // string for a column that is left as it is, such as n in the first case.
    std::vector<std::string> textTypes;
    const char* postgreSql;
  };
  // The cast and collation go round the expression and before its alias, whether or not AS is
  // written, so a key that names the alias or a position sorts by the collated value. In a union
  // the first select list alone is wrapped. A statement stays unwrapped when it has no ORDER BY,
  // when it selects a star, or when the number of types differs from the number of columns, as
  // with one type for a and b. Tie-breaking positions are added even if a key already names one:
  // ORDER BY 2 becomes 2, 1, 2, and the repeat changes nothing.
  const CollatedCase cases[] = {
      {"aliases, style 120, a CASE", "SELECT CONVERT(varchar(10), m.d, 120) AS D, c.Name AS N, n, CASE WHEN n = 1 THEN N'一' END k FROM t ORDER BY D",
       {"text", "text", "", "bpchar"},
       "SELECT CAST(left(to_char(CAST(\"m\".\"d\" AS timestamp), 'YYYY-MM-DD HH24:MI:SS'), 10) AS text) COLLATE zh AS \"D\", "
       "CAST(\"c\".\"Name\" AS text) COLLATE zh AS \"N\", \"n\", CAST(CASE WHEN \"n\" = 1 THEN '一' END AS bpchar) COLLATE zh \"k\" FROM \"t\" ORDER BY \"D\" NULLS FIRST, 1 NULLS FIRST, 2 NULLS FIRST, "
       "3 NULLS FIRST, 4 NULLS FIRST"},
      {"top, a bare name, an item ending the statement", "SELECT TOP 5 a, ISNULL(b, '') FROM t ORDER BY 2", {"text", "text"},
       "SELECT CAST(\"a\" AS text) COLLATE zh, CAST(COALESCE(\"b\", '') AS text) COLLATE zh FROM \"t\" ORDER BY 2 NULLS FIRST, 1 NULLS FIRST, 2 NULLS FIRST LIMIT 5"},
      {"the first list of a union", "SELECT a FROM t UNION SELECT b FROM u ORDER BY 1", {"text"},
       "SELECT CAST(\"a\" AS text) COLLATE zh FROM \"t\" UNION SELECT \"b\" FROM \"u\" ORDER BY 1 NULLS FIRST"},
      {"no order", "SELECT a FROM t", {"text"}, "SELECT \"a\" FROM \"t\""},
      {"a star", "SELECT * FROM t ORDER BY a", {"text", "text"}, "SELECT * FROM \"t\" ORDER BY \"a\" NULLS FIRST"},
      {"another number of columns", "SELECT a, b FROM t ORDER BY a", {"text"},
       "SELECT \"a\", \"b\" FROM \"t\" ORDER BY \"a\" NULLS FIRST, 1 NULLS FIRST, 2 NULLS FIRST"},
  };
  for (const CollatedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const db::ResultCollation collation{"zh", c.textTypes};
    try {
      // The null pointer stands for the name catalogue: without one, names are quoted as the query
      // spells them.
      EXPECT_EQ(db::Translate(c.sqlServer, db::PostgreSqlDialect(), nullptr, &collation), c.postgreSql);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST(SqlTranslate, SpellsNamesAsTheDatabaseDoes) {
  db::NameCatalogue names;
  // Lower-case names here and mixed case in the next table, so that the query's own spelling
  // cannot pass for the database's.
  names.AddTable({"trademain", 1, {"tradeid", "clientcode", "salemodel"}});
  names.AddTable({"Clt_ClientInfo", 1, {"ClientCode", "PYCode", "pycode2"}});
  // This table and the next differ only in case. For HIDDEN the lower number, 2, wins over 3, so x
  // is spelled "X" from this table's columns.
  names.AddTable({"Hidden", 2, {"X"}});
  names.AddTable({"hidden", 3, {"x"}});
  // Two columns that differ only in case, which a lookup that ignores case cannot choose between.
  names.AddTable({"Twin", 1, {"A", "a"}});
  names.AddTable({"twin", 2, {"b"}});
  // An alias is spelled as it was declared: M.ClientCode follows the m in FROM and takes its
  // column from trademain. In ORDER BY SaleModel, salemodel + 1 the first key is the alias on its
  // own, while inside an expression the same word is the column "salemodel". The derived table
  // called Twin hides the catalogue's table of that name, so N is not looked up among the columns
  // A and a.
  const Case cases[] = {
      {"qualified by table and alias",
       "SELECT M.ClientCode, c.CLIENTCODE, TradeMain.TradeID FROM TradeMain m JOIN clt_clientinfo AS c ON 1 = 1",
       "SELECT \"m\".\"clientcode\", \"c\".\"ClientCode\", \"trademain\".\"tradeid\" FROM \"trademain\" \"m\" JOIN "
       "\"Clt_ClientInfo\" AS \"c\" ON 1 = 1"},
      {"bare names; an ORDER BY key naming an alias is the alias",
       "SELECT pycode AS SaleModel, TRADEID FROM trademain, Clt_ClientInfo ORDER BY SaleModel, salemodel + 1",
       "SELECT \"PYCode\" AS \"SaleModel\", \"tradeid\" FROM \"trademain\", \"Clt_ClientInfo\" ORDER BY \"SaleModel\" "
       "NULLS FIRST, \"salemodel\" + 1 NULLS FIRST, 1 NULLS FIRST, 2 NULLS FIRST"},
      {"the search path's first schema wins; unknown names as written", "SELECT x, Nope FROM HIDDEN",
       "SELECT \"X\", \"Nope\" FROM \"Hidden\""},
      {"a derived table's alias is its own, even named as a table",
       "SELECT twin.N FROM (SELECT PYCode AS N FROM Clt_ClientInfo) Twin",
       "SELECT \"Twin\".\"N\" FROM (SELECT \"PYCode\" AS \"N\" FROM \"Clt_ClientInfo\") \"Twin\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // No collation is passed, so the select lists carry no casts and the cases show the spelling
      // of names alone.
      EXPECT_EQ(db::Translate(c.sqlServer, db::PostgreSqlDialect(), &names), c.sqlite);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  // Each query with the two candidates its error must name. Writing A exactly as one of the
  // columns does not settle the first, and in the second the bare name fits a column in both
  // joined tables, spelled differently in each.
  const std::pair<const char*, const char*> twins[] = {
      {"SELECT A FROM Twin", "\"A\" and \"a\""},
      {"SELECT ClientCode FROM trademain JOIN Clt_ClientInfo ON 1 = 1", "\"clientcode\" and \"ClientCode\""},
  };
  for (auto [sql, named] : twins) {
    SCOPED_TRACE(sql);
    try {
      // Translate is expected to throw while the message is still being built, before the failure
      // is recorded. If it returns instead, the failure is recorded with the translation as its
      // text.
      ADD_FAILURE() << db::Translate(sql, db::PostgreSqlDialect(), &names);
    } catch (const db::DbError& e) {
      EXPECT_NE(std::string(e.what()).find(named), std::string::npos) << e.what();
    }
  }
}

// What the translation does not know it must refuse, rather than pass on for SQLite to reject or,
// worse, to run with another meaning.
TEST(SqlTranslate, RefusesWhatItDoesNotKnowAndSaysWhat) {
  struct Refused {
    std::string sql;
    std::string construct;  // must appear in the message
  };
  // Several of these would run with another result if they were let through. SQLite's + adds
  // numbers where SQL Server joins text; a literal on either side is enough to refuse it. LIMIT
  // would cut a whole UNION where TOP cuts one of its SELECTs. CHAR(30) pads the 19 characters of
  // a date with blanks, which substr does not, although VARCHAR(30) is accepted. With two unknown
  // functions in one query, LEN and LEFT, the first is the one named.
  const Refused cases[] = {
      {"SELECT GETDATE()", "function GETDATE()"},
      {"SELECT a FROM t WHERE d > DATEADD(day, -1, d)", "function DATEADD()"},
      {"SELECT CAST(a AS int) FROM t", "function CAST()"},
      {"SELECT LEN(a), LEFT(a, 2) FROM t", "function LEN()"},
      {"SELECT RIGHT(a, 2) FROM t", "function RIGHT()"},
      {"SELECT ROW_NUMBER() OVER (ORDER BY a) FROM t", "function ROW_NUMBER()"},
      {"SELECT [dbo].[fn](a) FROM t", "function \"fn\"()"},
      {"SELECT CONVERT(varchar(10), d, 121) FROM t", "CONVERT style 121"},
      {"SELECT CONVERT(varchar(10), d) FROM t", "CONVERT without a style"},
      {"SELECT CONVERT(int, d, 120) FROM t", "CONVERT to INT"},
      {"SELECT CONVERT(char(30), d, 120) FROM t", "CONVERT to CHAR longer than style 120"},
      {"SELECT ISNULL a FROM t", "ISNULL without parentheses"},
      {"SELECT a FROM t WHERE b ISNULL", "ISNULL without parentheses"},
      {"SELECT TOP (5) a FROM t", "TOP with parentheses"},
      {"SELECT TOP 5 PERCENT a FROM t", "TOP ... PERCENT"},
      {"SELECT TOP 5 WITH TIES a FROM t ORDER BY a", "TOP ... WITH TIES"},
      {"SELECT TOP n a FROM t", "TOP without a whole number"},
      {"SELECT TOP 5 a FROM t UNION SELECT b FROM u", "TOP in a compound SELECT"},
      {"SELECT a FROM t UNION ALL SELECT TOP 5 b FROM u", "TOP in a compound SELECT"},
      {"SELECT a FROM t WHERE TOP = 1", "TOP outside"},
      {"SELECT a FROM t; SELECT b FROM u", "batch of several statements"},
      {"SELECT a FROM t; DROP TABLE t", "batch of several statements"},
      {"EXEC sp_who", "statement EXEC"},
      {"DELETE FROM Tkt_TradeMain", "statement DELETE"},
      {"  -- only a comment", "empty statement"},
      {"SELECT @code", "variable @code"},
      {"SELECT a FROM #tmp", "temporary table #tmp"},
      {"SELECT a + 'x' FROM t", "'+' on text"},
      {"SELECT N'x' + a FROM t", "'+' on text"},
      {"SELECT a FROM t WITH (NOLOCK)", "WITH"},
      {"SELECT a FROM t LIMIT 5", "LIMIT"},
      {"SELECT a FROM t ORDER BY a OFFSET 5 ROWS", "OFFSET"},
      {"SELECT a INTO b FROM t", "INTO"},
      {"SELECT a FROM t WHERE b LIKE 'x' COLLATE Chinese_PRC_CI_AS", "COLLATE"},
      {"SELECT CURRENT_TIMESTAMP", "CURRENT_TIMESTAMP"},
      {"SELECT a || b FROM t", "operator ||"},
      {"SELECT a FROM t WHERE a == 1", "operator =="},
      {"SELECT a FROM t WHERE a !< 1", "operator !<"},
      {"SELECT a & 1 FROM t", "operator &"},
      {"SELECT 0x1F", "binary literal"},
      {"SELECT a FROM t WHERE b GLOB 'x*'", "GLOB"},
      {"SELECT a\x01 FROM t", "control character"},
      {"SELECT a"s + '\0' + " FROM t", "control character"},
      {"SELECT [a"s + '\0' + "b] FROM t", "NUL character in a name"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.sql);
    try {
      // Kept in a variable so that a statement translated by mistake shows what it became.
      std::string out = db::TranslateToSqlite(c.sql);
      ADD_FAILURE() << "translated to: " << out;
    } catch (const db::UnsupportedSql& e) {
      EXPECT_NE(std::string(e.what()).find(c.construct), std::string::npos) << e.what();
      // A looser check than the one on the message: the first four characters are enough, such as
      // "func" for "function GETDATE()".
      EXPECT_NE(e.Construct().find(c.construct.substr(0, 4)), std::string::npos) << e.Construct();
    }
  }
}

// Broken text has an error type of its own, apart from the one for well-formed SQL that is not
// supported.
TEST(SqlTranslate, MalformedTextIsASyntaxError) {
  // A doubled quote does not close its literal, so N'it''s runs on to the end of the text.
  // Comments nest, so two openings with one close leave the outer comment open. Parentheses fail
  // in both directions, unclosed and closed once too often, and a number may not run straight into
  // letters.
  for (const char* sql : {"SELECT 'abc", "SELECT N'it''s", "SELECT [abc", "SELECT \"abc", "SELECT a /* x /* y */",
                          "SELECT (a FROM t", "SELECT a) FROM t", "SELECT 12abc FROM t"}) {
    SCOPED_TRACE(sql);
    EXPECT_THROW(db::TranslateToSqlite(sql), db::SqlSyntaxError);
  }
}

TEST(SqlTranslate, TokenizerKeepsLiteralValuesAndSourceText) {
  // Blanks and comments are tokens too: the string, the quoted name, the comment and the number
  // are at 0, 2, 4 and 6, with the blanks between them at 1, 3 and 5. The comment ends before the
  // line break, so 12.5 is read as a number.
  auto tokens = db::Tokenize("N'O''Brien' [a]]b] -- x\n12.5");
  // Ends the test on another count, as the indexes below would run past the vector.
  ASSERT_EQ(tokens.size(), 7u);
  EXPECT_EQ(tokens[0].kind, db::TokenKind::String);
  EXPECT_TRUE(tokens[0].national);
  // The value without its N and outer quotes, with the doubled quote read as one; source keeps the
  // literal as it was written.
  EXPECT_EQ(tokens[0].text, "O'Brien");
  EXPECT_EQ(tokens[0].source, "N'O''Brien'");
  EXPECT_EQ(tokens[2].kind, db::TokenKind::Quoted);
  // Inside brackets ]] stands for a single ], and the name goes on after it.
  EXPECT_EQ(tokens[2].text, "a]b");
  EXPECT_EQ(tokens[4].kind, db::TokenKind::Comment);
  EXPECT_EQ(tokens[6].kind, db::TokenKind::Number);
  EXPECT_EQ(tokens[6].text, "12.5");
  // The reverse step, from a value to a literal: the three quotes are doubled and two put round
  // the whole, so 7 characters become 12.
  EXPECT_EQ(vcl::QuotedStr("it's ''"), "'it''s '''''");
}

}  // namespace
