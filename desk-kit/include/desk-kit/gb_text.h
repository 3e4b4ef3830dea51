// Text as the desk tools exchange it with Telvoro and hotel.ini: GB2312
// bytes, whole numbers and "YYMMDDHHMM" times from the windows' fields.
#pragma once

#include <QDateTime>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace desk {

// GB2312 bytes (code page 936) to text; a byte that starts no character
// there becomes U+FFFD.
QString FromGb(std::string_view bytes);
// Text to GB2312 (code page 936); a character it lacks becomes '?'.
std::string ToGb(const QString &text);
// The text in a buffer of `size` bytes, up to its NUL.
QString BufferText(const char *buffer, std::size_t size);

template <std::size_t N>
QString BufferText(const std::array<char, N> &buffer) {
  return BufferText(buffer.data(), N);
}

// A settings file's bytes (hotel.ini) as UTF-8: UTF-8 when they start
// with its byte-order mark (dropped) or are valid UTF-8 but not valid
// GB2312, which installers' editors on Linux write; GB2312 otherwise.
std::string SettingsTextToUtf8(std::string_view bytes);

// A field's text as the tools pass it as a number: a whole decimal int32
// (optional '-'), anything else 0.
int32_t ToInt32(const QString &text);

// "YYMMDDHHMM", the time form Telvoro takes.
QString TimeText(const QDateTime &moment);

}  // namespace desk
