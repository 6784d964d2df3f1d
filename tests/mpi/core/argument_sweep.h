// The argument sweep: every C routine that takes a handle, a count, a rank, a tag, a root, an
// operator or an info key, called with each bad value of each such argument while the others stay
// good. Under MPI_ERRORS_RETURN each call returns an error code of the argument's class and
// neither crashes nor hangs, and the job still sends, reduces and finalizes afterwards. MPI_Abort
// is left out: it ends the job whatever its communicator.
//
// The argument checks run from the normal develop level up; the sweep also runs at the debug level,
// where blocking calls make a shadow request before they look at their arguments, and at the
// develop level, where the collectives carry their argument errors through the cross-task check.
// Every task makes the same calls in the same order, so a collective meets the same bad value
// everywhere.
//
// This header holds the machinery: the kinds of argument varied, the rows, the objects the rows
// start from and the fixture that makes them. The tables of routines are in the two test files.
#pragma once

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "mpi.h"

namespace argument_sweep {

// What a row varies. Some kinds share an argument and differ only in what counts as bad: a source
// may be MPI_ANY_SOURCE and a destination may not, a receive tag may be MPI_ANY_TAG, a datatype
// for data must be committed while one for a constructor need not be.
enum class Kind {
  comm,           // any communicator argument
  not_inter,      // an intracommunicator where an intercommunicator belongs
  not_cart,       // a communicator without a Cartesian topology
  not_graph,      // a communicator without a graph topology
  inter,          // an intercommunicator where an intracommunicator belongs
  freeable_comm,  // also the predefined communicators
  type,           // a datatype described or built upon
  data_type,      // a datatype that lays out data: also uncommitted ones and the bound markers
  freeable_type,  // also a predefined datatype
  count,
  block,  // a block length, stride unit or displacement unit
  dest,
  source,
  rank,  // a rank in a group or topology, where MPI_PROC_NULL is no rank
  send_tag,
  recv_tag,
  root,
  inter_root,  // a root on an intercommunicator: MPI_ROOT, MPI_PROC_NULL or a remote rank are good
  op,
  freeable_op,  // also a predefined operator
  rma_op,       // also a user's operator, which one-sided accumulation refuses
  group,
  request,
  not_grequest,  // a request that is not a generalized one
  info,          // an info argument, where MPI_INFO_NULL is good
  info_object,   // an info object itself, where MPI_INFO_NULL is bad
  key,
  value,
  datarep,
  win,
  file,
  comm_errhandler,
  win_errhandler,
  file_errhandler,
  freeable_errhandler,
  comm_keyval,
  type_keyval,
  win_keyval,
  predefined_keyval,
  error_code,
  precision,
  offset,
  target_disp,  // a displacement into the target's window
  lock_type,
  status,        // a status to read or fill: neither ignore constant is one
  one_status,    // the status of one completion, where MPI_STATUS_IGNORE is good
  status_array,  // the statuses of several, where MPI_STATUSES_IGNORE is good
};

// The arguments of one call. A row reads the fields it needs; the sweep puts one bad value into the
// field of the kind it varies.
struct Args {
  MPI_Comm comm;
  MPI_Datatype type;
  int count;
  int block;
  int rank;  // destination, target or a rank in a group
  int source;
  int tag;
  int recv_tag;
  int root;
  MPI_Op op;
  MPI_Group group;
  MPI_Request request;
  MPI_Info info;
  MPI_Win win;
  MPI_File file;
  MPI_Errhandler errhandler;
  int keyval;
  int code;
  int precision;
  MPI_Offset offset;
  MPI_Aint target_disp;
  int lock_type;
  const char* key;
  const char* value;
  const char* datarep;
  MPI_Status* status;
};

using Call = int (*)(const Args&);

// The good value a row starts from, where it differs from the plain one.
enum class Base {
  plain,
  scratch,
  cart,
  graph,
  inter,
  type_keyval,
  win_keyval,
  grequest,
  user_code,
  info_object
};

// A value the routine takes although it is bad for other routines of its kind.
struct Accepted {
  Kind kind;
  int value;
};

struct Row {
  const char* name;
  std::vector<Kind> vary;
  Call call;
  Base base = Base::plain;
  std::vector<Accepted> accepted = {};
};

// The objects the rows work on, made once for the whole job, and the dead handles, freed after all
// the live ones were made so that no live object takes a freed slot.
struct Objects {
  int rank = 0;
  int size = 1;
  int tag_ub = 0;
  MPI_Comm scratch = MPI_COMM_NULL;
  MPI_Comm cart = MPI_COMM_NULL;
  MPI_Comm graph = MPI_COMM_NULL;
  MPI_Comm inter = MPI_COMM_NULL;
  MPI_Datatype uncommitted = MPI_DATATYPE_NULL;
  MPI_Group world_group = MPI_GROUP_NULL;
  MPI_Op user_op = MPI_OP_NULL;
  MPI_Request persistent = MPI_REQUEST_NULL;
  MPI_Request grequest = MPI_REQUEST_NULL;
  MPI_Info info = MPI_INFO_NULL;
  MPI_Win win = MPI_WIN_NULL;
  MPI_File file = MPI_FILE_NULL;
  MPI_Errhandler comm_errhandler = MPI_ERRHANDLER_NULL;
  MPI_Errhandler win_errhandler = MPI_ERRHANDLER_NULL;
  MPI_Errhandler file_errhandler = MPI_ERRHANDLER_NULL;
  int user_code = MPI_ERR_OTHER;
  int comm_keyval = MPI_KEYVAL_INVALID;
  int type_keyval = MPI_KEYVAL_INVALID;
  int win_keyval = MPI_KEYVAL_INVALID;
  std::string file_name;

  // Freed by the application but still held by a live record: the row stays, the handle is dead.
  MPI_Comm keeper = MPI_COMM_NULL;
  MPI_Comm group_keeper = MPI_COMM_NULL;
  MPI_Datatype child_type = MPI_DATATYPE_NULL;
  MPI_Request comm_holder = MPI_REQUEST_NULL;
  int held_comm = 0, held_type = 0, held_errhandler = 0, held_group = 0, held_request = 0;

  int freed_comm = 0, freed_type = 0, freed_group = 0, freed_op = 0, freed_request = 0,
      freed_info = 0, freed_win = 0, freed_file = 0, freed_errhandler = 0, freed_keyval = 0;
};

extern Objects o;

inline constexpr int window_ints = 4096;  // the window's memory, in ints
extern int buf[window_ints];
extern int other[4096];

// A handle far past every table.
inline constexpr int garbage = 0x5eed1e;

const char* name_of(Kind k);

// Calls every row with each bad value of each kind it varies, the other arguments good, and
// expects a refusal of the kind's error class (or success where the row accepts the value).
void sweep(const std::vector<Row>& rows);

// Counts, displacements and datatypes of the v and w forms: every entry `count` over one int each.
const int* filled(int count);
const int* spaced();
const MPI_Datatype* typed(MPI_Datatype t);
extern int counts[64];
extern int displs[64];
extern MPI_Datatype types[64];

// The status a row passes: the bad one of the row's status kind, else a real one.
MPI_Status* st(const Args& a);
MPI_Status* sts(const Args& a);

bool at_develop_level();

class ArgumentSweep : public testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  // The job still works: a ring of sends and an allreduce over every task.
  void TearDown() override;

 private:
  static void make_live_objects();
  static void make_dead_handles();
};

using K = Kind;

}  // namespace argument_sweep
