// Placeholder until card reading lands.
#include <stdexcept>

#include "The_Card.h"

namespace zv {
namespace {
[[noreturn]] void NotYet() { throw std::logic_error("card reading not built yet"); }
}  // namespace

uint8_t TCard::ReadImage() { NotYet(); }
uint8_t TCard::ReadRecords(char *) { NotYet(); }

}  // namespace zv
