// The card encoder's request handling: one request frame in, one reply frame
// out, with the card in the field and the encoder's key store. No I/O and no
// lock; Simulator serialises the calls.
//
// Request frame: count (bytes that follow) | command | parameters
// Reply frame:   length (bytes that follow) | status | data
//
// Replies (hexadecimal; a refusal is always 01 01):
//
//   request  02 02 52|26       03 00 ATQA-lo ATQA-hi   (1K: 04 00, 4K: 02 00)
//                              01 01 no card in the field
//   anticoll 01 03             05 00 UID0 UID1 UID2 UID3 (the 4 UID bytes, no BCC)
//   select   01 04             02 00 SAK               (1K: 08, 4K: 18)
//   auth     04 05 KT S B      01 00
//   load key 09 06 KT S K1..K6 01 00
//   read     02 08 B           11 00 D1..D16
//   write    12 09 B D1..D16   01 00
//   buzzer   02 0B P           01 00
//   identify 01 0E             03 00 ID1 ID2
//
// Authentication takes the key that the store holds for slot S and key type
// KT. Which sector of the card it opens is an option (AuthAddressing): sector
// S itself, or the sector of block B, as the card's own AUTH command is
// addressed. They differ for sectors 32-39 of a 4K card, where S x 4 mod 256
// lies in sector 32 or 33; any request whose block byte is not in sector S is
// noted in its outcome. Until a key is loaded, every slot of the store holds
// the transport key FF FF FF FF FF FF.
//
// The card behaves as a MIFARE Classic card does: a request puts a card in
// the field into the ready state and ends any authentication; anticollision
// and select follow; a refused authentication or any refused block command
// leaves the card idle, so the next command needs a new request. Reads and
// writes must lie in the authenticated sector and be allowed by its access
// conditions; key A always reads as zeros and key B unless the conditions
// make it readable; a sector whose access bits contradict themselves refuses
// everything; block 0 is never written; an authentication with a readable
// key B completes, and every read or write after it is refused.
// A trailer write stores the parts that the key may write (refused if none).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "encoder-sim/Card.h"

namespace zv::sim {

enum class CardState {
  Absent,         // no card on the encoder
  Idle,           // in the field, waiting for a request
  Ready,          // answered a request
  Active,         // selected
  Authenticated,  // a sector is open
};

const char *CardStateName(CardState state);

// What an authentication request opens: sector S (by sector), or the sector
// that holds block B (by block address).
enum class AuthAddressing { BySector, ByBlock };
const char *AuthAddressingName(AuthAddressing addressing);

class Encoder {
 public:
  struct Reply {
    std::vector<uint8_t> frame;  // the whole reply frame, length byte first
    std::string outcome;         // what happened, for the request log
  };

  // `frame` is one whole request frame: its count byte equals size() - 1.
  Reply handle(std::span<const uint8_t> frame);
  // Refuses an authentication request the way a wrong key does.
  Reply refuseAuthentication(std::string_view why);

  void placeCard(Card card);
  void removeCard();
  const std::optional<Card> &card() const { return card_; }

  void setIdentity(uint8_t id1, uint8_t id2) { identity_ = {id1, id2}; }
  void setAuthAddressing(AuthAddressing addressing) { addressing_ = addressing; }
  AuthAddressing authAddressing() const { return addressing_; }
  // Raw access to the card in the field, for faults that change it.
  std::optional<Card> &cardInField() { return card_; }
  std::array<uint8_t, 2> identity() const { return identity_; }

  void loadKey(uint8_t sector, KeyType type, const Key &key) { keys_[{sector, type}] = key; }
  // The key the store holds for a slot; the transport key until one is loaded.
  Key key(uint8_t sector, KeyType type) const;
  // Slots that were loaded since the encoder started, in sector order.
  const std::map<std::pair<uint8_t, KeyType>, Key> &loadedKeys() const { return keys_; }

  CardState state() const { return state_; }
  int authenticatedSector() const { return authSector_; }
  KeyType authenticatedKey() const { return authKey_; }
  int beeps() const { return beeps_; }

 private:
  Reply requestAll(std::span<const uint8_t> params);
  Reply anticollision();
  Reply select();
  Reply authenticate(std::span<const uint8_t> params);
  Reply loadKeyCommand(std::span<const uint8_t> params);
  Reply readBlock(std::span<const uint8_t> params);
  Reply writeBlock(std::span<const uint8_t> params);
  // Refuses a card command: the card answers NAK and drops to idle.
  Reply nak(std::string outcome);
  // Why a block command on `block` is not possible now, or nothing.
  std::optional<std::string> blockCheck(int block) const;

  std::optional<Card> card_;
  CardState state_ = CardState::Absent;
  bool uidSent_ = false;
  int authSector_ = -1;
  KeyType authKey_ = KeyType::A;
  bool keyBReadable_ = false;
  AuthAddressing addressing_ = AuthAddressing::BySector;
  std::array<uint8_t, 2> identity_ = {kDefaultEncoderId1, kDefaultEncoderId2};
  std::map<std::pair<uint8_t, KeyType>, Key> keys_;
  int beeps_ = 0;
};

// A short description of a request frame for logs: "authenticate sector 11 key B".
std::string DescribeRequest(std::span<const uint8_t> frame);

}  // namespace zv::sim
