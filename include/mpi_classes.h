/*
 * mpi_classes.h: the C++ classes of Tavo MPI, namespace MPI. mpi.h includes this header when it is
 * compiled as C++, unless TAVO_MPI_NO_CLASSES is defined first.
 *
 * Every object is its class table and one C handle (MPI::Status: its table and a C status), so
 * copying an object copies the handle and destroying one leaves the MPI object alone: Free is the
 * only way to release it. Each method calls the C routine of the same name and returns what that
 * call produced; methods without a result of their own return the C result, an int. Nothing here
 * checks arguments or reports errors: the C routine does both, and an error handler written in C++
 * is called with an object of the right class.
 *
 * The library holds the class tables, the out-of-line methods and the predefined objects, which
 * are built when it is loaded. The header compiles as C++11 and later.
 */
#ifndef TAVO_MPI_CLASSES_H_INCLUDED
#define TAVO_MPI_CLASSES_H_INCLUDED

#include "mpi.h"

/* The C headers name the seek origins with macros, which would take the place of MPI::SEEK_SET
 * and its kin. Those that define them unconditionally (<stdio.h>, which mpi.h includes, and
 * <fcntl.h>) are included here first, so that their guards keep them from doing it again after
 * this header; each origin then names itself, so that headers which define it only when it is
 * missing leave it alone. Outside namespace MPI the names stay usable for the stream and file
 * calls: the global ones are MPI's own constants, whose values are those of the C library. */
#include <fcntl.h>
#include <stdio.h>

// Has to stand before the three #undef lines, since the C library's values can still be read
// through these names only up to there. If one origin differed, compilation would stop here
// instead of letting fseek or lseek receive a wrong origin later.
static_assert(SEEK_SET == MPI_SEEK_SET && SEEK_CUR == MPI_SEEK_CUR && SEEK_END == MPI_SEEK_END,
              "the seek origins of MPI and of the C library differ");
#undef SEEK_SET
#undef SEEK_CUR
#undef SEEK_END
// A macro name is not expanded again inside its own expansion, so SEEK_SET yields the plain
// identifier SEEK_SET while #ifdef still finds it defined. That identifier is then free to be
// declared as a constant in namespace MPI and brought to global scope by the using lines at the
// end.
#define SEEK_SET SEEK_SET
#define SEEK_CUR SEEK_CUR
#define SEEK_END SEEK_END

// Default visibility keeps a class's table, type information and member functions shared between
// the library and the program even when the program is compiled with hidden visibility. A catch
// clause for Exception or a call to an out-of-line method relies on that. The macro is undefined
// again at the end of the header.
#define TAVO_MPI_CLASS class __attribute__((visibility("default")))
// The same attribute for free functions and for the predefined objects, where the keyword class
// has no place.
#define TAVO_MPI_API __attribute__((visibility("default")))

namespace MPI {

// Aint must stay a type distinct from int: _in is overloaded on const int* and on const Aint*, and
// the two overloads would collide as one redefined function if both names meant int.
typedef MPI_Aint Aint;
typedef MPI_Offset Offset;
typedef MPI_Fint Fint;

// These declarations let signatures name a class before its definition. Datatype::Pack takes a
// Comm, and Intracomm returns Intercomm, Cartcomm and Graphcomm. A body that needs the complete
// class has to wait until that class is defined, which is why Create_intercomm, Pack, Unpack and
// Pack_size are written out further down.
class Comm;
class Intracomm;
class Intercomm;
class Cartcomm;
class Graphcomm;
class Datatype;
class Errhandler;
class File;
class Group;
class Info;
class Op;
class Request;
class Prequest;
class Grequest;
class Status;
class Win;

/* Input arguments go to the C routines through these, so that the header also compiles when a
 * profiling layer has defined MPI_CONST empty. */
inline void* _in(const void* p) { return const_cast<void*>(p); }
// The typed overloads keep an array's element type. Without this one an int array would pick the
// const void* overload, and C++ does not convert the resulting void* back to the int* that the C
// routine wants. Casting const away is sound as long as the routine just reads the array, so
// output arrays should not be sent through _in.
inline int* _in(const int* p) { return const_cast<int*>(p); }
// Serves the byte displacements of Create_hindexed, whose block lengths go through the int
// overload in the same call.
inline Aint* _in(const Aint* p) { return const_cast<Aint*>(p); }
inline char* _in(const char* p) { return const_cast<char*>(p); }

/* A callback of the classes passed where C takes its own callback type: the library calls it
 * through the trampoline of its kind, with the C++ arguments. */
template <class To, class From>
inline To* _as(From* function) {
  // To is named by the caller and From is deduced, as in _as<MPI_User_function>(function). The
  // stop at void (*)() matters for warnings: GCC's -Wcast-function-type accepts that type as
  // matching every function type. The result is good for storing, not for calling: a call is
  // defined only once the pointer has been cast back to its own type, so a successful registration
  // must be followed by the matching language flag call.
  return reinterpret_cast<To*>(reinterpret_cast<void (*)()>(function));
}

/* Calls a C routine whose last argument receives a new handle, and wraps that handle in an object
 * of class `Object`. The handle starts as the null handle, which is what a failed call leaves. */
template <class Object, class... Params, class... Args>
inline Object _made_by(int (*routine)(Params...), Args... args) {
  // All handle types are ints here, which is what lets one template serve requests, groups,
  // datatypes, files and the rest. A routine whose last parameter is not an int pointer does not
  // match the template.
  int handle = -1;
  // Params comes from the routine and Args from the call, so each argument converts to its
  // parameter on its own. For example _made_by<Group>(MPI_Group_incl, h, 2, ranks) runs
  // MPI_Group_incl(h, 2, ranks, &handle). The return code is dropped: if an error handler returns,
  // the caller can tell failure from the null handle alone.
  routine(args..., &handle);
  // Uses the constructor that takes a handle. For the typed communicator classes that constructor
  // asks _takes_comm first, so a handle of the wrong kind ends up as MPI_COMM_NULL in the object.
  return Object(handle);
}

/* The kind of communicator a handle names, read from the library's own records without an error
 * report: 0 intercommunicator, 1 Cartesian topology, 2 graph topology, 3 anything else. */
TAVO_MPI_API int _get_comm_type(int comm);

/* Whether MPI is running and `comm` names a communicator of kind `kind` (as _get_comm_type); a
 * typed communicator object takes a handle only then, or when MPI is not running, or for -1. The
 * kind is asked with MPI_Comm_test_inter and MPI_Topo_test, which report a handle that names no
 * communicator. */
TAVO_MPI_API bool _takes_comm(int comm, int kind);

/* Marks a data representation, by name, as holding C++ functions. */
TAVO_MPI_API void _set_cpp_datarep_lang_flag(const char* name);

/* The exception type of the error handler ERRORS_THROW_EXCEPTIONS. That handler stops the job with
 * the error code as its exit status instead of throwing, so nothing ever raises one; the class is
 * here for the catch clauses of programs written for throwing handlers. */
TAVO_MPI_CLASS Exception {
 public:
  explicit Exception(int code) : code_(code) {}
  virtual ~Exception();
  int Get_error_code() const { return code_; }
  int Get_error_class() const;
  const char* Get_error_string() const;

 private:
  int code_;
  mutable char text_[MPI_MAX_ERROR_STRING];
};

/* ---------------------------------------------------------------------------------------------- */

TAVO_MPI_CLASS Errhandler {
 public:
  Errhandler() : handle_(MPI_ERRHANDLER_NULL) {}
  Errhandler(MPI_Errhandler handle) : handle_(handle) {}
  virtual ~Errhandler();
  operator MPI_Errhandler() const { return handle_; }
  bool operator==(const Errhandler& other) const { return handle_ == other.handle_; }
  bool operator!=(const Errhandler& other) const { return handle_ != other.handle_; }

  virtual int Free() { return MPI_Errhandler_free(&handle_); }

 protected:
  MPI_Errhandler handle_;
};

// Holds a set of tasks in rank order. Methods that derive a group from this one leave it unchanged
// and return a new object with a handle of its own, to be released with its own Free. The
// operators == and != compare handles, not members: two groups built separately from the same
// ranks can differ under == while Compare reports MPI_IDENT.
TAVO_MPI_CLASS Group {
 public:
  Group() : handle_(MPI_GROUP_NULL) {}
  Group(MPI_Group handle) : handle_(handle) {}
  virtual ~Group();
  operator MPI_Group() const { return handle_; }
  bool operator==(const Group& other) const { return handle_ == other.handle_; }
  bool operator!=(const Group& other) const { return handle_ != other.handle_; }

  virtual Group Incl(int n, const int ranks[]) const {
    // The order of ranks sets the new numbering: with ranks {3, 0} old rank 3 becomes 0 and old
    // rank 0 becomes 1.
    return _made_by<Group>(MPI_Group_incl, handle_, n, _in(ranks));
  }
  virtual Group Excl(int n, const int ranks[]) const {
    // The tasks that remain keep their relative order: dropping rank 1 from a group of 4 turns old
    // ranks 0, 2, 3 into 0, 1, 2.
    return _made_by<Group>(MPI_Group_excl, handle_, n, _in(ranks));
  }
  virtual Group Range_incl(int n, const int ranges[][3]) const {
    // _in has no overload for a pointer to rows of three ints, so const is cast away here
    // directly. A row holds first rank, last rank and stride, with the last included when the
    // stride reaches it: {0, 6, 2} picks 0, 2, 4 and 6.
    return _made_by<Group>(MPI_Group_range_incl, handle_, n, const_cast<int(*)[3]>(ranges));
  }
  virtual Group Range_excl(int n, const int ranges[][3]) const {
    // Takes the same triples as Range_incl and keeps the rest: {0, 6, 2} applied to a group of 7
    // leaves old ranks 1, 3 and 5.
    return _made_by<Group>(MPI_Group_range_excl, handle_, n, const_cast<int(*)[3]>(ranges));
  }
  virtual int Get_size() const {
    // The starting value is what the caller gets if the C call fails without storing a size,
    // because the return code is not passed on. The other getters that return a value follow the
    // same pattern with their own defaults.
    int size = 0;
    MPI_Group_size(handle_, &size);
    return size;
  }
  virtual int Get_rank() const {
    // MPI_UNDEFINED is also MPI's answer for a task outside the group, so a caller cannot tell
    // that case from a failed call by the result.
    int rank = MPI_UNDEFINED;
    MPI_Group_rank(handle_, &rank);
    return rank;
  }
  virtual int Free() { return MPI_Group_free(&handle_); }

  static int Translate_ranks(const Group& group1, int n, const int ranks1[], const Group& group2,
                             int ranks2[]) {
    // Both groups turn into handles through their conversion operator. ranks2 needs room for n
    // entries; a task of group1 that is missing from group2 gets MPI_UNDEFINED there.
    return MPI_Group_translate_ranks(group1, n, _in(ranks1), group2, ranks2);
  }
  static int Compare(const Group& group1, const Group& group2) {
    // Starting at MPI_UNEQUAL means that a call which fails without storing a result reads as
    // different groups, not as a match.
    int result = MPI_UNEQUAL;
    MPI_Group_compare(group1, group2, &result);
    return result;
  }
  static Group Union(const Group& group1, const Group& group2) {
    // The handles are passed instead of the objects because _made_by takes its arguments by value
    // and would otherwise copy the groups. Members of group1 come first in the result, followed by
    // those of group2 that are not in group1.
    return _made_by<Group>(MPI_Group_union, group1.handle_, group2.handle_);
  }
  static Group Intersect(const Group& group1, const Group& group2) {
    // The C routine is called MPI_Group_intersection; the method name is shorter. The result
    // follows the order of group1.
    return _made_by<Group>(MPI_Group_intersection, group1.handle_, group2.handle_);
  }
  static Group Difference(const Group& group1, const Group& group2) {
    return _made_by<Group>(MPI_Group_difference, group1.handle_, group2.handle_);
  }

 protected:
  MPI_Group handle_;
};

// A set of key and value strings passed as hints. A default object holds MPI_INFO_NULL, so Create
// has to supply a real one before Set can store anything. Free puts the null handle into the
// object it is called on, while other copies keep the old number and must not be used afterwards.
TAVO_MPI_CLASS Info {
 public:
  Info() : handle_(MPI_INFO_NULL) {}
  Info(MPI_Info handle) : handle_(handle) {}
  virtual ~Info();
  operator MPI_Info() const { return handle_; }
  bool operator==(const Info& other) const { return handle_ == other.handle_; }
  bool operator!=(const Info& other) const { return handle_ != other.handle_; }

  static Info Create() { return _made_by<Info>(MPI_Info_create); }

  virtual bool Get(const char* key, int valuelen, char* value) const {
    // False means the key is not set, and value is then not to be read. valuelen leaves out the
    // terminating null character, so a valuelen of 4 calls for a buffer of 5 bytes.
    int flag = 0;
    MPI_Info_get(handle_, _in(key), valuelen, value, &flag);
    return flag != 0;
  }
  virtual int Get_nkeys() const {
    int nkeys = 0;
    // Get_nthkey counts from 0, so with 3 keys the valid values of n are 0, 1 and 2. A Delete
    // between the two calls can shift the numbering.
    MPI_Info_get_nkeys(handle_, &nkeys);
    return nkeys;
  }
  virtual int Get_nthkey(int n, char* key) const { return MPI_Info_get_nthkey(handle_, n, key); }
  virtual bool Get_valuelen(const char* key, int& valuelen) const {
    // valuelen means something only when the result is true. The length does not count the null
    // character: reading the value next with Get takes a buffer one byte longer.
    int flag = 0;
    MPI_Info_get_valuelen(handle_, _in(key), &valuelen, &flag);
    return flag != 0;
  }
  virtual int Set(const char* key, const char* value) {
    return MPI_Info_set(handle_, _in(key), _in(value));
  }
  virtual int Delete(const char* key) { return MPI_Info_delete(handle_, _in(key)); }
  virtual Info Dup() const { return _made_by<Info>(MPI_Info_dup, handle_); }
  virtual int Free() { return MPI_Info_free(&handle_); }

 protected:
  MPI_Info handle_;
};

// Describes the layout of data in memory. The Create methods treat this object as the old type and
// return a new one; Create_struct is static because it combines several old types. A derived type
// has to go through Commit before it is used in communication, but an uncommitted one can serve as
// a building block. The methods that take a Comm are defined after that class, since converting a
// Comm to its handle needs the full definition.
TAVO_MPI_CLASS Datatype {
 public:
  typedef int Copy_attr_function(const Datatype& oldtype, int type_keyval, void* extra_state,
                                 void* attribute_val_in, void* attribute_val_out, bool& flag);
  typedef int Delete_attr_function(Datatype & type, int type_keyval, void* attribute_val,
                                   void* extra_state);

  Datatype() : handle_(MPI_DATATYPE_NULL) {}
  Datatype(MPI_Datatype handle) : handle_(handle) {}
  virtual ~Datatype();
  operator MPI_Datatype() const { return handle_; }
  bool operator==(const Datatype& other) const { return handle_ == other.handle_; }
  bool operator!=(const Datatype& other) const { return handle_ != other.handle_; }

  /* The datatype handles of the constructor's arguments are stored into `datatypes`. */
  virtual int Get_contents(int max_integers, int max_addresses, int max_datatypes, int integers[],
                           Aint addresses[], Datatype datatypes[]) const;
  virtual int Get_envelope(int& num_integers, int& num_addresses, int& num_datatypes, int& combiner)
      const {
    // Call this before Get_contents: the three counts give the sizes its arrays must have. If
    // combiner comes back as MPI_COMBINER_NAMED the type is predefined and Get_contents must not
    // be called on it.
    return MPI_Type_get_envelope(handle_, &num_integers, &num_addresses, &num_datatypes, &combiner);
  }
  virtual Datatype Create_darray(int size, int rank, int ndims, const int gsizes[],
                                 const int distribs[], const int dargs[], const int psizes[],
                                 int order) const {
    // In the class method the old type is the object itself, while C expects it near the end, just
    // before the new handle. The four arrays have ndims entries, and size must be the product of
    // psizes: a grid of {2, 3} needs size 6.
    return _made_by<Datatype>(MPI_Type_create_darray, size, rank, ndims, _in(gsizes), _in(distribs),
                              _in(dargs), _in(psizes), order, handle_);
  }
  virtual Datatype Create_subarray(int ndims, const int sizes[], const int subsizes[],
                                   const int starts[], int order) const {
    // starts counts from 0 for either storage order, and in each dimension start plus subsize must
    // stay within size. With sizes {6, 8}, subsizes {2, 4} and starts {0, 2} the type selects rows
    // 0 to 1 and columns 2 to 5 in C order.
    return _made_by<Datatype>(MPI_Type_create_subarray, ndims, _in(sizes), _in(subsizes),
                              _in(starts), order, handle_);
  }
  virtual Datatype Create_contiguous(int count) const {
    return _made_by<Datatype>(MPI_Type_contiguous, count, handle_);
  }
  virtual Datatype Create_vector(int count, int blocklength, int stride) const {
    // stride is measured in extents of the old type, from block start to block start. On INT,
    // count 3, blocklength 1 and stride 4 select elements 0, 4 and 8; Create_hvector would need a
    // stride of 16 bytes for the same layout with 4-byte ints.
    return _made_by<Datatype>(MPI_Type_vector, count, blocklength, stride, handle_);
  }
  virtual Datatype Create_indexed(int count, const int blocklengths[], const int displacements[])
      const {
    // Displacements count extents of the old type, whereas Create_hindexed takes them in bytes.
    // Both arrays have count entries.
    return _made_by<Datatype>(MPI_Type_indexed, count, _in(blocklengths), _in(displacements),
                              handle_);
  }
  virtual Datatype Create_indexed_block(int count, int blocklength, const int displacements[])
      const {
    // One blocklength applies to all the blocks, so displacements is the sole array.
    return _made_by<Datatype>(MPI_Type_create_indexed_block, count, blocklength, _in(displacements),
                              handle_);
  }
  virtual Datatype Create_hindexed(int count, const int blocklengths[], const Aint displacements[])
      const {
    // Byte displacements are of type Aint so that they can hold a full address or a distance
    // between two addresses; they select the Aint overload of _in.
    return _made_by<Datatype>(MPI_Type_create_hindexed, count, _in(blocklengths),
                              _in(displacements), handle_);
  }
  virtual Datatype Create_hvector(int count, int blocklength, Aint stride) const {
    return _made_by<Datatype>(MPI_Type_create_hvector, count, blocklength, stride, handle_);
  }
  virtual Datatype Create_resized(Aint lb, Aint extent) const {
    // Here the old type comes first in the C call, unlike in the other constructors. Changing the
    // extent leaves the data alone but moves where the next item starts: a matrix column resized
    // to the extent of one element lets several neighbouring columns be sent with a count above 1.
    return _made_by<Datatype>(MPI_Type_create_resized, handle_, lb, extent);
  }
  virtual int Set_attr(int type_keyval, const void* attribute_val) {
    // MPI stores the pointer itself, not the data behind it, so what it points to has to outlive
    // the attribute or be released by the delete callback of the key.
    return MPI_Type_set_attr(handle_, type_keyval, _in(attribute_val));
  }
  virtual bool Get_attr(int type_keyval, void* attribute_val) const {
    // Though declared void*, attribute_val must be the address of a pointer variable, which
    // receives the pointer given to Set_attr. Ignore that variable when the result is false, since
    // the key then has no value on this type.
    int flag = 0;
    MPI_Type_get_attr(handle_, type_keyval, attribute_val, &flag);
    return flag != 0;
  }
  virtual int Delete_attr(int type_keyval) { return MPI_Type_delete_attr(handle_, type_keyval); }
  virtual int Get_size() const {
    int size = 0;
    MPI_Type_size(handle_, &size);
    return size;
  }
  virtual int Get_extent(Aint & lb, Aint & extent) const {
    // Extent is the step from one item to the next, gaps included, while Get_size counts data
    // bytes alone. A struct with a char at byte 0 and a double at byte 8 has size 9 and extent 16.
    return MPI_Type_get_extent(handle_, &lb, &extent);
  }
  virtual int Get_true_extent(Aint & lb, Aint & extent) const {
    // Reports the span that the data really covers and ignores bounds changed with Create_resized,
    // which makes it the right measure for allocating a buffer for one item.
    return MPI_Type_get_true_extent(handle_, &lb, &extent);
  }
  virtual int Commit() { return MPI_Type_commit(&handle_); }
  virtual int Free() { return MPI_Type_free(&handle_); }
  virtual int Pack(const void* inbuf, int incount, void* outbuf, int outsize, int& position,
                   const Comm& comm) const;
  virtual int Unpack(const void* inbuf, int insize, void* outbuf, int outcount, int& position,
                     const Comm& comm) const;
  virtual int Pack_size(int incount, const Comm& comm) const;
  virtual Datatype Dup() const { return _made_by<Datatype>(MPI_Type_dup, handle_); }
  virtual int Set_name(const char* name) { return MPI_Type_set_name(handle_, _in(name)); }
  virtual int Get_name(char* name, int& resultlen) const {
    // The buffer should hold MPI_MAX_OBJECT_NAME characters; resultlen receives the length without
    // the null character.
    return MPI_Type_get_name(handle_, name, &resultlen);
  }
  virtual int Pack_external(const char* datarep, const void* inbuf, int incount, void* outbuf,
                            Aint outsize, Aint& position) const {
    // position is read and written: packing starts at that byte of outbuf and the call moves it
    // past the new data. Start a buffer at 0 and hand the same variable to the next call to
    // append. The sizes are Aint here, where Pack uses int.
    return MPI_Pack_external(_in(datarep), _in(inbuf), incount, handle_, outbuf, outsize,
                             &position);
  }
  virtual int Unpack_external(const char* datarep, const void* inbuf, Aint insize, Aint& position,
                              void* outbuf, int outcount) const {
    // datarep has to be the representation the data was packed with, and position advances through
    // inbuf in the same way.
    return MPI_Unpack_external(_in(datarep), _in(inbuf), insize, &position, outbuf, outcount,
                               handle_);
  }
  virtual Aint Pack_external_size(const char* datarep, int incount) const {
    // Ask with the same datarep that goes to Pack_external, because the packed size depends on the
    // representation.
    Aint size = 0;
    MPI_Pack_external_size(_in(datarep), incount, handle_, &size);
    return size;
  }

  static Datatype Create_struct(int count, const int blocklengths[], const Aint displacements[],
                                const Datatype types[]);
  static Datatype Create_f90_real(int p, int r) {
    // p is the number of decimal digits and r the decimal exponent range. The result names a
    // predefined type and must not be given to Free; the same goes for the complex and integer
    // variants and for Match_size.
    return _made_by<Datatype>(MPI_Type_create_f90_real, p, r);
  }
  static Datatype Create_f90_complex(int p, int r) {
    return _made_by<Datatype>(MPI_Type_create_f90_complex, p, r);
  }
  static Datatype Create_f90_integer(int r) {
    return _made_by<Datatype>(MPI_Type_create_f90_integer, r);
  }
  static Datatype Match_size(int typeclass, int size) {
    // typeclass is one of the TYPECLASS constants and size is in bytes: TYPECLASS_REAL with 8
    // finds the 8-byte Fortran real.
    return _made_by<Datatype>(MPI_Type_match_size, typeclass, size);
  }
  static int Create_keyval(Copy_attr_function * copy, Delete_attr_function * del,
                           void* extra_state) {
    // This is what the caller receives when the creation fails, so compare the result with
    // KEYVAL_INVALID.
    int keyval = MPI_KEYVAL_INVALID;
    if (MPI_Type_create_keyval(_as<MPI_Type_copy_attr_function>(copy),
                               _as<MPI_Type_delete_attr_function>(del), &keyval,
                               extra_state) == MPI_SUCCESS) {
      // The callbacks were registered under C types, but they expect class references and a bool&.
      // This mark tells the library to call them as C++ functions, and it has to be in place
      // before an attribute with this key is copied or deleted. It is set only after success
      // because otherwise there is no key to mark.
      _set_cpp_key_lang_flag(keyval);
    }
    return keyval;
  }
  static int Free_keyval(int& type_keyval) { return MPI_Type_free_keyval(&type_keyval); }

  static int NULL_COPY_FN(const Datatype&, int, void*, void*, void*, bool& flag);
  static int DUP_FN(const Datatype&, int, void*, void* in, void* out, bool& flag);
  static int NULL_DELETE_FN(Datatype&, int, void*, void*);

  static void _set_cpp_key_lang_flag(int keyval);

 protected:
  MPI_Datatype handle_;
};

// Wraps a reduction operation. Init stores a new operation into this object instead of returning
// another one, so a program declares an Op and then calls Init on it. The predefined operations
// are const objects, which keeps Init and Free, both non-const, from being called on them by
// mistake.
TAVO_MPI_CLASS Op {
 public:
  typedef void User_function(const void* invec, void* inoutvec, int len, const Datatype& datatype);

  Op() : handle_(MPI_OP_NULL) {}
  Op(MPI_Op handle) : handle_(handle) {}
  virtual ~Op();
  operator MPI_Op() const { return handle_; }
  bool operator==(const Op& other) const { return handle_ == other.handle_; }
  bool operator!=(const Op& other) const { return handle_ != other.handle_; }

  /* Reductions call the function through the library's C++ trampoline. */
  virtual int Init(User_function * function, bool commute) {
    // Overwrites handle_ without freeing what it held, so an object that already owns an operation
    // should be freed before a second Init. With commute false, MPI still relies on the function
    // being associative but combines contributions in rank order.
    const int result = MPI_Op_create(_as<MPI_User_function>(function), commute, &handle_);
    // The mark must precede the first reduction: user functions take the datatype as a class
    // reference and the length by value, while a C function gets pointers for both.
    if (result == MPI_SUCCESS) _set_cpp_op_lang_flag(handle_);
    return result;
  }
  virtual int Free() { return MPI_Op_free(&handle_); }

  static void _set_cpp_op_lang_flag(int op);

 protected:
  MPI_Op handle_;
};

// Keeps the whole C status inside the object, so copies are independent. The struct is public
// because Request, Comm and File hand &status.status_ straight to C. An array of Status cannot be
// passed as an array of MPI_Status, since each element also carries a table pointer; the methods
// that take such arrays have to move the elements one by one.
TAVO_MPI_CLASS Status {
 public:
  Status() : status_() {}
  Status(const MPI_Status& status) : status_(status) {}
  virtual ~Status();
  operator MPI_Status*() { return &status_; }
  operator const MPI_Status&() const { return status_; }

  virtual int Get_count(const Datatype& datatype) const {
    // const is cast away for a C parameter that is not declared const. The count is in whole items
    // of datatype: 6 bytes received and asked for as a 4-byte INT give MPI_UNDEFINED, not 1.
    int count = 0;
    MPI_Get_count(const_cast<MPI_Status*>(&status_), datatype, &count);
    return count;
  }
  virtual int Get_elements(const Datatype& datatype) const {
    int count = 0;
    // Counts basic elements where Get_count wants whole items. If a type made of 2 ints was used
    // and 3 ints arrived, this returns 3 and Get_count returns MPI_UNDEFINED.
    MPI_Get_elements(const_cast<MPI_Status*>(&status_), datatype, &count);
    return count;
  }
  virtual void Set_source(int source) { status_.MPI_SOURCE = source; }
  virtual int Get_source() const { return status_.MPI_SOURCE; }
  virtual void Set_tag(int tag) { status_.MPI_TAG = tag; }
  virtual int Get_tag() const { return status_.MPI_TAG; }
  virtual void Set_error(int error) { status_.MPI_ERROR = error; }
  virtual int Get_error() const { return status_.MPI_ERROR; }
  virtual int Set_elements(const Datatype& datatype, int count) {
    // Meant for the query function of a Grequest, which fills the status by hand: the count stored
    // here is what Get_elements reports later.
    return MPI_Status_set_elements(&status_, datatype, count);
  }
  virtual int Set_cancelled(bool flag) { return MPI_Status_set_cancelled(&status_, flag ? 1 : 0); }
  virtual bool Is_cancelled() const {
    int flag = 0;
    // Worth asking before reading source, tag or count, as these are not meaningful for an
    // operation that was cancelled.
    MPI_Test_cancelled(const_cast<MPI_Status*>(&status_), &flag);
    return flag != 0;
  }

  MPI_Status status_;
};

// Stands for an operation in progress. Wait and Test pass the address of handle_, so completion
// puts MPI_REQUEST_NULL into this object unless the request is persistent. Other copies keep the
// old number and must not be waited on again. Letting the object go out of scope does not complete
// the operation; its buffer stays in use until a Wait or a successful Test.
TAVO_MPI_CLASS Request {
 public:
  Request() : handle_(MPI_REQUEST_NULL) {}
  Request(MPI_Request handle) : handle_(handle) {}
  virtual ~Request();
  operator MPI_Request() const { return handle_; }
  bool operator==(const Request& other) const { return handle_ == other.handle_; }
  bool operator!=(const Request& other) const { return handle_ != other.handle_; }

  virtual int Wait(Status & status) { return MPI_Wait(&handle_, &status.status_); }
  virtual int Wait() { return MPI_Wait(&handle_, MPI_STATUS_IGNORE); }
  virtual bool Test(Status & status) {
    // True means the operation is complete and the request has been released, as after Wait. On an
    // object holding MPI_REQUEST_NULL MPI also reports true, with an empty status, so loops over
    // finished requests need no special case.
    int flag = 0;
    MPI_Test(&handle_, &flag, &status.status_);
    return flag != 0;
  }
  virtual bool Test() {
    int flag = 0;
    MPI_Test(&handle_, &flag, MPI_STATUS_IGNORE);
    return flag != 0;
  }
  virtual bool Get_status(Status & status) const {
    // The handle is passed by value, so even when the answer is true the request is not released.
    // A later Wait, Test or Free is still needed; this is why the method can be const while Test
    // is not.
    int flag = 0;
    MPI_Request_get_status(handle_, &flag, &status.status_);
    return flag != 0;
  }
  virtual bool Get_status() const {
    int flag = 0;
    MPI_Request_get_status(handle_, &flag, MPI_STATUS_IGNORE);
    return flag != 0;
  }
  virtual int Free() { return MPI_Request_free(&handle_); }
  virtual int Cancel() const { return MPI_Cancel(const_cast<MPI_Request*>(&handle_)); }

  /* The arrays of Request objects are read into and written back from arrays of handles. */
  static int Waitany(int count, Request requests[], Status& status);
  static int Waitany(int count, Request requests[]);
  static bool Testany(int count, Request requests[], int& index, Status& status);
  static bool Testany(int count, Request requests[], int& index);
  static int Waitall(int count, Request requests[], Status statuses[]);
  static int Waitall(int count, Request requests[]);
  static bool Testall(int count, Request requests[], Status statuses[]);
  static bool Testall(int count, Request requests[]);
  static int Waitsome(int incount, Request requests[], int indices[], Status statuses[]);
  static int Waitsome(int incount, Request requests[], int indices[]);
  static int Testsome(int incount, Request requests[], int indices[], Status statuses[]);
  static int Testsome(int incount, Request requests[], int indices[]);

 protected:
  MPI_Request handle_;
};

// A request that can be run many times. The _init methods of Comm return it inactive; Start sets
// it going, and Wait or Test makes it inactive again without clearing the handle, ready for the
// next Start. It must be inactive when started and needs a Free at the end. The class adds no
// data, so converting it to a Request loses nothing but Start.
TAVO_MPI_CLASS Prequest : public Request {
 public:
  Prequest() {}
  Prequest(MPI_Request handle) : Request(handle) {}
  virtual ~Prequest();

  virtual int Start() { return MPI_Start(&handle_); }
  static int Startall(int count, Prequest requests[]);
};

// Lets a program give its own operation the form of a request. Start returns an active request,
// the program does the work by its own means and then calls Complete, after which Wait or Test can
// succeed. MPI calls the query function to fill the status and the free function to release
// extra_state, so that pointer must stay valid until then.
TAVO_MPI_CLASS Grequest : public Request {
 public:
  typedef int Query_function(void* extra_state, Status& status);
  typedef int Free_function(void* extra_state);
  typedef int Cancel_function(void* extra_state, bool complete);

  Grequest() {}
  Grequest(MPI_Request handle) : Request(handle) {}
  virtual ~Grequest();

  virtual int Complete() { return MPI_Grequest_complete(handle_); }

  static Grequest Start(Query_function * query, Free_function * free, Cancel_function * cancel,
                        void* extra_state) {
    // Done by hand instead of through _made_by, because a successful creation needs one more step
    // before the object is built.
    MPI_Request request = MPI_REQUEST_NULL;
    if (MPI_Grequest_start(
            _as<MPI_Grequest_query_function>(query), _as<MPI_Grequest_free_function>(free),
            _as<MPI_Grequest_cancel_function>(cancel), extra_state, &request) == MPI_SUCCESS) {
      // Takes the address of the handle, and the object is built from the same variable
      // afterwards, so the two steps must keep this order. Without the mark the query function
      // would not be known to expect a Status reference.
      _set_cpp_req_lang_flag(&request);
    }
    return Grequest(request);
  }

  static void _set_cpp_req_lang_flag(int* request);
};

/* ---------------------------------------------------------------------------------------------- */

TAVO_MPI_CLASS Comm {
 public:
  typedef void Errhandler_fn(Comm & comm, int* code, ...);
  typedef int Copy_attr_function(const Comm& oldcomm, int comm_keyval, void* extra_state,
                                 void* attribute_val_in, void* attribute_val_out, bool& flag);
  typedef int Delete_attr_function(Comm & comm, int comm_keyval, void* attribute_val,
                                   void* extra_state);

  /* Builds an object around a handle already known to be of the object's kind. */
  struct _Taken {};

  Comm() : handle_(MPI_COMM_NULL) {}
  Comm(MPI_Comm handle) : handle_(handle) {}
  virtual ~Comm();
  operator MPI_Comm() const { return handle_; }
  bool operator==(const Comm& other) const { return handle_ == other.handle_; }
  bool operator!=(const Comm& other) const { return handle_ != other.handle_; }

  virtual int Send(const void* buf, int count, const Datatype& datatype, int dest, int tag) const {
    // MPI_Send has plain int parameters, so the Datatype converts to its handle by itself; the
    // methods that go through _made_by spell out int(datatype) instead. On return buf may be
    // reused, which does not mean that the message has been received.
    return MPI_Send(_in(buf), count, datatype, dest, tag, handle_);
  }
  virtual int Recv(void* buf, int count, const Datatype& datatype, int source, int tag,
                   Status& status) const {
    // The address of the inner C struct is passed, so the Status can be asked for source, tag and
    // count right after the call. count is the most that buf can take; a longer message is an
    // error.
    return MPI_Recv(buf, count, datatype, source, tag, handle_, &status.status_);
  }
  virtual int Recv(void* buf, int count, const Datatype& datatype, int source, int tag) const {
    // For callers that need nothing from the status. A receive from ANY_SOURCE or with ANY_TAG
    // usually wants the other overload, since nothing here tells who sent the message.
    return MPI_Recv(buf, count, datatype, source, tag, handle_, MPI_STATUS_IGNORE);
  }
  virtual int Bsend(const void* buf, int count, const Datatype& datatype, int dest, int tag) const {
    // Copies into the buffer given to Attach_buffer, which must have room for the packed message
    // plus BSEND_OVERHEAD.
    return MPI_Bsend(_in(buf), count, datatype, dest, tag, handle_);
  }
  virtual int Ssend(const void* buf, int count, const Datatype& datatype, int dest, int tag) const {
    // Does not return before the matching receive has started, so two tasks that call it towards
    // each other first will wait for ever.
    return MPI_Ssend(_in(buf), count, datatype, dest, tag, handle_);
  }
  virtual int Rsend(const void* buf, int count, const Datatype& datatype, int dest, int tag) const {
    // Correct only if the matching receive is already posted when this call starts; otherwise the
    // outcome is undefined. The program has to ensure that order itself.
    return MPI_Rsend(_in(buf), count, datatype, dest, tag, handle_);
  }
  virtual Request Isend(const void* buf, int count, const Datatype& datatype, int dest, int tag)
      const {
    // int(datatype) makes the template deduce an int; handing over the object would copy a whole
    // Datatype, table pointer included. buf must stay valid and unchanged until the returned
    // Request completes, so the Request should not be discarded.
    return _made_by<Request>(MPI_Isend, _in(buf), count, int(datatype), dest, tag, handle_);
  }
  virtual Request Ibsend(const void* buf, int count, const Datatype& datatype, int dest, int tag)
      const {
    return _made_by<Request>(MPI_Ibsend, _in(buf), count, int(datatype), dest, tag, handle_);
  }
  virtual Request Issend(const void* buf, int count, const Datatype& datatype, int dest, int tag)
      const {
    return _made_by<Request>(MPI_Issend, _in(buf), count, int(datatype), dest, tag, handle_);
  }
  virtual Request Irsend(const void* buf, int count, const Datatype& datatype, int dest, int tag)
      const {
    return _made_by<Request>(MPI_Irsend, _in(buf), count, int(datatype), dest, tag, handle_);
  }
  virtual Request Irecv(void* buf, int count, const Datatype& datatype, int source, int tag) const {
    // buf must be neither read nor written until the Request completes. Source, tag and count then
    // come from the status given to Wait or Test.
    return _made_by<Request>(MPI_Irecv, buf, count, int(datatype), source, tag, handle_);
  }
  virtual bool Iprobe(int source, int tag, Status& status) const {
    int flag = 0;
    // Looks for a message without receiving it. If it returns true, receive with the source and
    // tag found in status and not with wildcards, or another message might be taken.
    MPI_Iprobe(source, tag, handle_, &flag, &status.status_);
    return flag != 0;
  }
  virtual bool Iprobe(int source, int tag) const {
    int flag = 0;
    MPI_Iprobe(source, tag, handle_, &flag, MPI_STATUS_IGNORE);
    return flag != 0;
  }
  virtual int Probe(int source, int tag, Status& status) const {
    // Blocks until a message is there. This allows a receive of unknown length: probe, size the
    // buffer with status.Get_count, then call Recv with the source and tag from the status.
    return MPI_Probe(source, tag, handle_, &status.status_);
  }
  virtual int Probe(int source, int tag) const {
    return MPI_Probe(source, tag, handle_, MPI_STATUS_IGNORE);
  }
  virtual Prequest Send_init(const void* buf, int count, const Datatype& datatype, int dest,
                             int tag) const {
    // Nothing is sent yet. The arguments are fixed here, and each Start sends whatever buf holds
    // at that moment, so refill it only while the request is inactive.
    return _made_by<Prequest>(MPI_Send_init, _in(buf), count, int(datatype), dest, tag, handle_);
  }
  virtual Prequest Bsend_init(const void* buf, int count, const Datatype& datatype, int dest,
                              int tag) const {
    return _made_by<Prequest>(MPI_Bsend_init, _in(buf), count, int(datatype), dest, tag, handle_);
  }
  virtual Prequest Ssend_init(const void* buf, int count, const Datatype& datatype, int dest,
                              int tag) const {
    return _made_by<Prequest>(MPI_Ssend_init, _in(buf), count, int(datatype), dest, tag, handle_);
  }
  virtual Prequest Rsend_init(const void* buf, int count, const Datatype& datatype, int dest,
                              int tag) const {
    // The ready rule applies at each Start, not at this call: the matching receive has to be
    // posted by then.
    return _made_by<Prequest>(MPI_Rsend_init, _in(buf), count, int(datatype), dest, tag, handle_);
  }
  virtual Prequest Recv_init(void* buf, int count, const Datatype& datatype, int source, int tag)
      const {
    return _made_by<Prequest>(MPI_Recv_init, buf, count, int(datatype), source, tag, handle_);
  }
  virtual int Sendrecv(const void* sendbuf, int sendcount, const Datatype& sendtype, int dest,
                       int sendtag, void* recvbuf, int recvcount, const Datatype& recvtype,
                       int source, int recvtag, Status& status) const {
    // Both halves run together, so a ring in which everyone sends to the right and receives from
    // the left cannot lock up as paired blocking calls can. The two buffers must not overlap.
    // PROC_NULL as source or dest turns that half into nothing.
    return MPI_Sendrecv(_in(sendbuf), sendcount, sendtype, dest, sendtag, recvbuf, recvcount,
                        recvtype, source, recvtag, handle_, &status.status_);
  }
  virtual int Sendrecv(const void* sendbuf, int sendcount, const Datatype& sendtype, int dest,
                       int sendtag, void* recvbuf, int recvcount, const Datatype& recvtype,
                       int source, int recvtag) const {
    return MPI_Sendrecv(_in(sendbuf), sendcount, sendtype, dest, sendtag, recvbuf, recvcount,
                        recvtype, source, recvtag, handle_, MPI_STATUS_IGNORE);
  }
  virtual int Sendrecv_replace(void* buf, int count, const Datatype& datatype, int dest,
                               int sendtag, int source, int recvtag, Status& status) const {
    // One buffer, count and type serve both directions: the outgoing data is overwritten by the
    // incoming data.
    return MPI_Sendrecv_replace(buf, count, datatype, dest, sendtag, source, recvtag, handle_,
                                &status.status_);
  }
  virtual int Sendrecv_replace(void* buf, int count, const Datatype& datatype, int dest,
                               int sendtag, int source, int recvtag) const {
    return MPI_Sendrecv_replace(buf, count, datatype, dest, sendtag, source, recvtag, handle_,
                                MPI_STATUS_IGNORE);
  }

  virtual int Bcast(void* buffer, int count, const Datatype& datatype, int root) const {
    // A collective call: the tasks of the communicator all make it, in the same order relative to
    // other collectives and with the same root. buffer is the source at the root and the
    // destination elsewhere.
    return MPI_Bcast(buffer, count, datatype, root, handle_);
  }
  virtual int Gather(const void* sendbuf, int sendcount, const Datatype& sendtype, void* recvbuf,
                     int recvcount, const Datatype& recvtype, int root) const {
    // recvcount is the number of items from one task, not the total. With 4 tasks sending 5 items,
    // the root passes 5 and provides room for 20. The receive arguments matter at the root alone.
    return MPI_Gather(_in(sendbuf), sendcount, sendtype, recvbuf, recvcount, recvtype, root,
                      handle_);
  }
  virtual int Gatherv(const void* sendbuf, int sendcount, const Datatype& sendtype, void* recvbuf,
                      const int recvcounts[], const int displs[], const Datatype& recvtype,
                      int root) const {
    // displs counts extents of recvtype from recvbuf. Counts {1, 2, 3} with displacements {0, 1,
    // 3} place the parts next to each other without gaps.
    return MPI_Gatherv(_in(sendbuf), sendcount, sendtype, recvbuf, _in(recvcounts), _in(displs),
                       recvtype, root, handle_);
  }
  virtual int Scatter(const void* sendbuf, int sendcount, const Datatype& sendtype, void* recvbuf,
                      int recvcount, const Datatype& recvtype, int root) const {
    // sendcount is the share of one receiver: to hand 5 items to each of 4 tasks the root passes 5
    // and holds 20 in sendbuf.
    return MPI_Scatter(_in(sendbuf), sendcount, sendtype, recvbuf, recvcount, recvtype, root,
                       handle_);
  }
  virtual int Scatterv(const void* sendbuf, const int sendcounts[], const int displs[],
                       const Datatype& sendtype, void* recvbuf, int recvcount,
                       const Datatype& recvtype, int root) const {
    return MPI_Scatterv(_in(sendbuf), _in(sendcounts), _in(displs), sendtype, recvbuf, recvcount,
                        recvtype, root, handle_);
  }
  virtual int Allgather(const void* sendbuf, int sendcount, const Datatype& sendtype, void* recvbuf,
                        int recvcount, const Datatype& recvtype) const {
    // Like Gather with the result delivered to everyone, which is why there is no root and why
    // recvbuf must be sized in every task.
    return MPI_Allgather(_in(sendbuf), sendcount, sendtype, recvbuf, recvcount, recvtype, handle_);
  }
  virtual int Allgatherv(const void* sendbuf, int sendcount, const Datatype& sendtype,
                         void* recvbuf, const int recvcounts[], const int displs[],
                         const Datatype& recvtype) const {
    return MPI_Allgatherv(_in(sendbuf), sendcount, sendtype, recvbuf, _in(recvcounts), _in(displs),
                          recvtype, handle_);
  }
  virtual int Alltoall(const void* sendbuf, int sendcount, const Datatype& sendtype, void* recvbuf,
                       int recvcount, const Datatype& recvtype) const {
    // Counts are per partner: with 4 tasks and sendcount 2, both buffers hold 8 items, and items 2
    // to 3 of sendbuf go to rank 1.
    return MPI_Alltoall(_in(sendbuf), sendcount, sendtype, recvbuf, recvcount, recvtype, handle_);
  }
  virtual int Alltoallv(const void* sendbuf, const int sendcounts[], const int sdispls[],
                        const Datatype& sendtype, void* recvbuf, const int recvcounts[],
                        const int rdispls[], const Datatype& recvtype) const {
    // The amount sent to task j here must match the amount that task j expects from this one, so
    // the count arrays usually have to be exchanged beforehand, for instance with Alltoall.
    return MPI_Alltoallv(_in(sendbuf), _in(sendcounts), _in(sdispls), sendtype, recvbuf,
                         _in(recvcounts), _in(rdispls), recvtype, handle_);
  }
  /* One datatype per task of the group that C reads the types for: the remote group of an
   * intercommunicator. */
  virtual int Alltoallw(const void* sendbuf, const int sendcounts[], const int sdispls[],
                        const Datatype sendtypes[], void* recvbuf, const int recvcounts[],
                        const int rdispls[], const Datatype recvtypes[]) const;
  virtual int Reduce(const void* sendbuf, void* recvbuf, int count, const Datatype& datatype,
                     const Op& op, int root) const {
    // Combines element by element: with count 3 the root gets three separate results. recvbuf
    // matters at the root only.
    return MPI_Reduce(_in(sendbuf), recvbuf, count, datatype, op, root, handle_);
  }
  virtual int Allreduce(const void* sendbuf, void* recvbuf, int count, const Datatype& datatype,
                        const Op& op) const {
    return MPI_Allreduce(_in(sendbuf), recvbuf, count, datatype, op, handle_);
  }
  virtual int Reduce_scatter(const void* sendbuf, void* recvbuf, int recvcounts[],
                             const Datatype& datatype, const Op& op) const {
    // recvcounts goes through without _in because the parameter is not const. sendbuf holds the
    // sum of the counts, and task i receives its own piece: {2, 1, 3} needs 6 items, of which task
    // 1 gets the one at index 2.
    return MPI_Reduce_scatter(_in(sendbuf), recvbuf, recvcounts, datatype, op, handle_);
  }
  virtual int Barrier() const { return MPI_Barrier(handle_); }

  virtual Errhandler Get_errhandler() const {
    return _made_by<Errhandler>(MPI_Comm_get_errhandler, handle_);
  }
  virtual int Set_errhandler(const Errhandler& errhandler) {
    return MPI_Comm_set_errhandler(handle_, errhandler);
  }
  virtual int Call_errhandler(int errorcode) const {
    return MPI_Comm_call_errhandler(handle_, errorcode);
  }
  virtual int Set_attr(int comm_keyval, const void* attribute_val) const {
    // const refers to the object, whose handle stays the same; the communicator behind it does
    // change, for all objects that hold the handle. The stored value is the pointer itself, as
    // with Datatype::Set_attr.
    return MPI_Comm_set_attr(handle_, comm_keyval, _in(attribute_val));
  }
  virtual bool Get_attr(int comm_keyval, void* attribute_val) const {
    // attribute_val is the address of a pointer variable. For predefined keys such as TAG_UB the
    // pointer received leads to an int, so one more dereference is needed to get the number.
    int flag = 0;
    MPI_Comm_get_attr(handle_, comm_keyval, attribute_val, &flag);
    return flag != 0;
  }
  virtual int Delete_attr(int comm_keyval) { return MPI_Comm_delete_attr(handle_, comm_keyval); }
  virtual Group Get_group() const { return _made_by<Group>(MPI_Comm_group, handle_); }
  virtual int Get_size() const {
    // On an intercommunicator this is the size of the local group; Intercomm::Get_remote_size
    // gives the other side.
    int size = 0;
    MPI_Comm_size(handle_, &size);
    return size;
  }
  virtual int Get_rank() const {
    int rank = MPI_UNDEFINED;
    MPI_Comm_rank(handle_, &rank);
    return rank;
  }
  virtual int Get_topology() const {
    // MPI_CART, MPI_GRAPH or, for a communicator without a topology, MPI_UNDEFINED, which is also
    // the default if the call fails.
    int status = MPI_UNDEFINED;
    MPI_Topo_test(handle_, &status);
    return status;
  }
  virtual int Set_name(const char* name) { return MPI_Comm_set_name(handle_, _in(name)); }
  virtual int Get_name(char* name, int& resultlen) const {
    return MPI_Comm_get_name(handle_, name, &resultlen);
  }
  virtual Comm& Clone() const = 0;
  virtual int Free() { return MPI_Comm_free(&handle_); }
  virtual bool Is_inter() const {
    int flag = 0;
    MPI_Comm_test_inter(handle_, &flag);
    return flag != 0;
  }
  virtual int Abort(int errorcode) { return MPI_Abort(handle_, errorcode); }

  static int Compare(const Comm& comm1, const Comm& comm2) {
    // A communicator and its Dup compare as MPI_CONGRUENT: same tasks in the same order but
    // separate message traffic. MPI_IDENT is for the same communicator, and MPI_SIMILAR for the
    // same tasks in another order.
    int result = MPI_UNEQUAL;
    MPI_Comm_compare(comm1, comm2, &result);
    return result;
  }
  static Errhandler Create_errhandler(Errhandler_fn * function) {
    MPI_Errhandler errhandler = MPI_ERRHANDLER_NULL;
    if (MPI_Comm_create_errhandler(_as<MPI_Comm_errhandler_fn>(function), &errhandler) ==
        MPI_SUCCESS) {
      // The handler takes a Comm reference, not a pointer to a handle, and this mark records it.
      // It must be set before the handler is attached to a communicator and an error can reach it.
      _set_cpp_err_lang_flag(errhandler);
    }
    // The int turns into an Errhandler through that class's constructor, which is not explicit.
    // After a failure the object holds MPI_ERRHANDLER_NULL.
    return errhandler;
  }
  static int Create_keyval(Copy_attr_function * copy, Delete_attr_function * del,
                           void* extra_state) {
    int keyval = MPI_KEYVAL_INVALID;
    // Same sequence as Datatype::Create_keyval, except that the callbacks take Comm references.
    // Keys are separate per kind of object: one made here is not valid for datatypes or windows.
    if (MPI_Comm_create_keyval(_as<MPI_Comm_copy_attr_function>(copy),
                               _as<MPI_Comm_delete_attr_function>(del), &keyval,
                               extra_state) == MPI_SUCCESS) {
      _set_cpp_key_lang_flag(keyval);
    }
    return keyval;
  }
  static int Free_keyval(int& comm_keyval) { return MPI_Comm_free_keyval(&comm_keyval); }

  static int NULL_COPY_FN(const Comm&, int, void*, void*, void*, bool& flag);
  static int DUP_FN(const Comm&, int, void*, void* in, void* out, bool& flag);
  static int NULL_DELETE_FN(Comm&, int, void*, void*);

  static void _set_cpp_key_lang_flag(int keyval);
  static void _set_cpp_err_lang_flag(int errhandler);

 protected:
  MPI_Comm handle_;
};

// A communicator with a single group. Building one from a handle or from a Comm checks the kind,
// while copying from an Intracomm, or from a class derived from it, takes the handle over
// unchecked; overload resolution prefers that closer base. So a Cartcomm can be passed where an
// Intracomm is expected and keeps its handle. The constructor with _Taken skips the check for
// derived classes that have made their own.
TAVO_MPI_CLASS Intracomm : public Comm {
 public:
  Intracomm() {}
  /* A handle of another kind of communicator gives an object holding MPI_COMM_NULL. */
  Intracomm(MPI_Comm handle) : Comm(_takes_comm(handle, 3) ? handle : MPI_COMM_NULL) {}
  Intracomm(const Comm& comm) : Comm(_takes_comm(comm, 3) ? MPI_Comm(comm) : MPI_COMM_NULL) {}
  Intracomm(const Intracomm& comm) : Comm(comm) {}
  Intracomm(MPI_Comm handle, _Taken) : Comm(handle) {}
  Intracomm& operator=(const Intracomm& comm) {
    // No check is needed, as the source has been through its own constructor. The previous handle
    // is simply dropped, so a communicator that nothing else refers to should be freed first.
    handle_ = comm.handle_;
    return *this;
  }
  virtual ~Intracomm();

  virtual Intracomm& Clone() const;
  Intracomm Dup() const { return _made_by<Intracomm>(MPI_Comm_dup, handle_); }
  virtual int Scan(const void* sendbuf, void* recvbuf, int count, const Datatype& datatype,
                   const Op& op) const {
    // Task i receives the combination of the contributions of tasks 0 to i: with SUM and inputs 1,
    // 2, 3 the results are 1, 3, 6.
    return MPI_Scan(_in(sendbuf), recvbuf, count, datatype, op, handle_);
  }
  virtual int Exscan(const void* sendbuf, void* recvbuf, int count, const Datatype& datatype,
                     const Op& op) const {
    // Leaves out the task's own contribution: with SUM and inputs 1, 2, 3 tasks 1 and 2 get 1 and
    // 3. recvbuf in task 0 is undefined and should not be read.
    return MPI_Exscan(_in(sendbuf), recvbuf, count, datatype, op, handle_);
  }
  virtual Intracomm Create(const Group& group) const {
    // Called by all tasks of this communicator, including those outside group. The latter get
    // MPI_COMM_NULL, so test the result before using it.
    return _made_by<Intracomm>(MPI_Comm_create, handle_, int(group));
  }
  virtual Intracomm Split(int color, int key) const {
    // Tasks with the same color end up together, ordered by key and then by old rank. With 5
    // tasks, color rank % 2 and equal keys give {0, 2, 4} and {1, 3}. A task that passes UNDEFINED
    // as color joins none and gets MPI_COMM_NULL.
    return _made_by<Intracomm>(MPI_Comm_split, handle_, color, key);
  }
  virtual Intercomm Create_intercomm(int local_leader, const Comm& peer_comm, int remote_leader,
                                     int tag) const;
  virtual Cartcomm Create_cart(int ndims, const int dims[], const bool periods[], bool reorder)
      const;
  virtual Graphcomm Create_graph(int nnodes, const int index[], const int edges[], bool reorder)
      const;
};

// A communicator whose tasks form a grid. Its constructor checks for kind 1 itself and passes
// _Taken on, because the plain Intracomm constructor accepts kind 3 and would turn a Cartesian
// handle into MPI_COMM_NULL. Intracomm::Create_cart is the usual source of such an object.
TAVO_MPI_CLASS Cartcomm : public Intracomm {
 public:
  Cartcomm() {}
  Cartcomm(MPI_Comm handle)
      : Intracomm(_takes_comm(handle, 1) ? handle : MPI_COMM_NULL, _Taken()) {}
  Cartcomm(MPI_Comm handle, _Taken taken) : Intracomm(handle, taken) {}
  Cartcomm(const Cartcomm& comm) : Intracomm(comm) {}
  Cartcomm& operator=(const Cartcomm& comm) {
    handle_ = comm.handle_;
    return *this;
  }
  virtual ~Cartcomm();

  virtual Cartcomm& Clone() const;
  Cartcomm Dup() const { return _made_by<Cartcomm>(MPI_Comm_dup, handle_); }
  virtual int Get_dim() const {
    // This is the number of entries that the dims, periods and coords arrays need in the other
    // methods.
    int ndims = 0;
    MPI_Cartdim_get(handle_, &ndims);
    return ndims;
  }
  virtual int Get_topo(int maxdims, int dims[], bool periods[], int coords[]) const;
  virtual int Get_cart_rank(const int coords[]) const {
    int rank = MPI_UNDEFINED;
    // In a periodic dimension a coordinate outside the grid wraps around, so -1 in a dimension of
    // 4 means 3. In a dimension that is not periodic it is an error.
    MPI_Cart_rank(handle_, _in(coords), &rank);
    return rank;
  }
  virtual int Get_coords(int rank, int maxdims, int coords[]) const {
    // Inverse of Get_cart_rank. Ranks run in row-major order: in a grid of {2, 3}, rank 4 sits at
    // (1, 1).
    return MPI_Cart_coords(handle_, rank, maxdims, coords);
  }
  virtual int Shift(int direction, int disp, int& rank_source, int& rank_dest) const {
    // Computes ranks and moves no data; the two results fit the source and dest of Sendrecv. In a
    // dimension of 4 that is not periodic, a shift by 1 gives the task at position 3 the source at
    // position 2 and PROC_NULL as destination.
    return MPI_Cart_shift(handle_, direction, disp, &rank_source, &rank_dest);
  }
  virtual Cartcomm Sub(const bool remain_dims[]) const;
  virtual int Map(int ndims, const int dims[], const bool periods[]) const;
};

// A communicator with an arbitrary neighbour graph, checked for kind 2 in the same way as
// Cartcomm. The index array holds running totals of neighbours, and edges lists the neighbours one
// node after another. A line of nodes 0-1-2 has index {1, 3, 4} and edges {1, 0, 2, 1}: node 1
// owns entries 1 and 2 of edges.
TAVO_MPI_CLASS Graphcomm : public Intracomm {
 public:
  Graphcomm() {}
  Graphcomm(MPI_Comm handle)
      : Intracomm(_takes_comm(handle, 2) ? handle : MPI_COMM_NULL, _Taken()) {}
  Graphcomm(MPI_Comm handle, _Taken taken) : Intracomm(handle, taken) {}
  Graphcomm(const Graphcomm& comm) : Intracomm(comm) {}
  Graphcomm& operator=(const Graphcomm& comm) {
    handle_ = comm.handle_;
    return *this;
  }
  virtual ~Graphcomm();

  virtual Graphcomm& Clone() const;
  Graphcomm Dup() const { return _made_by<Graphcomm>(MPI_Comm_dup, handle_); }
  virtual int Get_dims(int nnodes[], int nedges[]) const {
    // Written as arrays, but each parameter receives a single int. These two numbers are the sizes
    // to allocate before Get_topo.
    return MPI_Graphdims_get(handle_, nnodes, nedges);
  }
  virtual int Get_topo(int maxindex, int maxedges, int index[], int edges[]) const {
    return MPI_Graph_get(handle_, maxindex, maxedges, index, edges);
  }
  virtual int Get_neighbors_count(int rank) const {
    // Call this first to size the array for Get_neighbors.
    int count = 0;
    MPI_Graph_neighbors_count(handle_, rank, &count);
    return count;
  }
  virtual int Get_neighbors(int rank, int maxneighbors, int neighbors[]) const {
    return MPI_Graph_neighbors(handle_, rank, maxneighbors, neighbors);
  }
  virtual int Map(int nnodes, const int index[], const int edges[]) const {
    // Suggests a rank for this task in the given graph without creating a communicator.
    // MPI_UNDEFINED means that the task has no place in it.
    int rank = MPI_UNDEFINED;
    MPI_Graph_map(handle_, nnodes, _in(index), _in(edges), &rank);
    return rank;
  }
};

// Connects two separate groups. Get_size and Get_rank speak of the local group, while dest and
// source in sends and receives are ranks in the remote one. The constructors check for kind 0, so
// an ordinary communicator leaves the object with MPI_COMM_NULL. Merge turns the pair into one
// Intracomm.
TAVO_MPI_CLASS Intercomm : public Comm {
 public:
  Intercomm() {}
  Intercomm(MPI_Comm handle) : Comm(_takes_comm(handle, 0) ? handle : MPI_COMM_NULL) {}
  Intercomm(const Comm& comm) : Comm(_takes_comm(comm, 0) ? MPI_Comm(comm) : MPI_COMM_NULL) {}
  Intercomm(const Intercomm& comm) : Comm(comm) {}
  Intercomm(MPI_Comm handle, _Taken) : Comm(handle) {}
  Intercomm& operator=(const Intercomm& comm) {
    handle_ = comm.handle_;
    return *this;
  }
  virtual ~Intercomm();

  virtual Intercomm& Clone() const;
  Intercomm Dup() const { return _made_by<Intercomm>(MPI_Comm_dup, handle_); }
  virtual int Get_remote_size() const {
    int size = 0;
    MPI_Comm_remote_size(handle_, &size);
    return size;
  }
  virtual Group Get_remote_group() const { return _made_by<Group>(MPI_Comm_remote_group, handle_); }
  virtual Intercomm Create(const Group& group) const {
    return _made_by<Intercomm>(MPI_Comm_create, handle_, int(group));
  }
  virtual Intercomm Split(int color, int key) const {
    // Both sides are split at once, and matching colors form the new pairs. A task whose color
    // nobody on the other side uses gets MPI_COMM_NULL.
    return _made_by<Intercomm>(MPI_Comm_split, handle_, color, key);
  }
  virtual Intracomm Merge(bool high) const {
    // The tasks of one side must agree on high. If a side of 2 passes false and a side of 3 passes
    // true, the first side becomes ranks 0 to 1 and the second ranks 2 to 4.
    return _made_by<Intracomm>(MPI_Intercomm_merge, handle_, high ? 1 : 0);
  }
};

// Returning an Intercomm by value needs the complete class, so the body can only follow it. inline
// is required for a definition in a header that several source files include.
inline Intercomm Intracomm::Create_intercomm(int local_leader, const Comm& peer_comm,
                                             int remote_leader, int tag) const {
  // The conversion int(peer_comm) is essential: _made_by takes arguments by value, and Comm is
  // abstract, so a Comm cannot be passed that way. peer_comm and remote_leader count at the local
  // leader only.
  return _made_by<Intercomm>(MPI_Intercomm_create, handle_, local_leader, int(peer_comm),
                             remote_leader, tag);
}

inline int Datatype::Pack(const void* inbuf, int incount, void* outbuf, int outsize, int& position,
                          const Comm& comm) const {
  // position is a byte offset in outbuf that the call moves forward. Start at 0, pack the pieces
  // one after another with the same variable, then send position bytes as PACKED. comm is the
  // communicator the message will travel on.
  return MPI_Pack(_in(inbuf), incount, handle_, outbuf, outsize, &position, comm);
}
inline int Datatype::Unpack(const void* inbuf, int insize, void* outbuf, int outcount,
                            int& position, const Comm& comm) const {
  // The class method takes position after the output arguments, whereas C wants it third, so the
  // arguments change places here. Unpack in the order in which the pieces were packed.
  return MPI_Unpack(_in(inbuf), insize, &position, outbuf, outcount, handle_, comm);
}
inline int Datatype::Pack_size(int incount, const Comm& comm) const {
  // An upper bound that may exceed the plain data size. For a buffer with several pieces, add up
  // the results of one call per piece.
  int size = 0;
  MPI_Pack_size(incount, handle_, comm, &size);
  return size;
}

/* ---------------------------------------------------------------------------------------------- */

TAVO_MPI_CLASS Win {
 public:
  typedef void Errhandler_fn(Win & win, int* code, ...);
  typedef int Copy_attr_function(const Win& oldwin, int win_keyval, void* extra_state,
                                 void* attribute_val_in, void* attribute_val_out, bool& flag);
  typedef int Delete_attr_function(Win & win, int win_keyval, void* attribute_val,
                                   void* extra_state);

  Win() : handle_(MPI_WIN_NULL) {}
  Win(MPI_Win handle) : handle_(handle) {}
  virtual ~Win();
  operator MPI_Win() const { return handle_; }
  bool operator==(const Win& other) const { return handle_ == other.handle_; }
  bool operator!=(const Win& other) const { return handle_ != other.handle_; }

  static Win Create(const void* base, Aint size, int disp_unit, const Info& info,
                    const Intracomm& comm) {
    // Collective over comm. base is const only in the signature: other tasks can write there with
    // Put and Accumulate, so it must be writable memory that outlives the window. disp_unit scales
    // the displacements others use: with 8, a target_disp of 3 means byte 24 of the window.
    return _made_by<Win>(MPI_Win_create, _in(base), size, disp_unit, int(info), int(comm));
  }

  virtual bool Get_attr(int win_keyval, void* attribute_val) const {
    int flag = 0;
    // For WIN_BASE the pointer received is the start of the window itself, while for WIN_SIZE and
    // WIN_DISP_UNIT it points to an Aint and to an int.
    MPI_Win_get_attr(handle_, win_keyval, attribute_val, &flag);
    return flag != 0;
  }
  virtual int Set_attr(int win_keyval, const void* attribute_val) {
    return MPI_Win_set_attr(handle_, win_keyval, _in(attribute_val));
  }
  virtual int Delete_attr(int win_keyval) { return MPI_Win_delete_attr(handle_, win_keyval); }
  virtual int Set_errhandler(const Errhandler& errhandler) {
    return MPI_Win_set_errhandler(handle_, errhandler);
  }
  virtual Errhandler Get_errhandler() const {
    return _made_by<Errhandler>(MPI_Win_get_errhandler, handle_);
  }
  virtual int Call_errhandler(int errorcode) const {
    return MPI_Win_call_errhandler(handle_, errorcode);
  }
  virtual int Free() { return MPI_Win_free(&handle_); }
  virtual Group Get_group() const { return _made_by<Group>(MPI_Win_get_group, handle_); }
  virtual int Put(const void* origin, int origin_count, const Datatype& origin_type,
                  int target_rank, Aint target_disp, int target_count, const Datatype& target_type)
      const {
    // Starts a transfer and does not complete it. origin must not change until the epoch ends with
    // Fence, Complete or Unlock. target_disp is scaled with the disp_unit that the target gave to
    // Create, not with the caller's.
    return MPI_Put(_in(origin), origin_count, origin_type, target_rank, target_disp, target_count,
                   target_type, handle_);
  }
  virtual int Get(void* origin, int origin_count, const Datatype& origin_type, int target_rank,
                  Aint target_disp, int target_count, const Datatype& target_type) const {
    // The data is in origin only after the synchronisation that ends the epoch, so reading it
    // straight after this call is too early.
    return MPI_Get(origin, origin_count, origin_type, target_rank, target_disp, target_count,
                   target_type, handle_);
  }
  virtual int Accumulate(const void* origin, int origin_count, const Datatype& origin_type,
                         int target_rank, Aint target_disp, int target_count,
                         const Datatype& target_type, const Op& op) const {
    // op has to be a predefined operation, not one made with Op::Init. REPLACE makes the call act
    // like Put, with the element-wise atomicity of an accumulate.
    return MPI_Accumulate(_in(origin), origin_count, origin_type, target_rank, target_disp,
                          target_count, target_type, op, handle_);
  }
  virtual int Fence(int assert) const { return MPI_Win_fence(assert, handle_); }
  virtual int Start(const Group& group, int assert) const {
    // Opens access to the tasks in group and is closed by Complete; those tasks must have made the
    // matching Post. The parameter name assert is unaffected by the macro of <assert.h>, which
    // expands only where an opening parenthesis follows the name, so keep one from coming right
    // after it.
    return MPI_Win_start(group, assert, handle_);
  }
  virtual int Complete() const { return MPI_Win_complete(handle_); }
  virtual int Post(const Group& group, int assert) const {
    // The target's side: exposes the window to the tasks in group until Wait, or a Test that
    // returns true.
    return MPI_Win_post(group, assert, handle_);
  }
  virtual int Wait() const { return MPI_Win_wait(handle_); }
  virtual bool Test() const {
    // Once this has returned true the exposure epoch is over, as after Wait; do not call Wait for
    // it as well.
    int flag = 0;
    MPI_Win_test(handle_, &flag);
    return flag != 0;
  }
  virtual int Lock(int lock_type, int rank, int assert) const {
    // Needs no call at the target. Close it with Unlock for the same rank, and rely on the results
    // of Put and Get only after that.
    return MPI_Win_lock(lock_type, rank, assert, handle_);
  }
  virtual int Unlock(int rank) const { return MPI_Win_unlock(rank, handle_); }
  virtual int Set_name(const char* name) { return MPI_Win_set_name(handle_, _in(name)); }
  virtual int Get_name(char* name, int& resultlen) const {
    return MPI_Win_get_name(handle_, name, &resultlen);
  }

  static Errhandler Create_errhandler(Errhandler_fn * function) {
    MPI_Errhandler errhandler = MPI_ERRHANDLER_NULL;
    if (MPI_Win_create_errhandler(_as<MPI_Win_errhandler_fn>(function), &errhandler) ==
        MPI_SUCCESS) {
      // Marks the handler as taking a Win reference. An error handler belongs to the kind of
      // object it was made for, so one from Comm::Create_errhandler is not valid here.
      _set_cpp_err_lang_flag(errhandler);
    }
    return errhandler;
  }
  static int Create_keyval(Copy_attr_function * copy, Delete_attr_function * del,
                           void* extra_state) {
    int keyval = MPI_KEYVAL_INVALID;
    if (MPI_Win_create_keyval(_as<MPI_Win_copy_attr_function>(copy),
                              _as<MPI_Win_delete_attr_function>(del), &keyval,
                              extra_state) == MPI_SUCCESS) {
      // Has the same role as in Datatype: it makes the copy and delete callbacks run with Win
      // references.
      _set_cpp_key_lang_flag(keyval);
    }
    return keyval;
  }
  static int Free_keyval(int& win_keyval) { return MPI_Win_free_keyval(&win_keyval); }

  static int NULL_COPY_FN(const Win&, int, void*, void*, void*, bool& flag);
  static int DUP_FN(const Win&, int, void*, void* in, void* out, bool& flag);
  static int NULL_DELETE_FN(Win&, int, void*, void*);

  static void _set_cpp_key_lang_flag(int keyval);
  static void _set_cpp_err_lang_flag(int errhandler);

 protected:
  MPI_Win handle_;
};

// An open file. The transfer methods differ in the position they use: an explicit offset, the
// task's own file pointer, or the pointer shared by all. They also differ in how they synchronise:
// alone, collectively, split into begin and end, or nonblocking with a Request. Blocking transfers
// and the end calls come in pairs, with and without a Status. Close is collective and clears the
// handle, and nonblocking transfers and split calls have to be finished before it.
TAVO_MPI_CLASS File {
 public:
  typedef void Errhandler_fn(File & file, int* code, ...);

  File() : handle_(MPI_FILE_NULL) {}
  File(MPI_File handle) : handle_(handle) {}
  virtual ~File();
  operator MPI_File() const { return handle_; }
  bool operator==(const File& other) const { return handle_ == other.handle_; }
  bool operator!=(const File& other) const { return handle_ != other.handle_; }

  static File Open(const Intracomm& comm, const char* filename, int amode, const Info& info) {
    // Collective over comm, with the same amode everywhere. MPI's default error handler for files
    // returns instead of stopping the job, and the return code is dropped here, so compare the
    // result with FILE_NULL before using it.
    return _made_by<File>(MPI_File_open, int(comm), _in(filename), amode, int(info));
  }
  static int Delete(const char* filename, const Info& info) {
    return MPI_File_delete(_in(filename), info);
  }

  virtual int Write_at(Offset offset, const void* buf, int count, const Datatype& datatype) {
    // offset is counted in etypes of the current view, not in bytes unless the etype is a byte,
    // and neither file pointer moves.
    return MPI_File_write_at(handle_, offset, _in(buf), count, datatype, MPI_STATUS_IGNORE);
  }
  virtual int Write_at(Offset offset, const void* buf, int count, const Datatype& datatype,
                       Status& status) {
    return MPI_File_write_at(handle_, offset, _in(buf), count, datatype, &status.status_);
  }
  virtual int Write_at_all(Offset offset, const void* buf, int count, const Datatype& datatype) {
    // Every task that opened the file has to take part; one with nothing to write passes count 0.
    return MPI_File_write_at_all(handle_, offset, _in(buf), count, datatype, MPI_STATUS_IGNORE);
  }
  virtual int Write_at_all(Offset offset, const void* buf, int count, const Datatype& datatype,
                           Status& status) {
    return MPI_File_write_at_all(handle_, offset, _in(buf), count, datatype, &status.status_);
  }
  virtual int Write(const void* buf, int count, const Datatype& datatype) {
    // Writes at this task's own file pointer and moves it past the data.
    return MPI_File_write(handle_, _in(buf), count, datatype, MPI_STATUS_IGNORE);
  }
  virtual int Write(const void* buf, int count, const Datatype& datatype, Status& status) {
    return MPI_File_write(handle_, _in(buf), count, datatype, &status.status_);
  }
  virtual int Write_all(const void* buf, int count, const Datatype& datatype) {
    return MPI_File_write_all(handle_, _in(buf), count, datatype, MPI_STATUS_IGNORE);
  }
  virtual int Write_all(const void* buf, int count, const Datatype& datatype, Status& status) {
    return MPI_File_write_all(handle_, _in(buf), count, datatype, &status.status_);
  }
  virtual int Write_shared(const void* buf, int count, const Datatype& datatype) {
    // Uses the one pointer shared by the tasks. Calls from different tasks land one after another,
    // but in no fixed order; Write_ordered places them by rank.
    return MPI_File_write_shared(handle_, _in(buf), count, datatype, MPI_STATUS_IGNORE);
  }
  virtual int Write_shared(const void* buf, int count, const Datatype& datatype, Status& status) {
    return MPI_File_write_shared(handle_, _in(buf), count, datatype, &status.status_);
  }
  virtual int Write_ordered(const void* buf, int count, const Datatype& datatype) {
    return MPI_File_write_ordered(handle_, _in(buf), count, datatype, MPI_STATUS_IGNORE);
  }
  virtual int Write_ordered(const void* buf, int count, const Datatype& datatype, Status& status) {
    return MPI_File_write_ordered(handle_, _in(buf), count, datatype, &status.status_);
  }
  virtual int Write_at_all_begin(Offset offset, const void* buf, int count,
                                 const Datatype& datatype) {
    // First half of a split collective write. Leave buf alone until Write_at_all_end, and have no
    // other split collective active on this file object in the meantime.
    return MPI_File_write_at_all_begin(handle_, offset, _in(buf), count, datatype);
  }
  virtual int Write_at_all_end(const void* buf) {
    // Must get the same buf as the begin call. The outcome, and the status in the other overload,
    // becomes available only here.
    return MPI_File_write_at_all_end(handle_, _in(buf), MPI_STATUS_IGNORE);
  }
  virtual int Write_at_all_end(const void* buf, Status& status) {
    return MPI_File_write_at_all_end(handle_, _in(buf), &status.status_);
  }
  virtual int Write_all_begin(const void* buf, int count, const Datatype& datatype) {
    // The same split scheme for the individual file pointer; the matching call is Write_all_end
    // and not one of the other end calls.
    return MPI_File_write_all_begin(handle_, _in(buf), count, datatype);
  }
  virtual int Write_all_end(const void* buf) {
    return MPI_File_write_all_end(handle_, _in(buf), MPI_STATUS_IGNORE);
  }
  virtual int Write_all_end(const void* buf, Status& status) {
    return MPI_File_write_all_end(handle_, _in(buf), &status.status_);
  }
  virtual int Write_ordered_begin(const void* buf, int count, const Datatype& datatype) {
    return MPI_File_write_ordered_begin(handle_, _in(buf), count, datatype);
  }
  virtual int Write_ordered_end(const void* buf) {
    return MPI_File_write_ordered_end(handle_, _in(buf), MPI_STATUS_IGNORE);
  }
  virtual int Write_ordered_end(const void* buf, Status& status) {
    return MPI_File_write_ordered_end(handle_, _in(buf), &status.status_);
  }
  virtual Request Iwrite(const void* buf, int count, const Datatype& datatype) {
    // The file pointer moves when the operation starts, so the next transfer can follow at once,
    // but buf belongs to MPI until the Request completes.
    return _made_by<Request>(MPI_File_iwrite, handle_, _in(buf), count, int(datatype));
  }
  virtual Request Iwrite_at(Offset offset, const void* buf, int count, const Datatype& datatype) {
    return _made_by<Request>(MPI_File_iwrite_at, handle_, offset, _in(buf), count, int(datatype));
  }
  virtual Request Iwrite_shared(const void* buf, int count, const Datatype& datatype) {
    return _made_by<Request>(MPI_File_iwrite_shared, handle_, _in(buf), count, int(datatype));
  }

  virtual int Read_at(Offset offset, void* buf, int count, const Datatype& datatype) {
    // Reaching the end of the file is not an error. A caller that can hit it needs the overload
    // with a Status, where Get_count tells how much was read.
    return MPI_File_read_at(handle_, offset, buf, count, datatype, MPI_STATUS_IGNORE);
  }
  virtual int Read_at(Offset offset, void* buf, int count, const Datatype& datatype,
                      Status& status) {
    return MPI_File_read_at(handle_, offset, buf, count, datatype, &status.status_);
  }
  virtual int Read_at_all(Offset offset, void* buf, int count, const Datatype& datatype) {
    return MPI_File_read_at_all(handle_, offset, buf, count, datatype, MPI_STATUS_IGNORE);
  }
  virtual int Read_at_all(Offset offset, void* buf, int count, const Datatype& datatype,
                          Status& status) {
    return MPI_File_read_at_all(handle_, offset, buf, count, datatype, &status.status_);
  }
  virtual int Read(void* buf, int count, const Datatype& datatype) {
    return MPI_File_read(handle_, buf, count, datatype, MPI_STATUS_IGNORE);
  }
  virtual int Read(void* buf, int count, const Datatype& datatype, Status& status) {
    // At the end of the file Get_count on this status falls below count: asking for 100 items with
    // 30 left reports 30.
    return MPI_File_read(handle_, buf, count, datatype, &status.status_);
  }
  virtual int Read_all(void* buf, int count, const Datatype& datatype) {
    return MPI_File_read_all(handle_, buf, count, datatype, MPI_STATUS_IGNORE);
  }
  virtual int Read_all(void* buf, int count, const Datatype& datatype, Status& status) {
    return MPI_File_read_all(handle_, buf, count, datatype, &status.status_);
  }
  virtual int Read_shared(void* buf, int count, const Datatype& datatype) {
    return MPI_File_read_shared(handle_, buf, count, datatype, MPI_STATUS_IGNORE);
  }
  virtual int Read_shared(void* buf, int count, const Datatype& datatype, Status& status) {
    return MPI_File_read_shared(handle_, buf, count, datatype, &status.status_);
  }
  virtual int Read_ordered(void* buf, int count, const Datatype& datatype) {
    // Collective: the tasks read in rank order from the shared pointer, so rank 1 gets the items
    // that follow those of rank 0.
    return MPI_File_read_ordered(handle_, buf, count, datatype, MPI_STATUS_IGNORE);
  }
  virtual int Read_ordered(void* buf, int count, const Datatype& datatype, Status& status) {
    return MPI_File_read_ordered(handle_, buf, count, datatype, &status.status_);
  }
  virtual int Read_at_all_begin(Offset offset, void* buf, int count, const Datatype& datatype) {
    // buf must not be read before Read_at_all_end returns, and that call needs the same buf.
    return MPI_File_read_at_all_begin(handle_, offset, buf, count, datatype);
  }
  virtual int Read_at_all_end(void* buf) {
    return MPI_File_read_at_all_end(handle_, buf, MPI_STATUS_IGNORE);
  }
  virtual int Read_at_all_end(void* buf, Status& status) {
    return MPI_File_read_at_all_end(handle_, buf, &status.status_);
  }
  virtual int Read_all_begin(void* buf, int count, const Datatype& datatype) {
    return MPI_File_read_all_begin(handle_, buf, count, datatype);
  }
  virtual int Read_all_end(void* buf) {
    return MPI_File_read_all_end(handle_, buf, MPI_STATUS_IGNORE);
  }
  virtual int Read_all_end(void* buf, Status& status) {
    return MPI_File_read_all_end(handle_, buf, &status.status_);
  }
  virtual int Read_ordered_begin(void* buf, int count, const Datatype& datatype) {
    return MPI_File_read_ordered_begin(handle_, buf, count, datatype);
  }
  virtual int Read_ordered_end(void* buf) {
    return MPI_File_read_ordered_end(handle_, buf, MPI_STATUS_IGNORE);
  }
  virtual int Read_ordered_end(void* buf, Status& status) {
    return MPI_File_read_ordered_end(handle_, buf, &status.status_);
  }
  virtual Request Iread(void* buf, int count, const Datatype& datatype) {
    // buf holds the data only once the Request completes; the status given to its Wait carries the
    // amount read.
    return _made_by<Request>(MPI_File_iread, handle_, buf, count, int(datatype));
  }
  virtual Request Iread_at(Offset offset, void* buf, int count, const Datatype& datatype) {
    return _made_by<Request>(MPI_File_iread_at, handle_, offset, buf, count, int(datatype));
  }
  virtual Request Iread_shared(void* buf, int count, const Datatype& datatype) {
    return _made_by<Request>(MPI_File_iread_shared, handle_, buf, count, int(datatype));
  }

  virtual Errhandler Get_errhandler() const {
    return _made_by<Errhandler>(MPI_File_get_errhandler, handle_);
  }
  virtual int Set_errhandler(const Errhandler& errhandler) {
    return MPI_File_set_errhandler(handle_, errhandler);
  }
  virtual int Call_errhandler(int errorcode) const {
    return MPI_File_call_errhandler(handle_, errorcode);
  }
  virtual int Get_amode() const {
    // A set of flags: test it with &, as in amode & MODE_CREATE, and not with ==.
    int amode = 0;
    MPI_File_get_amode(handle_, &amode);
    return amode;
  }
  virtual int Set_atomicity(bool flag) { return MPI_File_set_atomicity(handle_, flag ? 1 : 0); }
  virtual bool Get_atomicity() const {
    int flag = 0;
    MPI_File_get_atomicity(handle_, &flag);
    return flag != 0;
  }
  virtual Group Get_group() const { return _made_by<Group>(MPI_File_get_group, handle_); }
  virtual int Set_info(const Info& info) { return MPI_File_set_info(handle_, info); }
  virtual Info Get_info() const { return _made_by<Info>(MPI_File_get_info, handle_); }
  virtual int Set_size(Offset size) { return MPI_File_set_size(handle_, size); }
  virtual Offset Get_size() const {
    // In bytes, whatever the view is. Offsets given to the transfer methods are in etypes, so the
    // two cannot be compared directly.
    Offset size = 0;
    MPI_File_get_size(handle_, &size);
    return size;
  }
  virtual int Set_view(Offset disp, const Datatype& etype, const Datatype& filetype,
                       const char* datarep, const Info& info) {
    // Collective, and it sets both file pointers back to 0. disp is in bytes from the start of the
    // file; offsets are counted in etypes over the data of filetype. With disp 8 and a 4-byte INT
    // for both types, offset 3 is byte 8 + 3 * 4 = 20.
    return MPI_File_set_view(handle_, disp, etype, filetype, _in(datarep), info);
  }
  virtual int Get_view(Offset & disp, Datatype & etype, Datatype & filetype, char* datarep) const {
    // The C routine stores plain handles, and the handle_ inside a Datatype is protected, so two
    // local handles receive them first.
    MPI_Datatype e = MPI_DATATYPE_NULL, f = MPI_DATATYPE_NULL;
    const int result = MPI_File_get_view(handle_, &disp, &e, &f, datarep);
    // Both assignments also run after a failure, so the caller's objects then end up with whatever
    // the handles hold, MPI_DATATYPE_NULL if nothing was stored. Check the result before using
    // them.
    etype = e;
    filetype = f;
    return result;
  }
  virtual Offset Get_position() const {
    // Relative to the view and in etypes; pass it to Get_byte_offset to get a place in the file.
    Offset offset = 0;
    MPI_File_get_position(handle_, &offset);
    return offset;
  }
  virtual Offset Get_byte_offset(Offset offset) const {
    Offset disp = 0;
    // Turns a view offset into an absolute byte position: with disp 8 and INT as etype and
    // filetype, offset 3 gives 20.
    MPI_File_get_byte_offset(handle_, offset, &disp);
    return disp;
  }
  virtual Aint Get_type_extent(const Datatype& datatype) const {
    Aint extent = 0;
    // The extent in the file can differ from the one in memory, depending on the data
    // representation of the view. Use this value when laying out a filetype.
    MPI_File_get_type_extent(handle_, datatype, &extent);
    return extent;
  }
  virtual Offset Get_position_shared() const {
    Offset offset = 0;
    MPI_File_get_position_shared(handle_, &offset);
    return offset;
  }
  virtual int Close() { return MPI_File_close(&handle_); }
  virtual int Sync() { return MPI_File_sync(handle_); }
  virtual int Preallocate(Offset size) { return MPI_File_preallocate(handle_, size); }
  virtual int Seek(Offset offset, int whence) { return MPI_File_seek(handle_, offset, whence); }
  virtual int Seek_shared(Offset offset, int whence) {
    return MPI_File_seek_shared(handle_, offset, whence);
  }

  static Errhandler Create_errhandler(Errhandler_fn * function) {
    MPI_Errhandler errhandler = MPI_ERRHANDLER_NULL;
    if (MPI_File_create_errhandler(_as<MPI_File_errhandler_fn>(function), &errhandler) ==
        MPI_SUCCESS) {
      // Marks the handler as taking a File reference; set it on files with File::Set_errhandler.
      _set_cpp_err_lang_flag(errhandler);
    }
    return errhandler;
  }

  static void _set_cpp_err_lang_flag(int errhandler);

 protected:
  MPI_File handle_;
};

/* ---------------------------------------------------------------------------------------------- */
/* Functions of the namespace */

typedef int Datarep_conversion_function(void* userbuf, Datatype& datatype, int count, void* filebuf,
                                        Offset position, void* extra_state);
// Reports through file_extent how much room one item takes in the file. Like the conversion
// function it takes class references, hence the casts and the language flag in Register_datarep.
typedef int Datarep_extent_function(const Datatype& datatype, Aint& file_extent, void* extra_state);

// MPI accepts null pointers when the program has no arguments to pass. Initialise once per run,
// with one of the Init or Init_thread forms.
inline int Init() { return MPI_Init(0, 0); }
// The arguments are references so that MPI can alter the program's own argc and argv; read them
// after this call.
inline int Init(int& argc, char**& argv) { return MPI_Init(&argc, &argv); }
inline int Init_thread(int required) {
  // Starts at the lowest level, so a failed call claims no thread support.
  int provided = MPI_THREAD_SINGLE;
  // provided can be lower than required. Compare the result with the level needed, for instance
  // result < THREAD_MULTIPLE, since the request alone guarantees nothing.
  MPI_Init_thread(0, 0, required, &provided);
  return provided;
}
inline int Init_thread(int& argc, char**& argv, int required) {
  int provided = MPI_THREAD_SINGLE;
  MPI_Init_thread(&argc, &argv, required, &provided);
  return provided;
}
inline int Finalize() { return MPI_Finalize(); }
inline bool Is_initialized() {
  int flag = 0;
  // May be called before Init and after Finalize. It stays true after Finalize, so code that can
  // run late should ask Is_finalized as well.
  MPI_Initialized(&flag);
  return flag != 0;
}
inline bool Is_finalized() {
  int flag = 0;
  MPI_Finalized(&flag);
  return flag != 0;
}
inline int Query_thread() {
  int provided = MPI_THREAD_SINGLE;
  MPI_Query_thread(&provided);
  return provided;
}
inline bool Is_thread_main() {
  // True in the thread that called Init or Init_thread, the one allowed to make MPI calls under
  // THREAD_FUNNELED.
  int flag = 0;
  MPI_Is_thread_main(&flag);
  return flag != 0;
}
// Seconds since some fixed moment in the past; the difference of two calls in the same task is
// what counts. Clocks of different tasks are comparable only if the WTIME_IS_GLOBAL attribute says
// so.
inline double Wtime() { return MPI_Wtime(); }
inline double Wtick() { return MPI_Wtick(); }
inline int Get_processor_name(char* name, int& resultlen) {
  // name needs room for MAX_PROCESSOR_NAME characters.
  return MPI_Get_processor_name(name, &resultlen);
}
inline int Get_error_string(int errorcode, char* string, int& resultlen) {
  return MPI_Error_string(errorcode, string, &resultlen);
}
inline int Get_error_class(int errorcode) {
  int errorclass = MPI_ERR_UNKNOWN;
  // Reduces an error code, which can be specific to the implementation, to a class that can be
  // compared with the ERR constants.
  MPI_Error_class(errorcode, &errorclass);
  return errorclass;
}
inline int Get_version(int& version, int& subversion) {
  return MPI_Get_version(&version, &subversion);
}
inline int Compute_dims(int nnodes, int ndims, int dims[]) {
  // dims is read as well as written: entries above 0 are kept and those equal to 0 are filled in.
  // 12 nodes with {0, 3} become {4, 3}, so set the array before the call. Fixed entries that do
  // not divide nnodes are an error.
  return MPI_Dims_create(nnodes, ndims, dims);
}
// One buffer can be attached at a time, and it remains MPI's until Detach_buffer. Count
// BSEND_OVERHEAD for each message that may be waiting in it.
inline int Attach_buffer(void* buffer, int size) { return MPI_Buffer_attach(buffer, size); }
inline int Detach_buffer(void*& buffer) {
  int size = 0;
  // Waits until the buffered messages have been handed on. The address of the pointer is passed
  // although the C parameter is a plain void*, and buffer then holds the address that was
  // attached, ready to be freed.
  MPI_Buffer_detach(&buffer, &size);
  return size;
}
// A variadic function cannot pass its unnamed arguments on to another one, so level is all that
// reaches the C routine.
inline int Pcontrol(const int level, ...) { return MPI_Pcontrol(level); }
inline int Add_error_class() {
  int errorclass = MPI_ERR_UNKNOWN;
  // First of three steps: make a class, add codes to it with Add_error_code, then give them texts
  // with Add_error_string. ERR_UNKNOWN comes back if the call stores nothing.
  MPI_Add_error_class(&errorclass);
  return errorclass;
}
inline int Add_error_code(int errorclass) {
  int errorcode = MPI_ERR_UNKNOWN;
  MPI_Add_error_code(errorclass, &errorcode);
  return errorcode;
}
inline int Add_error_string(int errorcode, const char* string) {
  return MPI_Add_error_string(errorcode, _in(string));
}
inline void* Alloc_mem(Aint size, const Info& info) {
  void* base = 0;
  // C takes the address of the pointer through a void* parameter. A null result means that no
  // memory was obtained; otherwise release it with Free_mem, not with free or delete.
  MPI_Alloc_mem(size, info, &base);
  return base;
}
inline int Free_mem(void* base) { return MPI_Free_mem(base); }
inline Aint Get_address(const void* location) {
  Aint address = 0;
  // Subtract two such addresses to get the byte displacements for Create_struct: a member at
  // address 1008 in a struct at 1000 has displacement 8. Used as they are, the addresses go with
  // BOTTOM as the buffer.
  MPI_Get_address(_in(location), &address);
  return address;
}
inline int Register_datarep(const char* datarep, Datarep_conversion_function* read,
                            Datarep_conversion_function* write, Datarep_extent_function* extent,
                            void* extra_state) {
  // A representation has no handle; it is known by its name, and a name can be registered once.
  // extra_state must stay valid as long as the representation can be used.
  const int result = MPI_Register_datarep(_in(datarep), _as<MPI_Datarep_conversion_function>(read),
                                          _as<MPI_Datarep_conversion_function>(write),
                                          _as<MPI_Datarep_extent_function>(extent), extra_state);
  // Keyed by name for the same reason. It must be set before a view uses the representation, so
  // that the conversion functions get Datatype references.
  if (result == MPI_SUCCESS) _set_cpp_datarep_lang_flag(datarep);
  return result;
}

/* ---------------------------------------------------------------------------------------------- */
/* Predefined objects and values */

extern TAVO_MPI_API const Errhandler ERRORS_ARE_FATAL, ERRORS_RETURN, ERRORS_THROW_EXCEPTIONS;

// const objects whose handles convert on use. Methods that change a type, such as Commit, Free and
// Set_name, are not const and so cannot be called on them; predefined types need no Commit.
extern TAVO_MPI_API const Datatype CHAR, SHORT, INT, LONG, SIGNED_CHAR, UNSIGNED_CHAR,
    UNSIGNED_SHORT, UNSIGNED, UNSIGNED_LONG, FLOAT, DOUBLE, LONG_DOUBLE;
extern TAVO_MPI_API const Datatype BYTE, PACKED, WCHAR, LONG_LONG, UNSIGNED_LONG_LONG;
// Pairs of a value and an index, in that order, for MAXLOC and MINLOC: FLOAT_INT matches a struct
// of a float followed by an int.
extern TAVO_MPI_API const Datatype FLOAT_INT, DOUBLE_INT, LONG_INT, TWOINT, SHORT_INT,
    LONG_DOUBLE_INT;
// Types of Fortran data. The F_ prefix marks the Fortran complex types.
extern TAVO_MPI_API const Datatype INTEGER, REAL, DOUBLE_PRECISION, F_COMPLEX, LOGICAL, CHARACTER;
extern TAVO_MPI_API const Datatype TWOREAL, TWODOUBLE_PRECISION, TWOINTEGER, TWOF_COMPLEX;
extern TAVO_MPI_API const Datatype INTEGER1, INTEGER2, INTEGER4, INTEGER8, REAL4, REAL8, REAL16;
extern TAVO_MPI_API const Datatype LOGICAL1, LOGICAL2, LOGICAL4, LOGICAL8, F_DOUBLE_COMPLEX,
    F_COMPLEX8, F_COMPLEX16, F_COMPLEX32;

// Not const, unlike the other predefined objects with methods, because a program may call
// non-const methods such as Set_errhandler and Abort on them.
extern TAVO_MPI_API Intracomm COMM_WORLD, COMM_SELF;

extern TAVO_MPI_API const Op MAX, MIN, SUM, PROD, MAXLOC, MINLOC, BAND, BOR, BXOR, LAND, LOR, LXOR,
    REPLACE;

// No group at all, which is also what a default Group holds. It is not the same as GROUP_EMPTY
// below, a valid group without members.
extern TAVO_MPI_API const Group GROUP_NULL;
extern TAVO_MPI_API const Datatype DATATYPE_NULL;
extern TAVO_MPI_API const Request REQUEST_NULL;
extern TAVO_MPI_API const Op OP_NULL;
extern TAVO_MPI_API const Errhandler ERRHANDLER_NULL;
extern TAVO_MPI_API const Info INFO_NULL;
extern TAVO_MPI_API const Win WIN_NULL;
extern TAVO_MPI_API const File FILE_NULL;
extern TAVO_MPI_API const Group GROUP_EMPTY;
extern TAVO_MPI_API const Datatype UB, LB;

// Buffer argument for datatypes whose displacements are absolute addresses from Get_address.
extern TAVO_MPI_API void* const BOTTOM;
// Replaces a buffer argument in collectives to say that the data is already in the other buffer;
// for Allreduce it goes in place of sendbuf.
extern TAVO_MPI_API void* const IN_PLACE;
extern TAVO_MPI_API const Aint DISPLACEMENT_CURRENT;
extern TAVO_MPI_API Datarep_conversion_function* const CONVERSION_FN_NULL;
// A plain handle and not an object: Comm is abstract, so there can be no Comm object for it. The
// typed classes accept it in their constructors.
extern TAVO_MPI_API const MPI_Comm COMM_NULL;

// A const int at namespace scope is local to each source file that includes the header, so these
// constants need no definition in the library and cause no duplicate symbols.
const int SUCCESS = MPI_SUCCESS;
const int ERR_BUFFER = MPI_ERR_BUFFER;
const int ERR_COUNT = MPI_ERR_COUNT;
const int ERR_TYPE = MPI_ERR_TYPE;
const int ERR_TAG = MPI_ERR_TAG;
const int ERR_COMM = MPI_ERR_COMM;
const int ERR_RANK = MPI_ERR_RANK;
const int ERR_REQUEST = MPI_ERR_REQUEST;
const int ERR_ROOT = MPI_ERR_ROOT;
const int ERR_GROUP = MPI_ERR_GROUP;
const int ERR_OP = MPI_ERR_OP;
const int ERR_TOPOLOGY = MPI_ERR_TOPOLOGY;
const int ERR_DIMS = MPI_ERR_DIMS;
const int ERR_ARG = MPI_ERR_ARG;
const int ERR_UNKNOWN = MPI_ERR_UNKNOWN;
const int ERR_TRUNCATE = MPI_ERR_TRUNCATE;
const int ERR_OTHER = MPI_ERR_OTHER;
const int ERR_INTERN = MPI_ERR_INTERN;
const int ERR_IN_STATUS = MPI_ERR_IN_STATUS;
const int ERR_PENDING = MPI_ERR_PENDING;
const int ERR_INFO_KEY = MPI_ERR_INFO_KEY;
const int ERR_INFO_VALUE = MPI_ERR_INFO_VALUE;
const int ERR_INFO_NOKEY = MPI_ERR_INFO_NOKEY;
const int ERR_INFO = MPI_ERR_INFO;
const int ERR_FILE = MPI_ERR_FILE;
const int ERR_NOT_SAME = MPI_ERR_NOT_SAME;
const int ERR_AMODE = MPI_ERR_AMODE;
const int ERR_UNSUPPORTED_DATAREP = MPI_ERR_UNSUPPORTED_DATAREP;
const int ERR_UNSUPPORTED_OPERATION = MPI_ERR_UNSUPPORTED_OPERATION;
const int ERR_NO_SUCH_FILE = MPI_ERR_NO_SUCH_FILE;
const int ERR_FILE_EXISTS = MPI_ERR_FILE_EXISTS;
const int ERR_BAD_FILE = MPI_ERR_BAD_FILE;
const int ERR_ACCESS = MPI_ERR_ACCESS;
const int ERR_NO_SPACE = MPI_ERR_NO_SPACE;
const int ERR_QUOTA = MPI_ERR_QUOTA;
const int ERR_READ_ONLY = MPI_ERR_READ_ONLY;
const int ERR_FILE_IN_USE = MPI_ERR_FILE_IN_USE;
const int ERR_DUP_DATAREP = MPI_ERR_DUP_DATAREP;
const int ERR_CONVERSION = MPI_ERR_CONVERSION;
const int ERR_IO = MPI_ERR_IO;
const int ERR_WIN = MPI_ERR_WIN;
const int ERR_BASE = MPI_ERR_BASE;
const int ERR_SIZE = MPI_ERR_SIZE;
const int ERR_DISP = MPI_ERR_DISP;
const int ERR_LOCKTYPE = MPI_ERR_LOCKTYPE;
const int ERR_ASSERT = MPI_ERR_ASSERT;
const int ERR_RMA_CONFLICT = MPI_ERR_RMA_CONFLICT;
const int ERR_RMA_SYNC = MPI_ERR_RMA_SYNC;
const int ERR_NO_MEM = MPI_ERR_NO_MEM;
const int ERR_KEYVAL = MPI_ERR_KEYVAL;
const int ERR_LASTCODE = MPI_ERR_LASTCODE;

// The answer where no value applies, such as the rank of a task outside a group, and the color
// that keeps a task out of every part of a Split.
const int UNDEFINED = MPI_UNDEFINED;
const int ANY_SOURCE = MPI_ANY_SOURCE;
const int ANY_TAG = MPI_ANY_TAG;
// As source or dest it makes a transfer finish at once without moving data, so edge tasks need no
// special case.
const int PROC_NULL = MPI_PROC_NULL;
// For collectives on an intercommunicator: the sending task passes ROOT, the others of its group
// PROC_NULL, and the far group the sender's rank.
const int ROOT = MPI_ROOT;
const int BSEND_OVERHEAD = MPI_BSEND_OVERHEAD;
const int MAX_PROCESSOR_NAME = MPI_MAX_PROCESSOR_NAME;
const int MAX_ERROR_STRING = MPI_MAX_ERROR_STRING;
const int MAX_OBJECT_NAME = MPI_MAX_OBJECT_NAME;
const int MAX_INFO_KEY = MPI_MAX_INFO_KEY;
const int MAX_INFO_VAL = MPI_MAX_INFO_VAL;
const int MAX_DATAREP_STRING = MPI_MAX_DATAREP_STRING;
const int KEYVAL_INVALID = MPI_KEYVAL_INVALID;
// An attribute key and not the bound itself: the highest tag comes from
// COMM_WORLD.Get_attr(TAG_UB, &pointer).
const int TAG_UB = MPI_TAG_UB;
const int IO = MPI_IO;
const int HOST = MPI_HOST;
const int WTIME_IS_GLOBAL = MPI_WTIME_IS_GLOBAL;
const int WIN_BASE = MPI_WIN_BASE;
const int WIN_SIZE = MPI_WIN_SIZE;
const int WIN_DISP_UNIT = MPI_WIN_DISP_UNIT;
const int LASTUSEDCODE = MPI_LASTUSEDCODE;
const int IDENT = MPI_IDENT;
const int CONGRUENT = MPI_CONGRUENT;
const int SIMILAR = MPI_SIMILAR;
const int UNEQUAL = MPI_UNEQUAL;
const int GRAPH = MPI_GRAPH;
const int CART = MPI_CART;
// The four levels are ordered from least to most support, so they can be compared with < and >=.
const int THREAD_SINGLE = MPI_THREAD_SINGLE;
const int THREAD_FUNNELED = MPI_THREAD_FUNNELED;
const int THREAD_SERIALIZED = MPI_THREAD_SERIALIZED;
const int THREAD_MULTIPLE = MPI_THREAD_MULTIPLE;
// Values of combiner from Datatype::Get_envelope; they tell which constructor made the type and so
// how to read Get_contents.
const int COMBINER_NAMED = MPI_COMBINER_NAMED;
const int COMBINER_DUP = MPI_COMBINER_DUP;
const int COMBINER_CONTIGUOUS = MPI_COMBINER_CONTIGUOUS;
const int COMBINER_VECTOR = MPI_COMBINER_VECTOR;
const int COMBINER_HVECTOR_INTEGER = MPI_COMBINER_HVECTOR_INTEGER;
const int COMBINER_HVECTOR = MPI_COMBINER_HVECTOR;
const int COMBINER_INDEXED = MPI_COMBINER_INDEXED;
const int COMBINER_HINDEXED_INTEGER = MPI_COMBINER_HINDEXED_INTEGER;
const int COMBINER_HINDEXED = MPI_COMBINER_HINDEXED;
const int COMBINER_INDEXED_BLOCK = MPI_COMBINER_INDEXED_BLOCK;
const int COMBINER_STRUCT_INTEGER = MPI_COMBINER_STRUCT_INTEGER;
const int COMBINER_STRUCT = MPI_COMBINER_STRUCT;
const int COMBINER_SUBARRAY = MPI_COMBINER_SUBARRAY;
const int COMBINER_DARRAY = MPI_COMBINER_DARRAY;
const int COMBINER_F90_REAL = MPI_COMBINER_F90_REAL;
const int COMBINER_F90_COMPLEX = MPI_COMBINER_F90_COMPLEX;
const int COMBINER_F90_INTEGER = MPI_COMBINER_F90_INTEGER;
const int COMBINER_RESIZED = MPI_COMBINER_RESIZED;
const int ORDER_C = MPI_ORDER_C;
const int ORDER_FORTRAN = MPI_ORDER_FORTRAN;
const int DISTRIBUTE_NONE = MPI_DISTRIBUTE_NONE;
const int DISTRIBUTE_BLOCK = MPI_DISTRIBUTE_BLOCK;
const int DISTRIBUTE_CYCLIC = MPI_DISTRIBUTE_CYCLIC;
const int DISTRIBUTE_DFLT_DARG = MPI_DISTRIBUTE_DFLT_DARG;
const int TYPECLASS_REAL = MPI_TYPECLASS_REAL;
const int TYPECLASS_INTEGER = MPI_TYPECLASS_INTEGER;
const int TYPECLASS_COMPLEX = MPI_TYPECLASS_COMPLEX;
// Flags for File::Open, joined with |. Exactly one of MODE_RDONLY, MODE_WRONLY and MODE_RDWR has
// to be among them, for example MODE_WRONLY | MODE_CREATE.
const int MODE_RDONLY = MPI_MODE_RDONLY;
const int MODE_WRONLY = MPI_MODE_WRONLY;
const int MODE_RDWR = MPI_MODE_RDWR;
const int MODE_CREATE = MPI_MODE_CREATE;
const int MODE_APPEND = MPI_MODE_APPEND;
const int MODE_EXCL = MPI_MODE_EXCL;
const int MODE_DELETE_ON_CLOSE = MPI_MODE_DELETE_ON_CLOSE;
const int MODE_UNIQUE_OPEN = MPI_MODE_UNIQUE_OPEN;
const int MODE_SEQUENTIAL = MPI_MODE_SEQUENTIAL;
// Possible because SEEK_SET now expands to itself. With the C library's macro still active, this
// line would put a number where a name belongs and would not compile.
const int SEEK_SET = MPI_SEEK_SET;
const int SEEK_CUR = MPI_SEEK_CUR;
const int SEEK_END = MPI_SEEK_END;
// Despite the shared prefix these are not file modes: they are hints for the assert parameters of
// Win, joined with |, and 0 gives no hint. A hint that does not hold makes the program erroneous.
const int MODE_NOCHECK = MPI_MODE_NOCHECK;
const int MODE_NOSTORE = MPI_MODE_NOSTORE;
const int MODE_NOPUT = MPI_MODE_NOPUT;
const int MODE_NOPRECEDE = MPI_MODE_NOPRECEDE;
const int MODE_NOSUCCEED = MPI_MODE_NOSUCCEED;
const int LOCK_EXCLUSIVE = MPI_LOCK_EXCLUSIVE;
const int LOCK_SHARED = MPI_LOCK_SHARED;

}  // namespace MPI

/* The same objects as MPI's, so that a program that uses namespace MPI finds one SEEK_SET. */
using MPI::SEEK_CUR;
using MPI::SEEK_END;
using MPI::SEEK_SET;

#undef TAVO_MPI_CLASS
#undef TAVO_MPI_API

#endif /* TAVO_MPI_CLASSES_H_INCLUDED */
