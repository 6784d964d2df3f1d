#include "platform/launcher/task_segments.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <vector>

namespace roq::launcher {

void remove_task_segments(std::span<const pid_t> tasks, std::span<const int> announced) {
  std::vector<int> ids{announced.begin(), announced.end()};
  shm_info machine;
  const int highest = ::shmctl(0, SHM_INFO, reinterpret_cast<shmid_ds*>(&machine));
  for (int index = 0; index <= highest; ++index) {
    shmid_ds segment;
    const int id = ::shmctl(index, SHM_STAT, &segment);
    if (id >= 0) ids.push_back(id);
  }
  for (int id : ids) {
    shmid_ds segment;
    if (::shmctl(id, IPC_STAT, &segment) != 0) continue;
    if (std::find(tasks.begin(), tasks.end(), segment.shm_cpid) != tasks.end())
      ::shmctl(id, IPC_RMID, nullptr);
  }
}

}  // namespace roq::launcher
