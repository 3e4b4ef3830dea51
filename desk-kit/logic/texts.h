// Texts as the desk tools exchange them with Telvoro, hotel.ini and their
// windows: GB2312 bytes outside, UTF-8 inside, whole numbers and
// "YYMMDDHHMM" times from the windows' fields.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desk-kit/logic/view.h"

namespace desk {

// The application title, also the caption of the general error box.
inline constexpr const char *kAppTitle = "感应卡Demo演示系统";
// The caption of every other message box.
inline constexpr const char *kTellCaption = "提示";

// GB2312 bytes (code page 936) to UTF-8; a byte that starts no character
// there becomes U+FFFD.
std::string FromGb(std::string_view bytes);
// UTF-8 to GB2312 (code page 936); a character it lacks becomes '?'.
std::string ToGb(std::string_view text);
// The text (UTF-8) in a GB2312 buffer of `size` bytes, up to its NUL.
std::string BufferText(const char *buffer, std::size_t size);

template <std::size_t N>
std::string BufferText(const std::array<char, N> &buffer) {
  return BufferText(buffer.data(), N);
}

// A settings file's bytes (hotel.ini) as UTF-8: UTF-8 when they start
// with its byte-order mark (dropped) or are valid UTF-8 but not valid
// GB2312, which installers' editors on Linux write; GB2312 otherwise.
std::string SettingsTextToUtf8(std::string_view bytes);

// A field's text as the tools pass it as a number: a whole decimal int32
// (optional '-'), anything else 0.
int32_t ToInt32(std::string_view text);

// A time picker's caption "HH:MM" as that time on the date of `day`, to the
// minute; midnight when the caption is no such time.
LocalTime TimeOfDay(const LocalTime &day, std::string_view caption);

// "YYMMDDHHMM", the time form Telvoro takes.
std::string TimeText(const LocalTime &moment);
// The first and last moments that form holds (its years are 2000-2099). The
// date pickers keep to them: a check-out in 2100 would reach the card as 2000.
inline constexpr LocalTime kFirstMoment{2000, 1, 1, 0, 0, 0};
inline constexpr LocalTime kLastMoment{2099, 12, 31, 23, 59, 59};
// The local time now, to the second.
LocalTime LocalNow();
// `moment` `days` later on the calendar, the time of day kept.
LocalTime AddDays(const LocalTime &moment, int days);

// A "YYMMDDHHMM" time (years 2000-2099) as the windows show it,
// "YYYY-MM-DD HH:MM"; nullopt when it is no such time.
std::optional<std::string> ShownDate(std::string_view timeText);
// The other way: "YYYY-MM-DD HH:MM" (2000-2099) as "YYMMDDHHMM"; nullopt
// when `shown` is not in that form.
std::optional<std::string> TimeTextOf(std::string_view shown);

// How a tool opens the encoder: EncoderDemo by its button, CardMaker by
// itself when it starts. It decides what the words for a closed encoder ask.
enum class Opening { kByButton, kAtStart };

// What a Telvoro result means and what to do, in words, with its number:
// "发卡器未打开。请先打开USB端口。（代码 5）".
std::string ResultWords(int32_t result, Opening opening = Opening::kByButton);

}  // namespace desk
