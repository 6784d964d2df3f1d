// What the shared library must export for a program, a profiling layer, a Fortran compiler, the
// launcher and outside tools to find it. The C routines come from mpi.h itself, so a routine that
// is declared but never built, or built without one of its link names, fails here by name.
#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace {

using ::testing::IsEmpty;

class ExportedNames : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    library_ = dlopen(LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
  }
  static void TearDownTestSuite() { dlclose(library_); }

  static void* find(const std::string& name) { return dlsym(library_, name.c_str()); }

  // The names in `names` that the library does not export.
  static std::vector<std::string> absent(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const std::string& name : names)
      if (find(name) == nullptr) out.push_back(name);
    return out;
  }

  static void* library_;
};

void* ExportedNames::library_ = nullptr;

// The routines mpi.h declares whose names begin with `prefix` (MPI_, MPE_I or mpc_).
std::vector<std::string> declared(const std::string& prefix) {
  std::ifstream header(PUBLIC_HEADER);
  const std::regex declaration("^(int|double) (" + prefix + "\\w+)\\(");
  std::vector<std::string> names;
  std::smatch match;
  for (std::string line; std::getline(header, line);)
    if (std::regex_search(line, match, declaration)) names.push_back(match[2]);
  return names;
}

std::string upper(std::string name) {
  std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::toupper(c); });
  return name;
}

std::string lower(std::string name) {
  std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name;
}

// The six names a Fortran compiler may look for: either case, with 0, 1 or 2 underscores.
void add_fortran_names(std::vector<std::string>& out, const std::string& name) {
  for (const std::string& base : {upper(name), lower(name)})
    for (const char* tail : {"", "_", "__"}) out.push_back(base + tail);
}

// The six, and the two profiling forms (without the single-underscore variant).
void add_profiled_fortran_names(std::vector<std::string>& out, const std::string& name) {
  add_fortran_names(out, name);
  out.push_back("p" + lower(name));
  out.push_back("p" + lower(name) + "__");
}

// The names the library file defines in its dynamic symbol table.
std::vector<std::string> defined_dynamic_symbols(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> file{std::istreambuf_iterator<char>(in), {}};
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(file.data());
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(file.data() + header->e_shoff);
  std::vector<std::string> names;
  for (int i = 0; i < header->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_DYNSYM) continue;
    const char* strings = file.data() + sections[sections[i].sh_link].sh_offset;
    const auto* symbols = reinterpret_cast<const Elf64_Sym*>(file.data() + sections[i].sh_offset);
    for (std::size_t k = 0; k < sections[i].sh_size / sizeof(Elf64_Sym); ++k)
      if (symbols[k].st_shndx != SHN_UNDEF && symbols[k].st_name != 0)
        names.emplace_back(strings + symbols[k].st_name);
  }
  return names;
}

// The C++ names a program may see: those of the MPI namespace and their class data.
bool is_public_cxx_name(const std::string& mangled) {
  int status = 0;
  char* plain = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  if (status != 0) return false;
  const std::string name = plain;
  std::free(plain);
  for (const char* start :
       {"MPI::", "vtable for MPI::", "typeinfo for MPI::", "typeinfo name for MPI::",
        "non-virtual thunk to MPI::", "virtual thunk to MPI::"})
    if (name.starts_with(start)) return true;
  return false;
}

TEST_F(ExportedNames, NoInternalCxxNameIsExported) {
  const std::vector<std::string> names = defined_dynamic_symbols(LIBRARY_FILE);
  ASSERT_GT(names.size(), 2000u);
  std::vector<std::string> internal;
  for (const std::string& name : names)
    if (name.starts_with("_Z") && !is_public_cxx_name(name)) internal.push_back(name);
  EXPECT_THAT(internal, IsEmpty());
}

TEST_F(ExportedNames, EveryDeclaredRoutineHasItsNameAndItsProfilingName) {
  const std::vector<std::string> routines = declared("MPI_");
  const std::vector<std::string> collectives = declared("MPE_I");
  ASSERT_EQ(routines.size(), 274u) << "mpi.h no longer reads as expected";
  ASSERT_EQ(collectives.size(), 14u);
  std::vector<std::string> names;
  for (const auto* list : {&routines, &collectives})
    for (const std::string& name : *list) {
      names.push_back(name);
      names.push_back("P" + name);
    }
  EXPECT_THAT(absent(names), IsEmpty());
}

TEST_F(ExportedNames, EveryDeclaredRoutineHasItsEightFortranNames) {
  std::vector<std::string> names;
  for (const char* prefix : {"MPI_", "MPE_I"})
    for (const std::string& name : declared(prefix)) add_profiled_fortran_names(names, name);
  // The predefined Fortran callbacks, which have no C routine of the same name.
  for (const char* name :
       {"MPI_NULL_COPY_FN", "MPI_NULL_DELETE_FN", "MPI_DUP_FN", "MPI_COMM_NULL_COPY_FN",
        "MPI_COMM_NULL_DELETE_FN", "MPI_TYPE_NULL_COPY_FN", "MPI_TYPE_NULL_DELETE_FN",
        "MPI_WIN_NULL_COPY_FN", "MPI_WIN_NULL_DELETE_FN"})
    add_profiled_fortran_names(names, name);
  EXPECT_THAT(absent(names), IsEmpty());
}

TEST_F(ExportedNames, FortranOnlyRoutinesHaveTheirSixNames) {
  std::vector<std::string> names;
  for (const char* name : {"MPI_COMM_DUP_FN", "MPI_TYPE_DUP_FN", "MPI_WIN_DUP_FN"})
    add_fortran_names(names, name);
  for (const char* kind : {"I1", "I2", "I4", "I8", "R4", "R8", "R16", "C8", "C16", "C32"})
    for (const char* array : {"", "A"})
      add_fortran_names(names, std::string("MPI_") + kind + array + "_SIZEOF");
  EXPECT_THAT(absent(names), IsEmpty());
  EXPECT_EQ(find("pmpi_comm_dup_fn"), nullptr) << "the MPI-2 duplicate functions are not profiled";
  EXPECT_EQ(find("pmpi_r8_sizeof"), nullptr) << "the typed size routines are not profiled";
}

TEST_F(ExportedNames, EveryJobControlCallHasItsCAndFortranForms) {
  const std::vector<std::string> calls = declared("mpc_");
  ASSERT_EQ(calls.size(), 8u);
  std::vector<std::string> names;
  for (const std::string& call : calls) {
    const std::string operation = call.substr(4);
    names.insert(names.end(), {call, "mp_" + operation, "mp_" + operation + "_"});
  }
  EXPECT_THAT(absent(names), IsEmpty());
}

TEST_F(ExportedNames, SentinelsAreSharedUnderSixNames) {
  struct Sentinel {
    const char* name;
    int value;
  };
  for (const Sentinel& s :
       {Sentinel{"MPI_BOTTOM", 0}, Sentinel{"MPI_IN_PLACE", -1}, Sentinel{"MPI_STATUS_IGNORE", -2},
        Sentinel{"MPI_STATUSES_IGNORE", -3}}) {
    std::vector<std::string> names;
    add_fortran_names(names, s.name);
    ASSERT_THAT(absent(names), IsEmpty());
    // One object under every name: a wrapper recognises it by its address.
    const void* object = find(names.front());
    for (const std::string& name : names) EXPECT_EQ(find(name), object) << name;
    EXPECT_EQ(*static_cast<const int*>(object), s.value) << s.name;
  }
}

TEST_F(ExportedNames, ToolsAndTheLauncherFindTheirEntries) {
  EXPECT_THAT(absent({"_mp_init_msg_passing", "_mpzam_end", "_css_init_handler", "_css_init_port",
                      "_css_init_chk_perf", "_mp_send_child_pid", "_mpi_cbinit", "delete_hw_entry",
                      "_trc_enabled", "_trc_key", "tessalarium_ckpt_enable"}),
              IsEmpty());
  const auto* dll_name = static_cast<const char*>(find("MPIR_dll_name"));
  ASSERT_NE(dll_name, nullptr);
  EXPECT_STREQ(dll_name, "libtvorvek64.so");
  const auto* debug_version = static_cast<const int*>(find("mpi_debug_version"));
  ASSERT_NE(debug_version, nullptr);
  EXPECT_EQ(*debug_version, 4);
}

TEST_F(ExportedNames, BodiesAndInternalFormsStayHidden) {
  for (const char* name : {"MPI__Send", "MPE__Ibcast", "_mp_enableintr", "_mp_bandwidth"})
    EXPECT_EQ(find(name), nullptr) << name;
}

// The library's exit handlers run at process exit, after any dlclose; unloading it would leave
// them pointing into unmapped code.
TEST_F(ExportedNames, TheLibraryStaysMappedAfterItsLastDlclose) {
  ASSERT_EQ(dlclose(library_), 0);
  library_ = dlopen(LIBRARY_FILE, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library_, nullptr) << "dlclose unloaded the library";
}

}  // namespace
