// Encoder replies of any bytes, through the link's receive path and the card
// engine's judging of each reply: a read of the card, then a guest card
// written onto it when the read allows. The input's first byte chooses
// whether a card of this installation answers up to its installation check
// (bit 0) before the rest of the input, a run of replies (see
// fuzz_encoder.h), takes over. Whatever the replies are, each operation ends
// with one of its results, the receive buffer never overflows, and a write
// is reported done only when every data block it wrote was read back as
// written.
#include <cstdint>
#include <cstdlib>

#include "card/card.h"
#include "fuzz_encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  zvfuzz::ScriptedEncoder &encoder = zvfuzz::ScriptedEncoder::Get();
  std::deque<std::vector<uint8_t>> replies;
  if (data[0] & 1) replies = zvfuzz::OurCardUpToTheCheck(encoder);
  for (auto &reply : zvfuzz::Replies(data + 1, size - 1)) replies.push_back(std::move(reply));
  encoder.Script(std::move(replies));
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
    // Judged on what the encoder answered to the reads after each block
    // write, not on the link's last reply: a good write ends with a beep,
    // whose reply that is.
    if (written == 0 && encoder.UnconfirmedWrites()) std::abort();
  }
  card.Beep();
  return 0;
}
