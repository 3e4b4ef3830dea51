// Placeholder until the serial link lands: every operation reports failure.
#include "U_Com.h"

#include <stdexcept>

namespace zv {
namespace platform {
class SerialPort {};
}  // namespace platform

namespace {
[[noreturn]] void NotYet() { throw std::logic_error("serial link not built yet"); }
}  // namespace

TForm_Com::TForm_Com() = default;
TForm_Com::~TForm_Com() = default;
void TForm_Com::SetComNumber(uint8_t port) { comNumber_ = port; }
void TForm_Com::Open() { NotYet(); }
void TForm_Com::Close() {}
bool TForm_Com::IsOpen() const { return false; }
void TForm_Com::ClearRx() {
  RxBuffer.fill(0);
  RxCount = 0;
}
void TForm_Com::SendBlock(std::span<const uint8_t>) { NotYet(); }
bool TForm_Com::FrameComplete() const { return false; }
void TForm_Com::Exchange(std::span<const uint8_t>, int, uint32_t) { NotYet(); }
void TForm_Com::Delay(uint32_t) { NotYet(); }
void TForm_Com::PrepareLink() { NotYet(); }
void TForm_Com::StoreSiteKey() { NotYet(); }

}  // namespace zv
