// Opening and closing the encoder link in the library state, for the
// exports that hold or borrow it. Every function here needs the library
// lock held.
#pragma once

#include <cstdint>

namespace zv {

enum class LinkOpening {
  kHolding,   // as pbOpenPort: settings as last loaded, the encoder's keys left alone
  kWithKeys,  // as OpenPort: the sector's keys are loaded into the encoder too
};

// Opens the port of the configured ComPort, identifies the encoder, loads or
// makes the site key, and creates the card engine: the state's link is then
// open. Any leftover link is released first. On failure it throws with the
// state closed and the port released.
void OpenLink(LinkOpening how);

// OpenPort's work: reloads the settings (a failed load is noted and the open
// goes on with the values it has) and opens with the keys. 0, or 4 with the
// failure noted and the link closed.
int32_t OpenPortLocked();

// pbOpenPort's work: 4 when a link is open already, else opens without
// loading keys. 0, or 4 with the failure noted and the link closed.
int32_t HoldLinkLocked();

// Closes the port and releases the link and the engine. The state ends
// closed in every case; false when the system reported that closing the
// port failed.
bool CloseLink();

// CloseLink that shows "串口关闭失败" when closing the port failed.
void ClosePortReporting();

// beep's work: 1 when the encoder sounded; 0 with no link open.
uint8_t SoundEncoder();

// Opens `device` on a link of its own, asks the encoder to identify itself
// and closes it: the state's link and the site key are not touched. 0 with
// `identity` set, 1 when the encoder did not answer, 4 when the device
// could not be opened.
int32_t ProbeDevice(const char *device, uint8_t *identity);

// The wait of the exports: on the open link, taking in what the encoder
// sends; a plain wait when there is none.
void Delay(uint32_t ms);

}  // namespace zv
