/*
 * Takes the options for making a card from the command line as text and turns them into checked
 * values. AddMintOptions binds each option to a field of MintArgs, parsing fills the fields, and
 * resolve() then converts them, throwing std::invalid_argument with a readable message on the
 * first bad one. The number parsers share that way of failing.
 */
#include "MintArgs.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "Hex.h"

namespace zv::sim {

// Decimal unless prefixed: "0x0B" is 11 and "011" is eleven, not octal. A bare "0x" is read as
// decimal and fails at the x.
int ParseNumber(std::string_view text, int low, int high, std::string_view what) {
  int base = 10;
  std::string_view digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  int value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // from_chars stops at the first character it cannot use, so the end is compared to reject text
  // such as "12a".
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value < low ||
      value > high)
    throw std::invalid_argument(std::string(what) + " must be a number from " +
                                std::to_string(low) + " to " + std::to_string(high) + ", not '" +
                                std::string(text) + "'");
  return value;
}

std::chrono::microseconds ParseMillis(std::string_view text, std::string_view what) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0 ||
      value > 60000)
    throw std::invalid_argument(std::string(what) +
                                " must be milliseconds from 0 to 60000 (such as 2.5), not '" +
                                std::string(text) + "'");
  // Adding 0.5 rounds to the nearest microsecond: 0.0016 ms is 1.6, becomes 2.1 and is cut to 2.
  return std::chrono::microseconds(static_cast<int64_t>(value * 1000 + 0.5));
}

MintOptions MintArgs::resolve(uint8_t defaultEncoderId) const {
  MintOptions o;
  o.kind = fourK ? CardKind::Classic4K : CardKind::Classic1K;
  if (!uid.empty()) {
    auto bytes = ParseHex(uid);
    if (!bytes || bytes->size() != 4)
      throw std::invalid_argument("the UID is 8 hexadecimal digits, such as 1A2B3C4D");
    o.uid = Uid{(*bytes)[0], (*bytes)[1], (*bytes)[2], (*bytes)[3]};
  }
  // Checks only the byte range; whether the chosen card has that sector is not tested here.
  o.sector = ParseNumber(sector, 0, 255, "the sector");
  o.encoderId = encoderId.empty()
                    ? defaultEncoderId
                    : static_cast<uint8_t>(ParseNumber(encoderId, 0, 255, "the encoder identity"));
  o.keyAllSectors = allSectors;
  if (checkKey.size() > 8)
    throw std::invalid_argument("the card check key is a text of 1 to 8 characters");
  o.cardCheckKey = checkKey;
  // Left blank, the option keeps the default that MintOptions carries.
  if (!systemKeyB.empty()) {
    auto bytes = ParseHex(systemKeyB);
    if (!bytes || bytes->size() != 6)
      throw std::invalid_argument("the system key B is 12 hexadecimal digits");
    Key k;
    std::copy(bytes->begin(), bytes->end(), k.begin());
    o.systemKeyB = k;
  }
  return o;
}

// CLI11 keeps references to these fields and writes them while parsing, so args must outlive the
// parse and resolve() must come after it.
void AddMintOptions(CLI::App &app, MintArgs &args) {
  app.add_flag("--4k", args.fourK, "Make a 4K card (default 1K)");
  app.add_option("--uid", args.uid, "Card UID, 8 hex digits (default random)")->type_name("HEX");
  app.add_option("--sector", args.sector,
                 "Sector of the card data, as sys.ini's sector (default 11)")
      ->type_name("N");
  app.add_option("--encoder-id", args.encoderId,
                 "Encoder identity in the protected block (default: the encoder's own)")
      ->type_name("N");
  app.add_flag("--all-sectors", args.allSectors,
               "Give every sector the system trailer, so a record walk can read them all");
  app.add_option(
      "--card-check-key", args.checkKey,
      "DES key text of the protected block, as [keys] card_check_key (default built-in)");
  app.add_option("--system-key-b", args.systemKeyB,
                 "Key B of the trailers, 12 hex digits, as [keys] system_key_b (default built-in)")
      ->type_name("HEX");
}

}  // namespace zv::sim
