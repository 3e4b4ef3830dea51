// Choosing the register's backend, and what every backend shares: the
// stored date-time form and keeping passwords out of sight.
#include "register/register.h"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace zv {
namespace {

// The sizes are compared first because this form of std::equal takes no end for `b` and would read
// past a shorter one.
bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // A byte above 127 is negative where char is signed, and std::tolower is undefined for
           // it without the cast.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Spaces around the key are dropped first, so "; PWD =x" still counts as a password.
bool IsPasswordKey(std::string_view key) {
  while (!key.empty() && key.front() == ' ') key.remove_prefix(1);
  while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
  return SameText(key, "pwd") || SameText(key, "password");
}

// Calls `each(key, valueStart, valueEnd)` for every key=value of an ODBC
// connection string; a value in braces may hold ';' ("}}" is a brace).
template <typename Each>
void ForEachAttribute(std::string_view text, Each &&each) {
  size_t i = 0;
  while (i < text.size()) {
    const size_t eq = text.find('=', i);
    // Without a further '=' no attribute is left, and the callers never hear of the remaining
    // text.
    if (eq == std::string_view::npos) return;
    const std::string_view key = text.substr(i, eq - i);
    size_t end = eq + 1;
    if (end < text.size() && text[end] == '{') {
      ++end;
      while (end < text.size()) {
        if (text[end] == '}') {
          // A doubled brace is part of the value, so both characters are skipped and the search
          // for the closing one goes on. An unclosed value runs to the end of the text.
          if (end + 1 < text.size() && text[end + 1] == '}') {
            end += 2;
            continue;
          }
          ++end;
          break;
        }
        ++end;
      }
    }
    end = std::min(text.find(';', end), text.size());
    // Offsets are passed, not the value, so that RedactConnection can cut the text there. The
    // range takes in the braces but not the ';'.
    each(key, eq + 1, end);
    i = end + 1;
  }
}

}  // namespace

std::unique_ptr<RegisterLink> OpenRegisterLink(const RegisterOptions &options) {
  return options.connection.empty() ? OpenSqliteRegister(options) : OpenOdbcRegister(options);
}

// Copies the stretches between password values and puts "***" for each value: "UID=a;PWD=b;DB=c"
// is cut at 10 and resumes at 11, giving "UID=a;PWD=***;DB=c".
std::string RedactConnection(std::string_view connection) {
  std::string out;
  size_t copied = 0;
  ForEachAttribute(connection, [&](std::string_view key, size_t from, size_t to) {
    if (!IsPasswordKey(key)) return;
    out.append(connection.substr(copied, from - copied));
    out += "***";
    copied = to;
  });
  out.append(connection.substr(copied));
  return out;
}

bool ConnectionHasPassword(std::string_view connection) {
  bool found = false;
  ForEachAttribute(connection, [&](std::string_view key, size_t, size_t) {
    // Only the key counts, so an empty "PWD=" is a password too.
    found = found || IsPasswordKey(key);
  });
  return found;
}

std::string FormatStoredDate(OleDate d) {
  if (!IsOleDate(d)) {
    throw DatabaseError("date-time value " + std::to_string(d) + " is not a date");
  }
  const DateTimeParts p = SplitOleDate(d);
  char text[24];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(p.date.year()),
                static_cast<unsigned>(p.date.month()), static_cast<unsigned>(p.date.day()), p.hour,
                p.minute, p.second);
  return text;
}

std::string HostCapText() {
  return "it needed more than a host's statement may take (" + std::to_string(kHostHeapMax >> 20) +
         " MiB of working memory, values of " + std::to_string(kHostValueMax >> 20) +
         " MiB); narrow the statement";
}

}  // namespace zv
