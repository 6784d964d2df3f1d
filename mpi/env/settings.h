// The library's tuning settings: each is read once from the environment at start-up, before any
// collective, file or one-sided call can run, and only read afterwards, so no lock guards them.
//
// Every setting is one row of a table (variable, global, default, rule); the collectives and the
// file layer read the globals.
#pragma once

#include <cstdint>
#include <vector>

namespace mpi {

// Node-aware tuning, read only when _mpi_use_13c_alg is not 0.
extern int _mpi_s_bcast_alpha;
extern int _mpi_s_bcast_multi;
extern int _mpi_s_bcast_shmbuf;
extern int _mpi_s_bcast_bcost;
extern int _mpi_s_bcast_acost;
extern int _mpi_s_reduce_alpha;
extern int _mpi_s_reduce_multi;
extern int _mpi_s_reduce_shmbuf;
extern int _mpi_s_allreduce_alpha;
extern int _mpi_s_allreduce_multi;
extern int _mpi_s_barrier_alpha;
extern int _mpi_s_barrier_multi;
extern int _mpi_s_barrier_bcost;
extern int _mpi_s_barrier_acost;

// 1 when tasks of a node talk through shared memory, from the transport.
extern int _mpi_shared_memory;

// File I/O.
extern int _mpi_io_dbufsize;  // negative: that many file-system blocks
extern int _mpi_io_errlog;
extern int _mpi_s_errdump;
extern std::int64_t _mpi_errdump_offset;
extern int _mpi_io_iolist_inc;
extern int _mpi_io_responders;
extern int _mpi_s_kirz_mar;

// Reads the collective settings into the collectives' table, and the node-aware tuning.
// `eager_limit` is the default switch point of alltoall;
// `bulk_query(min_size)` answers whether the transport offers bulk transfer.
void read_collective_settings(int eager_limit, int own_task, bool (*bulk_query)(int* min_size));
// Reads the file I/O settings. Returns the variables whose values cannot work (each is left at
// its default), for start-up to refuse.
std::vector<const char*> read_io_settings();

}  // namespace mpi
