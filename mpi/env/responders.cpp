#include "mpi/env/responders.h"

#include <cstdlib>
#include <cstring>

#include "mpi.h"
#include "mpi/coll/bcast.h"
#include "mpi/core/comm_record.h"
#include "mpi/env/start_services.h"
#include "platform/roq/job.h"
#include "platform/roq/job_record.h"
#include "platform/roq/messages.h"

namespace mpi {

std::vector<int> _mpi_resp_ids;
int _mpi_nb_resp = 0;

std::vector<int> round_robin_over_nodes(int tasks, const std::vector<int>& node_of) {
  std::vector<int> order;
  if (node_of.empty()) {
    for (int t = 0; t < tasks; ++t) order.push_back(t);
    return order;
  }
  int nodes = 0;
  for (int n : node_of) nodes = std::max(nodes, n + 1);
  std::vector<std::vector<int>> on_node(static_cast<std::size_t>(nodes));
  for (int t = 0; t < tasks; ++t) on_node[std::size_t(node_of[std::size_t(t)])].push_back(t);
  for (std::size_t depth = 0; int(order.size()) < tasks; ++depth)
    for (const auto& node : on_node)
      if (depth < node.size()) order.push_back(node[depth]);
  return order;
}

bool parse_task_list(const char* text, int tasks, std::vector<int>& ids) {
  if (!text) return false;
  char* end = nullptr;
  const long count = std::strtol(text, &end, 10);
  if (end == text || count < 1 || count > tasks) return false;
  ids.clear();
  for (long i = 0; i < count; ++i) {
    if (*end != ':') return false;
    const char* at = end + 1;
    const long id = std::strtol(at, &end, 10);
    if (end == at || id < 0 || id >= tasks) return false;
    ids.push_back(int(id));
  }
  return *end == '\0';
}

void build_responder_list() {
  const int tasks = roq::mp_env().tasks;
  const bool node_layout = row<group_rec>(1).node_order != nullptr;
  std::vector<int> node_of;
  if (node_layout) node_of.assign(roq::place().node_of.begin(), roq::place().node_of.end());
  std::vector<int> ids = round_robin_over_nodes(tasks, node_of);

  if (std::getenv("MP_IONODEFILE")) {
    std::vector<int> list(std::size_t(tasks) + 1, 0);
    if (roq::mp_env().task == 0) {
      const char* text = std::getenv("MP_IOTASKLIST");
      std::vector<int> chosen;
      if (parse_task_list(text, tasks, chosen)) {
        ids = chosen;
      } else {
        roq::_sayMessage_noX(roq::Severity::error, roq::roq_cat, roq::LauncherMessage::bad_setting,
                             "MP_IOTASKLIST", text ? text : "");
      }
      list[0] = int(ids.size());
      std::copy(ids.begin(), ids.end(), list.begin() + 1);
    }
    coll::_mpi_bcast(list.data(), tasks + 1, MPI_INT, 0, MPI_COMM_WORLD_HANDLE, nullptr, 0);
    ids.assign(list.begin() + 1, list.begin() + 1 + list[0]);
  }
  _mpi_resp_ids.assign(1, int(ids.size()));
  _mpi_resp_ids.insert(_mpi_resp_ids.end(), ids.begin(), ids.end());
  _mpi_nb_resp = int(ids.size());
}

}  // namespace mpi
