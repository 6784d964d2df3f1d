/*
 * Writes access lists to standard error as text, with the given task number on each line so that
 * the output of several tasks can be told apart. The disk dump hands each non-empty list to
 * _iolist_print, while the memory dump formats its entries itself because an iovec has a different
 * header and holds addresses. The file and datatype dumps end with a line holding just the task
 * number.
 */
#include "mpi/io/iolist_dump.h"

#include <cstdio>

#include "mpi/io/io_config.h"

namespace mpi {

namespace {

void print_entries(const iolist& l, int task) {
  for (std::int64_t i = 0; i < l.cnt; ++i)
    std::fprintf(stderr, "\tTask %d: offset = %lld, len = %ld\n", task,
                 static_cast<long long>(l.entries()[i].offset),
                 static_cast<long>(l.entries()[i].len));
}

}  // namespace

// Leaves out largest_gap, which only _type_iolist_print shows.
void _iolist_print(const iolist& l, int task) {
  std::fprintf(stderr, "Task %d: size = %ld\n", task, static_cast<long>(l.size));
  std::fprintf(stderr, "Task %d: max_cnt = %ld\n", task, static_cast<long>(l.max_cnt));
  std::fprintf(stderr, "Task %d: cnt = %ld\n", task, static_cast<long>(l.cnt));
  std::fprintf(stderr, "Task %d: first_byte = %lld\n", task, static_cast<long long>(l.first_byte));
  std::fprintf(stderr, "Task %d: last_byte = %lld\n", task, static_cast<long long>(l.last_byte));
  print_entries(l, task);
}

void _disk_iolists_print(const char* file_name, std::int64_t offset, iolist* const* disk,
                         int responders, int task) {
  std::fprintf(stderr, "Task %d: DISK IOLISTS for file %s\n", task, file_name);
  std::fprintf(stderr, "Task %d: current offset = %lld\n", task, static_cast<long long>(offset));
  // The arrays are indexed by responder position, and responder_task turns that into a world task.
  // So the count must not exceed the configured responder list, and every pointer up to it must be
  // valid, even for an empty list.
  for (int k = 0; k < responders; ++k) {
    if (disk[k]->cnt == 0) continue;
    std::fprintf(stderr, "Task %d: Responder %d\n", task, responder_task(k));
    _iolist_print(*disk[k], task);
  }
  std::fprintf(stderr, "Task %d\n", task);
}

void _memory_iovecs_print(const char* file_name, std::int64_t offset, iovec* const* memory,
                          int responders, int task) {
  std::fprintf(stderr, "Task %d: MEMORY IOVECS for file %s\n", task, file_name);
  std::fprintf(stderr, "Task %d: current offset = %lld\n", task, static_cast<long long>(offset));
  for (int k = 0; k < responders; ++k) {
    const iovec& v = *memory[k];
    // Responders with no piece in this pass are skipped, so a missing heading means an empty list.
    if (v.cnt == 0) continue;
    std::fprintf(stderr, "Task %d: Responder %d\n", task, responder_task(k));
    std::fprintf(stderr, "Task %d: cnt = %ld\n", task, static_cast<long>(v.cnt));
    std::fprintf(stderr, "Task %d: size = %ld\n", task, static_cast<long>(v.size));
    // The low half of each address, as the dump has always shown it.
    for (std::uint64_t i = 0; i < v.cnt; ++i)
      std::fprintf(stderr, "\tTask %d: base = 0x%x, len = %ld\n", task,
                   static_cast<unsigned>(v.entries()[i].base),
                   static_cast<long>(v.entries()[i].len));
  }
  std::fprintf(stderr, "Task %d\n", task);
}

void _type_iolist_print(int type, const char* label, int task) {
  // Not a pure read: on first use this flattens the datatype and caches the list in its record,
  // which is why the caller needs the global lock even for a dump.
  const iolist& l = type_iolist(type);
  std::fprintf(stderr, "Task %d: IOLIST for %s %d\n", task, label, type);
  std::fprintf(stderr, "Task %d: cnt(%d) = %ld\n", task, type, static_cast<long>(l.cnt));
  std::fprintf(stderr, "Task %d: size(%d) = %ld\n", task, type, static_cast<long>(l.size));
  std::fprintf(stderr, "Task %d: first_byte(%d) = %lld\n", task, type,
               static_cast<long long>(l.first_byte));
  std::fprintf(stderr, "Task %d: last_byte(%d) = %lld\n", task, type,
               static_cast<long long>(l.last_byte));
  std::fprintf(stderr, "Task %d: largest_gap(%d) = %lld\n", task, type,
               static_cast<long long>(l.largest_gap));
  print_entries(l, task);
  std::fprintf(stderr, "Task %d\n", task);
}

}  // namespace mpi
