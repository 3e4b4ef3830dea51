// Placeholder until the encoder command set lands.
#include <stdexcept>

#include "The_Card.h"

namespace zv {
namespace {
// Throws std::logic_error, which is not an Eic, so a handler for Eic alone lets it pass. Being
// noreturn, it lets the members below that have a result end without a return statement.
[[noreturn]] void NotYet() { throw std::logic_error("encoder commands not built yet"); }
}  // namespace

bool TCard::Beep() { NotYet(); }
uint8_t TCard::SelectCard() { NotYet(); }
uint8_t TCard::Authenticate(uint8_t) { NotYet(); }
uint8_t TCard::AuthenticateSector(uint8_t, uint8_t) { NotYet(); }
uint8_t TCard::LoadSectorKey(uint8_t) { NotYet(); }
uint8_t TCard::LoadKeys() { NotYet(); }
uint8_t TCard::WriteTrailer(uint8_t) { NotYet(); }
bool TCard::ReadBlock(uint8_t, std::array<uint8_t, 16> &, int, uint32_t) { NotYet(); }
void TCard::WriteBlock(uint8_t, const uint8_t *) { NotYet(); }
TForm_Com &TCard::Link() { NotYet(); }

}  // namespace zv
