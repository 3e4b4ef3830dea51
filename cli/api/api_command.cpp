#include "api/api.h"

#include "api/service.h"
#include "api/tokens.h"

namespace zvapi {
namespace {

using zvcli::Format;
using zvcli::Json;
using zvcli::Tr;

std::string ListHint() { return Tr("'zomvara api token list' shows the tokens."); }

int TokenFailure(const zvcli::Output &out, const char *command, const std::string &error, int code,
                 const std::string &hint) {
  zvcli::Failure f;
  f.code = code;
  f.error = error;
  f.hint = hint;
  return zvcli::Fail(out, command, f);
}

int AddToken(const zvcli::Output &out, const std::filesystem::path &file, const std::string &name) {
  if (const std::string why = TokenFile::CheckName(name); !why.empty())
    return zvcli::Refuse(out, "api token add", why);
  try {
    const std::string token = TokenFile(file).Add(name);
    return zvcli::Succeed(
        out, "api token add", Json{{"name", name}, {"token", token}},
        Format(Tr("zomvara: the token is shown this once; only its hash is kept in %s"),
               file.string().c_str()));
  } catch (const std::exception &e) {
    return TokenFailure(out, "api token add", SaidOf(e), zvcli::kExitCantCreate, ListHint());
  }
}

int ListTokens(const zvcli::Output &out, const std::filesystem::path &file) {
  try {
    Json list = Json::array();
    std::vector<std::vector<std::string>> rows{{"NAME", "CREATED"}};
    for (const auto &t : TokenFile(file).List()) {
      list.push_back({{"name", t.name}, {"created", t.created}});
      rows.push_back({t.name, t.created});
    }
    if (out.json) return zvcli::Succeed(out, "api token list", Json{{"tokens", list}});
    if (list.empty())
      zvcli::Note(Format(Tr("no tokens in %s"), file.string().c_str()));
    else
      zvcli::PrintTable(rows);
    return 0;
  } catch (const std::exception &e) {
    return TokenFailure(out, "api token list", SaidOf(e), zvcli::kExitNoInput, zvcli::kNoHint);
  }
}

int RemoveToken(const zvcli::Output &out, const std::filesystem::path &file,
                const std::string &name) {
  try {
    if (!TokenFile(file).Remove(name))
      return TokenFailure(
          out, "api token remove",
          Format(Tr("no token named %s in %s"), name.c_str(), file.string().c_str()),
          zvcli::kExitNoInput, ListHint());
    return zvcli::Succeed(out, "api token remove", Json{{"name", name}});
  } catch (const std::exception &e) {
    return TokenFailure(out, "api token remove", SaidOf(e), zvcli::kExitNoInput, zvcli::kNoHint);
  }
}

}  // namespace

void AddApiCommand(CLI::App &app, const zvcli::Output &out, int &exitCode) {
  static ServiceOptions o;
  static std::string tokenName;
  auto *api = app.add_subcommand(
      "api",
      Tr("Run the HTTP/JSON service for front-desk software until Ctrl-C (see docs/api.md)"));
  api->add_option("--listen", o.listen,
                  Format(Tr("ADDRESS:PORT to listen on (default %s; another address than loopback "
                            "needs tokens and TLS)"),
                         kDefaultListen));
  api->add_option("--tokens", o.tokens,
                  Tr("The tokens file (default ./api-tokens.json; readable by its owner only)"));
  api->add_option("--tls-cert", o.tlsCert, Tr("PEM certificate (chain) for TLS"));
  api->add_option("--tls-key", o.tlsKey, Tr("PEM private key for TLS"));
  api->add_option(
      "--allow-origin", o.allowOrigins,
      Tr("An origin (https://desk.example) whose pages may call the service; repeatable"));
  api->add_flag("--insecure-network", o.insecureNetwork,
                Tr("Listen on another address than loopback without tokens or TLS"));
  api->add_flag("-v,--verbose", o.verbose, Tr("Log each request and its answer on standard error"));
  api->add_option("--read-timeout", o.readTimeout,
                  Tr("Seconds a client may take to send a request (default 10)"))
      ->check(CLI::Range(0.01, 3600.0));
  api->add_option("--queue-timeout", o.queueTimeout,
                  Tr("Seconds a request may wait for the encoder before it gets 503 (default 30)"))
      ->check(CLI::Range(0.01, 3600.0));
  api->add_option("--prompt-timeout", o.promptTimeout,
                  Tr("Seconds a batch waits for the next card before it ends (default 120)"))
      ->check(CLI::Range(0.01, 86400.0));
  auto *token = api->add_subcommand("token", Tr("Make, list and remove the service's tokens"));
  token->require_subcommand(1);
  auto *add = token->add_subcommand("add", Tr("Make a token for NAME and print it once"));
  add->add_option("name", tokenName, Tr("The token's name: the operator in the log and register"))
      ->required();
  add->callback([&] { exitCode = AddToken(out, o.tokens, tokenName); });
  token->add_subcommand("list", Tr("List the tokens' names"))->callback([&] {
    exitCode = ListTokens(out, o.tokens);
  });
  auto *remove = token->add_subcommand("remove", Tr("Remove the token NAME"));
  remove->add_option("name", tokenName, Tr("The token's name"))->required();
  remove->callback([&] { exitCode = RemoveToken(out, o.tokens, tokenName); });
  api->callback([&, token] {
    if (token->parsed()) return;
    if (o.tlsCert.empty() != o.tlsKey.empty()) {
      exitCode = zvcli::Refuse(out, "api", Tr("--tls-cert and --tls-key go together"));
      return;
    }
    exitCode = RunService(out, o);
  });
}

}  // namespace zvapi
