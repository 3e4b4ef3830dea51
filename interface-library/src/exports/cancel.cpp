// Exports for cards that already exist and for the locks' records:
// CancelCard, ReadData, ReadRecord, and ReadLock, which only starts the data
// collector program.
#include "card/host_formats.h"
#include "library/card_session.h"
#include "platform/files.h"
#include "platform/process.h"

using namespace zv;

extern "C" {

ZV_API int32_t CancelCard(void) {
  return OpenWorkClose<int32_t>("CancelCard", rcException, true, 0, {}, [](TCard &card) -> int32_t {
    const uint8_t code = card.ReadImage();
    if (code != rcOk) return code;
    Delay(200);
    // A cancel that fails midway puts the old image back: the card is then
    // still the guest's, and the failure says so.
    const std::array<uint8_t, TCard::kImageSize> before = card.Image;
    card.LayErasedImage();
    const uint8_t erased = card.WriteReadCard(1, code, before, 1).code;
    Delay(100);
    if (erased == rcOk) card.Beep();
    return erased;
  });
}

ZV_API int32_t ReadData(char *cardSummary) {
  return LinkHolding<int32_t>("ReadData", rcException, cardSummary != nullptr,
                              [&](TCard &card) -> int32_t {
                                const uint8_t code = card.ReadImage();
                                if (code != rcOk) return code;
                                card.ParseImage();
                                CopyToBuffer(cardSummary, CardSummaryText(card));
                                return rcOk;
                              });
}

ZV_API int32_t ReadRecord(char *recordsText) {
  return LinkHolding<int32_t>("ReadRecord", rcException, recordsText != nullptr,
                              [&](TCard &card) -> int32_t {
                                const uint8_t code = card.ReadRecords(recordsText);
                                if (code == rcOk) card.Beep();
                                return code;
                              });
}

ZV_API int32_t ReadLock(void) {
  return Export<int32_t>("ReadLock", rcException, []() -> int32_t {
    try {
      // Whether it started is not the library's concern: the host asked
      // only for the program to be launched.
      const std::filesystem::path program = platform::ExecutableDir() / "Quarvel.exe";
      if (!platform::StartProgram(program)) {
        NoteFailure(ZV_REASON_SYSTEM, program.string() + " could not be started");
      }
      return rcOk;
    } catch (...) {
      NoteCurrentException();
      ClosePortReporting();
      DelayQuietly(300);
      return rcException;
    }
  });
}

}  // extern "C"
