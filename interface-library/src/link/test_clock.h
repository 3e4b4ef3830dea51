// A test seam of the link's clock. With a hook set, every wait of the link
// (a reply wait, Delay) ends as soon as the hook says the encoder will send
// nothing more and nothing waits to be read, as if its time had run out. A
// fault that leaves a reply incomplete then costs no whole second. Tests only;
// a host never sets it.
#pragma once

#include <chrono>
#include <functional>

namespace zv {

void SetLinkQuietHook(std::function<bool()> encoderQuiet);
// Every reply wait (and the settling after one that ran out) lasts `wait`
// instead of its own length; zero gives each its own again. A reply held
// back past the wait then costs a fraction of a second, not two.
void SetLinkReplyWait(std::chrono::milliseconds wait);

}  // namespace zv
