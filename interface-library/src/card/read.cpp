// Reading a card: the installation check through the protected block, the
// image reads, and the walk over a data card's lock records.
//
// Protected block S*4, bytes 1-8, deciphered with the card check key:
//   1-4  serial bytes as anticollision gives them   5  encoder id   6-8  -
//
// Lock record, bytes 1-10 of a block (11-16 ignored):
//   1-4  identification (2 and 3 non-zero; 1 = 0: valid, not reported)
//   5    year-2000   6 month   7 day   8 hour   9 minute   10 second
#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "card/card.h"
#include "card/des.h"
#include "common/hex.h"
#include "core/failure.h"
#include "core/progress.h"
#include "core/strings.h"
#include "link/encoder_link.h"
#include "settings/settings.h"

namespace zv {
namespace {

using BlockData = std::array<uint8_t, 16>;

constexpr int kLastWalkBlock = 254;  // 255 is a trailer, and the bound is one byte
// The data blocks of sector 11 are never records, whatever sector holds the
// card image.
constexpr int kFirstImageBlock = 44;
constexpr int kLastImageBlock = 46;
// The walk's reads wait longer per slice: data cards sit on slower encoders.
constexpr int kWalkPolls = 100;
constexpr uint32_t kWalkSliceMs = 10;
// Around each key load and authentication of the walk; part of the exchange
// with the encoder, not to be shortened.
constexpr uint32_t kWalkPauseMs = 100;
constexpr size_t kRecordSize = 10;
// A read reply that carries a block: the status and 16 bytes.
constexpr uint8_t kReadReplyLength = 17;

// MIFARE Classic 1K/4K: four-block sectors up to block 127, then 16-block
// sectors 32-39.
uint8_t SectorOfBlock(int block) {
  return static_cast<uint8_t>(block < 128 ? block / 4 : 32 + (block - 128) / 16);
}

bool IsTrailerBlock(int block) { return block < 128 ? block % 4 == 3 : (block - 127) % 16 == 0; }

bool IsRecordBlock(int block) {
  return !IsTrailerBlock(block) && (block < kFirstImageBlock || block > kLastImageBlock);
}

// Byte n of a record, 1-based.
uint8_t RecordByte(const BlockData &record, int n) { return record[static_cast<size_t>(n - 1)]; }

bool RecordValid(const BlockData &r) {
  const uint8_t month = RecordByte(r, 6);
  const uint8_t day = RecordByte(r, 7);
  if (RecordByte(r, 2) == 0 || RecordByte(r, 3) == 0) return false;
  return month <= 12 && day <= CardMonthLength(month) && RecordByte(r, 8) <= 24 &&
         RecordByte(r, 9) <= 60;
}

void CheckRecordDate(const BlockData &r, int block) {
  const std::optional<OleDate> when =
      MakeOleDate(2000 + RecordByte(r, 5), RecordByte(r, 6), RecordByte(r, 7), RecordByte(r, 8),
                  RecordByte(r, 9), RecordByte(r, 10));
  if (!when) {
    throw Failure(ZV_REASON_CARD, "lock record in block " + std::to_string(block) + " (" +
                                      UpperHex(std::span(r).first(kRecordSize)) +
                                      ") holds no real date and time");
  }
}

}  // namespace

uint8_t TCard::ReadWholeBlock(uint8_t number, BlockData &block, int polls, uint32_t sliceMs) {
  const TForm_Com &link = Link();
  if (ReadBlock(number, block, polls, sliceMs) && link.Rx(1) == kReadReplyLength) return rcOk;
  return link.FrameComplete() && link.Rx(1) == 1 && link.Rx(2) == 1 ? rcAuthFailed : rcDeviceFailed;
}

uint8_t TCard::ReadImageSteps(int polls, uint32_t sliceMs) {
  protectedBlock_.reset();
  uint8_t result = OpenSector();
  if (result != rcOk) return result;

  const auto sectorBlock = static_cast<uint8_t>(settings().SectorNo * 4);
  BlockData block{};
  // Without the protected block the installation check cannot be made, and
  // without both image blocks there is no image: the read fails.
  if ((result = ReadWholeBlock(sectorBlock, block, polls, sliceMs)) != rcOk) return result;
  protectedBlock_ = block;
  const std::string plain =
      DecryptHex(UpperHex(std::span(block).first(8)), settings().CardCheckKey);
  // Both fail the operation as an error would, so that ReadRecords leaves
  // the caller's buffer alone for them too.
  if (plain.empty()) {
    throw Failure(ZV_REASON_CARD, "the card's protected block deciphers to nothing");
  }
  if (SerialText.size() < 4) {
    throw Failure(ZV_REASON_NO_ANSWER, "the encoder gave no serial number of the card");
  }
  // Positions past the deciphered text count as NUL.
  const auto at = [&plain](size_t i) { return i < plain.size() ? plain[i] : '\0'; };
  for (size_t i = 0; i < 4; ++i)
    if (at(i) != SerialText[i]) return rcForeignCard;
  if (static_cast<uint8_t>(at(4)) != Link().EncoderId1) return rcOtherEncoder;

  const auto readImageBlocks = [&]() -> uint8_t {
    for (uint8_t n = 1; n <= 2; ++n) {
      const uint8_t read =
          ReadWholeBlock(static_cast<uint8_t>(sectorBlock + n), block, polls, sliceMs);
      if (read != rcOk) return read;
      std::copy(block.begin(), block.end(), Image.begin() + (n - 1) * 16);
    }
    return rcOk;
  };
  if ((result = readImageBlocks()) != rcOk) return result;
  // Every write leaves the check byte right. An image whose check byte is
  // wrong is read once more, so that a reply damaged on the line is not taken
  // for the card's bytes; a torn card reads the same again and is taken as it
  // is. A card that checks costs no further request.
  if (!ImageChecks() && (result = readImageBlocks()) != rcOk) return result;
  ImageHex = UpperHex(Image);
  return Byte(1) == kBlankMark ? rcNewCard : rcOk;
}

uint8_t TCard::ReadImage() {
  try {
    return ReadImageSteps(TForm_Com::kReplyPolls, TForm_Com::kReplySliceMs);
  } catch (...) {
    NoteCurrentException();
    return rcDeviceFailed;
  }
}

uint8_t TCard::ReadRecords(char *buffer) {
  if (buffer == nullptr) return rcDeviceFailed;
  try {
    TForm_Com &link = Link();
    if (!link.IsOpen()) return rcDeviceFailed;
    uint8_t result = ReadImageSteps(kWalkPolls, kWalkSliceMs);
    RecordsText.clear();
    // Blocks past the card's end would each fail their authentication: a
    // 1K card's walk ends at its own last block, not at 254.
    const int bound = std::min({result == rcOk ? int{Byte(27)} : 0, kLastWalkBlock, LastCardBlock});
    for (int i = 1; i <= bound; ++i) {
      if (!IsRecordBlock(i)) continue;
      ReportProgress(ProgressKind::kRecordBlock, i, bound);
      const uint8_t sector = SectorOfBlock(i);
      LoadSectorKey(sector);
      link.Delay(kWalkPauseMs);
      result = AuthenticateSector(kKeyB, sector);
      link.Delay(kWalkPauseMs);
      if (result != rcOk) continue;
      BlockData record{};  // no reply: ten zero bytes, which are no record
      ReadBlock(static_cast<uint8_t>(i), record, kWalkPolls, kWalkSliceMs);
      if (!RecordValid(record) || RecordByte(record, 1) == 0) continue;
      CheckRecordDate(record, i);
      RecordsText += UpperHex(std::span(record).first(kRecordSize));
    }
    std::memcpy(buffer, RecordsText.c_str(), RecordsText.size() + 1);
    return result;
  } catch (...) {
    NoteCurrentException();
    return rcDeviceFailed;
  }
}

}  // namespace zv
