// The address a node's tasks listen on and the interface that carries it.
#pragma once

#include <optional>
#include <string>

namespace roq::launcher {

struct NodeInterface {
  std::string address;  // dotted IPv4
  std::string device;   // the interface's name, "lo" say
};

// The node's interface for `host` as the host list names it: the host's own address when it is
// one, else the address that the name has here on one of this machine's interfaces, else this
// machine's first interface that is not a loopback (a starter's host names need not resolve on
// the node). Empty, with `error` set, when `host` is an address that no interface here carries.
std::optional<NodeInterface> node_interface(const std::string& host, std::string& error);

// True when `host` is this machine: "localhost", its own name, a 127.x.y.z address or the address
// of one of its interfaces. Such hosts need no remote shell.
bool is_local_host(const std::string& host);

}  // namespace roq::launcher
