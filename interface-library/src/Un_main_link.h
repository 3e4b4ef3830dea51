// Opening and closing the encoder link in the library state, for the
// exports that hold or borrow it. Callers hold the library-wide lock.
#pragma once

#include <cstdint>

namespace zv {

enum class LinkOpening {
  kHolding,   // as pbOpenPort: settings as last loaded, the encoder's keys left alone
  kWithKeys,  // as OpenPort: the sector's keys are loaded into the encoder too
};

// Opens the port of the configured ComPort, identifies the encoder, loads or
// makes the site key, and creates the card engine; PortOpen becomes 1. Any
// leftover link or engine is released first. On failure it throws with the
// state closed and the port released.
void OpenLink(LinkOpening how);

// Closes the port and releases the link and the engine; PortOpen becomes 0.
// The state ends closed in every case; false when the system reported that
// closing the port failed.
bool CloseLink();

// ClosePort that shows "串口关闭失败" when closing the port failed.
void ClosePortReporting();

// The wait of the exports: on the open link, taking in what the encoder
// sends; a plain wait when there is none.
void Delay(uint32_t ms);

}  // namespace zv
