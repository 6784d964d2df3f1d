/*
 * Turns the text table of Fortran routines into rows and prints those rows as three kinds of
 * source. The reader parses line by line and resolves each argument's kind to an entry of one
 * static array, which the rows then point into. The writers take the filled vector and share
 * nothing else but that array: one prints Fortran interfaces, while the other two divide the rows
 * between them by whether c_routine is empty, so no row reaches both.
 */
#include "routine_table.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <string_view>

namespace mpif {
namespace {

// clang-format off
const Kind kinds[] = {
    // name        C++ kind                       Fortran type                      bounds               in     needs               choice
    {"choice",     "Buffer",                      "type(*)",                        "(*)",               false, "",                 true},
    {"collective", "CollectiveBuffer",            "type(*)",                        "(*)",               false, "",                 true},
    {"memory",     "RawBuffer",                   "type(*)",                        "(*)",               false, "",                 true},
    {"int",        "Value<MPI_Fint>",             "integer",                        "",                  true,  "",                 false},
    {"int&",       "Ref<MPI_Fint>",               "integer",                        "",                  false, "",                 false},
    {"int[]",      "Ref<MPI_Fint>",               "integer",                        "(*)",               false, "",                 false},
    {"logical",    "Value<MPI_Fint>",             "logical",                        "",                  true,  "",                 false},
    {"logical&",   "Ref<MPI_Fint>",               "logical",                        "",                  false, "",                 false},
    {"logical[]",  "Ref<MPI_Fint>",               "logical",                        "(*)",               false, "",                 false},
    {"aint",       "Value<MPI_Aint>",             "integer(kind=MPI_ADDRESS_KIND)", "",                  true,  "MPI_ADDRESS_KIND", false},
    {"aint&",      "Ref<MPI_Aint>",               "integer(kind=MPI_ADDRESS_KIND)", "",                  false, "MPI_ADDRESS_KIND", false},
    {"aint[]",     "Ref<MPI_Aint>",               "integer(kind=MPI_ADDRESS_KIND)", "(*)",               false, "MPI_ADDRESS_KIND", false},
    {"offset",     "Value<MPI_Offset>",           "integer(kind=MPI_OFFSET_KIND)",  "",                  true,  "MPI_OFFSET_KIND",  false},
    {"offset&",    "Ref<MPI_Offset>",             "integer(kind=MPI_OFFSET_KIND)",  "",                  false, "MPI_OFFSET_KIND",  false},
    {"status",     "Status",                      "integer",                        "(MPI_STATUS_SIZE)", false, "MPI_STATUS_SIZE",  false},
    {"status[]",   "Status",                      "integer",                        "(MPI_STATUS_SIZE, *)", false, "MPI_STATUS_SIZE", false},
    {"range[]",    "Ref<MPI_Fint[3]>",            "integer",                        "(3, *)",            false, "",                 false},
    {"char",       "Text",                        "character(len=*)",               "",                  true,  "",                 false},
    {"char&",      "TextOut",                     "character(len=*)",               "",                  false, "",                 false},
    {"external",   "Procedure",                   "",                               "",                  false, "",                 false},
};
// clang-format on

const Kind* find_kind(std::string_view name) {
  // The whole name must match, so int, int& and int[] are three separate kinds. The pointer handed
  // back is stored in an Argument and stays valid because the array has static storage.
  for (const Kind& kind : kinds) {
    if (name == kind.name) return &kind;
  }
  return nullptr;
}

std::string lower(std::string text) {
  // The cast matters where char is signed: std::tolower is undefined for a negative value other
  // than EOF.
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Fills a routine from one row; `NAME own n:int +no_error` gives an empty c_routine, one argument
// and no ierror. Nothing is reset here, so the caller must pass a fresh Routine. Each false return
// sets the problem text and may leave the routine half filled.
bool parse_line(const std::string& line, Routine& routine, std::string& problem) {
  std::istringstream words(line);
  std::string body;
  if (!(words >> routine.name >> body)) {
    problem = "a routine needs its name and its body";
    return false;
  }
  // The word "own" leaves c_routine empty, and that emptiness is what later marks a hand-written
  // body.
  if (body != "own") routine.c_routine = body;
  for (std::string word; words >> word;) {
    // The flags are tested before the colon, because +function:double holds one and would
    // otherwise be taken for an argument named +function.
    if (word == "+no_error") {
      routine.error_argument = false;
    } else if (word == "+generic") {
      routine.generic = true;
    } else if (word == "+function:double") {
      routine.function_type = "double precision";
      routine.error_argument = false;
    } else if (auto colon = word.find(':'); colon != std::string::npos) {
      // The first colon splits the word. With nothing after it, as in `n:`, the lookup gets an
      // empty name, finds no kind and the row is refused.
      const Kind* kind = find_kind(std::string_view(word).substr(colon + 1));
      if (kind == nullptr) {
        problem = "unknown kind in " + word;
        return false;
      }
      routine.arguments.push_back({word.substr(0, colon), kind});
    } else {
      problem = "not name:kind: " + word;
      return false;
    }
  }
  return true;
}

// Free source form allows 132 columns; lines are broken well before, after a comma.
constexpr std::size_t line_width = 96;

void write_wrapped(std::FILE* out, const std::string& indent, const std::vector<std::string>& words,
                   const std::string& open, const std::string& close) {
  std::string line = indent + open;
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string word = words[i] + (i + 1 < words.size() ? ", " : "");
    // The width counts the word with its comma but not the closing text or the ampersand, so a
    // full line can pass 96 columns slightly, still well inside 132. A continuation line starts
    // with the word that did not fit.
    if (line.size() + word.size() > line_width) {
      std::fprintf(out, "%s&\n", line.c_str());
      line = indent + "    " + word;
    } else {
      line += word;
    }
  }
  std::fprintf(out, "%s%s\n", line.c_str(), close.c_str());
}

void write_interface(std::FILE* out, const Routine& routine) {
  std::vector<std::string> names;
  for (const Argument& argument : routine.arguments) names.push_back(argument.name);
  // The error argument comes last in the list, and its declaration below depends on the same flag;
  // a name in one place without the other would not match.
  if (routine.error_argument) names.push_back("ierror");
  const std::string head = routine.function_type.empty()
                               ? "subroutine " + routine.name + "("
                               : routine.function_type + " function " + routine.name + "(";
  write_wrapped(out, "    ", names, head, ")");

  std::vector<std::string> imports;
  for (const Argument& argument : routine.arguments) {
    // An interface body does not see the names of the module around it, so constants used in its
    // declarations must be imported. Two aint arguments and one status give `import ::
    // MPI_ADDRESS_KIND, MPI_STATUS_SIZE`, each name once.
    const std::string needs = argument.kind->needs;
    if (needs.empty()) continue;
    bool seen = false;
    for (const std::string& name : imports) seen = seen || name == needs;
    if (!seen) imports.push_back(needs);
  }
  if (!imports.empty()) write_wrapped(out, "      ", imports, "import :: ", "");

  for (const Argument& argument : routine.arguments) {
    const Kind& kind = *argument.kind;
    const char* name = argument.name.c_str();
    // The directive makes gfortran accept an actual argument of any type, kind and rank for this
    // dummy.
    if (kind.choice) std::fprintf(out, "      !GCC$ ATTRIBUTES NO_ARG_CHECK :: %s\n", name);
    if (*kind.type == '\0') {
      std::fprintf(out, "      external :: %s\n", name);
    } else {
      // An argument `n:int` becomes `integer, intent(in) :: n`, and `s:status[]` becomes `integer
      // :: s(MPI_STATUS_SIZE, *)`.
      std::fprintf(out, "      %s%s :: %s%s\n", kind.type, kind.read_only ? ", intent(in)" : "",
                   name, kind.dimensions);
    }
  }
  if (routine.error_argument) std::fprintf(out, "      integer :: ierror\n");
  std::fprintf(out, "    end %s\n", routine.function_type.empty() ? "subroutine" : "function");
}

// The C++ kinds of a row, each preceded by a comma.
std::string cxx_kinds(const Routine& routine) {
  // The leading commas let the list follow another macro argument directly, and a row without
  // arguments adds nothing. `buf:choice n:int` gives `, Buffer, Value<MPI_Fint>`.
  std::string list;
  for (const Argument& argument : routine.arguments) list += std::string(", ") + argument.kind->cxx;
  return list;
}

}  // namespace

// Appends to the vector and stops at the first malformed row, leaving the earlier rows in it.
bool read_routine_table(const char* path, std::vector<Routine>& routines) {
  std::ifstream in(path);
  if (!in) {
    std::perror(path);
    return false;
  }
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    // Blank and comment lines are counted too, so the number in a message is the line's place in
    // the file.
    ++number;
    // The blank test comes first because front() may not be called on an empty string. A '#' marks
    // a comment only in the first column.
    if (line.find_first_not_of(" \t") == std::string::npos || line.front() == '#') continue;
    Routine routine;
    std::string problem;
    if (!parse_line(line, routine, problem)) {
      std::fprintf(stderr, "%s:%d: %s\n", path, number, problem.c_str());
      return false;
    }
    routines.push_back(std::move(routine));
  }
  return true;
}

void write_interfaces(std::FILE* out, const std::vector<Routine>& routines) {
  std::fprintf(out, "  interface\n");
  for (const Routine& routine : routines) {
    // A generic row loses only its interface here; its forwarding line or declaration is still
    // written.
    if (!routine.generic) write_interface(out, routine);
  }
  std::fprintf(out, "  end interface\n");
}

void write_forwarding(std::FILE* out, const std::vector<Routine>& routines) {
  std::fprintf(out, "// Written by the build from bindings/fortran/routine_table.txt.\n");
  for (const Routine& routine : routines) {
    if (routine.c_routine.empty()) continue;
    std::fprintf(out, "TAVO_FORTRAN_ROUTINE(%s, %s, %s%s)\n", routine.name.c_str(),
                 lower(routine.name).c_str(), routine.c_routine.c_str(),
                 cxx_kinds(routine).c_str());
  }
}

void write_declarations(std::FILE* out, const std::vector<Routine>& routines) {
  std::fprintf(out, "// Written by the build from bindings/fortran/routine_table.txt.\n");
  for (const Routine& routine : routines) {
    if (!routine.c_routine.empty()) continue;
    const std::string name = lower(routine.name);
    // This test must come before the error flag is looked at: a function row has that flag cleared
    // as well and would otherwise be declared as a SubroutineWithoutError.
    if (!routine.function_type.empty()) {
      // DOUBLE PRECISION, the one result type the table knows.
      std::fprintf(out, "TAVO_FORTRAN_OWN_FUNCTION(%s, double)\n", name.c_str());
    } else {
      std::fprintf(out, "TAVO_FORTRAN_OWN(%s, %s%s)\n", name.c_str(),
                   routine.error_argument ? "Subroutine" : "SubroutineWithoutError",
                   cxx_kinds(routine).c_str());
    }
  }
}

}  // namespace mpif
