// The file in which the simulated encoder's card lies, and the call trace.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace telvoro {

enum class CardState {
  kAbsent,   // no file: no card on the encoder
  kPresent,  // `text` holds the card's first line
  kFailed,   // unreadable, too long, or not printable ASCII
};

struct CardOnEncoder {
  CardState state = CardState::kAbsent;
  std::string text;
};

CardOnEncoder ReadCardFile();

// Replaces the card file with `text` and a line end; false on any failure,
// in which case the old file is left as it was.
bool WriteCardFile(std::string_view text);

// One line of the trace: "Name(arg, arg, ...) = result".
class TraceCall {
 public:
  explicit TraceCall(const char *name);
  TraceCall &Int(long long value);
  TraceCall &Text(const char *text);                          // quoted, escaped; NULL as NULL
  TraceCall &Bytes(const uint8_t *bytes, std::size_t count);  // hexadecimal
  // Appends the line to $TELVORO_TRACE, when set, and returns `result`.
  int32_t Done(int32_t result);

 private:
  void Separate();
  std::string line_;
  bool first_ = true;
};

}  // namespace telvoro
