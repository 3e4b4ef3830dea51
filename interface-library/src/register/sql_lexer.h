// The statement lexer of the ODBC register: a statement with ":name"
// parameters as ODBC takes it, with "?" markers, and what the register must
// know of it before it runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zv {

// A statement with its ":name" parameters turned into ODBC's "?" markers.
struct OdbcStatement {
  std::string text;
  std::vector<std::string> names;  // of each marker, in order
  std::string firstWord;           // lower case
  bool hasInto = false;            // the word INTO appears outside quotes
  bool anonymousMarker = false;    // a "?" of the statement itself
  bool moreThanOne = false;        // text after a ";" that ends a statement
};

// Walks the statement as the server will: quotes, comments and PostgreSQL's
// dollar quotes hide markers and semicolons.
OdbcStatement ParseStatement(std::string_view sql);

}  // namespace zv
