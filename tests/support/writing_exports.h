// The five exports that write cards, each called as a front desk calls it
// for one guest card of room 1-2-3 (MoreCard: one card for register room
// kWritingRoom, which the test adds as building 1, floor 2, room 3).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "zomvara.h"

namespace zvtest {

enum class WritingExport { kIssueCard, kIssueCard2, kIssueData, kCancelCard, kMoreCard };

inline constexpr const char *kWritingRoom = "0101";

inline const char *ExportName(WritingExport e) {
  switch (e) {
    case WritingExport::kIssueCard:
      return "IssueCard";
    case WritingExport::kIssueCard2:
      return "IssueCard2";
    case WritingExport::kIssueData:
      return "IssueData";
    case WritingExport::kCancelCard:
      return "CancelCard";
    case WritingExport::kMoreCard:
      return "MoreCard";
  }
  return "?";
}

// IssueCard2 and IssueData need a link the host opened with pbOpenPort.
inline bool LinkHolding(WritingExport e) {
  return e == WritingExport::kIssueCard2 || e == WritingExport::kIssueData;
}

// What the export returns on success: 0, or MoreCard's one card.
inline int32_t SuccessOf(WritingExport e) { return e == WritingExport::kMoreCard ? 1 : 0; }

// A length-prefixed text of the batch exports.
inline std::string LengthPrefixed(std::string_view text) {
  return static_cast<char>(text.size()) + std::string(text);
}

inline double OleDateOf(int y, unsigned m, unsigned d, int h, int mi) {
  using namespace std::chrono;
  const auto days = sys_days{year{y} / month{m} / day{d}} - sys_days{year{1899} / December / 30};
  return static_cast<double>(days.count()) + (h * 60 + mi) / 1440.0;
}

// Check-in 6 May 2024 12:30, check-out 7 May 2024 12:00.
inline int32_t RunWritingExport(WritingExport e) {
  switch (e) {
    case WritingExport::kIssueCard: {
      const std::string json =
          R"([{"amount":1,"category":1,"type":1,"issueType":0,"roomNo":"001002003004",)"
          R"("beginTime":"2024-05-06 12:30","endTime":"2024-05-07 12:00","chainNo":"1"}])";
      const std::u16string request(json.begin(), json.end());
      return IssueCard(request.c_str(), nullptr, nullptr);
    }
    case WritingExport::kIssueCard2:
      return IssueCard2("00100200324050612302405071200", 0);
    case WritingExport::kIssueData: {
      char number[16];
      return IssueData("T0|R1-2-3|D2405061230|O2405071200", number);
    }
    case WritingExport::kCancelCard:
      return CancelCard();
    case WritingExport::kMoreCard: {
      const std::string room = LengthPrefixed(kWritingRoom), guest = LengthPrefixed("guest"),
                        op = LengthPrefixed("op");
      const auto lp = [](const std::string &t) {
        return reinterpret_cast<const unsigned char *>(t.data());
      };
      return MoreCard(lp(room), lp(guest), lp(op), 0, 1, OleDateOf(2024, 5, 6, 12, 30),
                      OleDateOf(2024, 5, 7, 12, 0));
    }
  }
  return -1;
}

}  // namespace zvtest
