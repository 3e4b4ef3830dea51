// Placeholder until the card image lands.
#include <stdexcept>

#include "The_Card.h"

namespace zv {
namespace {
// The unnamed namespace keeps this function local to the file, so other files can define a NotYet
// with their own message without a clash at link time.
[[noreturn]] void NotYet() { throw std::logic_error("card image not built yet"); }
}  // namespace

void TCard::Clear() { NotYet(); }
void TCard::BuildHeader() { NotYet(); }
void TCard::BuildPlace() { NotYet(); }
void TCard::BuildTimes() { NotYet(); }
void TCard::BuildImage() { NotYet(); }
uint8_t TCard::WriteImage(uint8_t) { NotYet(); }
uint8_t TCard::EraseCard() { NotYet(); }
void TCard::ParseImage() { NotYet(); }
std::string TCard::ZeroPad(int, int64_t) { NotYet(); }
std::string TCard::ByteBits(uint8_t) { NotYet(); }

}  // namespace zv
