// The machine's serial devices, for an installer looking for the encoder.
#pragma once

#include <string>
#include <vector>

namespace zvcli {

struct SerialDevice {
  std::string path;         // /dev/ttyUSB0
  std::string kind;         // "usb", "acm", "uart"; for other [ports] entries "pty", "tty",
                            // "missing", "not a serial device", "no access", "unusable"
  std::string description;  // maker and product of a USB adapter, when the system knows them
  std::string usbId;        // vendor:product
  std::string serial;       // the adapter's serial number
  std::vector<std::string> aliases;  // /dev/serial/by-id names and sys.ini [ports] entries
};

// Every serial device present, with the COM names sys.ini's [ports] gives
// them in `aliases` ("COM3 (sys.ini)").
std::vector<SerialDevice> ListSerialDevices(const std::string &sysIni);

}  // namespace zvcli
