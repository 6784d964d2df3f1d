// The error table: the class lookup that MPI_Error_class answers from, and the texts that every
// report renders, also those of the reports that need no handler. A text that shows its value with
// the wrong directive reads garbage from the argument list, and a reason with a directive prints
// garbage when there is no value.
#include "mpi/core/error_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mpi.h>

#include <cstdio>
#include <string>

#include "mpi/core/argument_names.h"
#include "mpi/core/error_report.h"

namespace mpi {
namespace {

struct ClassCase {
  int code;
  ErrClass cls;
};

class LibraryErrorClass : public testing::TestWithParam<ClassCase> {};

TEST_P(LibraryErrorClass, MapsCodeToClass) {
  EXPECT_EQ(library_error_class(GetParam().code), GetParam().cls);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, LibraryErrorClass,
    testing::Values(ClassCase{0, ErrClass::success}, ClassCase{117, ErrClass::truncate},
                    ClassCase{MPI_ERR_AMODE, ErrClass::amode},
                    ClassCase{MPI_ERR_IN_STATUS, ErrClass::in_status},
                    ClassCase{103, ErrClass::count}, ClassCase{258, ErrClass::no_mem},
                    ClassCase{441, ErrClass::type}, ClassCase{485, ErrClass::other},
                    ClassCase{191, ErrClass::unknown},  // no class given
                    ClassCase{500, ErrClass::unknown},  // no row
                    ClassCase{10, ErrClass::unknown},   // below the codes
                    ClassCase{-5, ErrClass::unknown},
                    ClassCase{600, ErrClass::unknown}));  // a user's code

// The directives of a text's details, which must all show argument 1 as its row says.
std::vector<std::string> directives(std::string_view details) {
  std::vector<std::string> found;
  for (std::size_t at = details.find('%'); at != std::string_view::npos;
       at = details.find('%', at + 1)) {
    const std::size_t end = details.find_first_of("sd", at);
    found.emplace_back(details.substr(at, end == std::string_view::npos ? end : end - at + 1));
  }
  return found;
}

TEST(ErrorTable, EveryTextShowsItsValueAsItsRowSays) {
  for (const ErrorRow& row : error_rows) {
    SCOPED_TRACE(static_cast<int>(row.code));
    const std::size_t cut = row.text.find("  ");
    const std::string_view reason = row.text.substr(0, cut);
    const std::string_view details =
        cut == std::string_view::npos ? std::string_view{} : row.text.substr(cut + 2);
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(reason.find('%'), std::string_view::npos);
    EXPECT_LT(reason.size(), std::size_t{MPI_MAX_ERROR_STRING});  // what MPI_Error_string keeps

    const std::string format{row.text};
    char rendered[256];
    switch (row.value) {
      case Value::none: EXPECT_THAT(directives(details), testing::IsEmpty()); break;
      case Value::number:
        EXPECT_THAT(directives(details), testing::ElementsAre("%1$lld"));
        std::snprintf(rendered, sizeof rendered, format.c_str(), 4096LL);
        EXPECT_THAT(rendered, testing::HasSubstr("4096"));
        break;
      case Value::text:
        EXPECT_THAT(directives(details), testing::ElementsAre("%1$s"));
        std::snprintf(rendered, sizeof rendered, format.c_str(), "< file.cpp : 12 : 22 >");
        EXPECT_THAT(rendered, testing::HasSubstr("< file.cpp : 12 : 22 >"));
        break;
      case Value::argument:
        EXPECT_THAT(directives(details), testing::ElementsAre("%1$s"));
        std::snprintf(rendered, sizeof rendered, format.c_str(), argument_name(int(Arg::status)));
        EXPECT_THAT(rendered, testing::HasSubstr(" status "));
        break;
    }
  }
}

TEST(ErrorTable, EveryRowIsInTheCatalogAndFoundByItsCode) {
  EXPECT_EQ(error_catalog().size(), std::size(error_rows));
  for (const ErrorRow& row : error_rows) {
    const int code = static_cast<int>(row.code);
    EXPECT_EQ(roq::catalog_text(error_catalog_name, code), row.text) << code;
    ASSERT_NE(error_row(code), nullptr) << code;
    EXPECT_EQ(error_row(code)->code, row.code);
  }
  EXPECT_EQ(error_row(0), nullptr);
  EXPECT_EQ(error_row(325), nullptr);
  EXPECT_EQ(error_row(501), nullptr);
  EXPECT_EQ(error_row(-1), nullptr);
}

// Every message names its routine and task, with or without a value; a value given to a text that
// shows words, or none given to one that shows a number, must not shift what follows.
TEST(ErrorReports, EveryMessageRendersWithOrWithoutAValue) {
  const struct {
    Err code;
    int has_value;
    std::int64_t value;
    const char* shown;
  } cases[] = {
      {Err::bad_tag, 1, 77, "tag 77 "},
      {Err::bad_tag, 0, 0, "Invalid tag"},
      {Err::internal_failure, 1, 12345, "Internal error"},
      {Err::transport_failure, 0, 0, "Communication failure"},
      {Err::null_address, 1, int(Arg::recvcounts), "the argument recvcounts is NULL"},
      {Err::null_address, 1, 0, "Null address"},  // as MPI_Comm_call_errhandler reports it
      {Err::null_address, 1, -77, "Null address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    testing::internal::CaptureStderr();
    _print_message(static_cast<int>(c.code), "MPI_Comm_call_errhandler", c.has_value, c.value);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_THAT(printed, testing::HasSubstr(c.shown));
    EXPECT_THAT(printed, testing::EndsWith(", in MPI_Comm_call_errhandler, task 0\n"));
  }
}

// The two reports that go on without a handler: a thread warning, once per process, and an
// internal failure that does not stop the job.
TEST(ErrorReports, AThreadWarningIsPrintedOnceAndADiagnosticGoesOn) {
  testing::internal::CaptureStderr();
  _do_warn(0, static_cast<int>(Err::thread_warning), 4242);
  _do_warn(0, static_cast<int>(Err::thread_warning), 4343);
  _dev_error("< probe >");
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_THAT(printed, testing::HasSubstr("0032-252"));
  EXPECT_THAT(printed, testing::HasSubstr("4242"));
  EXPECT_THAT(printed, testing::Not(testing::HasSubstr("4343")));
  EXPECT_THAT(printed, testing::HasSubstr("0032-114"));
  EXPECT_THAT(printed, testing::HasSubstr("< probe >"));
}

}  // namespace
}  // namespace mpi
