/*
 * Creates a uniquely named directory on construction and deletes it on destruction.
 */
#include "tests/mpi/io/temp_dir.h"

#include <cstdlib>
#include <stdexcept>

namespace mpi::testing_support {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavo-io-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // mkdtemp has written the real name over the X's.
  root_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

}  // namespace mpi::testing_support
