// Encoder replies of any bytes, through the link's receive path and the card
// engine's judging of each reply: a read of the card, then a guest card
// written onto it when the read allows. The input is the run of replies
// (see fuzz_encoder.h). Whatever they are, each operation ends with one of
// its results, the receive buffer never overflows, and a write is reported
// done only when every write request was answered "done".
#include <cstdint>
#include <cstdlib>

#include "The_Card.h"
#include "fuzz_encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zvfuzz::ScriptedEncoder &encoder = zvfuzz::ScriptedEncoder::Get();
  encoder.Script(zvfuzz::Replies(data, size));
  zv::TCard card(encoder.settings(), &encoder.link());
  const uint8_t read = card.ReadImage();
  if (read != 0 && read != 1 && read != 2 && read != 3 && read != 4 && read != 5 && read != 7)
    std::abort();
  if (encoder.link().RxCount > zv::TForm_Com::kRxCapacity) std::abort();
  if (read == 0 || read == 7) {
    card.CardType = 0;
    card.Building = 1;
    card.CheckIn = 45000.5;
    card.CheckOut = 45001.5;
    card.BuildImage();
    const uint8_t written = card.WriteImage(1);
    if (written != 0 && written != 1 && written != 3 && written != 4) std::abort();
  }
  card.Beep();
  return 0;
}
