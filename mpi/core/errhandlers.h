// Error-handler records: their constructor, the setters that move a communicator's or a file's
// reference from one handler to another, and the default handler of files opened later.
#pragma once

#include "mpi/core/errhandler_record.h"

namespace mpi {

int _make_err(errh_fn_t function, ErrhKind kind, int* errh, int user);
void _set_cpp_err_lang_flag(int errh);

int _mpi_errhandler_set(int comm, int errh);
int _mpi_file_set_errhandler(int file, int errh);

// The handler that new files get and that applies to MPI_FILE_NULL; errors return at first.
extern int _mpi_default_fherrhandler;

// What the file room tells the core about files; it fills this when it starts up.
struct FileErrorHooks {
  bool (*valid_file)(int file);
  int (*private_comm)(int file);
  int (*do_fherror)(int file, int code, long long value, int relock);
};
extern FileErrorHooks file_error_hooks;

}  // namespace mpi
