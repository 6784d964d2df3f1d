// The tasks that serve file I/O as agents: from MP_IOTASKLIST when MP_IONODEFILE names the I/O
// nodes, else every task, dealt round-robin across the nodes. The same list on every task.
#pragma once

#include <vector>

namespace mpi {

// The count, then the world task ids.
extern std::vector<int> _mpi_resp_ids;
extern int _mpi_nb_resp;

// Builds the list; collective over MPI_COMM_WORLD when MP_IONODEFILE is set.
void build_responder_list();

// The default order: the first task of every node in node order, then the second of every node,
// and so on. `node_of` gives each task's node; empty means no node layout (plain task order).
std::vector<int> round_robin_over_nodes(int tasks, const std::vector<int>& node_of);

// Parses "count:id:id..." for `tasks` tasks; false for an unusable list.
bool parse_task_list(const char* text, int tasks, std::vector<int>& ids);

}  // namespace mpi
