#include "CardFile.h"

#include <cstdio>

#include "CardFileSystem.h"
#include "telvoro.h"

namespace telvoro {
namespace {

// A longer first line cannot be a card-data text; reading a little more
// lets us tell it apart from one that fits.
constexpr std::size_t kReadLimit = 4096;

}  // namespace

CardOnEncoder ReadCardFile() {
  CardOnEncoder card;
  std::string data;
  switch (os::ReadHead(os::CardFilePath(), kReadLimit, &data)) {
    case os::ReadState::kAbsent:
      card.state = CardState::kAbsent;
      return card;
    case os::ReadState::kFailed:
      card.state = CardState::kFailed;
      return card;
    case os::ReadState::kRead:
      break;
  }
  std::string line = data.substr(0, data.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  card.state = CardState::kPresent;
  if (line.size() >= TELVORO_TEXT_SIZE) card.state = CardState::kFailed;
  for (char c : line) {
    if (c < 0x20 || c > 0x7E) card.state = CardState::kFailed;
  }
  if (card.state == CardState::kPresent) card.text = line;
  return card;
}

bool WriteCardFile(std::string_view text) {
  return os::WriteWhole(os::CardFilePath(), std::string(text) + "\n");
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

int32_t TraceCall::Done(int32_t result) {
  std::filesystem::path path = os::TracePath();
  if (!path.empty()) os::AppendLine(path, line_ + ") = " + std::to_string(result) + "\n");
  return result;
}

}  // namespace telvoro
