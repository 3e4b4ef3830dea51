#include "api/api.h"

#include "api/service.h"
#include "api/tokens.h"

namespace zvapi {
namespace {

using zvcli::Json;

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
        "zomvara: the token is shown this once; only its hash is kept in " + file.string());
  } catch (const std::exception &e) {
    return TokenFailure(out, "api token add", e.what(), zvcli::kExitCantCreate,
                        "'zomvara api token list' shows the tokens.");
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
      zvcli::Note("no tokens in " + file.string());
    else
      zvcli::PrintTable(rows);
    return 0;
  } catch (const std::exception &e) {
    return TokenFailure(out, "api token list", e.what(), zvcli::kExitNoInput, zvcli::kNoHint);
  }
}

int RemoveToken(const zvcli::Output &out, const std::filesystem::path &file,
                const std::string &name) {
  try {
    if (!TokenFile(file).Remove(name))
      return TokenFailure(out, "api token remove",
                          "no token named " + name + " in " + file.string(), zvcli::kExitNoInput,
                          "'zomvara api token list' shows the tokens.");
    return zvcli::Succeed(out, "api token remove", Json{{"name", name}});
  } catch (const std::exception &e) {
    return TokenFailure(out, "api token remove", e.what(), zvcli::kExitNoInput, zvcli::kNoHint);
  }
}

}  // namespace

void AddApiCommand(CLI::App &app, const zvcli::Output &out, int &exitCode) {
  static ServiceOptions o;
  static std::string tokenName;
  auto *api = app.add_subcommand(
      "api", "Run the HTTP/JSON service for front-desk software until Ctrl-C (see docs/api.md)");
  api->add_option("--listen", o.listen,
                  std::string("ADDRESS:PORT to listen on (default ") + kDefaultListen +
                      "; another address than loopback needs tokens and TLS)");
  api->add_option("--tokens", o.tokens,
                  "The tokens file (default ./api-tokens.json; readable by its owner only)");
  api->add_option("--tls-cert", o.tlsCert, "PEM certificate (chain) for TLS");
  api->add_option("--tls-key", o.tlsKey, "PEM private key for TLS");
  api->add_option("--allow-origin", o.allowOrigins,
                  "An origin (https://desk.example) whose pages may call the service; repeatable");
  api->add_flag("--insecure-network", o.insecureNetwork,
                "Listen on another address than loopback without tokens or TLS");
  api->add_flag("-v,--verbose", o.verbose, "Log each request and its answer on standard error");
  api->add_option("--read-timeout", o.readTimeout,
                  "Seconds a client may take to send a request (default 10)")
      ->check(CLI::Range(0.01, 3600.0));
  api->add_option("--queue-timeout", o.queueTimeout,
                  "Seconds a request may wait for the encoder before it gets 503 (default 30)")
      ->check(CLI::Range(0.01, 3600.0));
  api->add_option("--prompt-timeout", o.promptTimeout,
                  "Seconds a batch waits for the next card before it ends (default 120)")
      ->check(CLI::Range(0.01, 86400.0));
  auto *token = api->add_subcommand("token", "Make, list and remove the service's tokens");
  token->require_subcommand(1);
  auto *add = token->add_subcommand("add", "Make a token for NAME and print it once");
  add->add_option("name", tokenName, "The token's name: the operator in the log and register")
      ->required();
  add->callback([&] { exitCode = AddToken(out, o.tokens, tokenName); });
  token->add_subcommand("list", "List the tokens' names")->callback([&] {
    exitCode = ListTokens(out, o.tokens);
  });
  auto *remove = token->add_subcommand("remove", "Remove the token NAME");
  remove->add_option("name", tokenName, "The token's name")->required();
  remove->callback([&] { exitCode = RemoveToken(out, o.tokens, tokenName); });
  api->callback([&, token] {
    if (token->parsed()) return;
    if (o.tlsCert.empty() != o.tlsKey.empty()) {
      exitCode = zvcli::Refuse(out, "api", "--tls-cert and --tls-key go together");
      return;
    }
    exitCode = RunService(out, o);
  });
}

}  // namespace zvapi
