// Writes the Fortran face of the library: mpif.h from the values mpi.h itself defines, so that the
// two never disagree; the source of the mpi module, which holds the same values and the explicit
// interfaces of every routine of the Fortran table; and from that table the library's forwarding
// entry points and the declarations of its hand-written ones, so that the module and the library
// cannot drift apart.
//
// mpif.h is valid as fixed and as free source form: every statement starts in column 7 and ends
// before column 73, and comments begin with '!' in column 1.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "mpi.h"
#include "routine_table.h"

namespace {

// One named value for a Fortran PARAMETER. The tables are brace-initialized, so a value must
// convert to long long without narrowing; a macro that expands to a pointer would not compile.
struct Constant {
  const char* name;
  // Printed in decimal, negative values included.
  long long value;
};

// The # operator takes the name as spelled, before macro expansion, while the second use expands
// to the value from mpi.h. One spelling thus gives both the Fortran name and its value, and a name
// mpi.h lacks stops the build.
#define TAVO_CONSTANT(name) \
  { #name, name }

// The Fortran status is an array of integers; these index its fields from 1.
constexpr int status_words = sizeof(MPI_Status) / sizeof(MPI_Fint);

// Written ahead of the other tables, whose statements use MPI_ADDRESS_KIND and MPI_STATUS_SIZE.
// The first rows are spelled out because their values are computed sizes or Fortran indices: a
// 20-byte status over 4-byte integers would give a MPI_STATUS_SIZE of 5. The kinds are byte
// counts, which fits compilers such as gfortran that number their kinds by bytes. A row added here
// appears in both mpif.h and the module.
const Constant constants[] = {
    {"MPI_STATUS_SIZE", status_words},
    {"MPI_SOURCE", 1},
    {"MPI_TAG", 2},
    {"MPI_ERROR", 3},
    {"MPI_ADDRESS_KIND", sizeof(MPI_Aint)},
    {"MPI_OFFSET_KIND", sizeof(MPI_Offset)},
    {"MPI_INTEGER_KIND", sizeof(MPI_Fint)},
    TAVO_CONSTANT(MPI_VERSION),
    TAVO_CONSTANT(MPI_SUBVERSION),
    TAVO_CONSTANT(MPI_SUCCESS),
    TAVO_CONSTANT(MPI_ERR_BUFFER),
    TAVO_CONSTANT(MPI_ERR_COUNT),
    TAVO_CONSTANT(MPI_ERR_TYPE),
    TAVO_CONSTANT(MPI_ERR_TAG),
    TAVO_CONSTANT(MPI_ERR_COMM),
    TAVO_CONSTANT(MPI_ERR_RANK),
    TAVO_CONSTANT(MPI_ERR_REQUEST),
    TAVO_CONSTANT(MPI_ERR_ROOT),
    TAVO_CONSTANT(MPI_ERR_GROUP),
    TAVO_CONSTANT(MPI_ERR_OP),
    TAVO_CONSTANT(MPI_ERR_TOPOLOGY),
    TAVO_CONSTANT(MPI_ERR_DIMS),
    TAVO_CONSTANT(MPI_ERR_ARG),
    TAVO_CONSTANT(MPI_ERR_UNKNOWN),
    TAVO_CONSTANT(MPI_ERR_TRUNCATE),
    TAVO_CONSTANT(MPI_ERR_OTHER),
    TAVO_CONSTANT(MPI_ERR_INTERN),
    TAVO_CONSTANT(MPI_ERR_IN_STATUS),
    TAVO_CONSTANT(MPI_ERR_PENDING),
    TAVO_CONSTANT(MPI_ERR_INFO_KEY),
    TAVO_CONSTANT(MPI_ERR_INFO_VALUE),
    TAVO_CONSTANT(MPI_ERR_INFO_NOKEY),
    TAVO_CONSTANT(MPI_ERR_INFO),
    TAVO_CONSTANT(MPI_ERR_FILE),
    TAVO_CONSTANT(MPI_ERR_NOT_SAME),
    TAVO_CONSTANT(MPI_ERR_AMODE),
    TAVO_CONSTANT(MPI_ERR_UNSUPPORTED_DATAREP),
    TAVO_CONSTANT(MPI_ERR_UNSUPPORTED_OPERATION),
    TAVO_CONSTANT(MPI_ERR_NO_SUCH_FILE),
    TAVO_CONSTANT(MPI_ERR_FILE_EXISTS),
    TAVO_CONSTANT(MPI_ERR_BAD_FILE),
    TAVO_CONSTANT(MPI_ERR_ACCESS),
    TAVO_CONSTANT(MPI_ERR_NO_SPACE),
    TAVO_CONSTANT(MPI_ERR_QUOTA),
    TAVO_CONSTANT(MPI_ERR_READ_ONLY),
    TAVO_CONSTANT(MPI_ERR_FILE_IN_USE),
    TAVO_CONSTANT(MPI_ERR_DUP_DATAREP),
    TAVO_CONSTANT(MPI_ERR_CONVERSION),
    TAVO_CONSTANT(MPI_ERR_IO),
    TAVO_CONSTANT(MPI_ERR_WIN),
    TAVO_CONSTANT(MPI_ERR_BASE),
    TAVO_CONSTANT(MPI_ERR_SIZE),
    TAVO_CONSTANT(MPI_ERR_DISP),
    TAVO_CONSTANT(MPI_ERR_LOCKTYPE),
    TAVO_CONSTANT(MPI_ERR_ASSERT),
    TAVO_CONSTANT(MPI_ERR_RMA_CONFLICT),
    TAVO_CONSTANT(MPI_ERR_RMA_SYNC),
    TAVO_CONSTANT(MPI_ERR_NO_MEM),
    TAVO_CONSTANT(MPI_ERR_KEYVAL),
    TAVO_CONSTANT(MPI_ERR_LASTCODE),
    TAVO_CONSTANT(MPI_COMM_NULL),
    TAVO_CONSTANT(MPI_COMM_WORLD),
    TAVO_CONSTANT(MPI_COMM_SELF),
    TAVO_CONSTANT(MPI_GROUP_NULL),
    TAVO_CONSTANT(MPI_GROUP_EMPTY),
    TAVO_CONSTANT(MPI_REQUEST_NULL),
    TAVO_CONSTANT(MPI_INFO_NULL),
    TAVO_CONSTANT(MPI_FILE_NULL),
    TAVO_CONSTANT(MPI_WIN_NULL),
    TAVO_CONSTANT(MPI_ERRHANDLER_NULL),
    TAVO_CONSTANT(MPI_ERRORS_ARE_FATAL),
    TAVO_CONSTANT(MPI_ERRORS_RETURN),
    TAVO_CONSTANT(MPE_ERRORS_WARN),
    TAVO_CONSTANT(MPI_OP_NULL),
    TAVO_CONSTANT(MPI_MAX),
    TAVO_CONSTANT(MPI_MIN),
    TAVO_CONSTANT(MPI_SUM),
    TAVO_CONSTANT(MPI_PROD),
    TAVO_CONSTANT(MPI_MAXLOC),
    TAVO_CONSTANT(MPI_MINLOC),
    TAVO_CONSTANT(MPI_BAND),
    TAVO_CONSTANT(MPI_BOR),
    TAVO_CONSTANT(MPI_BXOR),
    TAVO_CONSTANT(MPI_LAND),
    TAVO_CONSTANT(MPI_LOR),
    TAVO_CONSTANT(MPI_LXOR),
    TAVO_CONSTANT(MPI_REPLACE),
    TAVO_CONSTANT(MPI_DATATYPE_NULL),
    TAVO_CONSTANT(MPI_LB),
    TAVO_CONSTANT(MPI_UB),
    TAVO_CONSTANT(MPI_BYTE),
    TAVO_CONSTANT(MPI_PACKED),
    TAVO_CONSTANT(MPI_CHAR),
    TAVO_CONSTANT(MPI_UNSIGNED_CHAR),
    TAVO_CONSTANT(MPI_SIGNED_CHAR),
    TAVO_CONSTANT(MPI_SHORT),
    TAVO_CONSTANT(MPI_INT),
    TAVO_CONSTANT(MPI_LONG),
    TAVO_CONSTANT(MPI_UNSIGNED_SHORT),
    TAVO_CONSTANT(MPI_UNSIGNED),
    TAVO_CONSTANT(MPI_UNSIGNED_LONG),
    TAVO_CONSTANT(MPI_FLOAT),
    TAVO_CONSTANT(MPI_DOUBLE),
    TAVO_CONSTANT(MPI_LONG_DOUBLE),
    TAVO_CONSTANT(MPI_INTEGER1),
    TAVO_CONSTANT(MPI_INTEGER2),
    TAVO_CONSTANT(MPI_INTEGER4),
    TAVO_CONSTANT(MPI_REAL4),
    TAVO_CONSTANT(MPI_REAL8),
    TAVO_CONSTANT(MPI_REAL16),
    TAVO_CONSTANT(MPI_COMPLEX8),
    TAVO_CONSTANT(MPI_COMPLEX16),
    TAVO_CONSTANT(MPI_COMPLEX32),
    TAVO_CONSTANT(MPI_LOGICAL1),
    TAVO_CONSTANT(MPI_LOGICAL2),
    TAVO_CONSTANT(MPI_LOGICAL4),
    TAVO_CONSTANT(MPI_CHARACTER),
    TAVO_CONSTANT(MPI_FLOAT_INT),
    TAVO_CONSTANT(MPI_DOUBLE_INT),
    TAVO_CONSTANT(MPI_LONG_INT),
    TAVO_CONSTANT(MPI_2INT),
    TAVO_CONSTANT(MPI_SHORT_INT),
    TAVO_CONSTANT(MPI_LONG_DOUBLE_INT),
    TAVO_CONSTANT(MPI_2REAL),
    TAVO_CONSTANT(MPI_2DOUBLE_PRECISION),
    TAVO_CONSTANT(MPI_2INTEGER),
    TAVO_CONSTANT(MPI_2COMPLEX),
    TAVO_CONSTANT(MPI_LONG_LONG_INT),
    TAVO_CONSTANT(MPI_UNSIGNED_LONG_LONG),
    TAVO_CONSTANT(MPI_WCHAR),
    TAVO_CONSTANT(MPI_INTEGER8),
    TAVO_CONSTANT(MPI_LOGICAL8),
    TAVO_CONSTANT(MPI_LONG_LONG),
    TAVO_CONSTANT(MPI_INTEGER),
    TAVO_CONSTANT(MPI_REAL),
    TAVO_CONSTANT(MPI_DOUBLE_PRECISION),
    TAVO_CONSTANT(MPI_COMPLEX),
    TAVO_CONSTANT(MPI_DOUBLE_COMPLEX),
    TAVO_CONSTANT(MPI_LOGICAL),
    TAVO_CONSTANT(MPI_UNDEFINED),
    TAVO_CONSTANT(MPI_ANY_SOURCE),
    TAVO_CONSTANT(MPI_ANY_TAG),
    TAVO_CONSTANT(MPI_PROC_NULL),
    TAVO_CONSTANT(MPI_ROOT),
    TAVO_CONSTANT(MPI_BSEND_OVERHEAD),
    TAVO_CONSTANT(MPI_MAX_PROCESSOR_NAME),
    TAVO_CONSTANT(MPI_MAX_ERROR_STRING),
    TAVO_CONSTANT(MPI_MAX_OBJECT_NAME),
    TAVO_CONSTANT(MPI_MAX_INFO_KEY),
    TAVO_CONSTANT(MPI_MAX_INFO_VAL),
    TAVO_CONSTANT(MPI_MAX_DATAREP_STRING),
    TAVO_CONSTANT(MPI_KEYVAL_INVALID),
    TAVO_CONSTANT(MPI_TAG_UB),
    TAVO_CONSTANT(MPI_IO),
    TAVO_CONSTANT(MPI_HOST),
    TAVO_CONSTANT(MPI_WTIME_IS_GLOBAL),
    TAVO_CONSTANT(MPI_WIN_BASE),
    TAVO_CONSTANT(MPI_WIN_SIZE),
    TAVO_CONSTANT(MPI_WIN_DISP_UNIT),
    TAVO_CONSTANT(MPI_LASTUSEDCODE),
    TAVO_CONSTANT(MPI_IDENT),
    TAVO_CONSTANT(MPI_CONGRUENT),
    TAVO_CONSTANT(MPI_SIMILAR),
    TAVO_CONSTANT(MPI_UNEQUAL),
    TAVO_CONSTANT(MPI_GRAPH),
    TAVO_CONSTANT(MPI_CART),
    TAVO_CONSTANT(MPI_THREAD_SINGLE),
    TAVO_CONSTANT(MPI_THREAD_FUNNELED),
    TAVO_CONSTANT(MPI_THREAD_SERIALIZED),
    TAVO_CONSTANT(MPI_THREAD_MULTIPLE),
    TAVO_CONSTANT(MPI_COMBINER_NAMED),
    TAVO_CONSTANT(MPI_COMBINER_DUP),
    TAVO_CONSTANT(MPI_COMBINER_CONTIGUOUS),
    TAVO_CONSTANT(MPI_COMBINER_VECTOR),
    TAVO_CONSTANT(MPI_COMBINER_HVECTOR_INTEGER),
    TAVO_CONSTANT(MPI_COMBINER_HVECTOR),
    TAVO_CONSTANT(MPI_COMBINER_INDEXED),
    TAVO_CONSTANT(MPI_COMBINER_HINDEXED_INTEGER),
    TAVO_CONSTANT(MPI_COMBINER_HINDEXED),
    TAVO_CONSTANT(MPI_COMBINER_INDEXED_BLOCK),
    TAVO_CONSTANT(MPI_COMBINER_STRUCT_INTEGER),
    TAVO_CONSTANT(MPI_COMBINER_STRUCT),
    TAVO_CONSTANT(MPI_COMBINER_SUBARRAY),
    TAVO_CONSTANT(MPI_COMBINER_DARRAY),
    TAVO_CONSTANT(MPI_COMBINER_F90_REAL),
    TAVO_CONSTANT(MPI_COMBINER_F90_COMPLEX),
    TAVO_CONSTANT(MPI_COMBINER_F90_INTEGER),
    TAVO_CONSTANT(MPI_COMBINER_RESIZED),
    TAVO_CONSTANT(MPI_ORDER_C),
    TAVO_CONSTANT(MPI_ORDER_FORTRAN),
    TAVO_CONSTANT(MPI_DISTRIBUTE_NONE),
    TAVO_CONSTANT(MPI_DISTRIBUTE_BLOCK),
    TAVO_CONSTANT(MPI_DISTRIBUTE_CYCLIC),
    TAVO_CONSTANT(MPI_DISTRIBUTE_DFLT_DARG),
    TAVO_CONSTANT(MPI_TYPECLASS_REAL),
    TAVO_CONSTANT(MPI_TYPECLASS_INTEGER),
    TAVO_CONSTANT(MPI_TYPECLASS_COMPLEX),
    TAVO_CONSTANT(MPI_MODE_RDONLY),
    TAVO_CONSTANT(MPI_MODE_WRONLY),
    TAVO_CONSTANT(MPI_MODE_RDWR),
    TAVO_CONSTANT(MPI_MODE_CREATE),
    TAVO_CONSTANT(MPI_MODE_APPEND),
    TAVO_CONSTANT(MPI_MODE_EXCL),
    TAVO_CONSTANT(MPI_MODE_DELETE_ON_CLOSE),
    TAVO_CONSTANT(MPI_MODE_UNIQUE_OPEN),
    TAVO_CONSTANT(MPI_MODE_SEQUENTIAL),
    TAVO_CONSTANT(MPI_SEEK_SET),
    TAVO_CONSTANT(MPI_SEEK_CUR),
    TAVO_CONSTANT(MPI_SEEK_END),
    TAVO_CONSTANT(MPI_MODE_NOCHECK),
    TAVO_CONSTANT(MPI_MODE_NOSTORE),
    TAVO_CONSTANT(MPI_MODE_NOPUT),
    TAVO_CONSTANT(MPI_MODE_NOPRECEDE),
    TAVO_CONSTANT(MPI_MODE_NOSUCCEED),
    TAVO_CONSTANT(MPI_LOCK_EXCLUSIVE),
    TAVO_CONSTANT(MPI_LOCK_SHARED),
};

// Constants whose values do not fit a default INTEGER are given the kind of an address.
const Constant address_constants[] = {
    {"MPI_DISPLACEMENT_CURRENT", MPI_DISPLACEMENT_CURRENT},
};

// The sentinels: each a common block of its own name. Dimensions are Fortran expressions.
struct Sentinel {
  // Names both the variable and the common block that holds it.
  const char* name;
  // Appended directly to the name in the type statement; empty for a scalar.
  const char* dimensions;
};
// A common block has one address in every program unit that declares it, so a sentinel can be
// recognized by its address and not by its contents.
const Sentinel sentinels[] = {
    {"MPI_BOTTOM", ""},
    {"MPI_IN_PLACE", ""},
    {"MPI_STATUS_IGNORE", "(MPI_STATUS_SIZE)"},
    {"MPI_STATUSES_IGNORE", "(MPI_STATUS_SIZE,1)"},
};

// The predefined callbacks, passed as procedures.
const char* const callbacks[] = {
    "MPI_NULL_COPY_FN",       "MPI_NULL_DELETE_FN",      "MPI_DUP_FN",
    "MPI_COMM_NULL_COPY_FN",  "MPI_COMM_NULL_DELETE_FN", "MPI_COMM_DUP_FN",
    "MPI_TYPE_NULL_COPY_FN",  "MPI_TYPE_NULL_DELETE_FN", "MPI_TYPE_DUP_FN",
    "MPI_WIN_NULL_COPY_FN",   "MPI_WIN_NULL_DELETE_FN",  "MPI_WIN_DUP_FN",
    "MPI_CONVERSION_FN_NULL",
};

// Column 72 is the last a fixed-form statement may use.
constexpr std::size_t last_column = 72;

// Writes one statement after six blanks, which puts it in column 7. A statement that would pass
// column 72 is reported and not written, since a fixed-form compiler ignores what lies beyond.
// `PARAMETER (MPI_TAG=2)` has 21 characters and ends in column 27; the longest text that fits has
// 66.
bool statement(std::FILE* out, const char* text) {
  char line[128];
  int length = std::snprintf(line, sizeof line, "      %s", text);
  // snprintf returns the length the whole line would have had, so a line cut off by the buffer is
  // still seen as too long. Text that a caller's own 128-byte buffer cut to 127 characters is
  // refused here too.
  if (length < 0 || std::size_t(length) > last_column) {
    std::fprintf(stderr, "mpif.h: statement too long: %s\n", text);
    return false;
  }
  std::fprintf(out, "%s\n", line);
  return true;
}

// The constants and the sentinels, which mpif.h and the module share.
bool write_values(std::FILE* out) {
  bool ok = true;
  char text[128];
  for (const Constant& c : constants) {
    // The type comes before the PARAMETER statement because the module is under implicit none,
    // where a name needs a declared type.
    std::snprintf(text, sizeof text, "INTEGER %s", c.name);
    // The call stands left of && so that it runs even after an earlier failure; one run then
    // reports each statement that is too long. The same order is kept wherever results are
    // gathered in this way.
    ok = statement(out, text) && ok;
    std::snprintf(text, sizeof text, "PARAMETER (%s=%lld)", c.name, c.value);
    ok = statement(out, text) && ok;
  }
  for (const Constant& c : address_constants) {
    // The kind constant was defined by the loop above, so these rows cannot be moved ahead of it.
    // With its six blanks, the line for MPI_DISPLACEMENT_CURRENT ends in column 61.
    std::snprintf(text, sizeof text, "INTEGER(KIND=MPI_ADDRESS_KIND) %s", c.name);
    ok = statement(out, text) && ok;
    std::snprintf(text, sizeof text, "PARAMETER (%s=%lld)", c.name, c.value);
    ok = statement(out, text) && ok;
  }
  for (const Sentinel& s : sentinels) {
    // The dimensions go with the type statement and not with the COMMON statement, as an array's
    // bounds may be declared only once.
    std::snprintf(text, sizeof text, "INTEGER %s%s", s.name, s.dimensions);
    ok = statement(out, text) && ok;
    std::snprintf(text, sizeof text, "COMMON /%s/ %s", s.name, s.name);
    ok = statement(out, text) && ok;
  }
  return ok;
}

// mpif.h declares no interfaces: the procedures a program passes or calls as functions are named.
bool write_mpif(std::FILE* out) {
  // These comment lines bypass statement(), which would indent them; fixed form needs the mark in
  // column 1.
  std::fprintf(out,
               "! mpif.h: the Fortran interface of Tavo MPI, written from mpi.h at build time.\n"
               "! Valid as fixed and as free source form.\n");
  bool ok = write_values(out);
  char text[128];
  for (const char* name : callbacks) {
    // Without EXTERNAL, a name passed as an argument would be taken for an implicitly typed
    // variable instead of a procedure.
    std::snprintf(text, sizeof text, "EXTERNAL %s", name);
    ok = statement(out, text) && ok;
  }
  // Under the default implicit rules a name that begins with M is an INTEGER, so the two clock
  // functions need their result type stated or callers would misread what they return.
  ok = statement(out, "DOUBLE PRECISION MPI_WTIME, MPI_WTICK") && ok;
  ok = statement(out, "EXTERNAL MPI_WTIME, MPI_WTICK") && ok;
  return ok;
}

// The typed routines behind the generic MPI_SIZEOF, each for a scalar and for an array.
struct SizedType {
  // Goes into the specific routine's name. For a complex type it counts the bytes of the whole
  // number, not of one part.
  const char* suffix;
  // The kind is that of one part: C8 is two 4-byte reals, hence complex(kind=4).
  const char* type;
};
const SizedType sized_types[] = {
    {"I1", "integer(kind=1)"},   {"I2", "integer(kind=2)"}, {"I4", "integer(kind=4)"},
    {"I8", "integer(kind=8)"},   {"R4", "real(kind=4)"},    {"R8", "real(kind=8)"},
    {"R16", "real(kind=16)"},    {"C8", "complex(kind=4)"}, {"C16", "complex(kind=8)"},
    {"C32", "complex(kind=16)"},
};

// Writes two specific routines for each of the ten types, twenty in all, under one generic name.
// The Fortran compiler chooses among them by the type, kind and rank of x, so no two may agree in
// all three.
void write_sizeof(std::FILE* out) {
  std::fprintf(out, "  interface MPI_SIZEOF\n");
  for (const SizedType& sized : sized_types) {
    // The empty string gives the scalar form and "A" the array form: for R8 the names are
    // MPI_R8_SIZEOF with `x` and MPI_R8A_SIZEOF with `x(*)`.
    for (const char* array : {"", "A"}) {
      std::fprintf(out,
                   "    subroutine MPI_%s%s_SIZEOF(x, size, ierror)\n"
                   "      %s, intent(in) :: x%s\n"
                   "      integer, intent(out) :: size, ierror\n"
                   "    end subroutine\n",
                   sized.suffix, array, sized.type, *array ? "(*)" : "");
    }
  }
  std::fprintf(out, "  end interface MPI_SIZEOF\n");
}

// The values must precede the interfaces, whose bodies import the kind and status constants from
// the module. The result reflects the statements of write_values, as the two interface writers
// return nothing.
bool write_module(std::FILE* out, const std::vector<mpif::Routine>& routines) {
  std::fprintf(out,
               "! The mpi module of Tavo MPI, written at build time: the values of mpif.h, an\n"
               "! explicit interface for every routine, and MPI_SIZEOF as a generic routine over\n"
               "! the numeric types. A choice buffer takes a variable of any type, kind and rank.\n"
               "module mpi\n"
               "  implicit none\n");
  // A failure here does not stop the module from being written to its end; it is carried to the
  // exit status.
  bool ok = write_values(out);
  mpif::write_interfaces(out, routines);
  write_sizeof(out);
  std::fprintf(out, "end module mpi\n");
  return ok;
}

// Opens `path`, lets `write` fill it and closes it; false on any failure.
template <class Write>
bool write_file(const char* path, Write write) {
  // Opening for writing empties an existing file at once, before anything new is known to be good.
  std::FILE* out = std::fopen(path, "w");
  if (out == nullptr) {
    std::perror(path);
    return false;
  }
  // The callback gets the stream only for the length of this call and must not close it.
  bool ok = write(out);
  // fclose stands first so that the stream is closed even when the writer failed. It also flushes
  // the buffer, so an error such as a full disk may show only in its result.
  ok = std::fclose(out) == 0 && ok;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // Five paths after the program's name: one input, then four outputs in the order they are
  // written below.
  if (argc != 6) {
    std::fprintf(stderr,
                 "usage: write_mpif <routine table> <mpif.h> <module source> <forwarding rows> "
                 "<declarations>\n");
    return EXIT_FAILURE;
  }
  std::vector<mpif::Routine> routines;
  // The table is read before any output is opened, so a missing table or a malformed row leaves
  // the outputs of an earlier run untouched.
  if (!mpif::read_routine_table(argv[1], routines)) return EXIT_FAILURE;
  // mpif.h needs nothing from the table, so its writer is passed directly. The other three take
  // the rows through lambdas, which run before write_file returns and can therefore capture by
  // reference.
  bool ok = write_file(argv[2], write_mpif);
  ok = write_file(argv[3], [&](std::FILE* out) { return write_module(out, routines); }) && ok;
  ok = write_file(argv[4],
                  [&](std::FILE* out) {
                    mpif::write_forwarding(out, routines);
                    // The forwarding writer returns nothing, so for this output, as for the
                    // declarations, a failure comes from opening or closing the file.
                    return true;
                  }) &&
       ok;
  ok = write_file(argv[5],
                  [&](std::FILE* out) {
                    mpif::write_declarations(out, routines);
                    return true;
                  }) &&
       ok;
  // One failed output is enough for a failing exit status, though the others have still been
  // attempted.
  return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
