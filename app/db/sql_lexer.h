// SQL Server's SQL split into tokens: the one reader of the plug-in's SQL
// text, shared by every target dialect's rewriter.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace db {

enum class TokenKind {
  Space,       // blanks and line breaks
  Comment,     // -- to the line's end, or /* */ (nested, as SQL Server has it)
  Word,        // keyword or bare identifier
  Quoted,      // [bracketed] or "quoted" identifier; text is the name
  String,      // '...' literal; text is the value, quotes undoubled
  Number,      // 12, 1.5, .5, 1e3
  Punct,       // ( ) , . * + - / % = < > <= >= <> != ;
};

struct Token {
  TokenKind kind;
  std::string_view source;  // the token as written
  std::string text;         // identifier name / literal value / source
  bool national = false;    // String written N'...'
};

// Splits SQL Server text into tokens; throws SqlSyntaxError on an
// unterminated literal, identifier or comment.
std::vector<Token> Tokenize(std::string_view sql);

// The start of a statement for error messages (cut on a character boundary).
std::string SqlExcerpt(std::string_view sql);

}  // namespace db
