// The encoder's command set, as the card engine sends it.
//
//   code  request                       reply judged as
//   02    02 02 52                      01 01: no card; any other: a card answered
//   03    01 03                         05 00 d1 d2 d3 d4: the card's serial number
//   04    01 04                         01 01: refused
//   05    04 05 KT S S*4                01 01: refused; any other: authenticated
//   06    09 06 KT S K1..K6             waited for, not judged
//   08    02 08 B                       data bytes 1-16, whatever the status
//   09    12 09 B D1..D16               data blocks: not judged; trailer: 01 00 = written
//   0B    02 0B 0F                      any complete reply
//
// KT is 60 (key A) or 61 (key B). Block numbers are taken modulo 256. A
// request is never repeated: no reply leaves the result an operation started
// with.
#include <algorithm>
#include <vector>

#include "card/card.h"
#include "core/failure.h"
#include "link/encoder_link.h"
#include "settings/key_defaults.h"
#include "settings/settings.h"

namespace zv {
namespace {

constexpr std::array<uint8_t, 4> kTrailerAccess = {0x78, 0x77, 0x88, 0x69};

uint8_t SectorBlock(uint8_t sector) { return static_cast<uint8_t>(sector * 4); }

// The encoder's refusal: a complete reply of length 1, status 1.
bool Refused(const TForm_Com &link) { return link.Rx(1) == 1 && link.Rx(2) == 1; }

// The last block of a MIFARE Classic card by its select answer: Mini 19,
// 1K 63, 4K 255; any other answer names no size.
int LastBlockOfSak(uint8_t sak) {
  switch (sak & 0x7F) {
    case 0x09:
      return 19;
    case 0x08:
      return 63;
    default:
      return 255;
  }
}

// Judges a reply by refusal: 1 refused, 0 any other complete reply, and
// `unanswered` when nothing complete came.
uint8_t RefusalResult(const TForm_Com &link, uint8_t unanswered) {
  if (!link.FrameComplete()) return unanswered;
  return Refused(link) ? 1 : 0;
}

void LoadKey(TForm_Com &link, uint8_t keyType, uint8_t sector, const std::array<uint8_t, 6> &key) {
  std::array<uint8_t, 10> request = {0x09, 0x06, keyType, sector};
  std::copy(key.begin(), key.end(), request.begin() + 4);
  link.Exchange(request);
}

}  // namespace

TForm_Com &TCard::Link() const {
  if (link_ == nullptr) throw Failure(ZV_REASON_NO_LINK, "the card engine has no encoder link");
  return *link_;
}

bool TCard::Beep() {
  TForm_Com &link = Link();
  link.Exchange(std::array<uint8_t, 3>{0x02, 0x0B, 0x0F});
  return link.FrameComplete();
}

uint8_t TCard::SelectCard() {
  TForm_Com &link = Link();
  link.Exchange(std::array<uint8_t, 3>{0x02, 0x02, 0x52});
  const uint8_t found = RefusalResult(link, 1);
  // No answer is noted by the link; a refusal is the encoder's own word.
  if (found != 0 && link.FrameComplete()) NoteFailure(ZV_REASON_NO_CARD, "no card on the encoder");
  if (found != 0) return found;

  link.Exchange(std::array<uint8_t, 2>{0x01, 0x03});
  if (link.FrameComplete() && link.Rx(1) == 5 && link.Rx(2) == 0) {
    const uint8_t d[4] = {link.Rx(3), link.Rx(4), link.Rx(5), link.Rx(6)};
    CardNumber = static_cast<int64_t>((uint32_t{d[0]} << 24) | (uint32_t{d[1]} << 16) |
                                      (uint32_t{d[2]} << 8) | uint32_t{d[3]});
    SerialText.assign(reinterpret_cast<const char *>(d), 4);
  }

  link.Exchange(std::array<uint8_t, 2>{0x01, 0x04});
  LastCardBlock =
      link.FrameComplete() && link.Rx(1) >= 2 && link.Rx(2) == 0 ? LastBlockOfSak(link.Rx(3)) : 255;
  return RefusalResult(link, 0);
}

uint8_t TCard::Authenticate(uint8_t keyType) {
  return AuthenticateSector(keyType, settings().SectorNo);
}

uint8_t TCard::AuthenticateSector(uint8_t keyType, uint8_t sector) {
  TForm_Com &link = Link();
  link.Exchange(std::array<uint8_t, 5>{0x04, 0x05, keyType, sector, SectorBlock(sector)});
  return RefusalResult(link, 1);
}

uint8_t TCard::LoadSectorKey(uint8_t sector) {
  LoadKey(Link(), kKeyB, sector, settings().SystemKeyB);
  return rcOk;
}

uint8_t TCard::LoadKeys() {
  TForm_Com &link = Link();
  const Settings &s = settings();
  LoadKey(link, kKeyA, s.SectorNo, kTransportKeyA);
  LoadKey(link, kKeyB, s.SectorNo, s.SystemKeyB);
  return rcOk;
}

std::array<uint8_t, 6> TCard::TrailerKeyA(uint8_t mode) const {
  switch (mode) {
    case 1: {
      const auto &site = Link().SiteKey;
      return {site[0], site[1], site[2], site[0], site[1], site[2]};
    }
    case 2:
      return kTransportKeyA;
    default:
      // Any other key A would be one nobody knows: the sector would be lost.
      throw Failure(ZV_REASON_ARGUMENT, "trailer mode must be 1 (site key) or 2 (transport key)");
  }
}

void TCard::LoadTrailerKeyA(uint8_t mode) {
  LoadKey(Link(), kKeyA, settings().SectorNo, TrailerKeyA(mode));
}

uint8_t TCard::WriteTrailer(uint8_t mode) {
  TForm_Com &link = Link();
  const std::array<uint8_t, 6> keyA = TrailerKeyA(mode);
  const Settings &s = settings();
  std::array<uint8_t, 16> trailer;
  auto out = std::copy(keyA.begin(), keyA.end(), trailer.begin());
  out = std::copy(kTrailerAccess.begin(), kTrailerAccess.end(), out);
  std::copy(s.SystemKeyB.begin(), s.SystemKeyB.end(), out);

  WriteBlock(static_cast<uint8_t>(SectorBlock(s.SectorNo) + 3), trailer.data());
  if (!link.FrameComplete()) return rcDeviceFailed;
  return link.Rx(1) == 1 && link.Rx(2) == 0 ? rcOk : rcNoCard;
}

bool TCard::ReadBlock(uint8_t block, std::array<uint8_t, 16> &out, int polls, uint32_t sliceMs) {
  TForm_Com &link = Link();
  link.Exchange(std::array<uint8_t, 3>{0x02, 0x08, block}, polls, sliceMs);
  if (!link.FrameComplete()) return false;
  std::copy_n(link.RxBuffer.begin() + 2, out.size(), out.begin());
  return true;
}

void TCard::WriteBlock(uint8_t block, const uint8_t *data16) {
  if (data16 == nullptr) throw Failure(ZV_REASON_ARGUMENT, "block write without data");
  std::array<uint8_t, 19> request = {0x12, 0x09, block};
  std::copy_n(data16, 16, request.begin() + 3);
  Link().Exchange(request);
}

}  // namespace zv
