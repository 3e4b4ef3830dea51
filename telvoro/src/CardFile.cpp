/*
 * Keeps the simulated card in a one-line text file and records calls in an optional trace. Reading
 * yields a state, with text only when the line is acceptable; writing replaces the whole file
 * through a temporary one. Paths are worked out from the environment at each use, so a changed
 * variable takes effect on the next call. A trace line grows argument by argument, and Done must
 * come last, as it writes the line and hands the result back.
 */
#include "CardFile.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "telvoro.h"

namespace telvoro {
namespace {

// A longer first line cannot be a card-data text; reading a little more
// lets us tell it apart from one that fits.
constexpr std::size_t kReadLimit = 4096;

// A relative path counts as unset, so the caller goes on to its next choice.
std::string EnvPath(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? value : "";
}

std::string HomeFolder() {
  std::string home = EnvPath("HOME");
  if (!home.empty()) return home;
  const passwd *pw = getpwuid(getuid());
  return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "/";
}

bool WriteAll(int fd, std::string_view data) {
  // write may accept only part of the data, so the loop drops what went out and continues. A
  // return of 0 counts as failure, which prevents endless retrying.
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string CardFilePath() {
  const char *card = std::getenv("TELVORO_CARD");
  if (card != nullptr && card[0] != '\0') return card;
  std::string config = EnvPath("XDG_CONFIG_HOME");
  if (config.empty()) config = HomeFolder() + "/.config";
  return config + "/telvoro/card.txt";
}

CardOnEncoder ReadCardFile() {
  CardOnEncoder card;
  int fd = open(CardFilePath().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file or folder means no card; a refused permission, for instance, is a
    // failure.
    card.state = errno == ENOENT ? CardState::kAbsent : CardState::kFailed;
    return card;
  }
  std::string data;
  char buf[512];
  while (data.size() < kReadLimit) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      card.state = CardState::kFailed;
      return card;
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  // Without a newline find gives npos and substr takes everything read. An empty file therefore
  // counts as a present card with empty text.
  std::string line = data.substr(0, data.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  card.state = CardState::kPresent;
  // The size includes the NUL, so 128 characters pass and 129 fail.
  if (line.size() >= TELVORO_TEXT_SIZE) card.state = CardState::kFailed;
  for (char c : line) {
    // Bytes from 0x80 up are caught either way: as negative values where char is signed, by the
    // upper bound where it is not.
    if (c < 0x20 || c > 0x7E) card.state = CardState::kFailed;
  }
  if (card.state == CardState::kPresent) card.text = line;
  return card;
}

bool WriteCardFile(std::string_view text) {
  std::string path = CardFilePath();
  // Placed in the card file's own folder so that the rename stays within one file system and swaps
  // the file in one step.
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  std::string content = std::string(text) + "\n";
  // Synced before the rename, so the new name does not come to stand for data that never reached
  // the disk.
  bool ok = WriteAll(fd, content) && fsync(fd) == 0;
  // close comes first in the condition so that it runs even after a failed write.
  ok = close(fd) == 0 && ok;
  if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

TraceCall::TraceCall(const char *name) : line_(std::string(name) + "(") {}

void TraceCall::Separate() {
  if (!first_) line_ += ", ";
  first_ = false;
}

TraceCall &TraceCall::Int(long long value) {
  Separate();
  line_ += std::to_string(value);
  return *this;
}

TraceCall &TraceCall::Text(const char *text) {
  Separate();
  if (text == nullptr) {
    line_ += "NULL";
    return *this;
  }
  line_ += '"';
  for (const char *p = text; *p != '\0'; ++p) {
    auto c = static_cast<unsigned char>(*p);
    // Escaping the quote and backslash too keeps the end of a text unambiguous: a quote inside it
    // appears as \x22.
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", c);
      line_ += esc;
    } else {
      line_ += static_cast<char>(c);
    }
  }
  line_ += '"';
  return *this;
}

TraceCall &TraceCall::Bytes(const uint8_t *bytes, std::size_t count) {
  Separate();
  if (bytes == nullptr) {
    line_ += "NULL";
    return *this;
  }
  for (std::size_t i = 0; i < count; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
    line_ += hex;
  }
  return *this;
}

// Passes the result through unchanged even if the trace cannot be opened or written. O_APPEND puts
// each write at the current end of the file, so earlier lines are kept.
int32_t TraceCall::Done(int32_t result) {
  const char *path = std::getenv("TELVORO_TRACE");
  if (path == nullptr || path[0] == '\0') return result;
  std::string line = line_ + ") = " + std::to_string(result) + "\n";
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    WriteAll(fd, line);
    close(fd);
  }
  return result;
}

}  // namespace telvoro
