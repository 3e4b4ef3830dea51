// Request handling of the simulated encoder and its card.
#include "encoder-sim/Encoder.h"

#include <algorithm>
#include <string>

#include "Hex.h"

namespace zv::sim {
namespace {

constexpr uint8_t kRefusal[] = {0x01, 0x01};

// The count byte covers the status byte and the data but not itself: two data bytes give 03 00
// followed by the data. Status 00 means success, and a refusal is the fixed frame 01 01.
Encoder::Reply Ok(std::vector<uint8_t> data, std::string outcome) {
  std::vector<uint8_t> frame = {static_cast<uint8_t>(data.size() + 1), 0x00};
  frame.insert(frame.end(), data.begin(), data.end());
  return {std::move(frame), std::move(outcome)};
}

Encoder::Reply Refused(std::string outcome) {
  return {{std::begin(kRefusal), std::end(kRefusal)}, "refused: " + std::move(outcome)};
}

std::optional<KeyType> KeyTypeOf(uint8_t code) {
  if (code == static_cast<uint8_t>(KeyType::A)) return KeyType::A;
  if (code == static_cast<uint8_t>(KeyType::B)) return KeyType::B;
  return std::nullopt;
}

const char *KeyName(KeyType t) { return t == KeyType::A ? "key A" : "key B"; }

struct CommandInfo {
  uint8_t code;
  size_t params;
  const char *name;
};
// params counts the bytes after the command code. DescribeRequest and handle() both look commands
// up here, so a new command needs a row in this table as well as a case in handle().
constexpr CommandInfo kCommands[] = {
    {0x02, 1, "request"},      {0x03, 0, "anticollision"}, {0x04, 0, "select"},
    {0x05, 3, "authenticate"}, {0x06, 8, "load key"},      {0x08, 1, "read block"},
    {0x09, 17, "write block"}, {0x0B, 1, "buzzer"},        {0x0E, 0, "identify"}};

const CommandInfo *Command(uint8_t code) {
  for (const auto &c : kCommands)
    if (c.code == code) return &c;
  return nullptr;
}

}  // namespace

const char *CardStateName(CardState state) {
  switch (state) {
    case CardState::Absent:
      return "absent";
    case CardState::Idle:
      return "idle";
    case CardState::Ready:
      return "ready";
    case CardState::Active:
      return "selected";
    case CardState::Authenticated:
      return "authenticated";
  }
  return "?";
}

// Describes a request for people without judging it: the count byte and the card state are not
// looked at. The parameter count is compared before any parameter is read, so a short frame yields
// only its name and length. The frame 02 08 04 becomes "read block 4".
std::string DescribeRequest(std::span<const uint8_t> frame) {
  if (frame.size() < 2) return "empty frame";
  const CommandInfo *c = Command(frame[1]);
  if (!c) return "unknown command " + HexBytes(frame.subspan(1, 1));
  auto p = frame.subspan(2);
  std::string d = c->name;
  if (p.size() != c->params) return d + " (" + std::to_string(p.size()) + " parameter bytes)";
  auto key = [](uint8_t t) {
    auto k = KeyTypeOf(t);
    return k ? std::string(KeyName(*k)) : "key type " + HexBytes(std::span(&t, 1));
  };
  switch (frame[1]) {
    case 0x02:
      if (p[0] == 0x52) return d + " all";
      if (p[0] == 0x26) return d + " idle";
      // Appended: GCC 12 at -O3 misreads " " + std::string as an
      // overlapping copy (-Wrestrict).
      d += ' ';
      return d + HexBytes(p);
    case 0x05:
      return d + " sector " + std::to_string(p[1]) + " " + key(p[0]) + " block " +
             std::to_string(p[2]);
    case 0x06:
      return d + " sector " + std::to_string(p[1]) + " " + key(p[0]);
    case 0x08:
    case 0x09:
      return d + " " + std::to_string(p[0]);
    default:
      return d;
  }
}

// A slot that was never loaded answers with the transport key, so authentication can succeed
// without a load key command.
Key Encoder::key(uint8_t sector, KeyType type) const {
  auto it = keys_.find({sector, type});
  return it == keys_.end() ? Key(kTransportKey) : it->second;
}

// A new card starts idle with no sector open, whatever the previous one had reached. The keys in
// the encoder's store stay as they are.
void Encoder::placeCard(Card card) {
  card_ = std::move(card);
  state_ = CardState::Idle;
  uidSent_ = false;
  authSector_ = -1;
}

void Encoder::removeCard() {
  card_.reset();
  state_ = CardState::Absent;
  uidSent_ = false;
  authSector_ = -1;
}

// A refusal that also throws the card back to idle, so the host must begin again with request,
// anticollision and select. Refused() alone leaves the state untouched; it serves malformed
// requests and an empty field. Without a card the state stays Absent.
Encoder::Reply Encoder::nak(std::string outcome) {
  if (card_) state_ = CardState::Idle;
  uidSent_ = false;
  authSector_ = -1;
  return Refused(std::move(outcome));
}

// Lets a caller fail an authentication from outside, with the same loss of selection as a wrong
// key.
Encoder::Reply Encoder::refuseAuthentication(std::string_view why) { return nak(std::string(why)); }

// Checks the command code, the count byte and the parameter count, in that order, so the handlers
// below can index params without checks of their own. The count byte excludes itself: 02 08 04 has
// three bytes and counts two. A frame refused here does not disturb the card or an open sector.
Encoder::Reply Encoder::handle(std::span<const uint8_t> frame) {
  const CommandInfo *c = frame.size() >= 2 ? Command(frame[1]) : nullptr;
  if (!c) return Refused("unknown command");
  if (frame[0] != frame.size() - 1) return Refused("the count byte does not match the request");
  auto params = frame.subspan(2);
  if (params.size() != c->params)
    return Refused(std::string(c->name) + " takes " + std::to_string(c->params) +
                   " parameter bytes, got " + std::to_string(params.size()));
  switch (c->code) {
    case 0x02:
      return requestAll(params);
    case 0x03:
      return anticollision();
    case 0x04:
      return select();
    case 0x05:
      return authenticate(params);
    case 0x06:
      return loadKeyCommand(params);
    case 0x08:
      return readBlock(params);
    case 0x09:
      return writeBlock(params);
    case 0x0B:
      ++beeps_;
      return Ok({}, "beep");
    case 0x0E:
      return Ok({identity_[0], identity_[1]}, "identity " + HexBytes(identity_));
  }
  return Refused("unknown command");
}

// Both request codes act alike and are accepted in any state while a card is present. An open
// sector is closed by it, and a UID must be fetched again before select.
Encoder::Reply Encoder::requestAll(std::span<const uint8_t> params) {
  if (params[0] != 0x52 && params[0] != 0x26) return Refused("request code must be 52 or 26");
  if (!card_) return Refused("no card in the field");
  state_ = CardState::Ready;
  uidSent_ = false;
  authSector_ = -1;
  uint16_t atqa = card_->atqa();
  // The ATQA goes out low byte first, so 0x0004 is sent as 04 00.
  return Ok({static_cast<uint8_t>(atqa & 0xFF), static_cast<uint8_t>(atqa >> 8)}, "card answered");
}

// The card stays Ready, so the command may be repeated. uidSent_ records that select() may now
// follow.
Encoder::Reply Encoder::anticollision() {
  if (!card_) return Refused("no card in the field");
  if (state_ != CardState::Ready) return nak("the card is not ready (send a request first)");
  uidSent_ = true;
  Uid uid = card_->uid();
  return Ok({uid.begin(), uid.end()}, "UID " + HexBytes(uid));
}

// The request carries no UID; uidSent_ stands for the host having seen it. A second select in a
// row finds the card Active instead of Ready, and is refused and sends it back to idle.
Encoder::Reply Encoder::select() {
  if (!card_) return Refused("no card in the field");
  if (state_ != CardState::Ready || !uidSent_) return nak("no card found by anticollision");
  state_ = CardState::Active;
  return Ok({card_->sak()}, "selected");
}

const char *AuthAddressingName(AuthAddressing addressing) {
  return addressing == AuthAddressing::BySector ? "sector" : "block";
}

Encoder::Reply Encoder::authenticate(std::span<const uint8_t> params) {
  auto type = KeyTypeOf(params[0]);
  int slot = params[1], blockByte = params[2];
  // The block byte lies in another sector for sectors 32-39 of a 4K card
  // (S x 4 mod 256) and whenever a host sends a stray byte; say so, whatever
  // comes of the request.
  std::string note;
  // For example, sector 33 gives 33 x 4 = 132, a block of sector 32, which spans 128 to 143.
  int blockSector = SectorOfBlock(blockByte);
  if (blockSector != slot)
    note = " (block byte " + std::to_string(blockByte) + " lies in sector " +
           std::to_string(blockSector) + ", not " + std::to_string(slot) + ")";
  if (!type) return Refused("key type must be 60 or 61" + note);
  if (!card_) return Refused("no card in the field" + note);
  // An authenticated card is accepted too, so a host can move from sector to sector without
  // selecting again. A failed attempt goes through nak() and closes the sector that was open.
  if (state_ != CardState::Active && state_ != CardState::Authenticated)
    return nak("no card selected" + note);
  // By sector, the block byte matters only for the note. By block, it decides which sector opens,
  // while the key still comes from the slot named in the request; slot 1 with block 8 tries the
  // key of slot 1 on sector 2.
  int sector = addressing_ == AuthAddressing::BySector ? slot : blockSector;
  if (sector >= card_->sectorCount() ||
      (addressing_ == AuthAddressing::ByBlock && blockByte >= card_->blockCount()))
    return nak("sector " + std::to_string(sector) + " is not on the card" + note);
  auto access = card_->access(sector);
  if (!access)
    return nak("access bits of sector " + std::to_string(sector) + " are invalid" + note);
  // The key comes from the store slot the request names; the card checks it
  // against the sector it is asked to open.
  Key stored = key(static_cast<uint8_t>(slot), *type);
  Key onCard = *type == KeyType::A ? card_->keyA(sector) : card_->keyB(sector);
  if (stored != onCard)
    return nak("wrong " + std::string(KeyName(*type)) + " for sector " + std::to_string(sector) +
               note);
  state_ = CardState::Authenticated;
  authSector_ = sector;
  authKey_ = *type;
  // A readable key B is data: the authentication completes, and the card
  // then refuses every memory access.
  keyBReadable_ = *type == KeyType::B && KeyBReadable((*access)[3]);
  return Ok({}, "sector " + std::to_string(sector) + " open with " + KeyName(*type) +
                    (keyBReadable_ ? ", but key B is readable: every access will be refused" : "") +
                    note);
}

// The parameters are key type, slot and six key bytes. This fills the encoder's store only: it
// needs no card, and an open sector stays open.
Encoder::Reply Encoder::loadKeyCommand(std::span<const uint8_t> params) {
  auto type = KeyTypeOf(params[0]);
  if (!type) return Refused("key type must be 60 or 61");
  Key k;
  std::copy(params.begin() + 2, params.end(), k.begin());
  loadKey(params[1], *type, k);
  return Ok({}, "stored");
}

// Returns the reason a block may not be touched, or nothing if it may. The order matters:
// authSector_ is -1 until a sector is open, so the state is tested before it is used. The access
// bits are checked again after authentication because a trailer write can spoil them while the
// sector remains open.
std::optional<std::string> Encoder::blockCheck(int block) const {
  if (!card_) return "no card in the field";
  if (state_ != CardState::Authenticated) return "no sector authenticated";
  if (block >= card_->blockCount()) return "block " + std::to_string(block) + " is not on the card";
  if (SectorOfBlock(block) != authSector_)
    return "block " + std::to_string(block) + " is outside the authenticated sector " +
           std::to_string(authSector_);
  if (!card_->access(authSector_)) return "access bits of the sector are invalid";
  if (keyBReadable_) return "key B of the sector is readable, so the card refuses it any access";
  return std::nullopt;
}

Encoder::Reply Encoder::readBlock(std::span<const uint8_t> params) {
  int block = params[0];
  // Any refused access costs the card its selection; with an empty field there is none to lose.
  if (auto why = blockCheck(block)) return card_ ? nak(*why) : Refused(*why);
  // blockCheck() has just found the access bits valid, so the optional can be dereferenced.
  uint8_t condition = (*card_->access(authSector_))[AccessGroup(block)];
  Block data = card_->block(block);
  // A trailer read succeeds even when nothing may be shown: forbidden parts read as zeros. Bytes 0
  // to 5, key A, are always zero; access bits are bytes 6 to 9 and key B bytes 10 to 15.
  if (IsTrailer(block)) {
    TrailerRights r = TrailerRightsFor(condition, authKey_);
    Block shown{};
    if (r.accessRead) std::copy(data.begin() + 6, data.begin() + 10, shown.begin() + 6);
    if (r.keyBRead) std::copy(data.begin() + 10, data.end(), shown.begin() + 10);
    data = shown;
  } else if (!DataReadAllowed(condition, authKey_)) {
    return nak("access conditions forbid reading block " + std::to_string(block) + " with " +
               KeyName(authKey_));
  }
  return Ok({data.begin(), data.end()}, "read");
}

Encoder::Reply Encoder::writeBlock(std::span<const uint8_t> params) {
  int block = params[0];
  if (auto why = blockCheck(block)) return card_ ? nak(*why) : Refused(*why);
  // Holds whatever the access conditions of sector 0 allow.
  if (block == 0) return nak("block 0 is read-only");
  uint8_t condition = (*card_->access(authSector_))[AccessGroup(block)];
  Block data;
  std::copy(params.begin() + 1, params.end(), data.begin());
  if (!IsTrailer(block)) {
    if (!DataWriteAllowed(condition, authKey_))
      return nak("access conditions forbid writing block " + std::to_string(block) + " with " +
                 KeyName(authKey_));
    card_->setBlock(block, data);
    return Ok({}, "written");
  }
  TrailerRights r = TrailerRightsFor(condition, authKey_);
  if (!r.keyAWrite && !r.accessWrite && !r.keyBWrite)
    return nak("access conditions forbid writing the trailer with " +
               std::string(KeyName(authKey_)));
  // Starts from the stored trailer and replaces only the parts the key may write. The rest keep
  // their old bytes and the command still succeeds, so the outcome text lists what was taken.
  Block stored = card_->block(block);
  std::string parts;
  auto take = [&](bool allowed, int from, int to, const char *name) {
    if (!allowed) return;
    std::copy(data.begin() + from, data.begin() + to, stored.begin() + from);
    parts += parts.empty() ? name : std::string(", ") + name;
  };
  take(r.keyAWrite, 0, 6, "key A");
  take(r.accessWrite, 6, 10, "access bits");
  take(r.keyBWrite, 10, 16, "key B");
  card_->setBlock(block, stored);
  std::string outcome = "trailer written (" + parts + ")";
  // The write stands even so. From then on blockCheck() and authenticate() refuse the sector, so
  // it cannot be repaired through this interface.
  if (!DecodeAccessBits(stored[6], stored[7], stored[8]))
    outcome += "; its access bits are invalid: the sector is now blocked";
  return Ok({}, outcome);
}

}  // namespace zv::sim
