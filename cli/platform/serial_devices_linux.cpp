/*
 * Builds the device list in three passes over one vector and sorts it by path at the end. The
 * first pass takes the tty names the kernel lists and keeps USB adapters, ACM devices and UARTs
 * with hardware behind them, described from sysfs. The second adds the by-id links as aliases of
 * devices already found. The third does the same with the [ports] entries and adds a device for a
 * path that matches none. The later passes match by path, so the scan has to come first.
 */
#include "platform/serial_devices.h"
#include "std_regex.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>

#include "common/ini.h"

namespace zvcli {
namespace fs = std::filesystem;
namespace {

std::string ReadLine(const fs::path &file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// A legacy UART node exists for every possible port; only ports the kernel
// found hardware for have a known type.
bool UartPresent(const std::string &path) {
  // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
  // becoming the tool's controlling terminal.
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  serial_struct info{};
  const bool present = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
  ::close(fd);
  return present;
}

// Walks up from the tty's device to the USB device that carries it.
void DescribeUsb(const std::string &name, SerialDevice &dev) {
  std::error_code ec;
  // "device" is a symbolic link; only its resolved path has the USB device among its parents. If
  // it cannot be resolved, ec skips the loop and the fields stay empty.
  fs::path p = fs::canonical(fs::path("/sys/class/tty") / name / "device", ec);
  for (; !ec && p.has_relative_path() && p != p.root_path(); p = p.parent_path()) {
    if (fs::exists(p / "idVendor")) {
      const std::string maker = ReadLine(p / "manufacturer");
      const std::string product = ReadLine(p / "product");
      dev.description = maker.empty() ? product : (product.empty() ? maker : maker + " " + product);
      dev.usbId = ReadLine(p / "idVendor") + ":" + ReadLine(p / "idProduct");
      dev.serial = ReadLine(p / "serial");
      return;
    }
  }
}

// COMn=path entries of sys.ini's [ports] section.
std::map<std::string, std::string> PortsSection(const std::string &sysIni) {
  std::map<std::string, std::string> ports;
  const auto sys = zv::ProfileText::Parse(zv::ReadProfileBytes(sysIni));
  for (auto [com, path] : sys.Entries("ports")) {
    // Upper case first, so that "com3" passes the test below as "COM3"; "COM" and "COM3x" do not.
    // emplace keeps the first of two entries with the same name.
    std::transform(com.begin(), com.end(), com.begin(), ::toupper);
    if (com.size() > 3 && com.starts_with("COM") &&
        com.find_first_not_of("0123456789", 3) == std::string::npos)
      ports.emplace(com, path);
  }
  return ports;
}

// What a [ports] entry names: a pseudo-terminal (the simulated encoder), a
// terminal device, or something no encoder can be on.
std::string KindOfPath(const std::string &path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "missing";
  if (!S_ISCHR(st.st_mode)) return "not a serial device";
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == EACCES ? "no access" : "unusable";
  const bool tty = ::isatty(fd) == 1;
  ::close(fd);
  if (!tty) return "not a serial device";
  // Unix 98 pseudo-terminal slaves have majors 136-143.
  return major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143 ? "pty" : "tty";
}

}  // namespace

std::vector<SerialDevice> ListSerialDevices(const std::string &sysIni) {
  std::vector<SerialDevice> devices;
  std::error_code ec;
  static const std::regex usb("ttyUSB\\d+"), acm("ttyACM\\d+"), uart("ttyS\\d+");
  for (const auto &entry : fs::directory_iterator("/sys/class/tty", ec)) {
    const std::string name = entry.path().filename();
    SerialDevice dev;
    dev.path = "/dev/" + name;
    if (std::regex_match(name, usb)) {
      dev.kind = "usb";
    } else if (std::regex_match(name, acm)) {
      dev.kind = "acm";
    } else if (std::regex_match(name, uart) && UartPresent(dev.path)) {
      dev.kind = "uart";
    } else {
      continue;
    }
    DescribeUsb(name, dev);
    devices.push_back(std::move(dev));
  }
  for (const auto &link : fs::directory_iterator("/dev/serial/by-id", ec)) {
    const fs::path target = fs::canonical(link.path(), ec);
    for (SerialDevice &dev : devices) {
      if (!ec && dev.path == target) dev.aliases.push_back(link.path().string());
    }
  }
  for (const auto &[com, path] : PortsSection(sysIni)) {
    // Resolves an entry that names a link, such as a by-id name, to the /dev node the scan found;
    // the path need not exist.
    const fs::path target = fs::weakly_canonical(path, ec);
    auto it = std::find_if(devices.begin(), devices.end(), [&](const SerialDevice &d) {
      return d.path == path || (!ec && d.path == target);
    });
    if (it == devices.end()) {
      SerialDevice dev;
      dev.path = path;
      dev.kind = KindOfPath(path);
      devices.push_back(dev);
      // push_back may move the elements, so the iterator is taken anew. A second COM name for the
      // same path then finds this device and only adds its alias.
      it = devices.end() - 1;
    }
    it->aliases.push_back(com + " (sys.ini)");
  }
  // Paths compare as text: /dev/ttyUSB10 comes before /dev/ttyUSB2.
  std::sort(devices.begin(), devices.end(),
            [](const SerialDevice &a, const SerialDevice &b) { return a.path < b.path; });
  return devices;
}

}  // namespace zvcli
