/*
 * Keeps the table of data representations and derives from a datatype the clone whose elements
 * have their file sizes. `_mpi_type_clone` starts a recursive walk in which `changed_size` decides
 * at the leaves and `clone_level` rebuilds the types above a changed leaf. A CloneWalk carries the
 * etype through that walk. `file_type_extent` builds such a clone just to read its extent.
 */
#include "mpi/io/datarep.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "mpi/core/global_lock.h"
#include "mpi/core/memory.h"
#include "mpi/core/type_record.h"
#include "mpi/datatype/type_build.h"
#include "mpi/io/conversion.h"
#include "mpi/io/element_walk.h"

namespace mpi {

int _mpi_drep_native = -1, _mpi_drep_internal = -1, _mpi_drep_external32 = -1;
datarep_cxx_calls datarep_cxx_hooks{};

int call_conversion(const datarep_rec& d, datarep_conversion_fn fn, void* userbuf, int datatype,
                    int count, void* filebuf, std::int64_t position) {
  // Without the bindings' hook even a C++ registration is called directly.
  if (d.language == 0 && datarep_cxx_hooks.conversion != nullptr)
    return datarep_cxx_hooks.conversion(reinterpret_cast<void (*)()>(fn), userbuf, datatype, count,
                                        filebuf, position, d.extra_state);
  return fn(userbuf, datatype, count, filebuf, position, d.extra_state);
}

namespace {

constexpr auto datatype_kind = handle_kind_t::datatype;
constexpr auto datarep_kind = handle_kind_t::datarep;

bool has(const type_rec& t, std::uint8_t flag) { return (t.flags & flag) != 0; }

// The application's extent function, with the global lock released around it. Without one, a
// type keeps its own extent in the file.
std::int64_t registered_extent(const datarep_rec& d, int datatype) {
  // The type's own extent seeds the result, so it stands if the application's function stores
  // nothing.
  std::int64_t extent = type_of(datatype).extent;
  if (d.extent_fn == nullptr) return extent;
  // The lock is released only if this thread holds it, and the same flag decides whether to take
  // it back, so the caller finds the lock state unchanged.
  const bool locked = _mpi_multithreaded && holds_global_lock();
  if (locked) _mpi_unlock();
  if (d.language == 0 && datarep_cxx_hooks.extent != nullptr)
    datarep_cxx_hooks.extent(reinterpret_cast<void (*)()>(d.extent_fn), datatype, &extent,
                             d.extra_state);
  else
    d.extent_fn(datatype, &extent, d.extra_state);
  if (locked) _mpi_lock();
  return extent;
}

// The file size of a basic element that changes size under the representation, else -1.
std::int64_t changed_size(int type, int datarep) {
  const int kind = element_kind(type);
  const std::int64_t own = type_of(type).size;
  if (datarep == _mpi_drep_internal) {
    const std::int64_t s = internal_file_size(kind);
    // The two long kinds report their file size even when it equals their own, so they get a fresh
    // internal element; other kinds count as changed only when the size differs.
    return kind == dt::long_ || kind == dt::unsigned_long || s != own ? s : -1;
  }
  if (datarep == _mpi_drep_external32) {
    if (kind == dt::long_ || kind == dt::unsigned_long || kind == dt::wchar ||
        kind == dt::long_double)
      return external32_file_size(kind);
    return -1;
  }
  if (datarep == _mpi_drep_native) return -1;
  const std::int64_t reported = registered_extent(datarep_of(datarep), type);
  // For a registered representation the application decides: an extent other than the type's own
  // marks the element as changed.
  return reported != type_of(type).extent ? reported : -1;
}

// State shared by one whole walk. `etype` points at the caller's variable, which is overwritten
// with the clone; `met_etype` stays true after that, when the old handle no longer compares equal.
struct CloneWalk {
  int datarep;
  int* etype;
  bool met_etype = false;
};

int clone_level(int type, CloneWalk& w, int* clone);

// Clones a component; the clone is `c` itself when it needs none.
int component_clone(int c, CloneWalk& w) {
  int cc = -1;
  // A result other than `c` carries a reference that the caller must drop; getting `c` back
  // carries none. Callers tell the cases apart by comparing handles.
  if (clone_level(c, w, &cc) == 0) return c;
  return cc;
}

// Gives a rebuilt block list the source's explicit bounds, scaled by `num/den` for the array
// constructors whose bounds count elements.
void keep_bounds(int clone, const type_rec& src, std::int64_t num, std::int64_t den) {
  type_rec& t = type_of(clone);
  if (has(src, type_flag::explicit_lb)) {
    // Division comes first, so the bound is counted in whole elements: an upper bound of 40 with
    // `den` 8 and `num` 4 becomes 20. With 1/1 it is copied unchanged.
    t.lb = src.lb / den * num;
    t.flags |= type_flag::explicit_lb;
  }
  if (has(src, type_flag::explicit_ub)) {
    t.ub = src.ub / den * num;
    t.flags |= type_flag::explicit_ub;
  }
  t.extent = t.ub - t.lb;
  // Density is the clone's own: shrunken elements may leave holes the source had not.
  const bool contiguous = has(t, type_flag::contiguous);
  t.flags &= std::uint8_t(~type_flag::dense);
  if (contiguous && t.true_lb == t.lb && t.size == t.extent) t.flags |= type_flag::dense;
}

// Returns 0 only for an elementary type that keeps its form. A derived type returns 1 even when no
// component changed, and then yields its own handle.
int clone_level(int type, CloneWalk& w, int* clone) {
  if (type == *w.etype) w.met_etype = true;
  const type_rec& t = type_of(type);
  int made = -1;
  if (is_elementary(t)) {
    const std::int64_t size = changed_size(type, w.datarep);
    if (size < 0) {
      *clone = -1;
      return 0;
    }
    made = _make_internal_newtype(size);
  } else if (!has(t, type_flag::block_list)) {
    const type_block_t b = t.blocks[0];
    const int cc = component_clone(b.type, w);
    if (cc == b.type) {
      made = type;
    } else {
      const std::int64_t ext = type_of(b.type).extent;
      // The stride is recounted in component extents: 24 bytes over an 8-byte component is 3,
      // which gives 12 for a 4-byte clone. A zero extent would divide by zero, so the stride
      // becomes 0.
      const std::int64_t stride = ext != 0 ? t.stride / ext * type_of(cc).extent : 0;
      made = _make_unitype(t.nblocks, int(b.blocklen), stride, cc, 0);
      mark_dense_if_gapless(made);
      // The walk's own reference goes only after the new type has been built on the component.
      drop_ref(datatype_kind, cc);
    }
  } else {
    const int n = t.nblocks;
    std::vector<int> lens(n), types(n);
    std::vector<std::int64_t> displs(n);
    bool changed = false;
    for (int i = 0; i < n; ++i) {
      types[i] = component_clone(t.blocks[i].type, w);
      changed |= types[i] != t.blocks[i].type;
    }
    if (!changed) {
      made = type;
    } else {
      // A type without recorded contents is treated as a struct, whose byte displacements stay
      // where they are.
      const Combiner how = t.contents != nullptr ? t.contents->code : Combiner::struct_;
      // Indexed displacements and array bounds count elements: they scale with the element.
      const bool scaled = how == Combiner::indexed || how == Combiner::indexed_block ||
                          how == Combiner::subarray || how == Combiner::darray;
      const int element = t.contents != nullptr && t.contents->n_datatypes > 0
                              ? t.contents->datatypes[0]
                              : t.blocks[0].type;
      int element_clone = element;
      // Looks up what the constructor's element turned into. If no block has that type, the clone
      // equals the element and the factor stays 1/1.
      for (int i = 0; i < n; ++i)
        if (t.blocks[i].type == element) element_clone = types[i];
      std::int64_t num = 1, den = 1;
      if (scaled && element_clone != element && type_of(element).extent != 0) {
        num = type_of(element_clone).extent;
        den = type_of(element).extent;
      }
      // Indexed forms keep their one scaled element; a component that is itself cloned (the
      // array constructors' inner piece) keeps its byte place scaled with the element.
      for (int i = 0; i < n; ++i) {
        lens[i] = int(t.blocks[i].blocklen);
        // For an indexed type whose 8-byte element shrinks to 4, displacement 16 becomes 8; for a
        // struct it stays 16.
        displs[i] = t.blocks[i].disp / den * num;
      }
      made = _make_compound_type(n, lens.data(), displs.data(), types.data(),
                                 DensityHint::check_both, BlockForm::struct_, 0);
      keep_bounds(made, t, num, den);
    }
    // Only components that were really cloned hold a reference to give back; the others are the
    // source's own handles.
    for (int i = 0; i < n; ++i)
      if (types[i] != t.blocks[i].type) drop_ref(datatype_kind, types[i]);
  }
  // Done last, since the clone exists only now. An unchanged elementary etype has returned
  // earlier, so its handle stays.
  if (*w.etype == type) *w.etype = made;
  *clone = made;
  return 1;
}

}  // namespace

namespace {

// A data representation owns its name.
void release_datarep(int h) {
  std::free(datarep_of(h).name);
  datarep_of(h).name = nullptr;
}

[[maybe_unused]] const bool datarep_release_registered =
    (release_contents[int(datarep_kind)] = release_datarep, true);

}  // namespace

int _make_drep(const char* name, int user) {
  const int h = alloc_record(datarep_kind, user);
  datarep_rec& d = datarep_of(h);
  // The header filled in by `alloc_record` is saved across the reset, which would otherwise wipe
  // it along with the other fields.
  const rec_header_t header = d.header;
  d = {};
  d.header = header;
  const std::size_t n = std::strlen(name);
  d.name = static_cast<char*>(_mem_alloc(n + 1));
  std::memcpy(d.name, name, n + 1);
  d.language = 1;
  return h;
}

void make_predefined_datareps() {
  // Native gets no conversion functions, so `has_conversion` is false for it in both directions.
  _mpi_drep_native = _make_drep("native", 1);
  _mpi_drep_internal = _make_drep("internal", 1);
  datarep_of(_mpi_drep_internal).read_fn = _mpi_internal_read_fn;
  datarep_of(_mpi_drep_internal).write_fn = _mpi_internal_write_fn;
  _mpi_drep_external32 = _make_drep("external32", 1);
  datarep_of(_mpi_drep_external32).read_fn = _mpi_external32_read_fn;
  datarep_of(_mpi_drep_external32).write_fn = _mpi_external32_write_fn;
}

int find_datarep(const char* name) {
  const handle_table_t& t = table(datarep_kind);
  // The user count is tested first, so `strcmp` is not reached for a row without users, whose name
  // `release_datarep` leaves null.
  for (std::uint32_t h = 0; h < t.used; ++h)
    if (header(datarep_kind, int(h)).user > 0 && std::strcmp(datarep_of(int(h)).name, name) == 0)
      return int(h);
  return -1;
}

bool _is_conversion_required(int datatype, int datarep) {
  const type_class c = type_of(datatype).klass;
  if (datarep == _mpi_drep_native) return false;
  if (datarep == _mpi_drep_internal) return c != class_none && c != class_machine_sized;
  // Compares by the order of the `type_class` enumerators, so reordering them changes which types
  // are converted.
  if (datarep == _mpi_drep_external32) return c > 1;
  return true;
}

bool has_conversion(int datarep, int direction) {
  const datarep_rec& d = datarep_of(datarep);
  return (direction == 0 ? d.read_fn : d.write_fn) != nullptr;
}

int _mpi_type_clone(int datatype, int datarep, int* etype, int* clone, int* contains) {
  CloneWalk w{.datarep = datarep, .etype = etype};
  const int etype_in = *etype;
  const int rc = clone_level(datatype, w, clone);
  *contains = etype_in == -1 || w.met_etype ? 1 : 0;
  return rc;
}

void _get_etypes(int filetype, int etype, std::int64_t* bytes, std::int64_t* count) {
  const std::int64_t step = type_of(etype).extent;
  auto visit = [&](int type) {
    // With 20 bytes and a step of 8, two etypes are counted and 4 bytes remain; a third occurrence
    // sets them to 0, which ends the walk.
    if (*bytes >= step) {
      *bytes -= step;
      ++*count;
    } else {
      *bytes = 0;
    }
    (void)type;
  };
  // Occurrences of the etype in type-map order, derived components included.
  struct Walker {
    int etype;
    decltype(visit)& on_etype;
    std::int64_t* bytes;
    void operator()(int type) {
      if (*bytes == 0) return;
      // Tested before descending, so a derived etype counts as one unit and its components are not
      // visited.
      if (type == etype) {
        on_etype(type);
        return;
      }
      const type_rec& t = type_of(type);
      if (is_elementary(t)) return;
      if (t.flags & type_flag::block_list) {
        for (int i = 0; i < t.nblocks && *bytes != 0; ++i)
          for (std::int64_t k = 0; k < t.blocks[i].blocklen && *bytes != 0; ++k)
            (*this)(t.blocks[i].type);
        return;
      }
      const std::int64_t n = std::int64_t(t.nblocks) * t.blocks[0].blocklen;
      for (std::int64_t k = 0; k < n && *bytes != 0; ++k) (*this)(t.blocks[0].type);
    }
  } walker{etype, visit, bytes};
  walker(filetype);
}

std::int64_t file_type_extent(int datatype, int datarep) {
  if (!_is_conversion_required(datatype, datarep)) return type_of(datatype).extent;
  int etype = -1, clone = -1, contains = 0;
  if (_mpi_type_clone(datatype, datarep, &etype, &clone, &contains) == 1) {
    // The extent is read before the reference is dropped, as the clone's record may go with it.
    const std::int64_t extent = type_of(clone).extent;
    if (clone != datatype) drop_ref(datatype_kind, clone);
    return extent;
  }
  // Reached when an elementary type needs no clone.
  return registered_extent(datarep_of(datarep), datatype);
}

}  // namespace mpi
