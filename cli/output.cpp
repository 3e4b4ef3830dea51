#include "output.h"

#include <cstdio>
#include <iostream>

#include "platform/encoding.h"
#include "zomvara.h"

namespace zvcli {

std::string FromGb(std::string_view gb) { return zv::platform::Gb2312ToUtf8(gb); }
std::string ToGb(std::string_view utf8) { return zv::platform::Utf8ToGb2312(utf8); }

std::string CodeText(int code) {
  if (const char *text = GetCardMsg(code)) return FromGb(text);
  switch (code) {
    case 2:
      return "foreign card";
    case 3:
      return "the card sector refused the key";
    case 5:
      return "card of another encoder";
    default:
      return "failed";
  }
}

std::string CodeHint(int code) {
  switch (code) {
    case 0:
      return "";
    case 1:
      return "Lay a card on the encoder and try again.";
    case 2:
      return "The card belongs to another installation (or its protected block does not match its "
             "serial number): use a card of this hotel.";
    case 3:
      return "The card's sector did not accept the system key B: check 'sector' in [sys] and "
             "'system_key_b' in [keys] of sys.ini.";
    case 4:
      return "Check that the encoder is connected and powered, and that 'com' in sys.ini and its "
             "[ports] entry name its serial device ('zomvara ports' lists the devices).";
    case 5:
      return "The card was made on another encoder: use the encoder that made it, or a blank card.";
    case 7:
      return "The card is blank: issue it first.";
    case 9:
      return "The card already holds data: cancel it first, or use a blank card.";
    case 10:
      return "Check the arguments, the settings files (sys.ini, SetCard.ini, ic.ini) and the "
             "register Darnex.db.";
    default:
      return "";
  }
}

int Emit(const Output &out, std::string_view command, int code, const Json &fields,
         std::string_view failureHint, std::string_view message) {
  const std::string hint = failureHint.empty() ? CodeHint(code) : std::string(failureHint);
  const std::string text = message.empty() ? CodeText(code) : std::string(message);
  if (out.json) {
    Json doc;
    doc["command"] = command;
    doc["code"] = code;
    doc["message"] = text;
    if (code != 0 && !hint.empty()) doc["hint"] = hint;
    for (const auto &[key, value] : fields.items()) doc[key] = value;
    std::cout << doc.dump(2) << std::endl;
  } else {
    if (code == 0 && fields.empty()) std::cout << CodeText(0) << "\n";
    for (const auto &[key, value] : fields.items()) {
      std::cout << key << ": " << (value.is_string() ? value.get<std::string>() : value.dump())
                << "\n";
    }
    std::cout.flush();
    if (code != 0) {
      std::cerr << "zomvara " << command << ": " << text << " (code " << code << ")";
      if (!hint.empty()) std::cerr << "\n  " << hint;
      std::cerr << std::endl;
    }
  }
  return code;
}

}  // namespace zvcli
