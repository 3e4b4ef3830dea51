// A host that unloads the library while its socket service runs, without
// StopStocket: the unload stops the service, and nothing runs on in code
// that is gone. The library is loaded with dlopen here, not linked.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <system_error>

#include "socket_client.h"
#include "zv_sim_fixture.h"

namespace {

using zvtest::TcpClient;

using zvtest::kCardInfo;

template <typename Function>
Function *Symbol(void *library, const char *name) {
  return reinterpret_cast<Function *>(::dlsym(library, name));
}

class SocketUnload : public zvtest::SimulatedEncoderTest {
 protected:
  void SetUp() override {
    SimulatedEncoderTest::SetUp();
    WriteSysIni("", "[socket]\naddress=127.0.0.1\n");
  }
};

TEST_F(SocketUnload, UnloadStopsTheService) {
  for (int round = 0; round < 2; ++round) {
    void *library = ::dlopen(ZV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    const auto start = Symbol<int32_t(int32_t)>(library, "StarStocket");
    const auto servicePort = Symbol<int32_t()>(library, "zv_GetSocketPort");
    const auto closePort = Symbol<void()>(library, "ClosePort");
    ASSERT_TRUE(start && servicePort && closePort);

    const int32_t started = start(0);
    ASSERT_EQ(started, 0) << round;
    const auto port = static_cast<uint16_t>(servicePort());
    TcpClient client(port);
    EXPECT_EQ(client.Ask("E", kCardInfo.size()), kCardInfo);
    closePort();  // the link stays the host's to close
    ASSERT_EQ(::dlclose(library), 0);

    EXPECT_TRUE(client.ClosedByServer()) << round;
    EXPECT_THROW(TcpClient{port}, std::system_error) << round << ": still listening";
  }
}

}  // namespace
