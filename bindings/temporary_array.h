// The short-lived arrays the bindings hand to C in place of the caller's (handles taken from
// objects, flags widened to ints, displacements widened to addresses). Their memory comes from the
// library's allocator, which stops the job when memory is exhausted instead of throwing. Owned by
// the calling thread for the length of one call.
#pragma once

#include <cstddef>
#include <cstdlib>

#include "mpi/core/memory.h"

namespace tavo::bindings {

template <class T>
class TemporaryArray {
 public:
  // A count C refuses (negative, or one a failed query left unset) gives an empty array, so that
  // C reports its error instead of the allocator stopping the job.
  explicit TemporaryArray(long long count)
      : size_(count > 0 ? std::size_t(count) : 0),
        data_(static_cast<T*>(mpi::_mem_alloc(size_ * sizeof(T)))) {}
  ~TemporaryArray() { std::free(data_); }
  TemporaryArray(const TemporaryArray&) = delete;
  TemporaryArray& operator=(const TemporaryArray&) = delete;

  T* data() { return data_; }
  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return data_[i]; }

 private:
  std::size_t size_;
  T* data_;
};

}  // namespace tavo::bindings
