// How the tool reports: data on standard output (text for people, one JSON
// object with --json), everything else on standard error. A failure is
// explained with what failed, the library's own text for its code, the
// library's reason, and what to do.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zvcli {

using Json = nlohmann::ordered_json;

// The tool's own exit statuses (sysexits.h), apart from the library's
// result codes 0-10 that it passes on where the library answered.
inline constexpr int kExitUsage = 64;        // the command line is wrong
inline constexpr int kExitData = 65;         // a value cannot go onto a card or into the register
inline constexpr int kExitNoInput = 66;      // a file the command needs is not there
inline constexpr int kExitUnavailable = 69;  // a program or device the command needs is not there
inline constexpr int kExitCantCreate =
    73;  // a file the command makes exists already or cannot be written

struct Output {
  bool json = false;
  bool verbose = false;
};

// The tool's message catalogue (gettext, domain "zomvara"): `msgid` in the
// language of the locale's LC_MESSAGES, English by default.
const char *Tr(const char *msgid);
// printf into a std::string; the format usually comes from Tr().
std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Binds the catalogue: the folder share/locale beside the program's own.
void SetUpMessages();

// The text of a result code in the user's language.
std::string CodeText(int code);
// The library's own text of a result code (GB2312, shown in UTF-8); empty
// for the codes it has none for.
std::string LibraryText(int code);
// The keys every JSON object starts with: command, code, message and, where
// the library has a text for the code, library_message.
Json Head(std::string_view command, int code);
// What a user can do about a result code of a card operation.
std::string CodeHint(int code);

// What the library said about the calling thread's last failure.
struct LastError {
  int reason = 0;
  std::string text;
};
LastError LibraryLastError();
// The settings as the library loaded them (its defaults before a load);
// nullopt when it cannot say.
std::optional<Json> LoadedSettings();
// What to do about a failure, by the library's reason, else by its code.
std::string ReasonHint(int code, int reason);
// The note an open left when the encoder did not answer its identify
// request: a later code 5 is then the open's doing, not the card's.
void NoteOpen(const LastError &note);

// A failed command: `code` is the exit status. `error` says what failed
// (empty: the code's own text), `hint` what to do (empty: the code's hint).
struct Failure {
  int code = 0;
  std::string error, hint;
  // Where the code's own text would blame the wrong thing (a code the
  // library gives for more than one failure); empty: the code's text.
  std::string message;
  LastError detail;
  Json fields = Json::object();  // data a failure still carries, JSON only
};

// A failure's hint: empty gives the code's own hint, this gives none.
inline constexpr const char *kNoHint = " ";

// Prints the data of a successful command; returns 0.
int Succeed(const Output &out, std::string_view command, const Json &fields,
            std::string_view note = {});
// Explains a failure; returns its code.
int Fail(const Output &out, std::string_view command, const Failure &failure);
// The outcome of a library call: success with `fields`, or a failure with
// the library's reason and text.
int Emit(const Output &out, std::string_view command, int code, const Json &fields,
         std::string_view error = {}, std::string_view hint = {});
// Emit with the library's last failure taken earlier, where another call
// (which clears it) came between.
int EmitWith(const Output &out, std::string_view command, int code, const Json &fields,
             const LastError &detail, std::string_view error = {}, std::string_view hint = {});
// A value the tool refuses before the library sees it: exit 65.
int Refuse(const Output &out, std::string_view command, const std::string &error,
           const std::string &hint = {});
// A note for the user on standard error (never on standard output).
void Note(const std::string &text);

// Prints rows as an aligned table, the first row being the header.
void PrintTable(const std::vector<std::vector<std::string>> &rows);

// A message box text of the library (UTF-8), in the user's language: its
// prompts and failure texts are known; any other text is shown as it is.
std::string UserTextOfLibrary(const std::string &text);
// A command line error of CLI11's, in the user's language.
std::string CommandLineErrorText(const std::string &text);

// GB2312 (the library's texts) to UTF-8 and back.
std::string FromGb(std::string_view gb);
std::string ToGb(std::string_view utf8);

}  // namespace zvcli
