/*
 * Keeps the arguments that a type was built from in one allocation: the record, then its
 * addresses, integers and datatypes. `new_contents` sizes the block and sets the array pointers, a
 * builder fills the arrays, and `hold_contents` comes last because it reads the datatypes. Copying
 * takes the same references again and freeing drops them, so each record balances its own.
 */
#include "mpi/datatype/type_contents.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mpi/core/memory.h"

namespace mpi {

namespace {

constexpr auto datatype = handle_kind_t::datatype;

// The arrays lie behind the record, 64-bit ones first so that each is aligned.
std::size_t bytes_of(int n_integers, int n_addresses, int n_datatypes) {
  // Three integers, two addresses and one datatype add 2 * 8 + 4 * 4 = 32 bytes to the record.
  return sizeof(combiner_t) + std::size_t(n_addresses) * sizeof(std::int64_t) +
         std::size_t(n_integers + n_datatypes) * sizeof(std::int32_t);
}

// The counts must be set first, as they fix where each array starts.
void point_arrays(combiner_t* c) {
  auto* addresses = reinterpret_cast<std::int64_t*>(c + 1);
  auto* integers = reinterpret_cast<std::int32_t*>(addresses + c->n_addresses);
  c->addresses = addresses;
  c->integers = integers;
  c->datatypes = integers + c->n_integers;
}

}  // namespace

combiner_t* new_contents(Combiner code, int count, int n_integers, int n_addresses,
                         int n_datatypes) {
  const std::size_t bytes = bytes_of(n_integers, n_addresses, n_datatypes);
  auto* c = static_cast<combiner_t*>(_mem_alloc(bytes));
  std::memset(static_cast<void*>(c), 0, bytes);
  c->code = code;
  c->count = count;
  c->n_integers = n_integers;
  c->n_addresses = n_addresses;
  c->n_datatypes = n_datatypes;
  point_arrays(c);
  return c;
}

void hold_contents(const combiner_t* contents) {
  // A type named twice gets two references, matching the two drops in `free_contents`.
  for (int i = 0; i < contents->n_datatypes; ++i) take_ref(datatype, contents->datatypes[i]);
}

combiner_t* copy_contents(const combiner_t* contents) {
  if (contents == nullptr) return nullptr;
  const std::size_t bytes =
      bytes_of(contents->n_integers, contents->n_addresses, contents->n_datatypes);
  auto* c = static_cast<combiner_t*>(_mem_alloc(bytes));
  std::memcpy(static_cast<void*>(c), contents, bytes);
  // After the byte copy the pointers still lead into the source's block, so they are set anew
  // before the references are taken.
  point_arrays(c);
  hold_contents(c);
  return c;
}

void free_contents(combiner_t* contents) {
  if (contents == nullptr) return;
  // The references go first, since their list lies in the block being freed.
  for (int i = 0; i < contents->n_datatypes; ++i) drop_ref(datatype, contents->datatypes[i]);
  std::free(contents);
}

Combiner reported_combiner(Combiner stored) {
  switch (stored) {
    case Combiner::hvector_integer: return Combiner::hvector;
    case Combiner::hindexed_integer: return Combiner::hindexed;
    case Combiner::struct_integer: return Combiner::struct_;
    default: return stored;
  }
}

Envelope envelope_of(const combiner_t* contents) {
  if (contents == nullptr) return {0, 0, 0, Combiner::named};
  return {contents->n_integers, contents->n_addresses, contents->n_datatypes,
          reported_combiner(contents->code)};
}

combiner_t* contents_of_one(Combiner code, int count, std::span<const int> integers, int oldtype) {
  // With `dt::null` the record has no datatypes at all, as for the Fortran 90 types, whose request
  // is integers only.
  combiner_t* c = new_contents(code, count, int(integers.size()), 0, oldtype == dt::null ? 0 : 1);
  std::copy(integers.begin(), integers.end(), c->integers);
  if (oldtype != dt::null) c->datatypes[0] = oldtype;
  hold_contents(c);
  return c;
}

combiner_t* contents_of_hvector(int count, int blocklength, std::int64_t stride, int oldtype) {
  combiner_t* c = new_contents(Combiner::hvector, count, 2, 1, 1);
  c->integers[0] = count;
  c->integers[1] = blocklength;
  c->addresses[0] = stride;
  c->datatypes[0] = oldtype;
  hold_contents(c);
  return c;
}

combiner_t* contents_of_hindexed(int count, const int* blocklengths,
                                 const std::int64_t* displacements, int oldtype) {
  // The integers are the count followed by the lengths: lengths {3, 1} at bytes {0, 40} store {2,
  // 3, 1} and {0, 40}.
  combiner_t* c = new_contents(Combiner::hindexed, count, count + 1, count, 1);
  c->integers[0] = count;
  std::copy_n(blocklengths, count, c->integers + 1);
  std::copy_n(displacements, count, c->addresses);
  c->datatypes[0] = oldtype;
  hold_contents(c);
  return c;
}

combiner_t* contents_of_struct(int count, const int* blocklengths,
                               const std::int64_t* displacements, const int* types) {
  // Unlike the hindexed record, this one names a datatype, and so takes a reference, per block,
  // even when the types are equal.
  combiner_t* c = new_contents(Combiner::struct_, count, count + 1, count, count);
  c->integers[0] = count;
  std::copy_n(blocklengths, count, c->integers + 1);
  std::copy_n(displacements, count, c->addresses);
  std::copy_n(types, count, c->datatypes);
  hold_contents(c);
  return c;
}

combiner_t* contents_of_resized(std::int64_t lb, std::int64_t extent, int oldtype) {
  // Stores the extent as given, not the upper bound, and no integers.
  combiner_t* c = new_contents(Combiner::resized, 0, 0, 2, 1);
  c->addresses[0] = lb;
  c->addresses[1] = extent;
  c->datatypes[0] = oldtype;
  hold_contents(c);
  return c;
}

}  // namespace mpi
