// IssueCard's JSON request: any text parses into a guest card's image or
// fails with a conversion error. The input is UTF-8-free on purpose: each
// byte becomes one UTF-16 unit, or, after a leading FF FE, the rest is read
// as UTF-16LE units (lone surrogates included).
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "card/card.h"
#include "card/host_formats.h"
#include "core/failure.h"
#include "fuzz_support.h"
#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::u16string request;
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
    for (size_t i = 2; i + 1 < size; i += 2)
      request.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  } else {
    for (size_t i = 0; i < size; ++i) request.push_back(data[i]);
  }
  zv::IssueRequest parsed;
  try {
    parsed = zv::ParseIssueRequest(request);
  } catch (const zv::Failure &) {
    return 0;
  } catch (const nlohmann::json::exception &) {
    return 0;
  }
  static const zv::Settings settings;
  zv::TCard card(settings);
  try {
    zv::BuildIssueRequest(card, parsed);
  } catch (const zv::Failure &) {
    return 0;  // a time the image cannot hold
  }
  // The place lands where a guest card keeps it, and the texts a host gets
  // are whole.
  if (card.Byte(13) != parsed.building || card.Byte(14) != parsed.floor ||
      card.Byte(15) != parsed.room || card.Byte(16) != parsed.subRoom)
    std::abort();
  if (zv::MaskedImageHex(card.Image, 0x3C).size() != 64) std::abort();
  return 0;
}
