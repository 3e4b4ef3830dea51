// What the card exports (reading, issuing, cancelling, lock data, restore)
// share: the texts they hand to hosts, the parsers of the hosts' inputs, and
// the issue steps that need no encoder.
//
// Texts are GB2312 bytes; dates are OLE dates. Parsers throw Failure
// (ZV_REASON_ARGUMENT) for input that does not convert; the exports turn it into
// their failure result.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/date.h"

namespace zv {

class TCard;
struct Settings;

// --- texts -------------------------------------------------------------

// Ten digits yymmddhhnn. Only the year within the century is kept.
std::string DateText(OleDate d);
// "yyyy-mm-dd HH:mm".
std::string ReplyDateTime(OleDate d);
// Building, floor and room as three zero-filled digits each, then check-in
// and check-out as date texts: 29 characters.
std::string RoomAndTimesText(const TCard &card);
// {type:1,chainNo:"<chainNo>","<room digits>","<in>","<out>","<number>"}
std::string ReadReplyText(const TCard &card, std::string_view chainNo);
// T..|R..|S..|C..|D..|O..|L.. of a parsed card, the type already adjusted.
std::string CardSummaryText(const TCard &card);
// The card's serial number in upper-case hexadecimal, at least `digits`.
std::string CardNumberHex(const TCard &card, int digits);
// The image bytes, each combined with `mask`, as 64 upper-case digits.
std::string MaskedImageHex(std::array<uint8_t, 32> image, uint8_t mask);

// --- host input --------------------------------------------------------

// Ten digits yymmddhhnn (characters after the tenth are ignored). A month of
// 0 or above 12 and a day of 0 or above 31 become 1, an hour above 24 and a
// minute above 60 become 0; what is then no real date-time throws.
OleDate ParseDateText(std::string_view text);

// Up to `count` characters from `pos` (0-based), fewer at the end of the
// text; empty past its end.
std::string_view CopyText(std::string_view text, size_t pos, size_t count);

// A whole-text decimal integer of a host's input; throws Failure naming
// `what` otherwise.
int32_t ParseNumber(std::string_view text, std::string_view what);

// Numbers that land in a card byte keep their low 8 bits.
inline uint8_t LowByte(int32_t value) { return static_cast<uint8_t>(value); }

// The card-relevant part of IssueCard's JSON request.
struct IssueRequest {
  int64_t category = 0;  // 2: only build the image
  uint8_t issueTypeFlag = 0;
  uint8_t building = 0, floor = 0, room = 0, subRoom = 0;
  OleDate checkIn = 0, checkOut = 0;
};

// Throws Failure for a request that is not JSON, or not
// an array whose first element holds all eight keys in usable form.
IssueRequest ParseIssueRequest(std::u16string_view json);

// IssueCard2's room-and-times text: building, floor and room from positions
// 1-9, check-in and check-out from 10-19 and 20-29. Throws Failure.
void TakeRoomAndTimes(TCard &card, std::string_view text);

// Lays a guest card for `request` into the engine's fields and image; the
// bytes BuildImage leaves alone keep their values.
void BuildIssueRequest(TCard &card, const IssueRequest &request);

// Throws Failure (ZV_REASON_SETTINGS) for an image about to be issued whose byte 1 is the
// blank mark FF: the card would read as blank, as if it had never been issued.
void RefuseBlankMark(const TCard &card);

// How IssueData's command turned out before any write.
struct IssueDataPlan {
  uint8_t code = 0;               // 0: the engine's image is ready to write
  const char *message = nullptr;  // shown before returning `code`, when set
};

// Steps of IssueData after the blank card was read: clears the engine, takes
// the tagged fields of `command`, reads the room text by card type and lays
// the image, with the per-type overrides. Changes CardTypeTable entry 13 of
// `settings` (the engine's) for a type-13 command. Throws for a value that does not convert.
IssueDataPlan PlanIssueData(TCard &card, Settings &settings, std::string_view command);

}  // namespace zv
