#include "service/server/local_ips.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(LocalIpChoiceTest, EveryCase) {
  struct Case {
    const char *name;
    std::vector<InterfaceAddresses> interfaces;
    std::string hostName;
    std::vector<std::string> expected;
    std::vector<std::string> logged;
  } cases[] = {
      {"one adapter",
       {{"Ethernet", {"192.168.1.20"}}},
       "desk",
       {"desk.local", "192.168.1.20"},
       {"interface ips: [Ethernet] 192.168.1.20"}},
      {"name already .local",
       {{"Ethernet", {"192.168.1.20"}}},
       "desk.local",
       {"desk.local", "192.168.1.20"},
       {"interface ips: [Ethernet] 192.168.1.20"}},
      {"only 10.x",
       {{"Ethernet", {"10.0.0.5"}}},
       "desk",
       {},
       {"interface ips: [Ethernet] 10.0.0.5"}},
      {"vEthernet skipped", {{"vEthernet (WSL)", {"172.20.0.1"}}}, "desk", {}, {}},
      {"same address elsewhere",
       {{"vEthernet (WSL)", {"172.20.0.1"}}, {"Ethernet 2", {"172.20.0.1"}}},
       "desk",
       {"desk.local", "172.20.0.1"},
       {"interface ips: [Ethernet 2] 172.20.0.1"}},
      {"VMware skipped", {{"VMware Network Adapter VMnet8", {"192.168.56.1"}}}, "desk", {}, {}},
      {"lower-case vmware kept",
       {{"vmware bridge", {"192.168.56.1"}}},
       "desk",
       {"desk.local", "192.168.56.1"},
       {"interface ips: [vmware bridge] 192.168.56.1"}},
      {"two adapters in order",
       {{"Wi-Fi", {"192.168.1.20"}}, {"docker0", {"172.17.0.1"}}},
       "desk",
       {"desk.local", "192.168.1.20", "172.17.0.1"},
       {"interface ips: [Wi-Fi] 192.168.1.20", "interface ips: [docker0] 172.17.0.1"}},
      {"link-local logged, not listed",
       {{"Ethernet", {"169.254.3.4", "172.99.0.1"}}},
       "desk",
       {"desk.local", "172.99.0.1"},
       {"interface ips: [Ethernet] 169.254.3.4", "interface ips: [Ethernet] 172.99.0.1"}},
      {"no host name",
       {{"Ethernet", {"192.168.1.20"}}},
       "",
       {"192.168.1.20"},
       {"interface ips: [Ethernet] 192.168.1.20"}},
      {"nothing at all", {}, "desk", {}, {}},
  };
  for (const auto &c : cases) {
    std::vector<std::string> logged;
    auto ips = chooseLocalIps(c.interfaces, c.hostName,
                              [&](const std::string &line) { logged.push_back(line); });
    std::vector<std::string> texts;
    for (const auto &ip : ips)
      texts.push_back(ip.ip);
    EXPECT_EQ(texts, c.expected) << c.name;
    EXPECT_EQ(logged, c.logged) << c.name;
  }
}

} // namespace
} // namespace qv
