// Which ports a busy-port error suggests.
#include "serve/serve_command.hpp"

#include <gtest/gtest.h>

namespace trellisan::serve {
namespace {

using Ports = std::vector<uint16_t>;

// Candidates are up to 20 ports above the busy one, stopping at 65535, then the common list 8080,
// 8000, 5000, 3001, 3030, 4000, 9000 without the busy port. From 65530 that is 5 + 7 ports, and
// from 8080 it is 20 + 6. Duplicates are not removed, so from 3000 there are 20 + 7 = 27.
TEST(ServeFreePort, Candidates) {
    Ports near_top = free_port_candidates(65530);
    EXPECT_EQ(near_top, (Ports{65531, 65532, 65533, 65534, 65535, 8080, 8000, 5000, 3001, 3030, 4000, 9000}));

    Ports from_8080 = free_port_candidates(8080);
    ASSERT_EQ(from_8080.size(), 26u);
    EXPECT_EQ(from_8080.front(), 8081);
    EXPECT_EQ(from_8080[19], 8100);
    EXPECT_EQ(Ports(from_8080.begin() + 20, from_8080.end()), (Ports{8000, 5000, 3001, 3030, 4000, 9000}));

    Ports from_3000 = free_port_candidates(3000);
    EXPECT_EQ(from_3000.front(), 3001);
    EXPECT_EQ(from_3000.size(), 27u);  // 3001 comes twice: near and in the common list
}

// Only requires that some port other than 40000 is returned for 127.0.0.1.
TEST(ServeFreePort, SuggestsABindablePortAndTheZeroHint) {
    auto port = suggest_free_port("127.0.0.1", 40000);
    ASSERT_TRUE(port.has_value());
    EXPECT_NE(*port, 40000);
    EXPECT_EQ(port_zero_hint(), "\n   👉 Let the OS pick a free port for you: --port 0");
}

}  // namespace
}  // namespace trellisan::serve
