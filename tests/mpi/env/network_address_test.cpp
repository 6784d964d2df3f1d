/*
 * Checks how getNetParam turns one setting value into an address list and a device list held in
 * fixed-size buffers. The parameterised cases cover the plain and the striped form and a cut
 * device list; the last test covers addresses that are too long.
 */
#include "mpi/env/network_address.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <string>

namespace mpi {
namespace {

struct Split {
  std::string value;
  std::string addresses;
  std::string devices;
};

class NetworkAddress : public testing::TestWithParam<Split> {};

TEST_P(NetworkAddress, SplitsIntoAddressAndDeviceLists) {
  unsetenv("MP_S_STRIPING_DBG");
  const Split& c = GetParam();
  // The sentinel in netid must survive the call, which shows that nothing is written there while
  // MP_S_STRIPING_DBG is unset.
  char addr[128], dev[32], netid[netid_bytes] = "untouched";
  getNetParam(c.value.c_str(), 1, 0, 1, addr, sizeof addr, dev, sizeof dev, netid);
  EXPECT_EQ(addr, c.addresses);
  EXPECT_EQ(dev, c.devices);
  EXPECT_STREQ(netid, "untouched");
}

INSTANTIATE_TEST_SUITE_P(Forms, NetworkAddress,
                         testing::Values(Split{"127.0.0.2:lo", "127.0.0.2", "lo"},
                                         Split{"10.1.2.3:en0", "10.1.2.3", "en0"},
                                         Split{"@2:w1,sn0:w2,sn1", "w1,w2", "sn0:sn1"},
                                         Split{"@1:w1,sn0", "w1", "sn0"},
                                         // Devices past the 31 characters that fit are cut.
                                         Split{"@2:a,dddddddddddddddddddd:b,eeeeeeeeeeeeeeeeeeee",
                                               "a,b", "dddddddddddddddddddd:eeeeeeeeee"}));

TEST(NetworkAddress, KeepsOnlyTheStripedPairsWhoseAddressesFit) {
  unsetenv("MP_S_STRIPING_DBG");
  // Both addresses and their comma would need 201 characters, and addr holds 127 and the
  // terminator. The second pair is dropped whole, so d2 goes too and the two lists stay in step.
  const std::string long_address(100, 'x');
  const std::string value = "@2:" + long_address + ",d1:" + long_address + ",d2";
  char addr[128], dev[32], netid[netid_bytes] = "";
  getNetParam(value.c_str(), 1, 0, 1, addr, sizeof addr, dev, sizeof dev, netid);
  EXPECT_EQ(addr, long_address);
  EXPECT_STREQ(dev, "d1");
}

}  // namespace
}  // namespace mpi
