/*
 * Finds the IPv4 address and device that stand for a host name on this machine, and decides
 * whether a host name means this machine. Both answers compare the name with a fresh list of the
 * interfaces and with the machine's own name. Addresses are held in host byte order between the
 * helpers, so that masks and comparisons work on plain integers.
 */
#include "platform/launcher/node_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace roq::launcher {
namespace {

constexpr std::uint32_t loopback_net = 0x7f000000;  // 127.0.0.0/8
constexpr std::uint32_t loopback_mask = 0xff000000;
constexpr const char* loopback_device = "lo";

struct Interface {
  std::string name;
  std::uint32_t address;  // host order
  std::uint32_t mask;
  bool loopback;
};

// An interface with several IPv4 addresses appears once for each. A failed query gives an empty
// list, which callers treat like a machine without interfaces.
std::vector<Interface> interfaces() {
  std::vector<Interface> found;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (ifaddrs* at = list; at != nullptr; at = at->ifa_next) {
    if (at->ifa_addr == nullptr || at->ifa_addr->sa_family != AF_INET) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(at->ifa_addr);
    const auto* mask = reinterpret_cast<const sockaddr_in*>(at->ifa_netmask);
    // An entry without a netmask gets a full one, so it matches its own address alone.
    found.push_back({at->ifa_name, ntohl(address->sin_addr.s_addr),
                     mask ? ntohl(mask->sin_addr.s_addr) : 0xffffffffu,
                     (at->ifa_flags & IFF_LOOPBACK) != 0});
  }
  ::freeifaddrs(list);
  return found;
}

std::optional<std::uint32_t> parse_address(const std::string& text) {
  in_addr parsed;
  if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1) return std::nullopt;
  return ntohl(parsed.s_addr);
}

std::string format_address(std::uint32_t address) {
  in_addr out{.s_addr = htonl(address)};
  char text[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, &out, text, sizeof text);
  return text;
}

bool is_loopback(std::uint32_t address) { return (address & loopback_mask) == loopback_net; }

// The interface that carries `address`: its own, else one whose network holds it (127.0.0.2 is
// carried by lo, whose address is 127.0.0.1/8).
const Interface* carrier(const std::vector<Interface>& all, std::uint32_t address) {
  for (const Interface& i : all)
    if (i.address == address) return &i;
  for (const Interface& i : all)
    if ((i.address & i.mask) == (address & i.mask)) return &i;
  return nullptr;
}

std::vector<std::uint32_t> resolve(const std::string& host) {
  std::vector<std::uint32_t> addresses;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type, getaddrinfo would repeat each address for every type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* results = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0) return addresses;
  for (addrinfo* at = results; at != nullptr; at = at->ai_next)
    addresses.push_back(ntohl(reinterpret_cast<sockaddr_in*>(at->ai_addr)->sin_addr.s_addr));
  ::freeaddrinfo(results);
  return addresses;
}

std::string own_name() {
  // Zeroed and filled to one byte less than its size, so a truncated name still ends in a null.
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

}  // namespace

std::optional<NodeInterface> node_interface(const std::string& host, std::string& error) {
  const std::vector<Interface> all = interfaces();
  if (const auto literal = parse_address(host)) {
    if (const Interface* i = carrier(all, *literal)) return NodeInterface{host, i->name};
    if (is_loopback(*literal)) return NodeInterface{host, loopback_device};
    error = "no interface of host " + own_name() + " carries address " + host;
    return std::nullopt;
  }
  for (std::uint32_t address : resolve(host))
    if (const Interface* i = carrier(all, address);
        i && (i->address == address || is_loopback(address)))
      return NodeInterface{format_address(address), i->name};
  for (const Interface& i : all)
    if (!i.loopback) return NodeInterface{format_address(i.address), i.name};
  return NodeInterface{format_address(loopback_net | 1), loopback_device};
}

bool is_local_host(const std::string& host) {
  if (host == "localhost") return true;
  const std::string name = own_name();
  // On "node7.cluster" this also accepts "node7"; without a dot, find gives npos and substr keeps
  // the whole name.
  if (host == name || host == name.substr(0, name.find('.'))) return true;
  const auto literal = parse_address(host);
  // Names are not resolved here, so an alias of this machine counts as remote.
  if (!literal) return false;
  if (is_loopback(*literal)) return true;
  // Compares whole addresses instead of calling carrier, which would take a neighbour on the same
  // network for this machine.
  for (const Interface& i : interfaces())
    if (i.address == *literal) return true;
  return false;
}

}  // namespace roq::launcher
