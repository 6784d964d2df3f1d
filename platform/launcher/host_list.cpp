/*
 * Turns host lists, from an argument or a file, into entries of host and task count, and deals a
 * job's tasks to them. Both readers pass each entry through parse_entry, and one bad entry rejects
 * the whole list with a message in `error`. deal relies on what they guarantee: at least one
 * entry, and counts of 1 or more.
 */
#include "platform/launcher/host_list.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace roq::launcher {
namespace {

// A host is a name or an address: it reaches a remote shell's command line, so it may hold
// nothing that the shell or the command could read as more than a host.
bool valid_host(std::string_view host) {
  // A leading '-' would let a command take the host for an option.
  if (host.empty() || host.front() == '-' || host.front() == '.') return false;
  for (char c : host) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    if (!plain) return false;
  }
  return true;
}

bool parse_entry(std::string_view entry, std::vector<HostEntry>& hosts, std::string& error) {
  HostEntry parsed;
  std::string_view host = entry;
  // The last colon separates the count. In "a:b:2" the host becomes "a:b", which valid_host then
  // refuses for its colon.
  if (const std::size_t colon = entry.rfind(':'); colon != std::string_view::npos) {
    host = entry.substr(0, colon);
    const std::string_view count = entry.substr(colon + 1);
    auto [end, result] = std::from_chars(count.data(), count.data() + count.size(), parsed.count);
    // from_chars stops at the first character that is no digit, so the end is compared too:
    // "n1:4x" parses 4 but is refused. A count too large for an int comes back as an error in
    // `result`.
    if (count.empty() || result != std::errc{} || end != count.data() + count.size() ||
        parsed.count < 1) {
      error = "bad task count in host entry '" + std::string{entry} + "'";
      return false;
    }
  }
  if (!valid_host(host)) {
    error = "'" + std::string{host} + "' is not a host name";
    return false;
  }
  parsed.host = host;
  hosts.push_back(std::move(parsed));
  return true;
}

}  // namespace

std::optional<std::vector<HostEntry>> parse_hosts(std::string_view text, std::string& error) {
  std::vector<HostEntry> hosts;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    if (!parse_entry(text.substr(0, comma), hosts, error)) return std::nullopt;
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
    // Without this test the loop would end here and accept "a,b,". An empty entry elsewhere, as in
    // "a,,b", fails in parse_entry as an empty host.
    if (text.empty()) {
      error = "the host list ends with a comma";
      return std::nullopt;
    }
  }
  if (hosts.empty()) {
    error = "the host list is empty";
    return std::nullopt;
  }
  return hosts;
}

std::optional<std::vector<HostEntry>> read_host_file(const std::string& path, std::string& error) {
  std::ifstream file{path};
  if (!file) {
    error = "cannot read host file '" + path + "'";
    return std::nullopt;
  }
  std::vector<HostEntry> hosts;
  std::string line;
  while (std::getline(file, line)) {
    // Without a '#', find gives npos and the whole line is kept.
    line = line.substr(0, line.find('#'));
    for (char& c : line)
      if (c == ',' || c == '\t' || c == '\r') c = ' ';
    // Splitting on blanks skips empty lines and repeated commas, which parse_hosts would refuse.
    std::istringstream words{line};
    std::string word;
    while (words >> word)
      if (!parse_entry(word, hosts, error)) return std::nullopt;
  }
  if (hosts.empty()) {
    error = "host file '" + path + "' names no host";
    return std::nullopt;
  }
  return hosts;
}

// With a:2, b:1 and 5 tasks, node_of becomes 0 0 1 0 0. An empty list or only zero counts would
// keep the loop from ever placing a task.
Placement deal(const std::vector<HostEntry>& hosts, int tasks) {
  Placement placement;
  // First gives entries that name the same host one common index, so that a repeated host stays
  // one node.
  std::vector<int> entry_node;
  for (const HostEntry& entry : hosts) {
    int node = 0;
    while (node < static_cast<int>(placement.node_host.size()) &&
           placement.node_host[static_cast<std::size_t>(node)] != entry.host)
      ++node;
    if (node == static_cast<int>(placement.node_host.size()))
      placement.node_host.push_back(entry.host);
    entry_node.push_back(node);
  }
  // A host named only in entries that the tasks never reach is no node of the job.
  std::vector<int> used(placement.node_host.size(), -1);
  std::vector<std::string> used_hosts;
  for (std::size_t entry = 0; static_cast<int>(placement.node_of.size()) < tasks;
       entry = (entry + 1) % hosts.size()) {
    // Maps that common index to the final node number, given out when a task first reaches the
    // host. For a:1, b:1, c:1 and 2 tasks, c keeps -1 and does not appear in node_host.
    int& node = used[static_cast<std::size_t>(entry_node[entry])];
    if (node < 0) {
      node = static_cast<int>(used_hosts.size());
      used_hosts.push_back(hosts[entry].host);
    }
    for (int i = 0; i < hosts[entry].count && static_cast<int>(placement.node_of.size()) < tasks;
         ++i)
      placement.node_of.push_back(node);
  }
  placement.node_host = std::move(used_hosts);
  return placement;
}

}  // namespace roq::launcher
