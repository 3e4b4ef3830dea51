// zomvara-encoder-sim: a simulated serial card encoder with MIFARE Classic
// cards, for developing and testing against ZOMVARA without hardware.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "Hex.h"
#include "MintArgs.h"
#include "encoder-sim/CardFile.h"
#include "encoder-sim/Console.h"
#include "encoder-sim/ControlServer.h"
#include "encoder-sim/Simulator.h"

namespace {

using namespace zv::sim;

// Runs the simulator from the command line: it either writes a test card file and exits, or serves
// a simulated encoder until told to stop. main turns the option texts into checked values and
// picks between the two; serving is left to Serve, which places the cards, opens the device and
// then waits for signals and typed commands in one poll loop. Typed and socket commands go through
// the same Console and so act on the same Simulator. Failures thrown during setup come back to
// main, which prints them and exits with 1.
const char *kDescription =
    "Simulated serial card encoder for ZOMVARA.\n\n"
    "Opens a pseudo-terminal and makes its device reachable at the path given by\n"
    "--link; point the library at it with\n\n"
    "    [ports]\n    COM3=/tmp/zv-com3\n\n"
    "in ./sys.ini (COM3 being the configured port, sys.ini's com value). The\n"
    "encoder answers the library's requests with MIFARE Classic 1K/4K cards held\n"
    "in memory, enforcing their keys and access conditions.\n\n"
    "While it runs, it takes commands on standard input and, with --control, on\n"
    "a Unix socket (one command a line; the socket answers \"ok\" or \"error: ...\").\n"
    "Type help for the list: place, mint, remove, save, show, dump, id, key,\n"
    "fault, pace, delay, card-time, auth, line-check, unplug, log, quit.\n\n"
    "The subcommand mint writes a test card file without starting the encoder.";

const char *kFooter =
    "\nExamples:\n"
    "  zomvara-encoder-sim --link /tmp/zv-com3 --mint --uid 1A2B3C4D --trace\n"
    "  zomvara-encoder-sim mint -o guest.bin --uid 1A2B3C4D --all-sectors\n"
    "  zomvara-encoder-sim --link /tmp/zv-com3 --card guest.bin --control /tmp/zv-sim.sock\n"
    "  echo 'fault drop 2' | socat - UNIX-CONNECT:/tmp/zv-sim.sock\n";

std::mutex outputMutex;

// The lock covers the text, its newline and the flush together, so output from two threads cannot
// mix within a message. The empty check must come first because back() is undefined on an empty
// string. The flush lets a reader on a pipe see each message at once.
void Print(FILE *to, const std::string &text) {
  std::lock_guard lock(outputMutex);
  std::fputs(text.c_str(), to);
  if (!text.empty() && text.back() != '\n') std::fputc('\n', to);
  std::fflush(to);
}

int Serve(const std::string &link, const std::string &cardFile, bool mintCard,
          const MintArgs &mintArgs, const SimulatorOptions &options, const std::string &control,
          bool trace, bool useStdin) {
  // Signals are taken by the signalfd below, on this thread only.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  int sigfd = signalfd(-1, &signals, SFD_CLOEXEC);

  Simulator sim(options);
  if (trace) sim.setTrace([](const LogEntry &e) { Print(stderr, FormatLogEntry(e)); });
  if (!cardFile.empty()) sim.placeCard(LoadCard(cardFile));
  if (mintCard) {
    Card card = Card::Mint(mintArgs.resolve(options.encoderId1));
    Print(stdout, "minted card UID " + HexBytes(card.uid(), ""));
    sim.placeCard(std::move(card));
  }
  sim.start(link);

  Console console(sim);
  bool quit = false;
  ControlServer server;
  if (!control.empty()) {
    server.start(control, [&](std::string_view line) {
      Console::Result r = console.run(line);
      if (r.quit) kill(getpid(), SIGTERM);
      return r;
    });
  }
  // Last: scripts wait for this line to know that the device and the control
  // socket are both there.
  Print(stdout, "encoder on " + link + " -> " + sim.devicePath() + "; set [ports] COM<n>=" + link +
                    " in sys.ini");

  std::string pending;
  bool stdinOpen = useStdin;
  while (!quit) {
    pollfd fds[2] = {{sigfd, POLLIN, 0}, {stdinOpen ? 0 : -1, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents & POLLIN) break;
    if (!(fds[1].revents & (POLLIN | POLLHUP))) continue;
    char buf[1024];
    ssize_t n = read(0, buf, sizeof buf);
    if (n <= 0) {
      // End of input: keep serving until a signal or a quit on the socket.
      stdinOpen = false;
      continue;
    }
    pending.append(buf, static_cast<size_t>(n));
    size_t nl;
    while (!quit && (nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      Console::Result r = console.run(line);
      if (r.ok) {
        if (!r.output.empty()) Print(stdout, r.output);
      } else {
        Print(stderr, "error: " + r.output);
      }
      quit = r.quit;
    }
    if (pending.size() > 4096) {
      Print(stderr, "error: line too long");
      pending.clear();
    }
  }
  server.stop();
  sim.stop();
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app(kDescription, "zomvara-encoder-sim");
  app.footer(kFooter);
  // No subcommand means serve; mint is the only one there is.
  app.require_subcommand(0, 1);

  std::string link, cardFile, control, id1 = "0x01", id2 = "0", delayMs = "0", authBy = "sector";
  std::vector<std::string> cardTimes;
  bool mintCard = false, pace = false, trace = false, noStdin = false, noLineCheck = false;
  MintArgs serveMint;
  app.add_option("--link", link, "Path of the symbolic link to the encoder's device")
      ->type_name("PATH");
  app.add_option("--card", cardFile,
                 "Place this card file at start (.bin/.mfd/.dump raw, .eml, .json, .nfc)")
      ->type_name("FILE");
  app.add_flag("--mint", mintCard, "Place a freshly minted card at start (mint options below)");
  AddMintOptions(app, serveMint);
  app.add_option("--id", id1, "First identity byte of the encoder (default 0x01)")->type_name("N");
  app.add_option("--id2", id2, "Second identity byte of the encoder (default 0)")->type_name("N");
  app.add_option("--control", control, "Also take commands on this Unix socket")->type_name("PATH");
  app.add_flag("--pace", pace, "Pace the line at 9600 baud and charge each command its card time");
  app.add_option("--delay", delayMs, "Processing time per request in milliseconds")
      ->type_name("MS");
  app.add_option("--card-time", cardTimes,
                 "Card time of a command while paced, e.g. write=6 (request, anticollision, "
                 "select, authenticate, read, write; milliseconds)")
      ->type_name("NAME=MS");
  app.add_option("--auth-by", authBy,
                 "What an authentication opens: sector (S, default) or block (the sector of "
                 "its block byte, as the card's own AUTH)")
      ->check(CLI::IsMember({"sector", "block"}));
  app.add_flag("--no-line-check", noLineCheck,
               "Answer whatever line settings the client uses (default: 9600 8N1 raw only)");
  app.add_flag("--trace", trace, "Print every frame received and sent, with times, on stderr");
  app.add_flag("--no-stdin", noStdin, "Do not read commands from standard input");

  auto *mint =
      app.add_subcommand("mint", "Write a test card of this installation to a file and exit");
  std::string out, format;
  MintArgs fileMint;
  mint->add_option("-o,--out", out,
                   "Card file to write, in the format of its extension (.bin/.mfd/.dump, .eml, "
                   ".json, .nfc)")
      ->required()
      ->type_name("FILE");
  AddMintOptions(*mint, fileMint);

  CLI11_PARSE(app, argc, argv);

  try {
    // Both modes need the identity, so it is parsed before they part. The bounds 0 to 255 make the
    // cast to a byte lossless.
    uint8_t identity = static_cast<uint8_t>(ParseNumber(id1, 0, 255, "--id"));
    if (mint->parsed()) {
      Card card = Card::Mint(fileMint.resolve(identity));
      SaveCard(card, out);
      std::cout << "wrote " << out << ": " << (card.kind() == CardKind::Classic1K ? "1K" : "4K")
                << " card UID " << HexBytes(card.uid(), "") << "\n";
      return 0;
    }
    if (link.empty()) {
      std::cerr << "error: --link PATH is required to serve; see --help\n";
      return 2;
    }
    SimulatorOptions options;
    options.encoderId1 = identity;
    options.encoderId2 = static_cast<uint8_t>(ParseNumber(id2, 0, 255, "--id2"));
    options.pace = pace;
    options.processingTime = std::chrono::milliseconds(ParseNumber(delayMs, 0, 60000, "--delay"));
    // IsMember has already refused other words, so whatever is not "block" here is "sector".
    options.authAddressing = authBy == "block" ? AuthAddressing::ByBlock : AuthAddressing::BySector;
    options.checkLine = !noLineCheck;
    for (const auto &item : cardTimes) {
      size_t eq = item.find('=');
      // For "write=6", eq is 5, the name is "write" and the value "6". A missing '=' and an
      // unknown name both give a null slot and share one error, so past that check eq is a real
      // position.
      auto *slot = eq == std::string::npos ? nullptr : options.cardTimes.byName(item.substr(0, eq));
      if (!slot)
        throw std::invalid_argument(
            "--card-time takes NAME=MS with NAME request, anticollision, select, authenticate, "
            "read or write, not '" +
            item + "'");
      *slot = ParseMillis(item.substr(eq + 1), "--card-time " + item.substr(0, eq));
    }
    return Serve(link, cardFile, mintCard, serveMint, options, control, trace, !noStdin);
  } catch (const std::exception &e) {
    std::cerr << "error: " << e.what() << "\n";
    return 1;
  }
}
