// Run-time commands, parsed with CLI11 afresh for every line.
#include "encoder-sim/Console.h"

#include <CLI/CLI.hpp>
#include <algorithm>

#include <sstream>
#include <stdexcept>

#include "Hex.h"
#include "MintArgs.h"
#include "encoder-sim/CardFile.h"

namespace zv::sim {
namespace {

std::string EmlWithSectors(const Card &card) {
  std::ostringstream s;
  for (int b = 0; b < card.blockCount(); ++b) {
    if (b == FirstBlockOfSector(SectorOfBlock(b))) s << "# sector " << SectorOfBlock(b) << "\n";
    s << (b < 100 ? b < 10 ? "  " : " " : "") << b << "  " << HexBytes(card.block(b)) << "\n";
  }
  return s.str();
}

}  // namespace

Console::Result Console::run(std::string_view line) {
  CLI::App app("Commands of the simulated encoder", "");
  app.require_subcommand(1, 1);
  app.set_help_flag();
  std::ostringstream out;

  auto *help = app.add_subcommand("help", "List the commands");
  auto *show = app.add_subcommand("show", "Show the encoder, its key store, faults and the card");
  auto *dump = app.add_subcommand("dump", "Print every block of the card");

  std::string file;
  auto *place = app.add_subcommand(
      "place", "Place a card from a dump file (.bin/.mfd/.dump raw, .eml, .json, .nfc)");
  place->add_option("file", file, "Card file")->required();

  MintArgs mintArgs;
  std::string mintSave;
  auto *mint = app.add_subcommand("mint", "Make a test card of this installation and place it");
  AddMintOptions(*mint, mintArgs);
  mint->add_option("--save", mintSave, "Also write the card to this file");

  auto *remove = app.add_subcommand("remove", "Take the card away");

  std::string format;
  auto *save = app.add_subcommand(
      "save",
      "Write the card to a file, in the format of its extension (.bin/.mfd/.dump raw, "
      ".eml, .json Proxmark3, .nfc Flipper)");
  save->add_option("file", file, "Card file")->required();
  save->add_option("--format", format, "raw, eml, json or nfc (default: by the file name)")
      ->check(CLI::IsMember({"raw", "eml", "json", "nfc"}));

  std::string id1, id2 = "0";
  auto *id = app.add_subcommand("id", "Set the identity the encoder reports");
  id->add_option("id1", id1, "First identity byte (compared with the protected block)")->required();
  id->add_option("id2", id2, "Second identity byte");

  std::string keySector, keyType, keyHex;
  auto *key = app.add_subcommand("key", "Put a key into the encoder's key store");
  key->add_option("sector", keySector)->required();
  key->add_option("type", keyType, "A or B")
      ->required()
      ->check(CLI::IsMember({"A", "B", "a", "b"}));
  key->add_option("key", keyHex, "12 hex digits")->required();

  std::string faultKind, faultValue, after, at, times, gap = "5", mask, newBytes = "8";
  auto *fault = app.add_subcommand(
      "fault",
      "Inject a fault: silent | drop [N] | split [PIECES] | trailing [N] | status [V] | "
      "refuse-auth [N] | remove-after N | noise [N] | torn-write [old|new|mixed] | "
      "corrupt [N] | swap-card [FILE] | delay-reply MS | unplug [MS] | garble [BYTE] | "
      "list | clear");
  fault->add_option("kind", faultKind)
      ->required()
      ->check(CLI::IsMember({"silent", "drop", "split", "trailing", "status", "refuse-auth",
                             "remove-after", "noise", "torn-write", "corrupt", "swap-card",
                             "delay-reply", "unplug", "garble", "list", "clear"}));
  fault->add_option("value", faultValue,
                    "Count, pieces, status byte, tear, card file, milliseconds or byte");
  fault->add_option("--after", after, "Requests of any kind to let pass first");
  fault->add_option("--at", at, "Act from the N-th request on (1: the next; --after N-1)");
  fault->add_option("--times", times, "Requests to act on (0: until cleared)");
  fault->add_option("--gap", gap, "Milliseconds between split pieces");
  fault->add_option("--mask", mask, "XOR mask of corrupt (default 0xFF) and garble (0x01)");
  fault->add_option("--new-bytes", newBytes, "New bytes a mixed torn write leaves (default 8)");

  std::string onOff;
  auto *pace = app.add_subcommand("pace", "Pace replies at 9600 baud, or not");
  pace->add_option("state", onOff)->required()->check(CLI::IsMember({"on", "off"}));

  std::string delayMs;
  auto *delay = app.add_subcommand("delay", "Processing time per request, in milliseconds");
  delay->add_option("ms", delayMs)->required();

  std::string cardTimeName, cardTimeMs;
  auto *cardTime =
      app.add_subcommand("card-time",
                         "Card time of a command while paced: request, anticollision, select, "
                         "authenticate, read or write, in milliseconds");
  cardTime->add_option("command", cardTimeName)->required();
  cardTime->add_option("ms", cardTimeMs, "Milliseconds, fractions allowed")->required();

  std::string authBy;
  auto *auth = app.add_subcommand(
      "auth", "What an authentication opens: sector S, or the sector of its block byte");
  auth->add_option("by", authBy)->required()->check(CLI::IsMember({"sector", "block"}));

  std::string lineCheck;
  auto *lineCmd =
      app.add_subcommand("line-check", "Answer only a client with 9600 8N1 raw, or any");
  lineCmd->add_option("state", lineCheck)->required()->check(CLI::IsMember({"on", "off"}));

  std::string unplugMs;
  auto *unplug = app.add_subcommand(
      "unplug", "Unplug the encoder; it comes back on a new pty at the same link after MS");
  unplug->add_option("ms", unplugMs, "Milliseconds away (default 1000)");

  std::string logArg;
  auto *log = app.add_subcommand("log", "Print the request log, or clear it");
  log->add_option("action", logArg)->check(CLI::IsMember({"clear"}));

  auto *quit = app.add_subcommand("quit", "End the program");

  for (auto *sub : app.get_subcommands({})) sub->set_help_flag("--help", "Explain this command");

  std::string first(line.substr(0, line.find_first_of(" \t")));
  if (app.get_subcommands([&](CLI::App *a) { return a->get_name() == first; }).empty())
    return {false, "unknown command '" + first + "'; help lists the commands", false};
  try {
    app.parse(std::string(line), false);
  } catch (const CLI::CallForHelp &) {
    auto used = app.get_subcommands();
    return {true, used.empty() ? "" : used.front()->help(), false};
  } catch (const CLI::ParseError &e) {
    return {false, e.what(), false};
  }

  try {
    if (help->parsed()) {
      // CLI11's own help would describe the help command itself.
      for (auto *sub : app.get_subcommands({}))
        out << "  " << sub->get_name()
            << std::string(8 - std::min<size_t>(7, sub->get_name().size()), ' ')
            << sub->get_description() << "\n";
      out << "COMMAND --help explains one command.\n";
      return {true, out.str(), false};
    }
    if (show->parsed()) return {true, sim_.describe(), false};
    if (dump->parsed()) {
      auto card = sim_.card();
      if (!card) return {false, "no card on the encoder", false};
      return {true, EmlWithSectors(*card), false};
    }
    if (place->parsed()) {
      Card card = LoadCard(file);
      out << "placed " << (card.kind() == CardKind::Classic1K ? "1K" : "4K") << " card UID "
          << HexBytes(card.uid(), "") << "\n";
      sim_.placeCard(std::move(card));
      return {true, out.str(), false};
    }
    if (mint->parsed()) {
      Card card = Card::Mint(mintArgs.resolve(sim_.identity()[0]));
      if (!mintSave.empty()) SaveCard(card, mintSave);
      out << "minted and placed " << (card.kind() == CardKind::Classic1K ? "1K" : "4K")
          << " card UID " << HexBytes(card.uid(), "") << "\n";
      sim_.placeCard(std::move(card));
      return {true, out.str(), false};
    }
    if (remove->parsed()) {
      sim_.removeCard();
      return {true, "", false};
    }
    if (save->parsed()) {
      auto card = sim_.card();
      if (!card) return {false, "no card on the encoder to save", false};
      std::optional<DumpFormat> f;
      if (!format.empty()) f = DumpFormatNamed(format);
      SaveCard(*card, file, f);
      return {true, "saved " + file + "\n", false};
    }
    if (id->parsed()) {
      sim_.setIdentity(static_cast<uint8_t>(ParseNumber(id1, 0, 255, "the identity byte")),
                       static_cast<uint8_t>(ParseNumber(id2, 0, 255, "the identity byte")));
      return {true, "", false};
    }
    if (key->parsed()) {
      auto bytes = ParseHex(keyHex);
      if (!bytes || bytes->size() != 6) return {false, "a key is 12 hexadecimal digits", false};
      Key k;
      std::copy(bytes->begin(), bytes->end(), k.begin());
      sim_.loadKey(static_cast<uint8_t>(ParseNumber(keySector, 0, 255, "the sector")),
                   keyType == "A" || keyType == "a" ? KeyType::A : KeyType::B, k);
      return {true, "", false};
    }
    if (fault->parsed()) {
      if (faultKind == "list") {
        for (const auto &f : sim_.faults()) out << DescribeFault(f) << "\n";
        return {true, out.str(), false};
      }
      if (faultKind == "clear") {
        sim_.clearFaults();
        return {true, "", false};
      }
      auto value = [&](int fallback, int low, int high) {
        return faultValue.empty() ? fallback
                                  : ParseNumber(faultValue, low, high, "the fault's value");
      };
      auto maskOr = [&](uint8_t fallback) {
        return mask.empty() ? fallback : static_cast<uint8_t>(ParseNumber(mask, 1, 255, "--mask"));
      };
      Fault f;
      if (faultKind == "silent")
        f = Fault::Silent(1);
      else if (faultKind == "drop")
        f = Fault::DropReplies(value(1, 1, 1000000));
      else if (faultKind == "split")
        f = Fault::SplitReplies(value(2, 2, 18),
                                std::chrono::milliseconds(ParseNumber(gap, 0, 60000, "the gap")));
      else if (faultKind == "trailing")
        f = Fault::Trailing(value(1, 1, 100));
      else if (faultKind == "status")
        f = Fault::Status(static_cast<uint8_t>(value(0x10, 16, 255)));
      else if (faultKind == "refuse-auth")
        f = Fault::RefuseAuth(value(1, 1, 1000000));
      else if (faultKind == "noise")
        f = Fault::Noise(value(1, 1, 100));
      else if (faultKind == "torn-write") {
        if (!faultValue.empty() && faultValue != "old" && faultValue != "new" &&
            faultValue != "mixed")
          return {false, "torn-write leaves old, new or mixed bytes, not '" + faultValue + "'",
                  false};
        f = Fault::TornWrite(faultValue == "old"   ? Fault::Tear::Old
                             : faultValue == "new" ? Fault::Tear::New
                                                   : Fault::Tear::Mixed,
                             ParseNumber(newBytes, 0, 16, "--new-bytes"));
      } else if (faultKind == "corrupt")
        f = Fault::Corrupt(value(1, 1, 18), maskOr(0xFF));
      else if (faultKind == "swap-card") {
        f = Fault::SwapCard(faultValue.empty() ? Card::Mint(MintArgs{}.resolve(sim_.identity()[0]))
                                               : LoadCard(faultValue));
      } else if (faultKind == "delay-reply") {
        if (faultValue.empty()) return {false, "delay-reply needs the milliseconds", false};
        f = Fault::Delay(std::chrono::milliseconds(value(0, 1, 60000)));
      } else if (faultKind == "unplug")
        f = Fault::Unplug(std::chrono::milliseconds(value(1000, 0, 600000)));
      else if (faultKind == "garble")
        f = Fault::Garble(value(-1, 0, 18), maskOr(0x01));
      else {
        if (faultValue.empty()) return {false, "remove-after needs the number of requests", false};
        f = Fault::RemoveCardAfter(value(0, 0, 1000000));
      }
      if (!after.empty() && !at.empty()) return {false, "give --after or --at, not both", false};
      // remove-after N counts from the end of --after: the card stays for N
      // requests once the first M have passed.
      if (!after.empty()) f.after += ParseNumber(after, 0, 1000000, "--after");
      if (!at.empty()) f.after += ParseNumber(at, 1, 1000000, "--at") - 1;
      if (!times.empty()) f.times = ParseNumber(times, 0, 1000000, "--times");
      sim_.injectFault(f);
      return {true, DescribeFault(f) + "\n", false};
    }
    if (pace->parsed()) {
      sim_.setPacing(onOff == "on");
      return {true, "", false};
    }
    if (delay->parsed()) {
      sim_.setProcessingTime(
          std::chrono::milliseconds(ParseNumber(delayMs, 0, 60000, "the processing time")));
      return {true, "", false};
    }
    if (cardTime->parsed()) {
      CardTimes t = sim_.options().cardTimes;
      auto *slot = t.byName(cardTimeName);
      if (!slot)
        return {false,
                "no card time called '" + cardTimeName +
                    "'; choose request, anticollision, select, authenticate, read or write",
                false};
      *slot = ParseMillis(cardTimeMs, "the card time");
      sim_.setCardTimes(t);
      return {true, "", false};
    }
    if (auth->parsed()) {
      sim_.setAuthAddressing(authBy == "block" ? AuthAddressing::ByBlock
                                               : AuthAddressing::BySector);
      return {true, "", false};
    }
    if (lineCmd->parsed()) {
      sim_.setLineCheck(lineCheck == "on");
      return {true, "", false};
    }
    if (unplug->parsed()) {
      sim_.unplug(std::chrono::milliseconds(
          unplugMs.empty() ? 1000 : ParseNumber(unplugMs, 0, 600000, "the time away")));
      return {true, "", false};
    }
    if (log->parsed()) {
      if (logArg == "clear") {
        sim_.clearLog();
        return {true, "", false};
      }
      for (const auto &e : sim_.requestLog()) out << FormatLogEntry(e) << "\n";
      return {true, out.str(), false};
    }
    if (quit->parsed()) return {true, "", true};
  } catch (const std::exception &e) {
    return {false, e.what(), false};
  }
  return {false, "unknown command; try help", false};
}

}  // namespace zv::sim
