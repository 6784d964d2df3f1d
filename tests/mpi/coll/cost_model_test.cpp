#include "mpi/coll/cost_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>

#include "mpi/coll/allgather.h"
#include "mpi/coll/allreduce.h"
#include "mpi/coll/alltoall.h"
#include "mpi/coll/bcast.h"
#include "mpi/coll/gather.h"
#include "mpi/coll/reduce.h"
#include "mpi/coll/reduce_scatter.h"
#include "mpi/coll/scan.h"
#include "mpi/coll/scatter.h"

namespace mpi::coll {
namespace {

TEST(CostModel, DeviceRows) {
  struct Case {
    DeviceQuery q;
    double latency, comm;
  } cases[] = {
      {{true, "", "ib0"}, 1.0e-5, 1.0e-9},       // user space, MP_DEVTYPE unset: "ib"
      {{true, "qlom", "ib0"}, 3.8e-5, 1.25e-8},  // no row names "qlom": the default row
      {{true, "ZLEX", "css0"}, 1.0e-5, 1.0e-9},
      {{false, "", "eth0"}, 3.5e-6, 9.0e-7},    // IP over Ethernet
      {{false, "ib", "eth0"}, 1.5e-4, 7.6e-9},  // IP, MP_DEVTYPE IB
      {{false, "", "sn0"}, 1.5e-4, 7.6e-9},     // switch adapter over IP
  };
  for (const Case& c : cases) {
    const Row r = device_row(c.q);
    EXPECT_DOUBLE_EQ(r[1], c.latency) << c.q.devtype << " " << c.q.device;
    EXPECT_DOUBLE_EQ(r[2], c.comm);
  }
}

TEST(CostModel, Override) {
  const Row base = device_row({false, "", "eth0"});
  Row r = apply_override(base, "20:500:400:0.5");
  EXPECT_DOUBLE_EQ(r[1], 2.0e-5);
  EXPECT_DOUBLE_EQ(r[2], 2.0e-9);
  EXPECT_DOUBLE_EQ(r[3], 2.5e-9);
  EXPECT_DOUBLE_EQ(r[0], 0.5);
  r = apply_override(base, "20");
  EXPECT_DOUBLE_EQ(r[1], 2.0e-5);
  EXPECT_DOUBLE_EQ(r[2], base[2]);
  EXPECT_DOUBLE_EQ(apply_override(base, "-5")[1], base[1]);
  EXPECT_DOUBLE_EQ(apply_override(base, "1:1:1:2")[0], 1.0);
  EXPECT_DOUBLE_EQ(apply_override(base, "1:1:1:0")[0], 0.0);
}

TEST(CostModel, SquareRootAndRadices) {
  EXPECT_DOUBLE_EQ(_mpi_sqrt(16.0), 4.0);
  EXPECT_DOUBLE_EQ(_mpi_sqrt(0.25), 0.5);
  EXPECT_NEAR(_mpi_sqrt(2.0), 1.414213562373095, 1e-15);
  EXPECT_EQ(_mpi_sqrt(-3.0), -3.0);
  EXPECT_GT(_mpi_sqrt(0.0), 0.0);
  Radices a = highradix(8, 4);
  EXPECT_EQ(a.barrier, 2);
  EXPECT_EQ(a.bcast, 2);
  EXPECT_EQ(a.exact, 1);
  Radices b = highradix(16, 8);
  EXPECT_EQ(b.barrier, 3);
  EXPECT_EQ(b.bcast, 3);
  EXPECT_EQ(b.exact, 3);
}

TEST(CostModel, ProcessorFamilyAndSingleNodeRow) {
  EXPECT_EQ(arch_from_cpuinfo("vendor_id : GenuineIntel ... AMD"), Arch::intel);
  EXPECT_EQ(arch_from_cpuinfo("AuthenticAMD"), Arch::amd);
  EXPECT_EQ(arch_from_cpuinfo("other"), Arch::none);
  const Row job = {1.0, 2e-5, 3e-9, 3e-9, 1e-9, 1e-9};
  install(job, false, Arch::none);
  EXPECT_DOUBLE_EQ(model.pureshm[1], 8.6e-6);
  install(job, true, Arch::intel);
  EXPECT_DOUBLE_EQ(model.pureshm[1], 2e-5);
  EXPECT_DOUBLE_EQ(model.latency, 2e-5);
}

TEST(CostModel, CheckPerformanceTakesTheJobMaximum) {
  // Another task's row had a larger latency; the override's single field changes latency only.
  const auto other_task_slower = [](double* v, int n) {
    EXPECT_EQ(n, 6);
    v[1] = std::max(v[1], 9e-5);
    return 0;
  };
  PerformanceInputs in{{false, "", "eth0"}, "20", Arch::intel};
  ASSERT_EQ(_check_performance(in, other_task_slower), 0);
  EXPECT_DOUBLE_EQ(model.latency, 9e-5);
  EXPECT_DOUBLE_EQ(model.comm_spb, 9.0e-7);
  EXPECT_DOUBLE_EQ(model.pureshm[1], 9e-5);  // with an override the single-node row is the job's
  in.override_text = nullptr;
  ASSERT_EQ(_check_performance(in, [](double*, int) { return 0; }), 0);
  EXPECT_DOUBLE_EQ(model.latency, 3.5e-6);
  EXPECT_DOUBLE_EQ(model.pureshm[1], 5.0e-6);
  model = Model{};
}

// Every family on 16 tasks, asked whether it takes the second of its two algorithms. The job-wide
// row makes start-ups dear, so across nodes each family takes its first algorithm; the single-node
// row is all zero, so on one node with the shared-memory path on every estimate is 0 and the tie
// must go to the second algorithm, whichever of its two estimates a family compares first.
TEST(CostModel, EachFamilyReadsTheSingleNodeRowOnOneNodeAndGivesTiesToItsSecondAlgorithm) {
  constexpr int n = 16, log2n = 4;
  struct Family {
    const char* name;
    std::function<bool(int nnodes, int max_tpn)> second;
  } families[] = {
      {"bcast",
       [](int nodes, int) {
         return choose_bcast(log2n, nodes, 1 << 20, true).alg == BcastAlg::pipeline;
       }},
      {"reduce",
       [](int nodes, int tpn) {
         return choose_reduce(n, log2n, tpn, nodes, 8).alg == ReduceAlg::alltoall;
       }},
      {"allreduce",
       [](int nodes, int tpn) {
         return choose_allreduce(n, log2n, tpn, nodes, 8).alg == AllreduceAlg::alltoall;
       }},
      {"reduce_scatter",
       [](int nodes, int) {
         return choose_reduce_scatter(n, log2n, nodes, 8).alg == ReduceScatterAlg::alltoall;
       }},
      {"scan", [](int nodes,
                  int tpn) { return choose_scan(n, log2n, tpn, nodes, 8).alg == ScanAlg::pipe; }},
      {"allgather",
       [](int nodes, int tpn) {
         return choose_allgather(n, log2n, tpn, nodes, 8).alg == AllgatherAlg::pipe;
       }},
      // Its byte costs are always the job-wide ones: only empty blocks tie on one node.
      {"allgatherv",
       [](int nodes, int) {
         return choose_allgatherv(n, log2n, nodes, 0, 4).alg == AllgatherAlg::pipe;
       }},
      // Blocks large enough that the many copies of the tree cost more than the start-ups.
      {"scatter",
       [](int nodes, int) {
         return choose_scatter(n, log2n, nodes, std::int64_t{1} << 27).alg == ScatterAlg::tree;
       }},
      {"gather",
       [](int nodes, int) { return choose_gather(n, log2n, nodes, 8).alg == GatherAlg::serial; }},
      {"alltoall",
       [](int nodes, int tpn) {
         return choose_alltoall(n, log2n, tpn, nodes, 8).alg == AlltoallAlg::scatter;
       }},
  };
  settings = Settings{};
  settings.shared_memory = true;
  model = Model{};
  model.latency = 1.0;
  model.pureshm = Row{};
  for (const Family& f : families) {
    EXPECT_FALSE(f.second(n, 1)) << f.name << " across nodes";
    EXPECT_TRUE(f.second(1, n)) << f.name << " on one node";
  }
  settings = Settings{};
  model = Model{};
}

std::map<std::string, std::string> environment;
const char* lookup(const char* name) {
  auto it = environment.find(name);
  return it == environment.end() ? nullptr : it->second.c_str();
}

TEST(Selectors, SettingsAndPick) {
  environment = {{"MP_S_REDUCE_ALG", "-1"},
                 {"MP_CC_SCRATCH_BUF", "no"},
                 {"MP_S_CC_DEBUG", "YES"},
                 {"MP_S_ATOA_RECV_FIRST", "NO"},
                 {"MP_S_PPB_MIN_MSG_SIZE", "64"}};
  const Settings s = read_settings(lookup, 4096);
  EXPECT_EQ(s.reduce_alg, -1);
  EXPECT_FALSE(s.use_scr_buf);
  EXPECT_TRUE(s.cc_debug);
  EXPECT_EQ(s.atoa_recv_first, -1);
  EXPECT_EQ(s.atoa_switch_point, 4096);
  EXPECT_EQ(s.ppbcast_min_msg_size, 65536);
  environment = {{"MP_S_PPB_MIN_MSG_SIZE", "0"}};
  EXPECT_EQ(read_settings(lookup, 4096).ppbcast_min_msg_size, 262144);
  EXPECT_EQ(pick(1, false), Pick::first);
  EXPECT_EQ(pick(-3, true), Pick::second);
  EXPECT_EQ(pick(0, true), Pick::first);
  EXPECT_EQ(pick(0, false), Pick::second);
}

}  // namespace
}  // namespace mpi::coll
