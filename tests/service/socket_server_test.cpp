// The socket service's protocol and server, over real TCP connections on
// loopback. No encoder here: sys.ini names port 0, so a probe's open of the
// link fails at once and the probe is only answered.
//
// Every reply but a probe's is checked to be sent without the library-wide
// lock (see TearDown): only probes wait for the library.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/failure.h"
#include "library/service_protocol.h"
#include "library/state.h"
#include "socket_client.h"
#include "zv_test_support.h"

namespace {

using zv::kMaxConnections;
using zv::kMaxRequestBytes;
using zv::kMaxRequestFields;
using zv::TClientSocket;
using zv::TServerSocket;
using zvtest::TcpClient;

using zvtest::kCardInfo;

// The server's connection, with every direct reply checked: the service
// thread answers without the library-wide lock, which only probes wait for.
class WatchedClient : public TClientSocket {
 public:
  // Made anew on the stack for one read event, so it only borrows the connection and the fixture's
  // counter; both must outlive that event.
  WatchedClient(TClientSocket &inner, std::atomic<int> &lockedReplies)
      : inner_(inner), lockedReplies_(lockedReplies) {}
  std::string_view ReceiveText() const override { return inner_.ReceiveText(); }
  void SendText(std::string_view text) override {
    // Counted before the text is passed on, so a reply the test has received is already in the
    // count.
    if (zv::ExportLock::HeldHere()) ++lockedReplies_;
    inner_.SendText(text);
  }
  void CloseAfterReply() override { inner_.CloseAfterReply(); }
  // The work gets its own ReplySender rather than this wrapper, so replies sent later bypass the
  // lock check. That is what exempts probes.
  void ServeLater(std::function<void(const zv::ReplySender &)> work) override {
    inner_.ServeLater(std::move(work));
  }

 private:
  TClientSocket &inner_;
  std::atomic<int> &lockedReplies_;
};

class SocketServer : public zvtest::WorkdirTest {
 protected:
  // sys.ini must be in place before the server can hand a probe to the library. Port 0 lets the
  // system choose a free port, which port() reads back.
  void SetUp() override {
    zvtest::WriteFile("sys.ini", "[sys]\ncom=0\n");
    Start(0);
  }

  void TearDown() override {
    // The server goes first, so that the count is read after serving has ended.
    server_.reset();
    EXPECT_EQ(lockedReplies_, 0) << "replies sent under the library-wide lock";
  }

  // The handler counts and announces the read before it waits at the gate. The other way round, a
  // test holding gate_ in WaitForReads would wait for a count that could not change.
  void Start(uint16_t port) {
    server_ = std::make_unique<TServerSocket>("127.0.0.1", port, [this](TClientSocket &client) {
      {
        // Released before the gate, because WaitForReads needs this mutex while the service is
        // held there.
        std::lock_guard lock(readsMutex_);
        ++reads_;
      }
      readsChanged_.notify_all();
      { std::lock_guard pass(gate_); }
      WatchedClient watched(client, lockedReplies_);
      events_.ClientRead(watched);
    });
  }

  uint16_t port() const { return server_->Port(); }

  // Uses a new connection for each call, closed on return, so nothing left over from one request
  // can reach the next.
  std::string Ask(std::string_view request, size_t replySize) {
    TcpClient client(port());
    return client.Ask(request, replySize);
  }

  int Reads() {
    std::lock_guard lock(readsMutex_);
    return reads_;
  }

  // `total` counts from the start of the fixture, not from this call. The condition is tested
  // before sleeping, so a read that has already happened is not missed.
  void WaitForReads(int total) {
    std::unique_lock lock(readsMutex_);
    readsChanged_.wait(lock, [&] { return reads_ >= total; });
  }

  // Sends `request` while the service is held inside the read of an "E"
  // before it, so that all of it has arrived when the service reads again.
  std::string ReplyToWholeRequest(TcpClient &client, const std::string &request) {
    {
      // Taken before "E" is sent, so that its read event cannot get past the gate until the whole
      // request has been written.
      std::lock_guard hold(gate_);
      const int before = Reads();
      client.Send("E");
      // Without this wait, "E" and the request could arrive together and be read as one text.
      WaitForReads(before + 1);
      client.Send(request);
    }
    // The reply to "E" comes first and has to be taken off the stream, so that the next two bytes
    // are the answer under test.
    EXPECT_EQ(client.Receive(kCardInfo.size()), kCardInfo);
    return client.Receive(2);
  }

  zv::TEventhandles events_;
  std::atomic<int> lockedReplies_{0};
  std::mutex gate_;  // held: the service waits inside its next read event
  std::mutex readsMutex_;
  std::condition_variable readsChanged_;
  int reads_ = 0;  // read events so far
  // Declared last and so destroyed first, before the mutexes, counters and events its handler
  // uses.
  std::unique_ptr<TServerSocket> server_;
};

std::string Repeat(std::string_view piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// `request` is a std::string because one row holds a NUL byte. The length of `reply` decides how
// many bytes are read.
struct Exchange {
  const char *id;
  std::string request;
  std::string reply;
};

TEST_F(SocketServer, RepliesToEachKindOfRequest) {
  // The last four rows pin the field limit, with the type counted as the first field. "I", then
  // limit - 2 times "|T1", then "|Tx" puts the bad field exactly at the limit, giving "0A"; one
  // more "|T1" pushes it past, where it is ignored. Empty fields use up the limit too.
  const std::vector<Exchange> rows = {
      {"probe", "?", "OK"},
      {"probe-blanks-crlf", "  ?\r\n", "OK"},
      {"probe-control-chars", std::string("\t\0?\x1F", 4), "OK"},
      {"probe-twice", "??", "00"},
      {"probe-with-field", "?|T5", "00"},
      {"probe-high-byte-not-blank", "\xA0?", "00"},
      {"e-bare", "E", kCardInfo},
      {"e-crlf", "E\r\n", kCardInfo},
      {"e-fields", "E|T5|R0101|Nname", kCardInfo},
      {"e-bad-t-not-examined", "E|Tx", kCardInfo},
      {"e-word", "Exit", kCardInfo},
      {"i-t5", "I|T5", "00"},
      {"g-t5", "G|T5", "00"},
      {"i-tx", "I|Tx", "0A"},
      {"g-tx", "G|Tx", "0A"},
      {"i-t-empty", "I|T", "0A"},
      {"i-t-blank", "I| T \r\n", "0A"},
      {"i-t-negative", "I|T-12", "00"},
      {"i-t-plus", "I|T+5", "0A"},
      {"i-t-max", "I|T2147483647", "00"},
      {"i-t-min", "I|T-2147483648", "00"},
      {"i-t-over", "I|T2147483648", "0A"},
      {"i-t-hex", "I|T0x10", "0A"},
      {"i-t-inner-blank", "I|T 5", "0A"},
      {"i-field-trimmed", "I| T5 \t|R1", "00"},
      {"i-other-tags-free", "I|T5|R01-02|Nname|D2401011200|Oxyz|Q?|C", "00"},
      {"i-lower-t-not-tag", "I|tx", "00"},
      {"i-empty-field-skipped", "I||T5", "00"},
      {"i-empty-field-then-bad", "I||Tx", "0A"},
      {"i-trailing-bar", "I|T5|", "00"},
      {"i-only-bar", "I|", "00"},
      {"i-later-bad", "I|T5|Tx", "0A"},
      {"i-earlier-bad", "I|Tx|T5", "0A"},
      {"i-no-bars", "ITx", "00"},
      {"i-no-bars-t5", "IT5", "00"},
      {"i-long-type", "Issue|Tx", "0A"},
      {"i-blanks-before-type", "  I|Tx\r\n", "0A"},
      {"i-gb2312", "I|R" + zvtest::Gb("一号楼") + "|T7", "00"},
      {"lower-i", "i|Tx", "00"},
      {"lower-g", "g|Tx", "00"},
      {"lower-e", "e", "00"},
      {"other-type", "X|Tx", "00"},
      {"bar-first", "|Tx", "00"},
      {"blanks-only", "   ", "00"},
      {"crlf-only", "\r\n", "00"},
      {"field-256-bad", "I" + Repeat("|T1", kMaxRequestFields - 2) + "|Tx", "0A"},
      {"field-257-bad", "I" + Repeat("|T1", kMaxRequestFields - 1) + "|Tx", "00"},
      {"empty-fields-256-bad", "I" + Repeat("|", kMaxRequestFields - 1) + "Tx", "0A"},
      {"empty-fields-257-bad", "I" + Repeat("|", kMaxRequestFields) + "Tx", "00"},
  };
  for (const Exchange &row : rows) {
    EXPECT_EQ(Ask(row.request, row.reply.size()), row.reply) << row.id;
  }
}

TEST_F(SocketServer, EmptyRequestIsAcknowledged) {
  // TCP cannot carry an empty request, only the end of a connection.
  EXPECT_EQ(zv::TaggedReply(""), "00");
  EXPECT_EQ(zv::CardInfoReply(), kCardInfo);
}

TEST_F(SocketServer, ConnectionStaysOpenForTheNextRequest) {
  TcpClient client(port());
  EXPECT_EQ(client.Ask("I|T1", 2), "00");
  EXPECT_EQ(client.Ask("E", kCardInfo.size()), kCardInfo);
  EXPECT_EQ(client.Ask("?", 2), "OK");
  {
    // The probe's work uses the library's state from another thread, so the state is read under
    // the lock. "OK" came back although no link was opened.
    std::lock_guard lock(zv::LibraryLock());
    EXPECT_EQ(zv::State().PortOpen(), 0);
  }
  EXPECT_EQ(client.Ask("G|T", 2), "0A");
  EXPECT_EQ(client.Ask("I|T2", 2), "00");
}

TEST_F(SocketServer, ServesManyClientsAtOnce) {
  constexpr int kClients = 16;
  constexpr int kRequests = 60;
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  // Needs at least 16 connection slots, since a newcomer would otherwise take one from a client
  // still asking.
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      TcpClient client(port());
      for (int i = 0; i < kRequests; ++i) {
        // Staggers the kinds: at i = 0, client 0 sends "E", client 1 "I|T0" and client 2 "G|Tx",
        // so a reply crossing to another connection is likely to show.
        const int kind = (c + i) % 3;
        const std::string request = kind == 0   ? "E"
                                    : kind == 1 ? "I|T" + std::to_string(i)
                                                : "G|Tx";
        const std::string reply = kind == 0 ? kCardInfo : kind == 1 ? "00" : "0A";
        if (client.Ask(request, reply.size()) != reply) ++wrong;
      }
    });
  }
  for (std::thread &t : clients) t.join();
  EXPECT_EQ(wrong, 0);
}

TEST_F(SocketServer, RequestOfBoundLengthIsServed) {
  TcpClient client(port());
  const std::string request = std::string(kMaxRequestBytes, 'X');
  EXPECT_EQ(ReplyToWholeRequest(client, request), "00");
  EXPECT_EQ(client.Ask("I|T1", 2), "00");
}

TEST_F(SocketServer, LongerRequestFailsAndClosesTheConnection) {
  TcpClient client(port());
  const std::string request = std::string(kMaxRequestBytes + 1, 'X');
  EXPECT_EQ(ReplyToWholeRequest(client, request), "0A");
  EXPECT_TRUE(client.ClosedByServer());
  EXPECT_EQ(Ask("I|T1", 2), "00");
}

TEST_F(SocketServer, ANewPeerTakesTheSlotOfTheConnectionIdleLongest) {
  // Every slot held by a peer that asked once and then went quiet, the first
  // one longest ago.
  std::vector<std::unique_ptr<TcpClient>> clients;
  // Each peer has its reply before the next connects, which fixes the order of idleness.
  for (size_t i = 0; i < kMaxConnections; ++i) {
    clients.push_back(std::make_unique<TcpClient>(port()));
    ASSERT_EQ(clients.back()->Ask("E", kCardInfo.size()), kCardInfo) << i;
  }
  TcpClient extra(port());
  EXPECT_EQ(extra.Ask("I|T1", 2), "00");
  EXPECT_TRUE(clients.front()->ClosedByServer());
  EXPECT_EQ(clients.back()->Ask("I|T2", 2), "00");
  // Asking makes clients[1] recent again, which leaves clients[2] idle longest. This needs at
  // least four slots, so that clients.back() is a different peer.
  EXPECT_EQ(clients[1]->Ask("I|T3", 2), "00");

  // The next newcomer takes the next quietest slot, not a busy one.
  TcpClient another(port());
  EXPECT_EQ(another.Ask("E", kCardInfo.size()), kCardInfo);
  EXPECT_TRUE(clients[2]->ClosedByServer());
  EXPECT_EQ(extra.Ask("I|T4", 2), "00");
}

TEST_F(SocketServer, PeerFailuresCloseOnlyTheirConnection) {
  TcpClient steady(port());
  EXPECT_EQ(steady.Ask("I|T1", 2), "00");
  {
    TcpClient halfClosed(port());
    halfClosed.Send("I|Tx");
    // The request was complete before the end of the stream, so it must still be answered before
    // the server closes.
    halfClosed.ShutdownSend();
    EXPECT_EQ(halfClosed.Receive(2), "0A");
    EXPECT_TRUE(halfClosed.ClosedByServer());
  }
  for (int i = 0; i < 10; ++i) {
    TcpClient gone(port());
    // Depending on timing, the server meets a reset or writes to a peer that has gone.
    gone.Send(std::string(5000, 'E'));  // closed with the reply unread
  }
  EXPECT_EQ(steady.Ask("E", kCardInfo.size()), kCardInfo);
}

TEST_F(SocketServer, StoppingClosesConnectionsAndFreesThePort) {
  TcpClient client(port());
  EXPECT_EQ(client.Ask("E", kCardInfo.size()), kCardInfo);
  // Saved now, because port() needs a live server.
  const uint16_t used = port();
  // Reset explicitly: the assignment in Start builds the new server before destroying the old one,
  // which would still hold the port.
  server_.reset();
  EXPECT_TRUE(client.ClosedByServer());
  Start(used);
  EXPECT_EQ(port(), used);
  EXPECT_EQ(Ask("I|T1", 2), "00");
}

TEST_F(SocketServer, ListensOnIpv6Loopback) {
  zv::TEventhandles events;
  // `events` is declared first, so it outlives the server whose handler refers to it.
  TServerSocket v6("::1", 0, [&](TClientSocket &client) { events.ClientRead(client); });
  TcpClient client(v6.Port(), "::1");
  EXPECT_EQ(client.Ask("I|Tx", 2), "0A");
}

TEST_F(SocketServer, CannotListenOnATakenPortOrABadAddress) {
  // A taken port is the service's failure, and says so.
  try {
    // The empty handler is never called, as the constructor has to throw.
    TServerSocket("127.0.0.1", port(), {});
    ADD_FAILURE() << "a second server listened on a taken port";
  } catch (const zv::Failure &f) {
    EXPECT_EQ(f.reason(), ZV_REASON_SERVICE);
    EXPECT_NE(std::string(f.what()).find("on 127.0.0.1 is in use"), std::string::npos) << f.what();
  }
  // Port 0 leaves the address as the only cause of failure. Host names are not resolved and a
  // leading blank is not trimmed.
  for (const char *address : {"localhost", "127.0.0.256", "", "::g", " 127.0.0.1"}) {
    EXPECT_THROW(TServerSocket(address, 0, {}), std::system_error) << address;
  }
  EXPECT_EQ(Ask("I|T1", 2), "00");
}

}  // namespace
