// The statement lexer of the ODBC register.
#include "register/sql_lexer.h"

#include <algorithm>
#include <cctype>

namespace zv {
namespace {

bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
// Bytes from 0x80 up count as part of a name, so a word holding Chinese characters is not cut in
// two.
bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

OdbcStatement ParseStatement(std::string_view sql) {
  OdbcStatement out;
  size_t i = 0;
  const size_t n = sql.size();
  bool ended = false;  // a top-level ';' was seen
  // Moves `i` even after the ending ';', when nothing is copied any more: the scan has to go on to
  // find out whether a second statement follows.
  auto copyUntil = [&](size_t end) {
    if (!ended) out.text.append(sql.substr(i, end - i));
    i = end;
  };
  while (i < n) {
    const char c = sql[i];
    const bool wordBefore = i > 0 && IsNameChar(sql[i - 1]);
    if (c == '\'' || c == '"' || c == '[') {
      const char close = c == '[' ? ']' : c;
      // E'...' (PostgreSQL) takes backslash escapes.
      const bool escapes = c == '\'' && i > 0 && (sql[i - 1] == 'E' || sql[i - 1] == 'e') &&
                           !(i > 1 && IsNameChar(sql[i - 2]));
      size_t j = i + 1;
      while (j < n) {
        if (escapes && sql[j] == '\\') {
          j += 2;
        } else if (sql[j] == close) {
          if (close != ']' && j + 1 < n && sql[j + 1] == close) {
            j += 2;
          } else {
            break;
          }
        } else {
          ++j;
        }
      }
      // `j` can be n for a quote left open, or n + 1 when a backslash was the last character,
      // hence the clamp.
      copyUntil(std::min(n, j + 1));
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      const size_t end = sql.find('\n', i);
      copyUntil(end == std::string_view::npos ? n : end);
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const size_t end = sql.find("*/", i + 2);
      copyUntil(end == std::string_view::npos ? n : end + 2);
    } else if (c == '$' && !wordBefore) {
      size_t j = i + 1;
      while (j < n && IsNameChar(sql[j]) && sql[j] != '$') ++j;
      // The tag is "$$" or something like "$body$", and only the same tag closes the quote. A '$'
      // that opens no tag, as in "$1", is copied as an ordinary character.
      if (j < n && sql[j] == '$') {
        const std::string_view tag = sql.substr(i, j - i + 1);
        const size_t end = sql.find(tag, j + 1);
        copyUntil(end == std::string_view::npos ? n : end + tag.size());
      } else {
        copyUntil(i + 1);
      }
    } else if (c == ':' && i + 1 < n && sql[i + 1] == ':') {
      // Tested before the ":name" case: otherwise the second colon of "x::int" would begin a
      // parameter and the text would become "x:?".
      copyUntil(i + 2);  // a PostgreSQL cast
    } else if (c == ':' && i + 1 < n && IsNameStart(sql[i + 1])) {
      size_t j = i + 1;
      while (j < n && IsNameChar(sql[j])) ++j;
      if (ended) {
        out.moreThanOne = true;
      } else {
        // ODBC markers are positional, so a repeated name is listed each time: "a=:x or b=:x"
        // becomes "a=? or b=?" with names x, x.
        out.names.emplace_back(sql.substr(i + 1, j - i - 1));
        out.text += '?';
      }
      // Sets `i` directly, since copyUntil would also copy the name that the marker has just
      // replaced.
      i = j;
    } else if (c == ';') {
      // The ';' itself is left out of the text, so "select 1;" comes out as "select 1".
      ended = true;
      ++i;
    } else if (IsNameStart(c) && !wordBefore) {
      size_t j = i;
      while (j < n && IsNameChar(sql[j])) ++j;
      std::string word(sql.substr(i, j - i));
      std::ranges::transform(word, word.begin(),
                             [](char ch) { return static_cast<char>(std::tolower(ch)); });
      if (ended) out.moreThanOne = true;
      if (out.firstWord.empty()) out.firstWord = word;
      if (word == "into") out.hasInto = true;
      copyUntil(j);
    } else {
      if (ended && !std::isspace(static_cast<unsigned char>(c))) out.moreThanOne = true;
      if (c == '?') out.anonymousMarker = true;
      copyUntil(i + 1);
    }
  }
  return out;
}

}  // namespace zv
