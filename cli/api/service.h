// `zomvara api`: the HTTP/JSON service over the library, for front-desk
// software that runs in a browser or in the cloud.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "output.h"

namespace zvapi {

// The address the service listens on without --listen.
inline constexpr const char *kDefaultListen = "127.0.0.1:8414";

struct ServiceOptions {
  std::string listen = kDefaultListen;
  std::filesystem::path tokens = "api-tokens.json";
  std::string tlsCert, tlsKey;
  std::vector<std::string> allowOrigins;
  bool insecureNetwork = false;
  bool verbose = false;
  // Seconds a client may take to send a request, a request may wait for the
  // encoder, and a batch's prompt may wait for its answer.
  double readTimeout = 10, queueTimeout = 30, promptTimeout = 120;
};

// Where the answered Idempotency-Keys are kept: beside the tokens.
std::filesystem::path KeysFileOf(const std::filesystem::path &tokens);

// A line of the service's log, on standard error.
void Log(const std::string &line);

// Runs the service until a stop request; returns the exit status.
int RunService(const zvcli::Output &out, const ServiceOptions &o);

}  // namespace zvapi
