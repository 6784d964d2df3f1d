/*
 * Checks the library's table of error codes while it is being compiled, and builds from it a
 * direct index from code to row and a list of message texts. The rows come from the included
 * header; a mistake in their order, range or classes stops the build instead of surfacing at run
 * time. The index and the list are compile-time constants, so they exist before the one step that
 * runs at load time, handing the texts to the message catalog. Afterwards nothing here changes,
 * and lookups need no lock.
 */
#include "mpi/core/error_table.h"

#include <mpi.h>

#include <cstddef>

namespace mpi {
namespace {

// Sizes the text list and bounds the loops, so a row added to the table is picked up without any
// change here.
constexpr std::size_t row_count = std::size(error_rows);

// Compares neighbours with >=, so a repeated code fails as well as a falling one. A duplicate
// would otherwise go unnoticed, with the later row overwriting the earlier one in row_of_code.
constexpr bool codes_rise() {
  for (std::size_t i = 1; i < row_count; ++i) {
    if (error_rows[i - 1].code >= error_rows[i].code) return false;
  }
  return true;
}
static_assert(codes_rise(), "error rows are kept in rising order of code, each code once");
// Checking the last row is enough because the codes are known to rise. A higher code would have no
// slot in row_of_code and would be taken for one of the application's.
static_assert(static_cast<int>(error_rows[row_count - 1].code) <= last_library_code);

// Every class code is a row of its own class, so MPI_Error_class maps a class to itself.
constexpr bool classes_map_to_themselves() {
  // The class constants are walked as one unbroken run, so every number between the two ends needs
  // a row whose class is that same number. A class added after MPI_ERR_KEYVAL is not covered until
  // the upper end moves.
  for (int code = MPI_ERR_BUFFER; code <= MPI_ERR_KEYVAL; ++code) {
    if (static_cast<int>(library_error_class(code)) != code) return false;
  }
  return true;
}
static_assert(classes_map_to_themselves());

// The public constants and the table name the same classes.
static_assert(static_cast<int>(ErrClass::buffer) == MPI_ERR_BUFFER);
// Classes are converted between the enumeration and plain int with a cast, so a value changed on
// one side alone would give applications the wrong class. These lines turn that into a build
// error, and a new class needs a line of its own.
static_assert(static_cast<int>(ErrClass::count) == MPI_ERR_COUNT);
static_assert(static_cast<int>(ErrClass::type) == MPI_ERR_TYPE);
static_assert(static_cast<int>(ErrClass::tag) == MPI_ERR_TAG);
static_assert(static_cast<int>(ErrClass::comm) == MPI_ERR_COMM);
static_assert(static_cast<int>(ErrClass::rank) == MPI_ERR_RANK);
static_assert(static_cast<int>(ErrClass::request) == MPI_ERR_REQUEST);
static_assert(static_cast<int>(ErrClass::root) == MPI_ERR_ROOT);
static_assert(static_cast<int>(ErrClass::group) == MPI_ERR_GROUP);
static_assert(static_cast<int>(ErrClass::op) == MPI_ERR_OP);
static_assert(static_cast<int>(ErrClass::topology) == MPI_ERR_TOPOLOGY);
static_assert(static_cast<int>(ErrClass::dims) == MPI_ERR_DIMS);
static_assert(static_cast<int>(ErrClass::arg) == MPI_ERR_ARG);
static_assert(static_cast<int>(ErrClass::unknown) == MPI_ERR_UNKNOWN);
static_assert(static_cast<int>(ErrClass::truncate) == MPI_ERR_TRUNCATE);
static_assert(static_cast<int>(ErrClass::other) == MPI_ERR_OTHER);
static_assert(static_cast<int>(ErrClass::intern) == MPI_ERR_INTERN);
static_assert(static_cast<int>(ErrClass::in_status) == MPI_ERR_IN_STATUS);
static_assert(static_cast<int>(ErrClass::pending) == MPI_ERR_PENDING);
static_assert(static_cast<int>(ErrClass::info_key) == MPI_ERR_INFO_KEY);
static_assert(static_cast<int>(ErrClass::info_value) == MPI_ERR_INFO_VALUE);
static_assert(static_cast<int>(ErrClass::info_nokey) == MPI_ERR_INFO_NOKEY);
static_assert(static_cast<int>(ErrClass::info) == MPI_ERR_INFO);
static_assert(static_cast<int>(ErrClass::file) == MPI_ERR_FILE);
static_assert(static_cast<int>(ErrClass::not_same) == MPI_ERR_NOT_SAME);
static_assert(static_cast<int>(ErrClass::amode) == MPI_ERR_AMODE);
static_assert(static_cast<int>(ErrClass::unsupported_datarep) == MPI_ERR_UNSUPPORTED_DATAREP);
static_assert(static_cast<int>(ErrClass::unsupported_operation) == MPI_ERR_UNSUPPORTED_OPERATION);
static_assert(static_cast<int>(ErrClass::no_such_file) == MPI_ERR_NO_SUCH_FILE);
static_assert(static_cast<int>(ErrClass::file_exists) == MPI_ERR_FILE_EXISTS);
static_assert(static_cast<int>(ErrClass::bad_file) == MPI_ERR_BAD_FILE);
static_assert(static_cast<int>(ErrClass::access) == MPI_ERR_ACCESS);
static_assert(static_cast<int>(ErrClass::no_space) == MPI_ERR_NO_SPACE);
static_assert(static_cast<int>(ErrClass::quota) == MPI_ERR_QUOTA);
static_assert(static_cast<int>(ErrClass::read_only) == MPI_ERR_READ_ONLY);
static_assert(static_cast<int>(ErrClass::file_in_use) == MPI_ERR_FILE_IN_USE);
static_assert(static_cast<int>(ErrClass::dup_datarep) == MPI_ERR_DUP_DATAREP);
static_assert(static_cast<int>(ErrClass::conversion) == MPI_ERR_CONVERSION);
static_assert(static_cast<int>(ErrClass::io) == MPI_ERR_IO);
static_assert(static_cast<int>(ErrClass::win) == MPI_ERR_WIN);
static_assert(static_cast<int>(ErrClass::base) == MPI_ERR_BASE);
static_assert(static_cast<int>(ErrClass::size) == MPI_ERR_SIZE);
static_assert(static_cast<int>(ErrClass::disp) == MPI_ERR_DISP);
static_assert(static_cast<int>(ErrClass::locktype) == MPI_ERR_LOCKTYPE);
static_assert(static_cast<int>(ErrClass::assert) == MPI_ERR_ASSERT);
static_assert(static_cast<int>(ErrClass::rma_conflict) == MPI_ERR_RMA_CONFLICT);
static_assert(static_cast<int>(ErrClass::rma_sync) == MPI_ERR_RMA_SYNC);
static_assert(static_cast<int>(ErrClass::no_mem) == MPI_ERR_NO_MEM);
// This is also the upper end of the library classes that MPI_Add_error_code accepts, so a class
// placed after it has to be let in there too.
static_assert(static_cast<int>(ErrClass::keyval) == MPI_ERR_KEYVAL);
// Checked by itself because success lies outside the buffer to keyval run walked above.
static_assert(static_cast<int>(ErrClass::success) == MPI_SUCCESS);
// This is the border between library codes and those the application adds; MPI_Error_string and
// MPI_Add_error_string choose their path by it.
static_assert(last_library_code == MPI_ERR_LASTCODE);

// Row index of every code 0 to 500, -1 for a number without a row.
constexpr auto row_of_code = [] {
  // One slot more than the highest code, so that last_library_code itself can be used as an index.
  std::array<short, last_library_code + 1> rows{};
  // Without the fill, numbers that have no row would hold 0 and be taken for the first row.
  rows.fill(-1);
  for (std::size_t i = 0; i < row_count; ++i) {
    // If row 7 held code 12, slot 12 would get 7. Codes are distinct and at most 500, so a row
    // index fits easily in a short.
    rows[static_cast<int>(error_rows[i].code)] = static_cast<short>(i);
  }
  return rows;
}();

// Pairs each code with its text in table order. The array lives as long as the program, so spans
// over it stay valid after they are handed out.
constexpr auto catalog = [] {
  std::array<roq::CatalogText, row_count> texts{};
  for (std::size_t i = 0; i < row_count; ++i) {
    texts[i] = {static_cast<int>(error_rows[i].code), error_rows[i].text};
  }
  return texts;
}();

// Registered while the library loads, so the texts are there before any code can report.
[[maybe_unused]] const bool registered = (roq::add_texts(error_catalog_name, catalog), true);

}  // namespace

const ErrorRow* error_row(int code) {
  // The range tests must come before the index is read. Codes of -1 and 501, and any number in the
  // range without a row, all give null, so callers have to test the result, as _print_message
  // does.
  if (code < 0 || code > last_library_code || row_of_code[code] < 0) return nullptr;
  return &error_rows[row_of_code[code]];
}

// Gives a view of the same array that is registered at load time, not a copy.
std::span<const roq::CatalogText> error_catalog() { return catalog; }

}  // namespace mpi
