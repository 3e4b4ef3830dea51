// The card engine `TCard`: the encoder's command set, the 32-byte card
// image and its card types, and reading and validating cards and the lock
// records of data cards.
//
// Sector S (setting `SectorNo`) of a MIFARE Classic card holds a card:
//   block S*4      protected block: DES of the serial bytes and encoder id
//   block S*4+1    image bytes 1-16
//   block S*4+2    image bytes 17-32
//   block S*4+3    trailer: key A, access bytes 78 77 88 69, system key B
//
// The engine speaks to the encoder only through the link it is made with; it
// owns no port. It reads the settings it is made with as they stand at each
// operation. Split over four files:
// card/commands.cpp (requests), card/image.cpp (image and types),
// card/read.cpp (reading, validation, lock records), card/write.cpp
// (writing with its read-back and key proof, the undo of a failed write).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "common/date.h"

namespace zv {

class TForm_Com;
struct Settings;

// Conversion failures are Failure: ZV_REASON_CARD for card bytes that form
// no real date or time of day (ParseImage, a lock record in ReadRecords),
// ZV_REASON_ARGUMENT for a date-time that BuildTimes cannot lay into the
// image and a `CardType` outside 0-17 (the operation then changes nothing).

class TCard {
 public:
  static constexpr uint8_t kKeyA = 0x60;
  static constexpr uint8_t kKeyB = 0x61;
  static constexpr int kImageSize = 32;
  static constexpr uint8_t kBlankMark = 0xFF;         // image byte 1 of a blank card
  static constexpr size_t kRecordsBufferSize = 4241;  // 212 records of 20 digits, and a NUL

  // Every field zero or empty. Without a link every encoder request throws
  // Failure (ZV_REASON_NO_LINK).
  explicit TCard(const Settings &settings, TForm_Com *link = nullptr)
      : settings_(&settings), link_(link) {}

  // --- encoder requests --------------------------------------------------
  bool Beep();
  uint8_t SelectCard();
  uint8_t Authenticate(uint8_t keyType);
  uint8_t AuthenticateSector(uint8_t keyType, uint8_t sector);
  uint8_t LoadSectorKey(uint8_t sector);
  uint8_t LoadKeys();
  uint8_t WriteTrailer(uint8_t mode);
  // Read request 02 08 block; on a complete reply copies its data bytes 1-16
  // into `out` and returns true.
  bool ReadBlock(uint8_t block, std::array<uint8_t, 16> &out, int polls, uint32_t sliceMs);
  // Write request 12 09 block + 16 bytes; the reply is waited for, not judged.
  void WriteBlock(uint8_t block, const uint8_t *data16);

  // --- image and card types ----------------------------------------------
  void Clear();
  // Raises Failure for a CardType outside 0-17, before any byte changes.
  void BuildHeader();
  void BuildPlace();
  // Raises Failure for a CheckIn or CheckOut that is no date-time.
  void BuildTimes();
  void BuildImage();
  // Mode 0 no trailer, 1 site key as key A, 2 transport key; any other mode
  // raises Failure before a request is sent. Writes only the card ReadImage
  // read (by its serial number; any card when none was read): another one
  // gives 1 and CardWasChanged(). The data blocks are read back, and a
  // trailer is proven by a select and authentications with its keys; a
  // block that reads back otherwise, or keys that do not open the sector,
  // give 4. After a reply wait that ran out the link is settled.
  uint8_t WriteImage(uint8_t mode);
  // The last WriteImage found another card on the encoder than the one read.
  bool CardWasChanged() const { return cardChanged_; }
  // The erased pattern into the image, after Clear.
  void LayErasedImage();
  uint8_t EraseCard();
  // Puts back what the card held before a write, from ReadImage's result
  // `read` and the image it gave: that image on a card of ours, the erased
  // image on a blank card or one whose image was never read; either under
  // the trailer a write of it lays.
  uint8_t WriteBack(uint8_t read, const std::array<uint8_t, kImageSize> &before);

  // What a card holds after a write that failed and its undo.
  enum class Left : uint8_t {
    kOldImage,  // the image it held before
    kBlank,     // the erased image
    kNewImage,  // the image meant: it may open doors
    kUnknown,   // it could not be read, or holds neither
  };
  // After a write that failed, which may have torn the card or lost only its
  // last reply: while the encoder still holds the card that was read and it
  // does not hold what it held before, WriteBack, a few times, each checked
  // by reading the card again. `Image` keeps the image that was meant.
  Left UndoFailedWrite(uint8_t read, const std::array<uint8_t, kImageSize> &before) noexcept;

  struct WriteOutcome {
    uint8_t code = 0;
    Left left = Left::kOldImage;  // after a failure
    // The card may hold the image meant: its blocks were sent, and the undo
    // did not prove it gone.
    bool mayHoldNewImage = false;
  };
  // The exports' write of the card ReadImage read with result `read` and
  // image `before`: WriteImage(mode) in up to `attempts` tries, never on
  // another card. After the last failed try, UndoFailedWrite when a try
  // sent blocks, and the failure noted says what the card holds. A link that fails midway gives
  // 4, not an exception.
  WriteOutcome WriteReadCard(uint8_t mode, uint8_t read,
                             const std::array<uint8_t, kImageSize> &before, int attempts);
  // Byte 32 is the exclusive OR of bytes 1-31, as every write leaves it.
  bool ImageChecks() const;
  // Raises Failure for bytes that form no real date or time; fields set
  // before the failing one stay set.
  void ParseImage();
  // Raises Failure for a width outside 1-8 or a negative number.
  static std::string ZeroPad(int width, int64_t number);
  static std::string ByteBits(uint8_t value);

  // --- reading ---------------------------------------------------------------
  uint8_t ReadImage();
  // `buffer` receives RecordsText (room for kRecordsBufferSize bytes). A
  // result of 4 (closed port, error, impossible record date, null buffer)
  // leaves it untouched.
  uint8_t ReadRecords(char *buffer);

  // Image byte n, 1-based as the card format numbers them.
  uint8_t &Byte(int n) { return Image[static_cast<size_t>(n - 1)]; }
  uint8_t Byte(int n) const { return Image[static_cast<size_t>(n - 1)]; }

  // Fields in declaration order.
  std::string RecordsText;  // hex of the lock records accepted by ReadRecords
  uint8_t Building = 0;
  uint8_t Floor = 0;
  uint8_t Room = 0;
  uint8_t SubRoom = 0;                      // fourth place number
  uint8_t Cleaner = 0;                      // fifth place number
  uint8_t StatusByte = 0;                   // building: added to card_status; parsing: image byte 2
  OleDate CheckIn = 0;                      // image bytes 3-7
  OleDate CheckOut = 0;                     // image bytes 8-12
  int32_t CardType = 0;                     // index into CardTypeTable, 0-17
  uint8_t TypeCode = 0;                     // low four bits of image byte 1, as parsed
  uint8_t IssueTypeFlag = 0;                // exactly 1: bit 7 of image byte 2
  int64_t CardNumber = 0;                   // serial number, unsigned big-endian
  std::string SerialText;                   // the 4 raw serial bytes
  std::array<OleDate, 8> SegmentTimes{};    // time-segment card times of day
  std::array<std::string, 4> DayMasks;      // time-segment card bit texts
  std::array<uint8_t, kImageSize> Image{};  // [0] is image byte 1
  std::string ImageHex;                     // 64 upper-case hex digits after a read
  // The last block the selected card has, from its select answer (SAK):
  // 63 on a 1K card; 255 when the answer does not say.
  int LastCardBlock = 255;

 private:
  // The link the engine was made with; throws Failure when there is none.
  TForm_Com &Link() const;
  const Settings &settings() const { return *settings_; }
  // SelectCard, then Authenticate with key B: 0, 1 no card, 3 key B refused.
  uint8_t OpenSector();
  // OpenSector on the card whose serial number SerialText holds (any card
  // when it is empty); another card gives 1 and sets cardChanged_.
  uint8_t OpenReadCard();
  // A block read: 0 its 16 bytes are in `block`, 3 the card refused it
  // (01 01), 4 no reply came or one that carries no block.
  uint8_t ReadWholeBlock(uint8_t number, std::array<uint8_t, 16> &block, int polls,
                         uint32_t sliceMs);
  // Key A of a trailer written in `mode` (1 site key, 2 transport key);
  // raises Failure for another mode.
  std::array<uint8_t, 6> TrailerKeyA(uint8_t mode) const;
  // Loads that key A for the configured sector into the encoder.
  void LoadTrailerKeyA(uint8_t mode);
  // Writes `bytes` to the protected block of the card that was read.
  uint8_t PutBackProtectedBlock(const std::array<uint8_t, 16> &bytes);
  // Bytes 30-31 (site key bytes 2-3, on a card that is not blank) and the
  // check byte 32, as every write lays them.
  void CompleteImage();
  // ReadImage's select, check and image reads with block reads of `polls`
  // slices of `sliceMs`; errors propagate.
  uint8_t ReadImageSteps(int polls, uint32_t sliceMs);

  const Settings *settings_;
  TForm_Com *link_;
  bool cardChanged_ = false;
  bool imageSent_ = false;  // the last WriteImage sent the image's blocks
  // The protected block as the last ReadImage read it, if it did.
  std::optional<std::array<uint8_t, 16>> protectedBlock_;
};

}  // namespace zv
