// What an access holds for its length: a reference on the file record, its memory type (a dense
// type repeated becomes one dense block, so that the split maps memory arithmetically) and a set
// of per-responder lists from the pool. Global lock held when they are made and given back.
#pragma once

#include "mpi/core/type_record.h"
#include "mpi/datatype/type_build.h"
#include "mpi/io/agent/agent.h"

namespace mpi {

class AccessType {
 public:
  AccessType(int datatype, int count) {
    const type_rec& t = type_of(datatype);
    if (count > 1 && (t.flags & type_flag::dense)) {
      type_ = _make_unitype(1, count, 0, datatype, 0);
      type_of(type_).flags |= type_flag::contiguous | type_flag::dense;
    } else {
      type_ = datatype;
      take_ref(handle_kind_t::datatype, type_);
    }
  }
  ~AccessType() { drop_ref(handle_kind_t::datatype, type_); }
  AccessType(const AccessType&) = delete;
  AccessType& operator=(const AccessType&) = delete;
  int handle() const { return type_; }

 private:
  int type_;
};

class FileRef {
 public:
  explicit FileRef(int fh) : fh_(fh) { take_ref(handle_kind_t::file, fh); }
  ~FileRef() { drop_ref(handle_kind_t::file, fh_); }
  FileRef(const FileRef&) = delete;
  FileRef& operator=(const FileRef&) = delete;

 private:
  int fh_;
};

class BorrowedLists {
 public:
  BorrowedLists() : set_(_get_lists(&_mpi_io_list_pool)) {}
  ~BorrowedLists() { _release_lists(&_mpi_io_list_pool, set_); }
  BorrowedLists(const BorrowedLists&) = delete;
  BorrowedLists& operator=(const BorrowedLists&) = delete;
  list_set& operator*() const { return *set_; }
  list_set* operator->() const { return set_; }
  list_set* get() const { return set_; }

 private:
  list_set* set_;
};

}  // namespace mpi
