#include "api_service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace zvtest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

template <class Stream>
HttpAnswer Exchange(Stream &stream, const std::string &method, const std::string &target,
                    const std::string &body, const HttpHeaders &headers) {
  http::request<http::string_body> request(http::string_to_verb(method), target, 11);
  request.set(http::field::host, "127.0.0.1");
  for (const auto &[name, value] : headers) request.set(name, value);
  if (!body.empty() || method == "POST") {
    request.body() = body;
    if (request.find(http::field::content_type) == request.end())
      request.set(http::field::content_type, "application/json");
  }
  request.prepare_payload();
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  http::read(stream, buffer, parser);
  const auto &response = parser.get();
  HttpAnswer answer;
  answer.status = static_cast<int>(response.result_int());
  for (const auto &field : response) {
    std::string name(field.name_string());
    for (auto &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    answer.headers[name] = std::string(field.value());
  }
  answer.body = response.body();
  return answer;
}

}  // namespace

HttpAnswer Https(int port, const std::string &target, const std::string &ca,
                 const HttpHeaders &headers) {
  namespace ssl = asio::ssl;
  asio::io_context io;
  ssl::context tls(ssl::context::tls_client);
  tls.load_verify_file(ca);
  tls.set_verify_mode(ssl::verify_peer);
  beast::ssl_stream<beast::tcp_stream> stream(io, tls);
  beast::get_lowest_layer(stream).connect(
      asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)));
  stream.handshake(ssl::stream_base::client);
  HttpAnswer answer = Exchange(stream, "GET", target, "", headers);
  beast::error_code ignored;
  stream.shutdown(ignored);
  return answer;
}

HttpAnswer Http(int port, const std::string &method, const std::string &target,
                const std::string &body, const HttpHeaders &headers) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(
      asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)));
  HttpAnswer answer = Exchange(stream, method, target, body, headers);
  beast::error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  return answer;
}

int Connect(int port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    close(s);
    return -1;
  }
  return s;
}

std::string ReadToEnd(int socket) {
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = read(socket, buffer, sizeof buffer)) > 0;) got.append(buffer, n);
  return got;
}

std::string CardRequest(int building, int floor, int room) {
  return nlohmann::json{{"building", building},
                        {"floor", floor},
                        {"room", room},
                        {"check_in", "2024-05-06T12:00"},
                        {"check_out", "2098-05-07T12:00"}}
      .dump();
}

HttpAnswer ApiService::Call(const std::string &method, const std::string &target,
                            const std::string &body, HttpHeaders headers) {
  if (!token_.empty()) headers.emplace_back("Authorization", "Bearer " + token_);
  HttpAnswer answer = Http(port_, method, target, body, headers);
  const std::lock_guard hold(answersLock_);
  answers_.push_back({{"method", method},
                      {"target", target},
                      {"status", answer.status},
                      {"type", answer.header("content-type")},
                      {"body", answer.body}});
  return answer;
}

std::vector<std::vector<uint8_t>> ApiService::RequestsOfAnIssue() {
  EXPECT_EQ(Call("GET", "/v1/cards/current").json()["blank"], true);
  ClearRequests();
  EXPECT_EQ(Call("POST", "/v1/cards", CardRequest()).status, 201);
  const auto requests = Requests();
  EXPECT_EQ(Call("DELETE", "/v1/cards/current").status, 200);
  EXPECT_EQ(Call("GET", "/v1/cards/current").json()["blank"], true);
  ClearRequests();
  return requests;
}

void ApiService::TearDown() {
  if (child_ > 0) Stop();
  if (!answers_.empty()) {
    const auto file = workdir_.path() / "answers.jsonl";
    std::string lines;
    for (const auto &a : answers_) lines += a.dump() + "\n";
    WriteFile(file, lines);
    const std::string command = "python3 " ZV_API_SOURCE_DIR "/check_answers.py " ZV_API_CONTRACT
                                " " +
                                file.string() + " 2>&1";
    std::string said;
    FILE *pipe = popen(command.c_str(), "r");
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) said.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << "answers that the OpenAPI document does not describe:\n" << said;
  }
  ZomvaraTool::TearDown();
}

bool ApiService::Start(const std::vector<std::string> &args) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  const std::string errFile = (workdir_.path() / "api-stderr.txt").string();
  child_ = fork();
  if (child_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    dup2(err, STDERR_FILENO);
    setenv("LC_ALL", locale_.c_str(), 1);
    unsetenv("LANGUAGE");
    std::vector<std::string> words = {ZV_CLI_PATH, "--json", "api"};
    if (std::find(args.begin(), args.end(), "--listen") == args.end())
      words.insert(words.end(), {"--listen", "127.0.0.1:0"});
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(ZV_CLI_PATH, argv.data());
    _exit(127);
  }
  close(out[1]);
  // The service prints its first JSON line as soon as it listens, or its
  // failure and ends.
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  const auto doc = nlohmann::json::parse(line, nullptr, false);
  if (doc.is_discarded() || doc.value("code", -1) != 0 || !doc.contains("port")) {
    int status = 0;
    waitpid(child_, &status, 0);
    child_ = -1;
    startError = line + ReadFile(errFile);
    return false;
  }
  port_ = doc["port"].get<int>();
  return true;
}

int ApiService::Stop() {
  kill(child_, SIGTERM);
  int status = 0;
  waitpid(child_, &status, 0);
  child_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ApiService::AddToken(const std::string &name) {
  const auto doc = Json("api token add " + name, 0);
  return doc["token"].get<std::string>();
}

std::string ApiService::Log() const { return ReadFile(workdir_.path() / "api-stderr.txt"); }

}  // namespace zvtest
