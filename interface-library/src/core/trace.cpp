// The debug trace of export calls (ZOMVARA_DEBUG).
#include "core/trace.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/failure.h"

namespace zv {
namespace {

// Builds one line per traced export call and writes it to standard error or appends it to a file.
// TraceExport reads the environment variable afresh on each call, joins the name, the result and
// the last failure, masks passwords with Redacted and only then takes the mutex to write.
constexpr char kTraceVariable[] = "ZOMVARA_DEBUG";

const char *ReasonName(zv_reason reason) {
  static constexpr const char *kNames[] = {"none",     "argument",  "re-entered", "no link",
                                           "port",     "port busy", "no answer",  "no card",
                                           "card",     "settings",  "registry",   "file",
                                           "database", "service",   "system",     "internal"};
  const auto i = static_cast<size_t>(reason);
  // The reason's number is the index, so the names must stay in the order of the zv_reason values.
  // A number past the table reads as "internal".
  return i < std::size(kNames) ? kNames[i] : "internal";
}

bool StartsWithKey(std::string_view text, size_t at, std::string_view key) {
  // The subtraction is unsigned and needs `at` to be no larger than the text's size; Redacted
  // calls only with i below it.
  if (text.size() - at < key.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    // Only the text is lowered, so the keys themselves must be written in lower case.
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != key[i]) return false;
  }
  // The key must start a word: "UserPwd=" is not a password key of its own.
  return at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]));
}

}  // namespace

bool TraceOn() {
  const char *value = std::getenv(kTraceVariable);
  return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

std::string Redacted(std::string_view text) {
  static constexpr std::string_view kKeys[] = {"pwd=", "password="};
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    std::string_view key;
    for (const std::string_view k : kKeys) {
      if (StartsWithKey(text, i, k)) key = k;
    }
    if (key.empty()) {
      out += text[i++];
      continue;
    }
    // The key keeps the host's spelling and the delimiter is left for the next round: "Pwd=abc;x"
    // becomes "Pwd=***;x".
    out.append(text.substr(i, key.size()));
    out += "***";
    i += key.size();
    while (i < text.size() && text[i] != ';' && text[i] != '\n' && text[i] != '\r') ++i;
  }
  return out;
}

void TraceExport(std::string_view name, std::string_view result) {
  const char *target = std::getenv(kTraceVariable);
  if (target == nullptr || *target == '\0' || std::string_view(target) == "0") return;
  std::string line = "zomvara: ";
  line += name;
  line += " = ";
  line += result;
  const LastFailureRecord &last = LastFailure();
  if (last.reason != ZV_REASON_NONE) {
    line += " (";
    line += ReasonName(last.reason);
    if (last.text[0] != '\0') {
      line += ": ";
      line += last.text;
    }
    line += ')';
  }
  line = Redacted(line) + "\n";
  // One write per line, so that lines of several threads do not mix.
  static std::mutex fileMutex;
  std::lock_guard lock(fileMutex);
  if (std::string_view(target) == "1") {
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    return;
  }
  // Opened and closed for each line; if the file cannot be opened, the line is dropped and the
  // export's result is unaffected.
  if (std::FILE *file = std::fopen(target, "a")) {
    std::fputs(line.c_str(), file);
    std::fclose(file);
  }
}

}  // namespace zv
