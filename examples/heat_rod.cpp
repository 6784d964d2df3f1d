// Heat spreading along a rod cut into one segment per task, written with the classes of namespace
// MPI. Each step a task trades its end cells with its neighbours on a line of tasks (the rod's two
// ends face MPI::PROC_NULL and stay at 0 degrees), then updates its own cells. The cells' values do
// not depend on how the rod is cut, so every task count prints the same.
//
//   mpicxx -o heat_rod heat_rod.cpp && mpiexec -n 4 ./heat_rod
#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  const int rod_cells = 48, steps = 500;
  const double start_heat = 100.0, rate = 0.25;
  MPI::Init(argc, argv);
  const int tasks = MPI::COMM_WORLD.Get_size();
  if (rod_cells % tasks != 0) {
    if (MPI::COMM_WORLD.Get_rank() == 0)
      std::fprintf(stderr, "the rod's %d cells do not share out among %d tasks\n", rod_cells,
                   tasks);
    MPI::COMM_WORLD.Abort(1);
  }

  const int dims[1] = {tasks};
  const bool periods[1] = {false};
  MPI::Cartcomm line = MPI::COMM_WORLD.Create_cart(1, dims, periods, false);
  const int rank = line.Get_rank(), cells = rod_cells / tasks, first = rank * cells;
  int left, right;
  line.Shift(0, 1, left, right);

  // Cells 0 and cells + 1 hold the neighbours' end cells; the middle third of the rod starts hot.
  std::vector<double> t(cells + 2, 0.0), next(cells + 2, 0.0);
  for (int i = 1; i <= cells; ++i) {
    const int cell = first + i - 1;
    if (cell >= rod_cells / 3 && cell < 2 * rod_cells / 3) t[i] = start_heat;
  }
  for (int step = 0; step < steps; ++step) {
    line.Sendrecv(&t[1], 1, MPI::DOUBLE, left, 0, &t[cells + 1], 1, MPI::DOUBLE, right, 0);
    line.Sendrecv(&t[cells], 1, MPI::DOUBLE, right, 1, &t[0], 1, MPI::DOUBLE, left, 1);
    for (int i = 1; i <= cells; ++i) next[i] = t[i] + rate * (t[i - 1] - 2 * t[i] + t[i + 1]);
    std::swap(t, next);
  }

  double local[2] = {0.0, 0.0}, total[2];
  for (int i = 1; i <= cells; ++i) {
    local[0] += t[i];
    local[1] = std::max(local[1], t[i]);
  }
  line.Reduce(&local[0], &total[0], 1, MPI::DOUBLE, MPI::SUM, 0);
  line.Reduce(&local[1], &total[1], 1, MPI::DOUBLE, MPI::MAX, 0);
  std::printf("task %d holds cells %d to %d\n", rank, first, first + cells - 1);
  if (rank == 0)
    std::printf(
        "after %d steps the rod keeps %.2f of the %.2f degrees it started with; its "
        "hottest cell has %.2f\n",
        steps, total[0], start_heat * (rod_cells / 3), total[1]);
  line.Free();
  MPI::Finalize();
  return 0;
}
