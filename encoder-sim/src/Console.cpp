// Run-time commands, parsed with CLI11 afresh for every line. Each command is
// one row of the command table: its name, what help says of it, the options
// it binds and the function that carries it out. Faults have a table of
// their own, one row per kind.
#include "encoder-sim/Console.h"

#include <CLI/CLI.hpp>
#include <algorithm>

#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "Hex.h"
#include "MintArgs.h"
#include "encoder-sim/CardFile.h"

namespace zv::sim {
namespace {

using Result = Console::Result;

// Runs one typed line against the simulator and returns a success flag, the text to show and a
// flag that ends the program. Console::run builds a fresh CLI11 parser from the command table,
// looks up the first word, lets CLI11 fill an Args through the bind functions, then calls the
// row's run function with it. Run functions turn the option texts into numbers, files or cards and
// pass them to the simulator. They may throw: run() makes a refusal of each std::exception, so a
// bad line does not end the console.
Result Done(std::string output = {}) { return {true, std::move(output), false}; }
Result Refused(std::string why) { return {false, std::move(why), false}; }

// Every value a command line can carry; each command binds the ones it takes.
struct Args {
  std::string file;
  std::string format;
  MintArgs mint;
  std::string mintSave;
  std::string id1, id2 = "0";
  std::string keySector, keyType, keyHex;
  std::string faultKind, faultValue, after, at, times, gap = "5", mask, newBytes = "8", cut;
  std::string onOff;
  // Shared by delay, card-time and unplug; a line runs a single command, so their values cannot
  // mix.
  std::string milliseconds;
  std::string cardTimeName;
  std::string authBy;
  std::string logAction;
};

struct Command {
  const char *name;
  std::string summary;
  void (*bind)(CLI::App &command, Args &args);  // nullptr: the command takes nothing
  Result (*run)(Simulator &sim, const Args &args);
};

// Declared ahead because RunHelp walks the table while the table itself holds a pointer to
// RunHelp.
const std::vector<Command> &Commands();

std::string EmlWithSectors(const Card &card) {
  std::ostringstream s;
  for (int b = 0; b < card.blockCount(); ++b) {
    if (b == FirstBlockOfSector(SectorOfBlock(b))) s << "# sector " << SectorOfBlock(b) << "\n";
    // Pads the block number to three columns, so that 7, 42 and 255 line up.
    s << (b < 100 ? b < 10 ? "  " : " " : "") << b << "  " << HexBytes(card.block(b)) << "\n";
  }
  return s.str();
}

const char *SizeName(const Card &card) { return card.kind() == CardKind::Classic1K ? "1K" : "4K"; }

// --- faults -------------------------------------------------------------

// The fault's value, or `fallback` when the line gave none.
int FaultValue(const Args &a, int fallback, int low, int high) {
  // The fallback is not held to the range: garble passes -1 with a range of 0 to 18, which keeps
  // "no byte given" distinct from each byte that can be asked for.
  return a.faultValue.empty() ? fallback
                              : ParseNumber(a.faultValue, low, high, "the fault's value");
}

uint8_t MaskOr(const Args &a, uint8_t fallback) {
  // The range starts at 1 because an XOR with 0 would leave the byte unchanged.
  return a.mask.empty() ? fallback : static_cast<uint8_t>(ParseNumber(a.mask, 1, 255, "--mask"));
}

// One row serves the help text, the list of accepted words and the making of the fault, so a new
// kind needs no change outside the table. The lambdas capture nothing, which lets them convert to
// plain function pointers.
struct FaultKind {
  const char *name;
  const char *usage;  // as help shows it
  // Throws std::invalid_argument with a message for the user.
  Fault (*make)(Simulator &sim, const Args &args);
};

constexpr FaultKind kFaultKinds[] = {
    {"silent", "silent", [](Simulator &, const Args &) { return Fault::Silent(1); }},
    {"drop", "drop [N]",
     [](Simulator &, const Args &a) { return Fault::DropReplies(FaultValue(a, 1, 1, 1000000)); }},
    {"split", "split [PIECES | --cut N,...]",
     [](Simulator &, const Args &a) {
       const std::chrono::milliseconds gap(ParseNumber(a.gap, 0, 60000, "the gap"));
       if (a.cut.empty()) return Fault::SplitReplies(FaultValue(a, 2, 2, 18), gap);
       if (!a.faultValue.empty()) throw std::invalid_argument("give PIECES or --cut, not both");
       std::vector<int> cuts;
       for (size_t from = 0;;) {
         const size_t comma = a.cut.find(',', from);
         cuts.push_back(
             ParseNumber(std::string_view(a.cut).substr(from, comma - from), 1, 127, "--cut"));
         if (comma == std::string::npos) return Fault::SplitRepliesAfter(std::move(cuts), gap);
         from = comma + 1;
       }
     }},
    {"trailing", "trailing [N]",
     [](Simulator &, const Args &a) { return Fault::Trailing(FaultValue(a, 1, 1, 100)); }},
    {"status", "status [V]",
     [](Simulator &, const Args &a) {
       return Fault::Status(static_cast<uint8_t>(FaultValue(a, 0x10, 16, 255)));
     }},
    {"refuse-auth", "refuse-auth [N]",
     [](Simulator &, const Args &a) { return Fault::RefuseAuth(FaultValue(a, 1, 1, 1000000)); }},
    {"remove-after", "remove-after N",
     [](Simulator &, const Args &a) {
       if (a.faultValue.empty())
         throw std::invalid_argument("remove-after needs the number of requests");
       return Fault::RemoveCardAfter(FaultValue(a, 0, 0, 1000000));
     }},
    {"noise", "noise [N]",
     [](Simulator &, const Args &a) { return Fault::Noise(FaultValue(a, 1, 1, 100)); }},
    {"torn-write", "torn-write [old|new|mixed]",
     [](Simulator &, const Args &a) {
       const std::string &tear = a.faultValue;
       if (!tear.empty() && tear != "old" && tear != "new" && tear != "mixed")
         throw std::invalid_argument("torn-write leaves old, new or mixed bytes, not '" + tear +
                                     "'");
       return Fault::TornWrite(tear == "old"   ? Fault::Tear::Old
                               : tear == "new" ? Fault::Tear::New
                                               : Fault::Tear::Mixed,
                               ParseNumber(a.newBytes, 0, 16, "--new-bytes"));
     }},
    {"corrupt", "corrupt [N]",
     [](Simulator &, const Args &a) {
       return Fault::Corrupt(FaultValue(a, 1, 1, 18), MaskOr(a, 0xFF));
     }},
    {"swap-card", "swap-card [FILE]",
     [](Simulator &sim, const Args &a) {
       return Fault::SwapCard(a.faultValue.empty()
                                  ? Card::Mint(MintArgs{}.resolve(sim.identity()[0]))
                                  : LoadCard(a.faultValue));
     }},
    {"delay-reply", "delay-reply MS",
     [](Simulator &, const Args &a) {
       if (a.faultValue.empty()) throw std::invalid_argument("delay-reply needs the milliseconds");
       return Fault::Delay(std::chrono::milliseconds(FaultValue(a, 0, 1, 60000)));
     }},
    {"unplug", "unplug [MS]",
     [](Simulator &, const Args &a) {
       return Fault::Unplug(std::chrono::milliseconds(FaultValue(a, 1000, 0, 600000)));
     }},
    {"garble", "garble [BYTE]",
     [](Simulator &, const Args &a) {
       return Fault::Garble(FaultValue(a, -1, 0, 18), MaskOr(a, 0x01));
     }},
};

// What help says of the fault command: every kind with its value.
std::string FaultSummary() {
  // The loop runs by reference so that the address tells the first row from the others, giving
  // "Inject a fault: silent | drop [N] | ...".
  std::string summary = "Inject a fault:";
  for (const FaultKind &k : kFaultKinds)
    summary += std::string(&k == kFaultKinds ? " " : " | ") + k.usage;
  return summary + " | list | clear";
}

void BindFault(CLI::App &c, Args &a) {
  std::vector<std::string> kinds;
  for (const FaultKind &k : kFaultKinds) kinds.emplace_back(k.name);
  kinds.insert(kinds.end(), {"list", "clear"});
  c.add_option("kind", a.faultKind)->required()->check(CLI::IsMember(kinds));
  c.add_option("value", a.faultValue,
               "Count, pieces, status byte, tear, card file, milliseconds or byte");
  c.add_option("--after", a.after, "Requests of any kind to let pass first");
  c.add_option("--at", a.at, "Act from the N-th request on (1: the next; --after N-1)");
  c.add_option("--times", a.times, "Requests to act on (0: until cleared)");
  c.add_option("--gap", a.gap, "Milliseconds between split pieces");
  c.add_option("--cut", a.cut,
               "Bytes of the reply after which split cuts it (1,2: length, status)");
  c.add_option("--mask", a.mask, "XOR mask of corrupt (default 0xFF) and garble (0x01)");
  c.add_option("--new-bytes", a.newBytes, "New bytes a mixed torn write leaves (default 8)");
}

Result RunFault(Simulator &sim, const Args &a) {
  // list and clear are dealt with before the table lookup, and any value or option given with them
  // is ignored.
  if (a.faultKind == "list") {
    std::ostringstream out;
    for (const auto &f : sim.faults()) out << DescribeFault(f) << "\n";
    return Done(out.str());
  }
  if (a.faultKind == "clear") {
    sim.clearFaults();
    return Done();
  }
  const auto *kind =
      std::ranges::find_if(kFaultKinds, [&](const FaultKind &k) { return k.name == a.faultKind; });
  if (kind == std::end(kFaultKinds)) return Refused("no fault called '" + a.faultKind + "'");
  // The row's function sets the fault's own values first; --after, --at and --times then adjust
  // the result.
  Fault f = kind->make(sim, a);
  if (!a.after.empty() && !a.at.empty()) return Refused("give --after or --at, not both");
  // remove-after N counts from the end of --after: the card stays for N
  // requests once the first M have passed.
  if (!a.after.empty()) f.after += ParseNumber(a.after, 0, 1000000, "--after");
  // Counts from 1 where --after counts from 0: --at 3 adds 2, letting two requests pass and acting
  // on the third.
  if (!a.at.empty()) f.after += ParseNumber(a.at, 1, 1000000, "--at") - 1;
  if (!a.times.empty()) f.times = ParseNumber(a.times, 0, 1000000, "--times");
  // Reached once each option has been converted, so a refused line leaves the simulator's faults
  // as they were.
  sim.injectFault(f);
  return Done(DescribeFault(f) + "\n");
}

// --- the other commands -------------------------------------------------

Result RunHelp(Simulator &, const Args &) {
  // CLI11's own help would describe the help command itself.
  std::ostringstream out;
  for (const Command &c : Commands()) {
    const std::string_view name = c.name;
    // The cap of 7 leaves at least one blank and keeps the unsigned subtraction from wrapping:
    // "id" gets 6 blanks, the nine letters of "card-time" get 1.
    out << "  " << name << std::string(8 - std::min<size_t>(7, name.size()), ' ') << c.summary
        << "\n";
  }
  out << "COMMAND --help explains one command.\n";
  return Done(out.str());
}

Result RunDump(Simulator &sim, const Args &) {
  auto card = sim.card();
  if (!card) return Refused("no card on the encoder");
  return Done(EmlWithSectors(*card));
}

void BindCardFile(CLI::App &c, Args &a) { c.add_option("file", a.file, "Card file")->required(); }

Result RunPlace(Simulator &sim, const Args &a) {
  // Loading throws on a bad file before the simulator is touched, so the card already on the
  // encoder stays there.
  Card card = LoadCard(a.file);
  // The text is built before the card is moved from, since it reads the size and the UID.
  std::string out =
      std::string("placed ") + SizeName(card) + " card UID " + HexBytes(card.uid(), "") + "\n";
  sim.placeCard(std::move(card));
  return Done(out);
}

void BindMint(CLI::App &c, Args &a) {
  AddMintOptions(c, a.mint);
  c.add_option("--save", a.mintSave, "Also write the card to this file");
}

Result RunMint(Simulator &sim, const Args &a) {
  Card card = Card::Mint(a.mint.resolve(sim.identity()[0]));
  // Saved before it is placed: when the file cannot be written, the exception leaves the encoder
  // with its former card.
  if (!a.mintSave.empty()) SaveCard(card, a.mintSave);
  std::string out = std::string("minted and placed ") + SizeName(card) + " card UID " +
                    HexBytes(card.uid(), "") + "\n";
  sim.placeCard(std::move(card));
  return Done(out);
}

void BindSave(CLI::App &c, Args &a) {
  BindCardFile(c, a);
  c.add_option("--format", a.format, "raw, eml, json or nfc (default: by the file name)")
      ->check(CLI::IsMember({"raw", "eml", "json", "nfc"}));
}

Result RunSave(Simulator &sim, const Args &a) {
  auto card = sim.card();
  if (!card) return Refused("no card on the encoder to save");
  // Left empty without --format, which makes SaveCard go by the file name; with it, the extension
  // does not matter.
  std::optional<DumpFormat> format;
  if (!a.format.empty()) format = DumpFormatNamed(a.format);
  SaveCard(*card, a.file, format);
  return Done("saved " + a.file + "\n");
}

void BindId(CLI::App &c, Args &a) {
  c.add_option("id1", a.id1, "First identity byte (compared with the protected block)")->required();
  c.add_option("id2", a.id2, "Second identity byte");
}

Result RunId(Simulator &sim, const Args &a) {
  sim.setIdentity(static_cast<uint8_t>(ParseNumber(a.id1, 0, 255, "the identity byte")),
                  static_cast<uint8_t>(ParseNumber(a.id2, 0, 255, "the identity byte")));
  return Done();
}

void BindKey(CLI::App &c, Args &a) {
  c.add_option("sector", a.keySector)->required();
  c.add_option("type", a.keyType, "A or B")->required()->check(CLI::IsMember({"A", "B", "a", "b"}));
  c.add_option("key", a.keyHex, "12 hex digits")->required();
}

Result RunKey(Simulator &sim, const Args &a) {
  auto bytes = ParseHex(a.keyHex);
  // The length is tested because the copy below trusts it: Key holds six bytes, and a longer input
  // would run past its end.
  if (!bytes || bytes->size() != 6) return Refused("a key is 12 hexadecimal digits");
  Key k;
  std::copy(bytes->begin(), bytes->end(), k.begin());
  // The sector number may be anything a byte can hold; it is not compared with the sectors of the
  // card in place.
  sim.loadKey(static_cast<uint8_t>(ParseNumber(a.keySector, 0, 255, "the sector")),
              a.keyType == "A" || a.keyType == "a" ? KeyType::A : KeyType::B, k);
  return Done();
}

void BindOnOff(CLI::App &c, Args &a) {
  c.add_option("state", a.onOff)->required()->check(CLI::IsMember({"on", "off"}));
}

void BindCardTime(CLI::App &c, Args &a) {
  c.add_option("command", a.cardTimeName)->required();
  c.add_option("ms", a.milliseconds, "Milliseconds, fractions allowed")->required();
}

Result RunCardTime(Simulator &sim, const Args &a) {
  // A copy of the current times. byName returns a pointer into this copy, or null for an unknown
  // name, so the write through slot reaches the simulator only with setCardTimes and the other
  // times keep their values.
  CardTimes t = sim.options().cardTimes;
  auto *slot = t.byName(a.cardTimeName);
  if (!slot)
    return Refused("no card time called '" + a.cardTimeName +
                   "'; choose request, anticollision, select, authenticate, read or write");
  *slot = ParseMillis(a.milliseconds, "the card time");
  sim.setCardTimes(t);
  return Done();
}

void BindLog(CLI::App &c, Args &a) {
  c.add_option("action", a.logAction)->check(CLI::IsMember({"clear"}));
}

Result RunLog(Simulator &sim, const Args &a) {
  // The action is optional; without it the log is printed and kept.
  if (a.logAction == "clear") {
    sim.clearLog();
    return Done();
  }
  std::ostringstream out;
  for (const auto &e : sim.requestLog()) out << FormatLogEntry(e) << "\n";
  return Done(out.str());
}

// In the order help lists them.
const std::vector<Command> &Commands() {
  // Built on the first call and kept, so the references and iterators taken by run() and RunHelp
  // stay valid. The order of rows matters to help alone, as commands are found by name.
  static const std::vector<Command> commands = {
      {"help", "List the commands", nullptr, RunHelp},
      {"show", "Show the encoder, its key store, faults and the card", nullptr,
       [](Simulator &sim, const Args &) { return Done(sim.describe()); }},
      {"dump", "Print every block of the card", nullptr, RunDump},
      {"place", "Place a card from a dump file (.bin/.mfd/.dump raw, .eml, .json, .nfc)",
       BindCardFile, RunPlace},
      {"mint", "Make a test card of this installation and place it", BindMint, RunMint},
      {"remove", "Take the card away", nullptr,
       [](Simulator &sim, const Args &) {
         sim.removeCard();
         return Done();
       }},
      {"save",
       "Write the card to a file, in the format of its extension (.bin/.mfd/.dump raw, .eml, "
       ".json Proxmark3, .nfc Flipper)",
       BindSave, RunSave},
      {"id", "Set the identity the encoder reports", BindId, RunId},
      {"key", "Put a key into the encoder's key store", BindKey, RunKey},
      {"fault", FaultSummary(), BindFault, RunFault},
      {"pace", "Pace replies at 9600 baud, or not", BindOnOff,
       [](Simulator &sim, const Args &a) {
         sim.setPacing(a.onOff == "on");
         return Done();
       }},
      {"delay", "Processing time per request, in milliseconds",
       [](CLI::App &c, Args &a) { c.add_option("ms", a.milliseconds)->required(); },
       [](Simulator &sim, const Args &a) {
         sim.setProcessingTime(std::chrono::milliseconds(
             ParseNumber(a.milliseconds, 0, 60000, "the processing time")));
         return Done();
       }},
      {"card-time",
       "Card time of a command while paced: request, anticollision, select, authenticate, read "
       "or write, in milliseconds",
       BindCardTime, RunCardTime},
      {"auth", "What an authentication opens: sector S, or the sector of its block byte",
       [](CLI::App &c, Args &a) {
         c.add_option("by", a.authBy)->required()->check(CLI::IsMember({"sector", "block"}));
       },
       [](Simulator &sim, const Args &a) {
         sim.setAuthAddressing(a.authBy == "block" ? AuthAddressing::ByBlock
                                                   : AuthAddressing::BySector);
         return Done();
       }},
      {"line-check", "Answer only a client with 9600 8N1 raw, or any", BindOnOff,
       [](Simulator &sim, const Args &a) {
         sim.setLineCheck(a.onOff == "on");
         return Done();
       }},
      {"unplug", "Unplug the encoder; it comes back on a new pty at the same link after MS",
       [](CLI::App &c, Args &a) {
         c.add_option("ms", a.milliseconds, "Milliseconds away (default 1000)");
       },
       [](Simulator &sim, const Args &a) {
         // The default is applied here because the option text is empty when left out; "unplug 0"
         // is accepted and differs from plain "unplug", which means 1000 ms.
         sim.unplug(std::chrono::milliseconds(
             a.milliseconds.empty() ? 1000
                                    : ParseNumber(a.milliseconds, 0, 600000, "the time away")));
         return Done();
       }},
      {"log", "Print the request log, or clear it", BindLog, RunLog},
      {"quit", "End the program", nullptr,
       [](Simulator &, const Args &) {
         // The third value is true in this row alone and tells the caller to end its loop.
         return Result{true, "", true};
       }},
  };
  return commands;
}

}  // namespace

Console::Result Console::run(std::string_view line) {
  // Parser and Args are new for each line, so no option value carries over from an earlier
  // command.
  CLI::App app("Commands of the simulated encoder", "");
  app.require_subcommand(1, 1);
  // Called without a name, this removes the --help of the top level; the help command takes its
  // place, and each subcommand gets its own flag below.
  app.set_help_flag();
  Args args;
  for (const Command &c : Commands()) {
    CLI::App *sub = app.add_subcommand(c.name, c.summary);
    // Binding stores references to the fields of args, so args has to live until parsing is done.
    if (c.bind) c.bind(*sub, args);
    sub->set_help_flag("--help", "Explain this command");
  }

  // Without a blank, find_first_of returns npos and the whole line is the word. Looking it up
  // before parsing gives an unknown command our own message and finds the row to run later.
  std::string first(line.substr(0, line.find_first_of(" \t")));
  const auto command = std::ranges::find_if(
      Commands(), [&](const Command &c) { return c.name == std::string_view(first); });
  if (command == Commands().end())
    return Refused("unknown command '" + first + "'; help lists the commands");
  try {
    // The second argument says that the line does not begin with a program name, so its first word
    // is read as the subcommand.
    app.parse(std::string(line), false);
  } catch (const CLI::CallForHelp &) {
    // CallForHelp is itself a ParseError, so its handler has to come first, or a request for help
    // would be returned as a refusal.
    auto used = app.get_subcommands();
    return Done(used.empty() ? "" : used.front()->help());
  } catch (const CLI::ParseError &e) {
    return Refused(e.what());
  }

  try {
    // Errors from number parsing, card files and the simulator meet in the handler below, which is
    // why the run functions have no handlers of their own.
    return command->run(sim_, args);
  } catch (const std::exception &e) {
    return Refused(e.what());
  }
}

}  // namespace zv::sim
