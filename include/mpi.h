/*
 * mpi.h: the C interface of Tavo MPI, version 1.2 of the standard with most of its second edition
 * (everything but dynamic processes and the handle conversions), the MPE_I nonblocking
 * collectives and the mpc_ job-control calls.
 *
 * Every object is named by an int handle, the row of the object in the library's table of its
 * kind. Null handles are -1 and the predefined objects have fixed rows, so the constants below are
 * plain integers that C, Fortran and C++ code agree on.
 *
 * Each routine MPI_X (and MPE_Ix) has a profiling twin PMPI_X (PMPE_Ix) that does the same work: a
 * profiling library defines MPI_X itself and calls PMPI_X.
 *
 * The header is C89 and C++. Input buffers and arrays are const; a profiling layer written for
 * older prototypes may define MPI_CONST empty before including it. Compiled as C++ it also brings
 * the classes of namespace MPI (mpi_classes.h), which need C++11 or later, unless
 * TAVO_MPI_NO_CLASSES is defined.
 */
#ifndef TAVO_MPI_H_INCLUDED
#define TAVO_MPI_H_INCLUDED

#include <stdio.h> /* FILE, for mpc_statistics_write */

#ifndef MPI_CONST
/* The guard keeps a definition the program made earlier, so a build with MPI_CONST empty turns the
   send buffers and input arrays of the prototypes below into plain pointers. Both spellings reach
   the same library symbols, since C linkage puts no parameter types into a name. */
#define MPI_CONST const
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* These two are the preprocessor's view of the standard level, as MPI_Get_version is the run-time
   one. A program that tests "#if MPI_VERSION >= 2" takes its fallback branch here, although the
   file and window calls are declared below. */
#define MPI_VERSION 1
#define MPI_SUBVERSION 2

/* ------------------------------------------------------------------------------------------------
 * Types
 */

typedef int MPI_Comm;
/* All handle types are the same int to the compiler, so passing a communicator where a group is
   expected compiles without a word: MPI_COMM_WORLD and MPI_GROUP_EMPTY are both 0. For the same
   reason C++ code cannot overload a function on two handle types. */
typedef int MPI_Group;
typedef int MPI_Datatype;
/* Completion calls take a pointer to the request because they overwrite a finished one with
   MPI_REQUEST_NULL. A copy of the handle kept elsewhere is not updated and must not be used after
   that. */
typedef int MPI_Request;
typedef int MPI_Op;
typedef int MPI_Errhandler;
typedef int MPI_Info;
typedef int MPI_File;
typedef int MPI_Win;

/* The width matters because displacements are counted in bytes and a 32-bit int ends just below 2
   GiB. It is long while MPI_Offset is long long: the two have the same size here but are distinct
   types, so an MPI_Aint* cannot stand in for an MPI_Offset*. */
typedef long MPI_Aint; /* an address or a byte displacement: 64 bits */
/* Handles are ints too, so a Fortran INTEGER of this size holds a handle as it is, with no table
   lookup between the languages. */
typedef int MPI_Fint;  /* a Fortran INTEGER */

/* A file offset or size: 64 bits. C89 and C++98 have no long long, but every compiler of this
 * platform has it; quiet the pedantic warning for this one line. */
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wlong-long"
#endif
/* Offsets given to the file calls count elementary types of the current view, not bytes. In
   parallel_file.c that type is a block of 256 four-byte ints, so offset 3 with displacement 0
   means byte 3 * 1024 = 3072. */
typedef long long MPI_Offset;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

/* 40 bytes. The three named fields are the application's; the others the library's. */
typedef struct MPI_Status {
  /* The sender's rank in the communicator of the receive, which is how a program learns who
     answered an MPI_ANY_SOURCE receive. It differs from source_task as soon as the communicator
     orders or selects tasks differently from the job. The fields are compiled into programs by
     offset, so their order and sizes are part of the binary interface. */
  int MPI_SOURCE;
  /* The tag the message carried, needed after a receive with MPI_ANY_TAG. A program that probes
     first should pass this tag and MPI_SOURCE on to its receive, or a different message may match. */
  int MPI_TAG;
  int MPI_ERROR; /* set by the calls on request arrays when they return MPI_ERR_IN_STATUS */
  /* Fills bytes 12 to 15, as its name says: three ints end at 12 and the 64-bit count must start
     on a multiple of 8, here 16. */
  int reserved_12;
  /* Kept in bytes because the status knows nothing of the datatype the caller will ask about.
     MPI_Get_count turns it into elements: 1024 bytes are 256 of MPI_INT, while 1022 bytes are no
     whole number of them and give MPI_UNDEFINED. */
  MPI_Offset count;   /* bytes received, or sent, or transferred by a file request */
  /* Programs read this through MPI_Test_cancelled. A cancelled operation still has to be
     completed, and only the status of that completion tells whether the cancel won or the message
     went through. */
  int cancelled;      /* 1 when the operation was cancelled */
  int transport_word; /* a received message's trace word; -1 for everything else */
  int source_task;    /* the sender's task id in the job */
  /* Brings the size from 36 to 40, a multiple of 8, so that in an array of statuses the count of
     every element stays aligned: element 0 has it at byte 16, element 1 at byte 56. */
  int reserved_36;
} MPI_Status;

/* ------------------------------------------------------------------------------------------------
 * Callbacks
 */

typedef void MPI_User_function(void* invec, void* inoutvec, int* len, MPI_Datatype* datatype);

/* Error handlers receive the object's handle and the error code. */
typedef void MPI_Handler_function(MPI_Comm* comm, int* code, ...);
/* The typedef names a function, not a pointer, so the create calls below take it with a star. The
   handler gets addresses of the handle and the code, and the arguments after them are the
   implementation's own, which portable handlers leave alone. */
typedef void MPI_Comm_errhandler_fn(MPI_Comm* comm, int* code, ...);
typedef void MPI_Win_errhandler_fn(MPI_Win* win, int* code, ...);
typedef void MPI_File_errhandler_fn(MPI_File* file, int* code, ...);

/* Attribute copy callbacks set *flag to 1 to have the copy take attribute_val_out. */
typedef int MPI_Copy_function(MPI_Comm oldcomm, int keyval, void* extra_state,
                              void* attribute_val_in, void* attribute_val_out, int* flag);
/* Runs when the attribute is deleted, when a new value replaces it and when its object is freed. A
   result other than MPI_SUCCESS makes the call that triggered it fail. Note the argument order:
   the value comes before extra_state here, while the copy callbacks have extra_state first. */
typedef int MPI_Delete_function(MPI_Comm comm, int keyval, void* attribute_val, void* extra_state);
/* attribute_val_out is declared void* but is the address of a void* slot, so a callback stores its
   result with *(void**)attribute_val_out = value. With *flag left at 0 the new communicator simply
   has no such attribute. */
typedef int MPI_Comm_copy_attr_function(MPI_Comm oldcomm, int comm_keyval, void* extra_state,
                                        void* attribute_val_in, void* attribute_val_out, int* flag);
typedef int MPI_Comm_delete_attr_function(MPI_Comm comm, int comm_keyval, void* attribute_val,
                                          void* extra_state);
/* These run for MPI_Type_dup. The parameter list equals that of the communicator version once
   handles are seen as ints, which is why one _mpi_dup_fn can serve communicators, datatypes and
   windows alike. */
typedef int MPI_Type_copy_attr_function(MPI_Datatype oldtype, int type_keyval, void* extra_state,
                                        void* attribute_val_in, void* attribute_val_out, int* flag);
typedef int MPI_Type_delete_attr_function(MPI_Datatype type, int type_keyval, void* attribute_val,
                                          void* extra_state);
/* The header declares a duplicating call for communicators and for datatypes but none for windows,
   so of a window's two callbacks it is the delete one that matters to a program. */
typedef int MPI_Win_copy_attr_function(MPI_Win oldwin, int win_keyval, void* extra_state,
                                       void* attribute_val_in, void* attribute_val_out, int* flag);
typedef int MPI_Win_delete_attr_function(MPI_Win win, int win_keyval, void* attribute_val,
                                         void* extra_state);

/* A generalized request is work that the program does itself. The completion calls run the query
   callback to fill in the status, so it has to set the element count and the cancelled flag,
   through MPI_Status_set_elements and MPI_Status_set_cancelled, besides the source and tag fields. */
typedef int MPI_Grequest_query_function(void* extra_state, MPI_Status* status);
/* Called after the query callback, once the request is being released, so extra_state may be freed
   here but not earlier. */
typedef int MPI_Grequest_free_function(void* extra_state);
/* complete is true when MPI_Grequest_complete has already been called for the request. The
   callback must then leave the finished work as it is. Cancelling does not complete the request,
   which still needs its MPI_Grequest_complete. */
typedef int MPI_Grequest_cancel_function(void* extra_state, int complete);

/* The library may convert a transfer in several pieces. position says how many elements of the
   datatype were handled before, so the callback reads or writes userbuf from that element on,
   while filebuf holds just the current piece. With pieces of 100 elements, the third call has
   position 200. */
typedef int MPI_Datarep_conversion_function(void* userbuf, MPI_Datatype datatype, int count,
                                            void* filebuf, MPI_Offset position, void* extra_state);
/* Reports how far apart items of a type lie in the file under the user's representation. The
   library lays out views with it, so it must agree with what the conversion callbacks really read
   and write. */
typedef int MPI_Datarep_extent_function(MPI_Datatype datatype, MPI_Aint* file_extent,
                                        void* extra_state);

/* The copy function behind the _DUP_FN constants: copies the attribute value itself. */
int _mpi_dup_fn(MPI_Comm oldcomm, int keyval, void* extra_state, void* attribute_val_in,
                void* attribute_val_out, int* flag);

/* A typed null pointer, so that it fits the parameter in C++ as well as in C. Passing it means
   that the attribute is not carried over to a duplicate, and looking it up there gives flag 0. */
#define MPI_NULL_COPY_FN ((MPI_Copy_function*)0)
#define MPI_NULL_DELETE_FN ((MPI_Delete_function*)0)
/* Copies the pointer and not what it points to, so the original and the duplicate then share one
   piece of storage. A delete callback that frees the value would run once for each of them; such
   attributes need a copy callback that allocates or counts references. */
#define MPI_DUP_FN _mpi_dup_fn
#define MPI_COMM_NULL_COPY_FN ((MPI_Comm_copy_attr_function*)0)
#define MPI_COMM_NULL_DELETE_FN ((MPI_Comm_delete_attr_function*)0)
#define MPI_COMM_DUP_FN _mpi_dup_fn
#define MPI_TYPE_NULL_COPY_FN ((MPI_Type_copy_attr_function*)0)
#define MPI_TYPE_NULL_DELETE_FN ((MPI_Type_delete_attr_function*)0)
#define MPI_TYPE_DUP_FN _mpi_dup_fn
#define MPI_WIN_NULL_COPY_FN ((MPI_Win_copy_attr_function*)0)
#define MPI_WIN_NULL_DELETE_FN ((MPI_Win_delete_attr_function*)0)
#define MPI_WIN_DUP_FN _mpi_dup_fn
/* Given to MPI_Register_datarep in place of a read or write conversion when the data in the file
   looks the same as in memory in that direction. */
#define MPI_CONVERSION_FN_NULL ((MPI_Datarep_conversion_function*)0)

/* ------------------------------------------------------------------------------------------------
 * Error classes. Every error code belongs to one of these; codes 50 to 500 are the library's own
 * (MPI_Error_class maps them), codes above 500 are made by MPI_Add_error_class and _code.
 */

#define MPI_SUCCESS 0
/* Compare a returned code with MPI_SUCCESS directly, but with one of these names only after
   MPI_Error_class. The names end at 98 and the library's own range runs to 500, so a code such as
   300 matches none of them until it is mapped to its class. */
#define MPI_ERR_BUFFER 50
#define MPI_ERR_COUNT 51
#define MPI_ERR_TYPE 52
#define MPI_ERR_TAG 53
#define MPI_ERR_COMM 54
#define MPI_ERR_RANK 55
#define MPI_ERR_REQUEST 56
#define MPI_ERR_ROOT 57
#define MPI_ERR_GROUP 58
#define MPI_ERR_OP 59
#define MPI_ERR_TOPOLOGY 60
#define MPI_ERR_DIMS 61
#define MPI_ERR_ARG 62
#define MPI_ERR_UNKNOWN 63
/* Raised when a message is longer than the receive allows. A shorter one is no error: the receive
   succeeds and the status count tells how much came. */
#define MPI_ERR_TRUNCATE 64
#define MPI_ERR_OTHER 65
#define MPI_ERR_INTERN 66
/* Returned by the calls on several requests when at least one failed. The caller then has to read
   the MPI_ERROR field of each status, so passing MPI_STATUSES_IGNORE gives up knowing which
   request it was. */
#define MPI_ERR_IN_STATUS 67
/* Seen in the status of a request that has neither failed nor finished while another in the same
   call failed. Such a request is still active and must be completed later. */
#define MPI_ERR_PENDING 68
#define MPI_ERR_INFO_KEY 69
#define MPI_ERR_INFO_VALUE 70
/* The answer of MPI_Info_delete for a key that is not there. MPI_Info_get treats the same case as
   normal and reports it with flag 0. */
#define MPI_ERR_INFO_NOKEY 71
#define MPI_ERR_INFO 72
#define MPI_ERR_FILE 73
#define MPI_ERR_NOT_SAME 74
#define MPI_ERR_AMODE 75
#define MPI_ERR_UNSUPPORTED_DATAREP 76
#define MPI_ERR_UNSUPPORTED_OPERATION 77
#define MPI_ERR_NO_SUCH_FILE 78
#define MPI_ERR_FILE_EXISTS 79
#define MPI_ERR_BAD_FILE 80
#define MPI_ERR_ACCESS 81
#define MPI_ERR_NO_SPACE 82
#define MPI_ERR_QUOTA 83
#define MPI_ERR_READ_ONLY 84
#define MPI_ERR_FILE_IN_USE 85
#define MPI_ERR_DUP_DATAREP 86
#define MPI_ERR_CONVERSION 87
#define MPI_ERR_IO 88
#define MPI_ERR_WIN 89
#define MPI_ERR_BASE 90
#define MPI_ERR_SIZE 91
#define MPI_ERR_DISP 92
#define MPI_ERR_LOCKTYPE 93
#define MPI_ERR_ASSERT 94
#define MPI_ERR_RMA_CONFLICT 95
#define MPI_ERR_RMA_SYNC 96
#define MPI_ERR_NO_MEM 97
#define MPI_ERR_KEYVAL 98
/* A compile-time bound that does not move when classes are added at run time. The MPI_LASTUSEDCODE
   attribute gives the largest code in use at the moment. */
#define MPI_ERR_LASTCODE 500

/* ------------------------------------------------------------------------------------------------
 * Predefined objects and null handles
 */

#define MPI_COMM_NULL (-1)
/* Row 0 is a live communicator, so an MPI_Comm variable cleared with memset or static
   initialization names MPI_COMM_WORLD and not "none". Set such variables to MPI_COMM_NULL
   explicitly; the same holds for groups, operations and datatypes, whose row 0 is also a real
   object. */
#define MPI_COMM_WORLD 0
#define MPI_COMM_SELF 1

#define MPI_GROUP_NULL (-1)
/* A valid group without members, and a proper result of intersection or difference. MPI_GROUP_NULL
   is no group at all, and is what MPI_Group_free leaves in the caller's variable. */
#define MPI_GROUP_EMPTY 0

/* The completion calls accept it: MPI_Wait returns at once with an empty status and MPI_Waitall
   skips the entry. This lets a program keep a fixed array of requests and fill only some of its
   slots. */
#define MPI_REQUEST_NULL (-1)
#define MPI_INFO_NULL (-1)
#define MPI_FILE_NULL (-1)
#define MPI_WIN_NULL (-1)

/* Row 3 is the C++ bindings' exception handler. */
#define MPI_ERRHANDLER_NULL (-1)
/* The handler communicators start with, which is why the example programs don't test what their
   communication calls return: a failing call ends the job instead of coming back. Files start with
   MPI_ERRORS_RETURN by the standard's rule, so a failed MPI_File_open does come back. */
#define MPI_ERRORS_ARE_FATAL 0
/* With this handler the return value is the only sign of a failure, so each call has to be
   checked. */
#define MPI_ERRORS_RETURN 1
#define MPE_ERRORS_WARN 2

#define MPI_OP_NULL (-1)
#define MPI_MAX 0
#define MPI_MIN 1
#define MPI_SUM 2
#define MPI_PROD 3
/* Works on value and index pairs, so the datatype must be a pair type such as MPI_DOUBLE_INT.
   Equal values keep the lower index: from (5,2), (7,3) and (7,1) comes (7,1). */
#define MPI_MAXLOC 4
#define MPI_MINLOC 5
/* The B operations work bit by bit and the L operations on truth values. For 6 and 1, MPI_BAND
   gives 0 because no bit is common, while MPI_LAND gives 1 because both are nonzero. */
#define MPI_BAND 6
#define MPI_BOR 7
#define MPI_BXOR 8
#define MPI_LAND 9
#define MPI_LOR 10
#define MPI_LXOR 11
/* Belongs to MPI_Accumulate alone, where it stores the origin's value over the target's. It is not
   an operation for MPI_Reduce and its kin. */
#define MPI_REPLACE 12

#define MPI_DATATYPE_NULL (-1)
/* MPI_LB and MPI_UB take no space and carry no data. As members of MPI_Type_struct they move the
   bounds: one int at 0 with MPI_UB at 16 has size 4 and extent 16, so consecutive elements lie 16
   bytes apart. */
#define MPI_LB 0
#define MPI_UB 1
/* Raw bytes, never converted between representations. Use MPI_CHAR for text and MPI_BYTE for data
   whose layout both sides already agree on. */
#define MPI_BYTE 2
/* For buffers filled by MPI_Pack. What is sent as MPI_PACKED may be received with the real
   datatypes, and the other way round. */
#define MPI_PACKED 3
#define MPI_CHAR 4
#define MPI_UNSIGNED_CHAR 5
#define MPI_SIGNED_CHAR 6
#define MPI_SHORT 7
#define MPI_INT 8
#define MPI_LONG 9
#define MPI_UNSIGNED_SHORT 10
#define MPI_UNSIGNED 11
#define MPI_UNSIGNED_LONG 12
#define MPI_FLOAT 13
#define MPI_DOUBLE 14
#define MPI_LONG_DOUBLE 15
/* In the sized Fortran types the number is the width in bytes of the whole item, so an
   MPI_COMPLEX8 is two four-byte reals and matches MPI_2REAL in size but not in kind. */
#define MPI_INTEGER1 16
#define MPI_INTEGER2 17
#define MPI_INTEGER4 18
#define MPI_REAL4 19
#define MPI_REAL8 20
#define MPI_REAL16 21
#define MPI_COMPLEX8 22
#define MPI_COMPLEX16 23
#define MPI_COMPLEX32 24
#define MPI_LOGICAL1 25
#define MPI_LOGICAL2 26
#define MPI_LOGICAL4 27
#define MPI_CHARACTER 28
/* Describes a C struct of a value followed by an int. Padding counts in the extent only: where
   double aligns to 8, a double and an int hold 12 bytes of data but lie 16 bytes apart in an
   array. */
#define MPI_FLOAT_INT 29
#define MPI_DOUBLE_INT 30
#define MPI_LONG_INT 31
#define MPI_2INT 32
#define MPI_SHORT_INT 33
#define MPI_LONG_DOUBLE_INT 34
#define MPI_2REAL 35
#define MPI_2DOUBLE_PRECISION 36
#define MPI_2INTEGER 37
#define MPI_2COMPLEX 38
#define MPI_LONG_LONG_INT 39
#define MPI_UNSIGNED_LONG_LONG 40
#define MPI_WCHAR 41
#define MPI_INTEGER8 42
#define MPI_LOGICAL8 43
/* A second name for the C type of MPI_LONG_LONG_INT with a row of its own, 44 against 39. Code
   that compares datatype handles with == has to test for both. */
#define MPI_LONG_LONG 44
/* The default Fortran kinds also have rows separate from the sized ones, MPI_INTEGER being 45 and
   MPI_INTEGER4 18. Equal width therefore does not mean equal handles. */
#define MPI_INTEGER 45
#define MPI_REAL 46
#define MPI_DOUBLE_PRECISION 47
#define MPI_COMPLEX 48
#define MPI_DOUBLE_COMPLEX 49
#define MPI_LOGICAL 50

/* ------------------------------------------------------------------------------------------------
 * Special values
 */

#define MPI_UNDEFINED (-1)
/* Allowed as the source of a receive or probe, never as a destination. It equals MPI_UNDEFINED, so
   a rank that came back undefined, say from MPI_Group_rank for a task outside the group, would act
   as a wildcard in a receive. Test for MPI_UNDEFINED before using such a rank. */
#define MPI_ANY_SOURCE (-1)
#define MPI_ANY_TAG (-1)
/* A partner that does not exist: sends to it and receives from it return at once and leave the
   buffer alone. Code on the edge of a grid can thus make the same calls as code in the middle,
   with the ranks MPI_Cart_shift gives it. */
#define MPI_PROC_NULL (-3)
/* Used as the root argument on intercommunicators only. In the root's group the root itself passes
   MPI_ROOT and the others MPI_PROC_NULL, while the tasks of the other group pass the root's rank. */
#define MPI_ROOT (-99)

/* Stands for address zero, so that a datatype built from MPI_Get_address values can reach
   variables anywhere. As it is the null pointer, a null buffer is not by itself a mistake the
   library could tell from this use. */
#define MPI_BOTTOM ((void*)0)
/* A marker recognized by its address and never dereferenced. It says that a task's contribution
   already lies in the other buffer, and which of the two arguments may be the marker depends on
   the collective. */
#define MPI_IN_PLACE ((void*)-1)
#define MPI_STATUS_IGNORE ((MPI_Status*)-2)
/* For the calls that fill an array of statuses. It has a value of its own, -3 against -2, so the
   single-status and the array calls each need their own constant. */
#define MPI_STATUSES_IGNORE ((MPI_Status*)-3)

/* The space MPI_Bsend needs in the attached buffer beside each message's data. */
#define MPI_BSEND_OVERHEAD 48

/* String lengths, the terminating NUL included. */
#define MPI_MAX_PROCESSOR_NAME 256
/* Callers must supply at least this much room to MPI_Error_string, which takes no length argument.
   The same goes for the other limits here and the calls that fill in names. */
#define MPI_MAX_ERROR_STRING 128
#define MPI_MAX_OBJECT_NAME 256
#define MPI_MAX_INFO_KEY 128
/* The length given to MPI_Info_get leaves out the NUL, so a value array of 1024 goes with a
   valuelen of 1023. Passing the array's full size would let the terminator land one byte behind
   it. */
#define MPI_MAX_INFO_VAL 1024
#define MPI_MAX_DATAREP_STRING 256

/* Predefined keyvals. The attributes of MPI_COMM_WORLD and of every window. */
#define MPI_KEYVAL_INVALID (-1)
/* Fetching it yields a pointer to an int and not the int: declare int* top, pass &top as the
   attribute argument, then read *top once flag is 1. Tags run from 0 up to that number. */
#define MPI_TAG_UB 0
#define MPI_IO 1
#define MPI_HOST 2
#define MPI_WTIME_IS_GLOBAL 3
/* Here the attribute value is the window's base address itself, whereas MPI_WIN_SIZE gives a
   pointer to an MPI_Aint and MPI_WIN_DISP_UNIT a pointer to an int. Reading all three the same way
   goes wrong. */
#define MPI_WIN_BASE 4
#define MPI_WIN_SIZE 5
#define MPI_WIN_DISP_UNIT 6
#define MPI_LASTUSEDCODE 7

/* Results of MPI_Comm_compare and MPI_Group_compare. */
#define MPI_IDENT 0
/* Same members in the same order but another context, as MPI_Comm_dup produces. The same members
   in another order are MPI_SIMILAR. Groups have no context, so comparing them never gives this
   result. */
#define MPI_CONGRUENT 1
#define MPI_SIMILAR 2
#define MPI_UNEQUAL 3

/* Results of MPI_Topo_test; MPI_UNDEFINED for none. */
#define MPI_GRAPH 0
/* Since MPI_GRAPH is 0 and MPI_UNDEFINED is -1, the truth of the status does not show whether a
   topology exists; compare it with the names. */
#define MPI_CART 1

#define MPI_THREAD_SINGLE 0
/* The levels rise with what they permit, so a program asks for what it needs and then tests
   provided < required. FUNNELED lets the main thread alone make MPI calls, SERIALIZED lets any
   thread do so but one at a time. */
#define MPI_THREAD_FUNNELED 1
#define MPI_THREAD_SERIALIZED 2
#define MPI_THREAD_MULTIPLE 3

/* Results of MPI_Type_get_envelope. */
#define MPI_COMBINER_NAMED 0
/* The combiner tells how to read what MPI_Type_get_contents returns. A vector type, for example,
   gives three integers, no address and one datatype: for MPI_Type_vector(2, 3, 4, ...) the
   integers are 2, 3, 4. MPI_COMBINER_NAMED marks a predefined type, for which contents must not be
   asked. */
#define MPI_COMBINER_DUP 1
#define MPI_COMBINER_CONTIGUOUS 2
#define MPI_COMBINER_VECTOR 3
/* The _INTEGER variants stand for types made by the older Fortran constructors, whose byte
   displacements were INTEGERs. They count as integers in the envelope, where the plain variants
   report addresses. */
#define MPI_COMBINER_HVECTOR_INTEGER 4
#define MPI_COMBINER_HVECTOR 5
#define MPI_COMBINER_INDEXED 6
#define MPI_COMBINER_HINDEXED_INTEGER 7
#define MPI_COMBINER_HINDEXED 8
#define MPI_COMBINER_INDEXED_BLOCK 9
#define MPI_COMBINER_STRUCT_INTEGER 10
#define MPI_COMBINER_STRUCT 11
#define MPI_COMBINER_SUBARRAY 12
#define MPI_COMBINER_DARRAY 13
#define MPI_COMBINER_F90_REAL 14
#define MPI_COMBINER_F90_COMPLEX 15
#define MPI_COMBINER_F90_INTEGER 16
#define MPI_COMBINER_RESIZED 17

/* Subarray and distributed-array arguments. */
#define MPI_ORDER_C 1
/* In Fortran order the first dimension varies fastest, in C order the last one. The choice affects
   only how the sizes, subsizes and starts are read; the element type stays the same. */
#define MPI_ORDER_FORTRAN 2
#define MPI_DISTRIBUTE_NONE 0
#define MPI_DISTRIBUTE_BLOCK 1
#define MPI_DISTRIBUTE_CYCLIC 2
/* Zero cannot be a real block size, so it is free to mean "choose for me". For a block
   distribution that is the size divided by the processes, rounded up: 10 elements over 4 processes
   fall into 3, 3, 3 and 1. For a cyclic one it is 1. */
#define MPI_DISTRIBUTE_DFLT_DARG 0

/* Type classes of MPI_Type_match_size. */
#define MPI_TYPECLASS_REAL 1
/* Goes with a size in bytes: MPI_Type_match_size(MPI_TYPECLASS_INTEGER, 8, &type) finds the
   predefined eight-byte integer type. */
#define MPI_TYPECLASS_INTEGER 2
#define MPI_TYPECLASS_COMPLEX 3

/* File access modes, or-ed. */
#define MPI_MODE_RDONLY 1
/* Exactly one of the first three modes must be present. They are separate bits, so read-write is 4
   and not the sum of reading and writing. parallel_file.c opens with 8 | 4 | 64 = 76, and all
   tasks must give the same value. */
#define MPI_MODE_WRONLY 2
#define MPI_MODE_RDWR 4
#define MPI_MODE_CREATE 8
#define MPI_MODE_APPEND 16
/* Together with MPI_MODE_CREATE it makes the open fail if the file is already there. It has no use
   without it. */
#define MPI_MODE_EXCL 32
#define MPI_MODE_DELETE_ON_CLOSE 64
#define MPI_MODE_UNIQUE_OPEN 128
/* For streams such as tapes, where only the shared file pointer may be used. Explicit offsets,
   individual pointers and seeking are errors in this mode, and a view has to be set with
   MPI_DISPLACEMENT_CURRENT. */
#define MPI_MODE_SEQUENTIAL 256

#define MPI_SEEK_SET 0
#define MPI_SEEK_CUR 1
#define MPI_SEEK_END 2
#define MPI_DISPLACEMENT_CURRENT (-1)

/* One-sided synchronization assertions, or-ed. */
#define MPI_MODE_NOCHECK 0x200
/* The assertions begin at 0x200, just above the largest access mode, 256, so that no two MPI_MODE_
   names share a bit. They are promises by the program: a wrong one is not reported but makes the
   result undefined, while 0 is always correct. */
#define MPI_MODE_NOSTORE 0x400
#define MPI_MODE_NOPUT 0x800
#define MPI_MODE_NOPRECEDE 0x1000
#define MPI_MODE_NOSUCCEED 0x2000

/* With an exclusive lock no other task holds the target's window at the same time. Shared holders
   may overlap, so two of them must not put to the same location; accumulating with the same
   operation is allowed. */
#define MPI_LOCK_EXCLUSIVE 0
#define MPI_LOCK_SHARED 1

/* ------------------------------------------------------------------------------------------------
 * Environment
 */

int MPI_Init(int* argc, char*** argv);
/* Takes the place of MPI_Init, not a second step after it. The library may grant less or more than
   was asked, so the value in provided decides what the threads may do. */
int MPI_Init_thread(int* argc, char*** argv, int required, int* provided);
/* Like MPI_Finalized, this may be called at any time, before start-up and after the end too. A
   library needs both answers to know whether it can still make MPI calls. */
int MPI_Initialized(int* flag);
/* Collective over the job and final: MPI cannot be started again afterwards. Complete all requests
   and free or close files and windows first, as parallel_file.c closes its file and frees its type
   before this call. */
int MPI_Finalize(void);
int MPI_Finalized(int* flag);
int MPI_Abort(MPI_Comm comm, int errorcode);
int MPI_Query_thread(int* provided);
int MPI_Is_thread_main(int* flag);
int MPI_Get_version(int* version, int* subversion);
int MPI_Get_processor_name(char* name, int* resultlen);
/* Only differences between two readings mean something, as the starting point is arbitrary.
   Readings of different tasks may be compared only if the MPI_WTIME_IS_GLOBAL attribute is true. */
double MPI_Wtime(void);
double MPI_Wtick(void);
int MPI_Pcontrol(MPI_CONST int level, ...);
/* baseptr is the address of the caller's pointer, declared void* to spare the cast: write
   MPI_Alloc_mem(n, MPI_INFO_NULL, &p). MPI_Free_mem then takes p itself, and such memory must not
   go to free(). */
int MPI_Alloc_mem(MPI_Aint size, MPI_Info info, void* baseptr);
int MPI_Free_mem(void* base);
int MPI_Sizeof(MPI_CONST void* x, int* size);

/* ------------------------------------------------------------------------------------------------
 * Errors and error handlers
 */

int MPI_Error_class(int errorcode, int* errorclass);
int MPI_Error_string(int errorcode, char* string, int* resultlen);
int MPI_Add_error_class(int* errorclass);
/* New errors are built in order: a class first, then codes in that class, then a text for each.
   The numbers are handed out locally, so tasks that add them in different orders get different
   codes for the same error. */
int MPI_Add_error_code(int errorclass, int* errorcode);
int MPI_Add_error_string(int errorcode, MPI_CONST char* string);
int MPI_Errhandler_create(MPI_Handler_function* function, MPI_Errhandler* errhandler);
/* Only drops the caller's reference and sets the variable to null. Objects that use the handler
   keep it until they are freed, so it may be freed right after it was attached. */
int MPI_Errhandler_free(MPI_Errhandler* errhandler);
int MPI_Errhandler_get(MPI_Comm comm, MPI_Errhandler* errhandler);
int MPI_Errhandler_set(MPI_Comm comm, MPI_Errhandler errhandler);
int MPI_Comm_create_errhandler(MPI_Comm_errhandler_fn* function, MPI_Errhandler* errhandler);
/* The handle returned counts as a new reference and has to be given back with MPI_Errhandler_free,
   for instance after a library has put the caller's handler back. */
int MPI_Comm_get_errhandler(MPI_Comm comm, MPI_Errhandler* errhandler);
int MPI_Comm_set_errhandler(MPI_Comm comm, MPI_Errhandler errhandler);
int MPI_Comm_call_errhandler(MPI_Comm comm, int errorcode);
int MPI_File_create_errhandler(MPI_File_errhandler_fn* function, MPI_Errhandler* errhandler);
int MPI_File_get_errhandler(MPI_File file, MPI_Errhandler* errhandler);
int MPI_File_set_errhandler(MPI_File file, MPI_Errhandler errhandler);
int MPI_File_call_errhandler(MPI_File fh, int errorcode);
int MPI_Win_create_errhandler(MPI_Win_errhandler_fn* function, MPI_Errhandler* errhandler);
int MPI_Win_get_errhandler(MPI_Win win, MPI_Errhandler* errhandler);
int MPI_Win_set_errhandler(MPI_Win win, MPI_Errhandler errhandler);
int MPI_Win_call_errhandler(MPI_Win win, int errorcode);

/* ------------------------------------------------------------------------------------------------
 * Point-to-point
 */

int MPI_Send(MPI_CONST void* buf, int count, MPI_Datatype datatype, int dest, int tag,
             MPI_Comm comm);
/* Returns without waiting for a receive because the message is copied to the attached buffer. The
   buffer needs the packed data plus MPI_BSEND_OVERHEAD for each message in flight: two messages of
   1000 bytes take 2 * (1000 + 48) = 2096. */
int MPI_Bsend(MPI_CONST void* buf, int count, MPI_Datatype datatype, int dest, int tag,
              MPI_Comm comm);
/* Completes only once the matching receive has started. Replacing MPI_Send by it is a way to find
   programs that depend on the library's buffering. */
int MPI_Ssend(MPI_CONST void* buf, int count, MPI_Datatype datatype, int dest, int tag,
              MPI_Comm comm);
/* Correct only if the matching receive is already posted. The program has to make sure of that,
   for example with a message back from the receiver. */
int MPI_Rsend(MPI_CONST void* buf, int count, MPI_Datatype datatype, int dest, int tag,
              MPI_Comm comm);
/* count is the room in the buffer, not the expected length. Messages from one sender on one
   communicator that match the same receive arrive in the order sent, but with MPI_ANY_SOURCE
   nothing is said about the order between senders. */
int MPI_Recv(void* buf, int count, MPI_Datatype datatype, int source, int tag, MPI_Comm comm,
             MPI_Status* status);
int MPI_Get_count(MPI_CONST MPI_Status* status, MPI_Datatype datatype, int* count);
/* The buffer stays the program's but must not be touched, freed or left by its scope until it is
   detached. Only one can be attached at a time. */
int MPI_Buffer_attach(void* buffer, int size);
/* Waits until all buffered messages have left, then hands back address and size. buffer_addr is
   the address of a pointer, so pass &p, not p. */
int MPI_Buffer_detach(void* buffer_addr, int* size);
/* From here until the request completes, the send buffer must not be changed, and a receive buffer
   not even read. Each request must later be completed or freed, or its row stays in use. */
int MPI_Isend(MPI_CONST void* buf, int count, MPI_Datatype datatype, int dest, int tag,
              MPI_Comm comm, MPI_Request* request);
int MPI_Ibsend(MPI_CONST void* buf, int count, MPI_Datatype datatype, int dest, int tag,
               MPI_Comm comm, MPI_Request* request);
int MPI_Issend(MPI_CONST void* buf, int count, MPI_Datatype datatype, int dest, int tag,
               MPI_Comm comm, MPI_Request* request);
int MPI_Irsend(MPI_CONST void* buf, int count, MPI_Datatype datatype, int dest, int tag,
               MPI_Comm comm, MPI_Request* request);
int MPI_Irecv(void* buf, int count, MPI_Datatype datatype, int source, int tag, MPI_Comm comm,
              MPI_Request* request);
/* Sending and receiving in one call cannot deadlock in a ring, where blocking sends first might
   all wait for each other. In ring_allreduce.c with 4 tasks, task 0 sends to 1 and receives from
   (0 + 4 - 1) % 4 = 3. The two buffers must not overlap; MPI_Sendrecv_replace is for a single one. */
int MPI_Sendrecv(MPI_CONST void* sendbuf, int sendcount, MPI_Datatype sendtype, int dest,
                 int sendtag, void* recvbuf, int recvcount, MPI_Datatype recvtype, int source,
                 int recvtag, MPI_Comm comm, MPI_Status* status);
int MPI_Sendrecv_replace(void* buf, int count, MPI_Datatype datatype, int dest, int sendtag,
                         int source, int recvtag, MPI_Comm comm, MPI_Status* status);
int MPI_Probe(int source, int tag, MPI_Comm comm, MPI_Status* status);
int MPI_Iprobe(int source, int tag, MPI_Comm comm, int* flag, MPI_Status* status);
/* Only asks for the cancel and returns at once. The request must still go through MPI_Wait or the
   like, and MPI_Test_cancelled on that status gives the outcome. */
int MPI_Cancel(MPI_Request* request);
int MPI_Test_cancelled(MPI_CONST MPI_Status* status, int* flag);

/* Persistent requests */
int MPI_Send_init(MPI_CONST void* buf, int count, MPI_Datatype datatype, int dest, int tag,
                  MPI_Comm comm, MPI_Request* request);
/* The init calls only record the arguments and start nothing. Each MPI_Start begins one round,
   completion makes the request inactive but keeps the handle, and MPI_Request_free ends it. The
   buffer's address is fixed while its contents may change between rounds. */
int MPI_Bsend_init(MPI_CONST void* buf, int count, MPI_Datatype datatype, int dest, int tag,
                   MPI_Comm comm, MPI_Request* request);
int MPI_Ssend_init(MPI_CONST void* buf, int count, MPI_Datatype datatype, int dest, int tag,
                   MPI_Comm comm, MPI_Request* request);
int MPI_Rsend_init(MPI_CONST void* buf, int count, MPI_Datatype datatype, int dest, int tag,
                   MPI_Comm comm, MPI_Request* request);
int MPI_Recv_init(void* buf, int count, MPI_Datatype datatype, int source, int tag, MPI_Comm comm,
                  MPI_Request* request);
int MPI_Start(MPI_Request* request);
int MPI_Startall(int count, MPI_Request array_of_requests[]);

/* Completion */
int MPI_Wait(MPI_Request* request, MPI_Status* status);
/* When flag comes back 1 this has done all that MPI_Wait does, including releasing the request.
   When it is 0 the status is undefined and the buffer still belongs to the library. */
int MPI_Test(MPI_Request* request, int* flag, MPI_Status* status);
/* The operation goes on, but nothing can tell any longer when it ends. For an active send the
   program needs some other sign before it reuses the buffer. */
int MPI_Request_free(MPI_Request* request);
/* Takes the request by value and leaves it in place even when it is complete, so a later wait or
   test is still needed to release it. */
int MPI_Request_get_status(MPI_Request request, int* flag, MPI_Status* status);
/* index is the position in the array, or MPI_UNDEFINED when the array holds no active request. As
   that value is -1 here, check it before indexing; a loop over all requests can use it as its end. */
int MPI_Waitany(int count, MPI_Request array_of_requests[], int* index, MPI_Status* status);
int MPI_Testany(int count, MPI_Request array_of_requests[], int* index, int* flag,
                MPI_Status* status);
int MPI_Waitall(int count, MPI_Request array_of_requests[], MPI_Status array_of_statuses[]);
int MPI_Testall(int count, MPI_Request array_of_requests[], int* flag,
                MPI_Status array_of_statuses[]);
/* Waits for at least one request and then reports all that are done. The first outcount entries of
   the index and status arrays belong together: status k describes request array_of_indices[k], not
   request k. outcount is MPI_UNDEFINED if nothing was active. */
int MPI_Waitsome(int incount, MPI_Request array_of_requests[], int* outcount,
                 int array_of_indices[], MPI_Status array_of_statuses[]);
int MPI_Testsome(int incount, MPI_Request array_of_requests[], int* outcount,
                 int array_of_indices[], MPI_Status array_of_statuses[]);

/* Generalized requests and statuses */
int MPI_Grequest_start(MPI_Grequest_query_function* query_fn, MPI_Grequest_free_function* free_fn,
                       MPI_Grequest_cancel_function* cancel_fn, void* extra_state,
                       MPI_Request* request);
/* Called by the program when its own work is done. It allows a wait on the request to return, and
   the query callback may run right after it, so the result must be ready beforehand. */
int MPI_Grequest_complete(MPI_Request request);
int MPI_Status_set_elements(MPI_Status* status, MPI_Datatype datatype, int count);
int MPI_Status_set_cancelled(MPI_Status* status, int flag);

/* ------------------------------------------------------------------------------------------------
 * Datatypes
 */

int MPI_Type_contiguous(int count, MPI_Datatype oldtype, MPI_Datatype* newtype);
/* stride counts elements from block start to block start. MPI_Type_vector(2, 3, 4, MPI_INT, ...)
   takes ints 0 to 2 and 4 to 6: size 24 bytes, extent 28, as no gap follows the last block. The h
   forms give the stride in bytes, here 16. */
int MPI_Type_vector(int count, int blocklength, int stride, MPI_Datatype oldtype,
                    MPI_Datatype* newtype);
int MPI_Type_hvector(int count, int blocklength, MPI_Aint stride, MPI_Datatype oldtype,
                     MPI_Datatype* newtype);
int MPI_Type_indexed(int count, MPI_CONST int array_of_blocklengths[],
                     MPI_CONST int array_of_displacements[], MPI_Datatype oldtype,
                     MPI_Datatype* newtype);
/* Block lengths still count elements while displacements are bytes, hence the different array
   types. This older form and MPI_Type_create_hindexed describe the same layout. */
int MPI_Type_hindexed(int count, MPI_CONST int array_of_blocklengths[],
                      MPI_CONST MPI_Aint array_of_displacements[], MPI_Datatype oldtype,
                      MPI_Datatype* newtype);
int MPI_Type_struct(int count, MPI_CONST int array_of_blocklengths[],
                    MPI_CONST MPI_Aint array_of_displacements[],
                    MPI_CONST MPI_Datatype array_of_types[], MPI_Datatype* newtype);
int MPI_Type_create_hvector(int count, int blocklength, MPI_Aint stride, MPI_Datatype oldtype,
                            MPI_Datatype* newtype);
int MPI_Type_create_hindexed(int count, MPI_CONST int array_of_blocklengths[],
                             MPI_CONST MPI_Aint array_of_displacements[], MPI_Datatype oldtype,
                             MPI_Datatype* newtype);
int MPI_Type_create_indexed_block(int count, int blocklength,
                                  MPI_CONST int array_of_displacements[], MPI_Datatype oldtype,
                                  MPI_Datatype* newtype);
/* Take the displacements from MPI_Get_address differences or offsetof rather than adding up sizes,
   because the compiler may pad the struct. For arrays of it, trailing padding may call for
   MPI_Type_create_resized to the struct's sizeof. */
int MPI_Type_create_struct(int count, MPI_CONST int array_of_blocklengths[],
                           MPI_CONST MPI_Aint array_of_displacements[],
                           MPI_CONST MPI_Datatype array_of_types[], MPI_Datatype* newtype);
/* The extent is that of the whole array, so the type fits a file view directly. For sizes {4, 6},
   subsizes {2, 3} and starts {1, 2} in C order the first element is 1 * 6 + 2 = 8, and the type
   takes 8, 9, 10, 14, 15, 16. Starts count from 0 in both orders. */
int MPI_Type_create_subarray(int ndims, MPI_CONST int array_of_sizes[],
                             MPI_CONST int array_of_subsizes[], MPI_CONST int array_of_starts[],
                             int order, MPI_Datatype oldtype, MPI_Datatype* newtype);
/* Gives the part of the global array that belongs to process rank of a grid whose sizes multiply
   to size. A dimension marked MPI_DISTRIBUTE_NONE must have 1 in array_of_psizes. */
int MPI_Type_create_darray(int size, int rank, int ndims, MPI_CONST int array_of_gsizes[],
                           MPI_CONST int array_of_distribs[], MPI_CONST int array_of_dargs[],
                           MPI_CONST int array_of_psizes[], int order, MPI_Datatype oldtype,
                           MPI_Datatype* newtype);
/* Changes where the next element begins and nothing about the data. A column of a 4 by 6 int
   matrix, vector(4, 1, 6), has extent 19 * 4 = 76 bytes; resized to 4, the element after it is the
   next column. */
int MPI_Type_create_resized(MPI_Datatype oldtype, MPI_Aint lb, MPI_Aint extent,
                            MPI_Datatype* newtype);
int MPI_Type_create_f90_real(int p, int r, MPI_Datatype* newtype);
int MPI_Type_create_f90_complex(int p, int r, MPI_Datatype* newtype);
int MPI_Type_create_f90_integer(int r, MPI_Datatype* newtype);
int MPI_Type_match_size(int typeclass, int size, MPI_Datatype* type);
int MPI_Type_dup(MPI_Datatype type, MPI_Datatype* newtype);
/* Needed before a type is used in communication or file calls, but not for types that only serve
   to build others. parallel_file.c commits its block before the view and the transfers use it. */
int MPI_Type_commit(MPI_Datatype* datatype);
/* Pending operations and types built from this one are not disturbed. Predefined types must not be
   freed. */
int MPI_Type_free(MPI_Datatype* datatype);

int MPI_Address(MPI_CONST void* location, MPI_Aint* address);
/* Turns a location into a number usable as a displacement with MPI_BOTTOM. MPI_Address is the
   older name for it. */
int MPI_Get_address(MPI_CONST void* location, MPI_Aint* address);
int MPI_Type_extent(MPI_Datatype datatype, MPI_Aint* extent);
int MPI_Type_size(MPI_Datatype datatype, int* size);
int MPI_Type_lb(MPI_Datatype datatype, MPI_Aint* displacement);
int MPI_Type_ub(MPI_Datatype datatype, MPI_Aint* displacement);
int MPI_Type_get_extent(MPI_Datatype datatype, MPI_Aint* lb, MPI_Aint* extent);
/* Covers just the bytes that hold data, ignoring bounds set by resizing or MPI_UB. Size a
   temporary buffer by this and the extent together: true extent + (count - 1) * extent. */
int MPI_Type_get_true_extent(MPI_Datatype datatype, MPI_Aint* true_lb, MPI_Aint* true_extent);
/* Counts basic elements where MPI_Get_count counts whole items. If one and a half pairs of ints
   arrive, this gives 3 and MPI_Get_count gives MPI_UNDEFINED. */
int MPI_Get_elements(MPI_CONST MPI_Status* status, MPI_Datatype datatype, int* count);
int MPI_Type_get_envelope(MPI_Datatype datatype, int* num_integers, int* num_addresses,
                          int* num_datatypes, int* combiner);
/* Call MPI_Type_get_envelope first and size the three arrays by its answers. Derived types among
   those returned are new references that the caller frees; predefined ones are not. */
int MPI_Type_get_contents(MPI_Datatype datatype, int max_integers, int max_addresses,
                          int max_datatypes, int array_of_integers[], MPI_Aint array_of_addresses[],
                          MPI_Datatype array_of_datatypes[]);
int MPI_Type_set_name(MPI_Datatype type, MPI_CONST char* type_name);
int MPI_Type_get_name(MPI_Datatype type, char* type_name, int* resultlen);

int MPI_Type_create_keyval(MPI_Type_copy_attr_function* type_copy_attr_fn,
                           MPI_Type_delete_attr_function* type_delete_attr_fn, int* type_keyval,
                           void* extra_state);
/* Sets the variable to MPI_KEYVAL_INVALID, but the key lives on while attributes still use it, so
   their delete callbacks run as usual. */
int MPI_Type_free_keyval(int* type_keyval);
int MPI_Type_set_attr(MPI_Datatype type, int type_keyval, void* attribute_val);
/* attribute_val is the address of the variable that receives the stored pointer, while the set
   call takes the pointer itself. Look at the value only if flag is 1. */
int MPI_Type_get_attr(MPI_Datatype type, int type_keyval, void* attribute_val, int* flag);
int MPI_Type_delete_attr(MPI_Datatype type, int type_keyval);

/* position is read and advanced in bytes, so a series of calls with the same variable packs items
   one behind another. Start at 0, and send the final value as the count of MPI_PACKED. */
int MPI_Pack(MPI_CONST void* inbuf, int incount, MPI_Datatype datatype, void* outbuf, int outsize,
             int* position, MPI_Comm comm);
int MPI_Unpack(MPI_CONST void* inbuf, int insize, int* position, void* outbuf, int outcount,
               MPI_Datatype datatype, MPI_Comm comm);
/* An upper bound that may exceed what MPI_Pack uses. For several packs add the bounds of the
   separate calls, since one call for the combined count need not cover them. */
int MPI_Pack_size(int incount, MPI_Datatype datatype, MPI_Comm comm, int* size);
/* Writes a representation that other MPI libraries can read, named by datarep ("external32" in the
   standard). No communicator is involved and the sizes are MPI_Aint. */
int MPI_Pack_external(MPI_CONST char datarep[], MPI_CONST void* inbuf, int incount,
                      MPI_Datatype datatype, void* outbuf, MPI_Aint outsize, MPI_Aint* position);
int MPI_Unpack_external(MPI_CONST char datarep[], MPI_CONST void* inbuf, MPI_Aint insize,
                        MPI_Aint* position, void* outbuf, int outcount, MPI_Datatype datatype);
int MPI_Pack_external_size(MPI_CONST char datarep[], int incount, MPI_Datatype datatype,
                           MPI_Aint* size);

/* ------------------------------------------------------------------------------------------------
 * Collectives
 */

int MPI_Barrier(MPI_Comm comm);
/* Every task of the communicator makes this same call, the root to send and the others to receive;
   a matching MPI_Recv would not do. All collectives on one communicator must be called in the same
   order by all its tasks. */
int MPI_Bcast(void* buffer, int count, MPI_Datatype datatype, int root, MPI_Comm comm);
/* recvcount is what each single task sends, not the total: with 4 tasks of 10 items the root
   passes 10 and has room for 40. The receive arguments matter at the root alone. */
int MPI_Gather(MPI_CONST void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
               int recvcount, MPI_Datatype recvtype, int root, MPI_Comm comm);
/* Displacements count extents of recvtype. With counts {2, 3} and displs {0, 5} the root's items
   0, 1 and 5 to 7 are filled and the gap is left as it was. No position may be written twice. */
int MPI_Gatherv(MPI_CONST void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
                MPI_CONST int recvcounts[], MPI_CONST int displs[], MPI_Datatype recvtype, int root,
                MPI_Comm comm);
int MPI_Scatter(MPI_CONST void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
                int recvcount, MPI_Datatype recvtype, int root, MPI_Comm comm);
int MPI_Scatterv(MPI_CONST void* sendbuf, MPI_CONST int sendcounts[], MPI_CONST int displs[],
                 MPI_Datatype sendtype, void* recvbuf, int recvcount, MPI_Datatype recvtype,
                 int root, MPI_Comm comm);
int MPI_Allgather(MPI_CONST void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
                  int recvcount, MPI_Datatype recvtype, MPI_Comm comm);
int MPI_Allgatherv(MPI_CONST void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
                   MPI_CONST int recvcounts[], MPI_CONST int displs[], MPI_Datatype recvtype,
                   MPI_Comm comm);
int MPI_Alltoall(MPI_CONST void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
                 int recvcount, MPI_Datatype recvtype, MPI_Comm comm);
/* Counts and displacements are indexed by the partner's rank. What task i lists in sendcounts[j]
   must equal, in amount of data, what task j lists in recvcounts[i]. */
int MPI_Alltoallv(MPI_CONST void* sendbuf, MPI_CONST int sendcounts[], MPI_CONST int sdispls[],
                  MPI_Datatype sendtype, void* recvbuf, MPI_CONST int recvcounts[],
                  MPI_CONST int rdispls[], MPI_Datatype recvtype, MPI_Comm comm);
/* Here each partner has its own datatype, so the displacements are in bytes, unlike those of
   MPI_Alltoallv. */
int MPI_Alltoallw(MPI_CONST void* sendbuf, MPI_CONST int sendcounts[], MPI_CONST int sdispls[],
                  MPI_CONST MPI_Datatype sendtypes[], void* recvbuf, MPI_CONST int recvcounts[],
                  MPI_CONST int rdispls[], MPI_CONST MPI_Datatype recvtypes[], MPI_Comm comm);
int MPI_Reduce(MPI_CONST void* sendbuf, void* recvbuf, int count, MPI_Datatype datatype, MPI_Op op,
               int root, MPI_Comm comm);
/* Works element by element: with count 3 there are three separate results. Since the grouping may
   differ with the number of tasks, floating-point sums can vary in the last digits. */
int MPI_Allreduce(MPI_CONST void* sendbuf, void* recvbuf, int count, MPI_Datatype datatype,
                  MPI_Op op, MPI_Comm comm);
/* Reduces a vector as long as the sum of recvcounts, then deals it out. With recvcounts {1, 2}
   three elements are combined, task 0 gets the first and task 1 the other two. */
int MPI_Reduce_scatter(MPI_CONST void* sendbuf, void* recvbuf, MPI_CONST int recvcounts[],
                       MPI_Datatype datatype, MPI_Op op, MPI_Comm comm);
/* Task r gets the result over tasks 0 to r, its own value included: 1, 2, 3, 4 become 1, 3, 6, 10
   under MPI_SUM. */
int MPI_Scan(MPI_CONST void* sendbuf, void* recvbuf, int count, MPI_Datatype datatype, MPI_Op op,
             MPI_Comm comm);
/* Leaves out the task's own value: from 1, 2, 3, 4 tasks 1 to 3 get 1, 3, 6. Task 0's result is
   undefined, so code that uses it as a starting offset must set 0 there itself. */
int MPI_Exscan(MPI_CONST void* sendbuf, void* recvbuf, int count, MPI_Datatype datatype, MPI_Op op,
               MPI_Comm comm);
/* The function must be associative, and combines as inoutvec[i] = invec[i] op inoutvec[i]. With
   commute 0 the operands keep the order of the ranks; a nonzero value lets the library reorder
   them. */
int MPI_Op_create(MPI_User_function* function, int commute, MPI_Op* op);
int MPI_Op_free(MPI_Op* op);

/* Nonblocking collectives: the request completes with MPI_Wait, MPI_Test and their kin. */
int MPE_Ibarrier(MPI_Comm comm, MPI_Request* request);
/* All buffers, and the count arrays of the v forms, should be left alone until the request
   completes. Tasks must start these collectives in the same order on a communicator, just as with
   the blocking ones. */
int MPE_Ibcast(void* buffer, int count, MPI_Datatype datatype, int root, MPI_Comm comm,
               MPI_Request* request);
int MPE_Igather(MPI_CONST void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
                int recvcount, MPI_Datatype recvtype, int root, MPI_Comm comm,
                MPI_Request* request);
int MPE_Igatherv(MPI_CONST void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
                 MPI_CONST int recvcounts[], MPI_CONST int displs[], MPI_Datatype recvtype,
                 int root, MPI_Comm comm, MPI_Request* request);
int MPE_Iscatter(MPI_CONST void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
                 int recvcount, MPI_Datatype recvtype, int root, MPI_Comm comm,
                 MPI_Request* request);
int MPE_Iscatterv(MPI_CONST void* sendbuf, MPI_CONST int sendcounts[], MPI_CONST int displs[],
                  MPI_Datatype sendtype, void* recvbuf, int recvcount, MPI_Datatype recvtype,
                  int root, MPI_Comm comm, MPI_Request* request);
int MPE_Iallgather(MPI_CONST void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
                   int recvcount, MPI_Datatype recvtype, MPI_Comm comm, MPI_Request* request);
int MPE_Iallgatherv(MPI_CONST void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
                    MPI_CONST int recvcounts[], MPI_CONST int displs[], MPI_Datatype recvtype,
                    MPI_Comm comm, MPI_Request* request);
int MPE_Ialltoall(MPI_CONST void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
                  int recvcount, MPI_Datatype recvtype, MPI_Comm comm, MPI_Request* request);
int MPE_Ialltoallv(MPI_CONST void* sendbuf, MPI_CONST int sendcounts[], MPI_CONST int sdispls[],
                   MPI_Datatype sendtype, void* recvbuf, MPI_CONST int recvcounts[],
                   MPI_CONST int rdispls[], MPI_Datatype recvtype, MPI_Comm comm,
                   MPI_Request* request);
int MPE_Ireduce(MPI_CONST void* sendbuf, void* recvbuf, int count, MPI_Datatype datatype, MPI_Op op,
                int root, MPI_Comm comm, MPI_Request* request);
int MPE_Iallreduce(MPI_CONST void* sendbuf, void* recvbuf, int count, MPI_Datatype datatype,
                   MPI_Op op, MPI_Comm comm, MPI_Request* request);
int MPE_Ireduce_scatter(MPI_CONST void* sendbuf, void* recvbuf, MPI_CONST int recvcounts[],
                        MPI_Datatype datatype, MPI_Op op, MPI_Comm comm, MPI_Request* request);
int MPE_Iscan(MPI_CONST void* sendbuf, void* recvbuf, int count, MPI_Datatype datatype, MPI_Op op,
              MPI_Comm comm, MPI_Request* request);

/* ------------------------------------------------------------------------------------------------
 * Groups
 */

int MPI_Group_size(MPI_Group group, int* size);
int MPI_Group_rank(MPI_Group group, int* rank);
/* Finds the rank in group2 of the same task, or MPI_UNDEFINED if it is not a member. Comparing
   with the group of MPI_COMM_WORLD is the usual way to learn who a rank in a smaller communicator
   is. */
int MPI_Group_translate_ranks(MPI_Group group1, int n, MPI_CONST int ranks1[], MPI_Group group2,
                              int ranks2[]);
int MPI_Group_compare(MPI_Group group1, MPI_Group group2, int* result);
/* The order of the arguments decides the ranks: first all of group1 in its order, then those
   members of group2 that are not in it. Swapping them gives the same members with other ranks. */
int MPI_Group_union(MPI_Group group1, MPI_Group group2, MPI_Group* newgroup);
int MPI_Group_intersection(MPI_Group group1, MPI_Group group2, MPI_Group* newgroup);
int MPI_Group_difference(MPI_Group group1, MPI_Group group2, MPI_Group* newgroup);
/* The list also sets the new order: ranks {4, 2} make old rank 4 the new rank 0. MPI_Group_excl
   keeps the old order of those left. Repeated ranks are an error in both. */
int MPI_Group_incl(MPI_Group group, int n, MPI_CONST int ranks[], MPI_Group* newgroup);
int MPI_Group_excl(MPI_Group group, int n, MPI_CONST int ranks[], MPI_Group* newgroup);
/* No const here: C will not turn int (*)[3] into const int (*)[3] unasked. */
int MPI_Group_range_incl(MPI_Group group, int n, int ranges[][3], MPI_Group* newgroup);
/* Each row is first, last and stride, with last included if the stride hits it: {1, 7, 3} names
   ranks 1, 4 and 7. */
int MPI_Group_range_excl(MPI_Group group, int n, int ranges[][3], MPI_Group* newgroup);
int MPI_Group_free(MPI_Group* group);

/* ------------------------------------------------------------------------------------------------
 * Communicators
 */

int MPI_Comm_size(MPI_Comm comm, int* size);
int MPI_Comm_rank(MPI_Comm comm, int* rank);
int MPI_Comm_compare(MPI_Comm comm1, MPI_Comm comm2, int* result);
int MPI_Comm_group(MPI_Comm comm, MPI_Group* group);
int MPI_Comm_dup(MPI_Comm comm, MPI_Comm* newcomm);
/* Collective over the whole of comm, and not just over the group. Tasks outside the group get
   MPI_COMM_NULL, which they must test for before using the result. */
int MPI_Comm_create(MPI_Comm comm, MPI_Group group, MPI_Comm* newcomm);
/* Tasks with equal color land together, ordered by key and, for equal keys, by old rank. With
   color rank / 2 four tasks form {0, 1} and {2, 3}. A task that passes MPI_UNDEFINED gets
   MPI_COMM_NULL; other colors must not be negative. */
int MPI_Comm_split(MPI_Comm comm, int color, int key, MPI_Comm* newcomm);
int MPI_Comm_free(MPI_Comm* comm);
int MPI_Comm_test_inter(MPI_Comm comm, int* flag);
/* MPI_Comm_size gives the local group on an intercommunicator; this gives the other side, whose
   ranks are the ones that sends and receives name there. It is an error on an ordinary
   communicator, so ask MPI_Comm_test_inter first. */
int MPI_Comm_remote_size(MPI_Comm comm, int* size);
int MPI_Comm_remote_group(MPI_Comm comm, MPI_Group* group);
/* Only the two leaders need to reach each other through peer_comm, which the other tasks may leave
   without meaning. The tag must not be used by other traffic between the leaders at that time. */
int MPI_Intercomm_create(MPI_Comm local_comm, int local_leader, MPI_Comm peer_comm,
                         int remote_leader, int tag, MPI_Comm* newintercomm);
/* The group that passes high as 0 gets the lower ranks. All tasks of one group must pass the same
   value. */
int MPI_Intercomm_merge(MPI_Comm intercomm, int high, MPI_Comm* newintracomm);
int MPI_Comm_set_name(MPI_Comm comm, MPI_CONST char* comm_name);
int MPI_Comm_get_name(MPI_Comm comm, char* comm_name, int* resultlen);

/* Attributes */
int MPI_Keyval_create(MPI_Copy_function* copy_fn, MPI_Delete_function* delete_fn, int* keyval,
                      void* extra_state);
int MPI_Keyval_free(int* keyval);
/* Stores the pointer only, so what it points to must live as long as the attribute. An earlier
   value under the same key goes through the delete callback first. */
int MPI_Attr_put(MPI_Comm comm, int keyval, void* attribute_val);
int MPI_Attr_get(MPI_Comm comm, int keyval, void* attribute_val, int* flag);
int MPI_Attr_delete(MPI_Comm comm, int keyval);
int MPI_Comm_create_keyval(MPI_Comm_copy_attr_function* comm_copy_attr_fn,
                           MPI_Comm_delete_attr_function* comm_delete_attr_fn, int* comm_keyval,
                           void* extra_state);
int MPI_Comm_free_keyval(int* comm_keyval);
int MPI_Comm_set_attr(MPI_Comm comm, int comm_keyval, void* attribute_val);
int MPI_Comm_get_attr(MPI_Comm comm, int comm_keyval, void* attribute_val, int* flag);
int MPI_Comm_delete_attr(MPI_Comm comm, int comm_keyval);

/* Topologies */
int MPI_Cart_create(MPI_Comm comm_old, int ndims, MPI_CONST int dims[], MPI_CONST int periods[],
                    int reorder, MPI_Comm* comm_cart);
/* Only zero entries are filled in, and nonzero ones are kept as constraints, so dims must be set
   before the call. For 6 nodes, {0, 0} becomes {3, 2} and {0, 3, 0} becomes {2, 3, 1}. */
int MPI_Dims_create(int nnodes, int ndims, int dims[]);
/* index is cumulative: the neighbors of node i are the edges from index[i - 1] (0 for the first
   node) up to index[i]. With index {1, 3, 4} and edges {1, 0, 2, 1}, node 1 has neighbors 0 and 2. */
int MPI_Graph_create(MPI_Comm comm_old, int nnodes, MPI_CONST int index[], MPI_CONST int edges[],
                     int reorder, MPI_Comm* comm_graph);
int MPI_Topo_test(MPI_Comm comm, int* status);
int MPI_Graphdims_get(MPI_Comm comm, int* nnodes, int* nedges);
int MPI_Graph_get(MPI_Comm comm, int maxindex, int maxedges, int index[], int edges[]);
int MPI_Cartdim_get(MPI_Comm comm, int* ndims);
int MPI_Cart_get(MPI_Comm comm, int maxdims, int dims[], int periods[], int coords[]);
/* Coordinates outside the range wrap around in periodic dimensions and are an error in the others;
   there use MPI_Cart_shift, which yields MPI_PROC_NULL instead. */
int MPI_Cart_rank(MPI_Comm comm, MPI_CONST int coords[], int* rank);
int MPI_Cart_coords(MPI_Comm comm, int rank, int maxdims, int coords[]);
int MPI_Graph_neighbors_count(MPI_Comm comm, int rank, int* nneighbors);
int MPI_Graph_neighbors(MPI_Comm comm, int rank, int maxneighbors, int neighbors[]);
/* The two ranks fit straight into MPI_Sendrecv. In a line of 4 without wraparound, a shift by 1
   gives rank 3 the source 2 and the destination MPI_PROC_NULL; with wraparound the destination is
   0. */
int MPI_Cart_shift(MPI_Comm comm, int direction, int disp, int* rank_source, int* rank_dest);
/* Dimensions marked true stay, the others are cut. On a 2 by 3 grid {0, 1} gives each task the
   communicator of its row, two of them with 3 tasks each. */
int MPI_Cart_sub(MPI_Comm comm, MPI_CONST int remain_dims[], MPI_Comm* newcomm);
int MPI_Cart_map(MPI_Comm comm, int ndims, MPI_CONST int dims[], MPI_CONST int periods[],
                 int* newrank);
int MPI_Graph_map(MPI_Comm comm, int nnodes, MPI_CONST int index[], MPI_CONST int edges[],
                  int* newrank);

/* ------------------------------------------------------------------------------------------------
 * Info objects
 */

int MPI_Info_create(MPI_Info* info);
int MPI_Info_set(MPI_Info info, MPI_CONST char* key, MPI_CONST char* value);
int MPI_Info_delete(MPI_Info info, MPI_CONST char* key);
int MPI_Info_get(MPI_Info info, MPI_CONST char* key, int valuelen, char* value, int* flag);
int MPI_Info_get_valuelen(MPI_Info info, MPI_CONST char* key, int* valuelen, int* flag);
int MPI_Info_get_nkeys(MPI_Info info, int* nkeys);
/* Keys are numbered from 0 to nkeys - 1, and the numbers hold only until the info object changes.
   To delete while looping, go from the last key down. */
int MPI_Info_get_nthkey(MPI_Info info, int n, char* key);
int MPI_Info_dup(MPI_Info info, MPI_Info* newinfo);
int MPI_Info_free(MPI_Info* info);

/* ------------------------------------------------------------------------------------------------
 * One-sided communication
 */

int MPI_Win_create(void* base, MPI_Aint size, int disp_unit, MPI_Info info, MPI_Comm comm,
                   MPI_Win* win);
/* Collective, and allowed only when all access to the window is over. The memory given to
   MPI_Win_create remains the program's to free, after this call. */
int MPI_Win_free(MPI_Win* win);
/* The address at the target is its base plus target_disp times the target's own disp_unit: with a
   unit of 4, displacement 10 is byte 40. The call only starts the transfer, so the origin buffer
   must stay unchanged until the synchronization that ends the epoch. */
int MPI_Put(MPI_CONST void* origin_addr, int origin_count, MPI_Datatype origin_datatype,
            int target_rank, MPI_Aint target_disp, int target_count, MPI_Datatype target_datatype,
            MPI_Win win);
/* The data is in origin_addr only after the closing fence, complete or unlock, not when the call
   returns. */
int MPI_Get(void* origin_addr, int origin_count, MPI_Datatype origin_datatype, int target_rank,
            MPI_Aint target_disp, int target_count, MPI_Datatype target_datatype, MPI_Win win);
/* Unlike with MPI_Put, several tasks may update the same location in one epoch if they use the
   same operation. Only predefined operations are accepted. */
int MPI_Accumulate(MPI_CONST void* origin_addr, int origin_count, MPI_Datatype origin_datatype,
                   int target_rank, MPI_Aint target_disp, int target_count,
                   MPI_Datatype target_datatype, MPI_Op op, MPI_Win win);
/* Collective over the window. One fence ends the epoch before it and opens the next, so a phase of
   puts and gets stands between two of them. */
int MPI_Win_fence(int assert, MPI_Win win);
int MPI_Win_post(MPI_Group group, int assert, MPI_Win win);
/* Pairs with the other side: the targets post and wait, the origins start and complete, and each
   names the other in its group. MPI_Win_test is the form of wait that does not block; once its
   flag is 1, wait must not be called. */
int MPI_Win_start(MPI_Group group, int assert, MPI_Win win);
int MPI_Win_complete(MPI_Win win);
int MPI_Win_wait(MPI_Win win);
int MPI_Win_test(MPI_Win win, int* flag);
/* The target takes no part in this. After MPI_Win_unlock returns, the operations are complete at
   both origin and target. */
int MPI_Win_lock(int lock_type, int rank, int assert, MPI_Win win);
int MPI_Win_unlock(int rank, MPI_Win win);
int MPI_Win_get_group(MPI_Win win, MPI_Group* group);
int MPI_Win_set_name(MPI_Win win, MPI_CONST char* win_name);
int MPI_Win_get_name(MPI_Win win, char* win_name, int* resultlen);
int MPI_Win_create_keyval(MPI_Win_copy_attr_function* win_copy_attr_fn,
                          MPI_Win_delete_attr_function* win_delete_attr_fn, int* win_keyval,
                          void* extra_state);
int MPI_Win_free_keyval(int* win_keyval);
int MPI_Win_set_attr(MPI_Win win, int win_keyval, void* attribute_val);
int MPI_Win_get_attr(MPI_Win win, int win_keyval, void* attribute_val, int* flag);
int MPI_Win_delete_attr(MPI_Win win, int win_keyval);

/* ------------------------------------------------------------------------------------------------
 * Files
 */

int MPI_File_open(MPI_Comm comm, MPI_CONST char* filename, int amode, MPI_Info info, MPI_File* fh);
/* Collective, and the point where MPI_MODE_DELETE_ON_CLOSE removes the file. Nonblocking requests
   and split collectives on it have to be finished before. */
int MPI_File_close(MPI_File* fh);
int MPI_File_delete(MPI_CONST char* filename, MPI_Info info);
/* Collective with the same size in all tasks, in bytes whatever the view. It can cut the file,
   whereas MPI_File_preallocate only reserves space and never shortens it. */
int MPI_File_set_size(MPI_File fh, MPI_Offset size);
int MPI_File_preallocate(MPI_File fh, MPI_Offset size);
int MPI_File_get_size(MPI_File fh, MPI_Offset* size);
int MPI_File_get_group(MPI_File fh, MPI_Group* group);
int MPI_File_get_amode(MPI_File fh, int* amode);
int MPI_File_set_info(MPI_File fh, MPI_Info info);
int MPI_File_get_info(MPI_File fh, MPI_Info* info_used);
/* Collective, and sets the individual and the shared file pointers back to 0. disp is in bytes,
   but all later offsets count etypes. filetype must be etype or built from it, and its holes are
   what lets tasks interleave their parts. */
int MPI_File_set_view(MPI_File fh, MPI_Offset disp, MPI_Datatype etype, MPI_Datatype filetype,
                      MPI_CONST char* datarep, MPI_Info info);
int MPI_File_get_view(MPI_File fh, MPI_Offset* disp, MPI_Datatype* etype, MPI_Datatype* filetype,
                      char* datarep);
int MPI_File_get_type_extent(MPI_File fh, MPI_Datatype datatype, MPI_Aint* extent);
int MPI_File_set_atomicity(MPI_File fh, int flag);
int MPI_File_get_atomicity(MPI_File fh, int* flag);
/* Collective; flushes this task's writes and makes those flushed by others visible. Both effects
   are needed for one task to read another's data, hence the two calls around the barrier in
   parallel_file.c. */
int MPI_File_sync(MPI_File fh);
int MPI_Register_datarep(MPI_CONST char* datarep,
                         MPI_Datarep_conversion_function* read_conversion_fn,
                         MPI_Datarep_conversion_function* write_conversion_fn,
                         MPI_Datarep_extent_function* dtype_file_extent_fn, void* extra_state);

/* Explicit offsets */
int MPI_File_read_at(MPI_File fh, MPI_Offset offset, void* buf, int count, MPI_Datatype datatype,
                     MPI_Status* status);
/* The _all forms must be called by every task that opened the file, even one with nothing to
   transfer, which passes count 0. In return the library can merge the requests of all tasks. */
int MPI_File_read_at_all(MPI_File fh, MPI_Offset offset, void* buf, int count,
                         MPI_Datatype datatype, MPI_Status* status);
int MPI_File_write_at(MPI_File fh, MPI_Offset offset, MPI_CONST void* buf, int count,
                      MPI_Datatype datatype, MPI_Status* status);
int MPI_File_write_at_all(MPI_File fh, MPI_Offset offset, MPI_CONST void* buf, int count,
                          MPI_Datatype datatype, MPI_Status* status);
int MPI_File_iread_at(MPI_File fh, MPI_Offset offset, void* buf, int count, MPI_Datatype datatype,
                      MPI_Request* request);
int MPI_File_iwrite_at(MPI_File fh, MPI_Offset offset, MPI_CONST void* buf, int count,
                       MPI_Datatype datatype, MPI_Request* request);

/* Individual file pointers */
int MPI_File_read(MPI_File fh, void* buf, int count, MPI_Datatype datatype, MPI_Status* status);
int MPI_File_read_all(MPI_File fh, void* buf, int count, MPI_Datatype datatype, MPI_Status* status);
int MPI_File_write(MPI_File fh, MPI_CONST void* buf, int count, MPI_Datatype datatype,
                   MPI_Status* status);
int MPI_File_write_all(MPI_File fh, MPI_CONST void* buf, int count, MPI_Datatype datatype,
                       MPI_Status* status);
int MPI_File_iread(MPI_File fh, void* buf, int count, MPI_Datatype datatype, MPI_Request* request);
int MPI_File_iwrite(MPI_File fh, MPI_CONST void* buf, int count, MPI_Datatype datatype,
                    MPI_Request* request);
/* Counts etypes relative to the view and moves this task's own pointer only. The seek on the
   shared pointer is collective, with the same arguments everywhere. */
int MPI_File_seek(MPI_File fh, MPI_Offset offset, int whence);
int MPI_File_get_position(MPI_File fh, MPI_Offset* offset);
/* Converts a view offset to an absolute byte position, displacement and holes included. */
int MPI_File_get_byte_offset(MPI_File fh, MPI_Offset offset, MPI_Offset* disp);

/* Shared file pointer */
int MPI_File_read_shared(MPI_File fh, void* buf, int count, MPI_Datatype datatype,
                         MPI_Status* status);
/* Each call takes the next free stretch of the file, in whatever order the tasks arrive. The
   ordered form is collective and goes by rank, so its file layout is the same in each run. */
int MPI_File_write_shared(MPI_File fh, MPI_CONST void* buf, int count, MPI_Datatype datatype,
                          MPI_Status* status);
int MPI_File_iread_shared(MPI_File fh, void* buf, int count, MPI_Datatype datatype,
                          MPI_Request* request);
int MPI_File_iwrite_shared(MPI_File fh, MPI_CONST void* buf, int count, MPI_Datatype datatype,
                           MPI_Request* request);
int MPI_File_read_ordered(MPI_File fh, void* buf, int count, MPI_Datatype datatype,
                          MPI_Status* status);
int MPI_File_write_ordered(MPI_File fh, MPI_CONST void* buf, int count, MPI_Datatype datatype,
                           MPI_Status* status);
int MPI_File_seek_shared(MPI_File fh, MPI_Offset offset, int whence);
int MPI_File_get_position_shared(MPI_File fh, MPI_Offset* offset);

/* Split collectives */
int MPI_File_read_at_all_begin(MPI_File fh, MPI_Offset offset, void* buf, int count,
                               MPI_Datatype datatype);
/* Ends the operation that the matching begin call started, with the same buffer. No request links
   the two, so a file handle can have only one split collective open at a time, and the buffer is
   off limits in between. */
int MPI_File_read_at_all_end(MPI_File fh, void* buf, MPI_Status* status);
int MPI_File_write_at_all_begin(MPI_File fh, MPI_Offset offset, MPI_CONST void* buf, int count,
                                MPI_Datatype datatype);
int MPI_File_write_at_all_end(MPI_File fh, MPI_CONST void* buf, MPI_Status* status);
int MPI_File_read_all_begin(MPI_File fh, void* buf, int count, MPI_Datatype datatype);
int MPI_File_read_all_end(MPI_File fh, void* buf, MPI_Status* status);
int MPI_File_write_all_begin(MPI_File fh, MPI_CONST void* buf, int count, MPI_Datatype datatype);
int MPI_File_write_all_end(MPI_File fh, MPI_CONST void* buf, MPI_Status* status);
int MPI_File_read_ordered_begin(MPI_File fh, void* buf, int count, MPI_Datatype datatype);
int MPI_File_read_ordered_end(MPI_File fh, void* buf, MPI_Status* status);
int MPI_File_write_ordered_begin(MPI_File fh, MPI_CONST void* buf, int count,
                                 MPI_Datatype datatype);
int MPI_File_write_ordered_end(MPI_File fh, MPI_CONST void* buf, MPI_Status* status);

/* ------------------------------------------------------------------------------------------------
 * Profiling names: the same routines, for a profiling library that defines the names above.
 */

int PMPI_Init(int* argc, char*** argv);
/* A wrapper for MPI_Init_thread in a profiling library does its own work and forwards its
   arguments to this name. The two prototypes therefore have to stay the same; a parameter changed
   in one list must be changed in the other. */
int PMPI_Init_thread(int* argc, char*** argv, int required, int* provided);
int PMPI_Initialized(int* flag);
int PMPI_Finalize(void);
int PMPI_Finalized(int* flag);
int PMPI_Abort(MPI_Comm comm, int errorcode);
int PMPI_Query_thread(int* provided);
int PMPI_Is_thread_main(int* flag);
int PMPI_Get_version(int* version, int* subversion);
int PMPI_Get_processor_name(char* name, int* resultlen);
double PMPI_Wtime(void);
double PMPI_Wtick(void);
/* MPI_Pcontrol exists for profiling libraries, which give level its meaning. A wrapper cannot pass
   on the variable arguments in general, so it usually handles the call itself. */
int PMPI_Pcontrol(MPI_CONST int level, ...);
int PMPI_Alloc_mem(MPI_Aint size, MPI_Info info, void* baseptr);
int PMPI_Free_mem(void* base);
int PMPI_Sizeof(MPI_CONST void* x, int* size);
int PMPI_Error_class(int errorcode, int* errorclass);
int PMPI_Error_string(int errorcode, char* string, int* resultlen);
int PMPI_Add_error_class(int* errorclass);
int PMPI_Add_error_code(int errorclass, int* errorcode);
int PMPI_Add_error_string(int errorcode, MPI_CONST char* string);
int PMPI_Errhandler_create(MPI_Handler_function* function, MPI_Errhandler* errhandler);
int PMPI_Errhandler_free(MPI_Errhandler* errhandler);
int PMPI_Errhandler_get(MPI_Comm comm, MPI_Errhandler* errhandler);
int PMPI_Errhandler_set(MPI_Comm comm, MPI_Errhandler errhandler);
int PMPI_Comm_create_errhandler(MPI_Comm_errhandler_fn* function, MPI_Errhandler* errhandler);
int PMPI_Comm_get_errhandler(MPI_Comm comm, MPI_Errhandler* errhandler);
int PMPI_Comm_set_errhandler(MPI_Comm comm, MPI_Errhandler errhandler);
int PMPI_Comm_call_errhandler(MPI_Comm comm, int errorcode);
int PMPI_File_create_errhandler(MPI_File_errhandler_fn* function, MPI_Errhandler* errhandler);
int PMPI_File_get_errhandler(MPI_File file, MPI_Errhandler* errhandler);
int PMPI_File_set_errhandler(MPI_File file, MPI_Errhandler errhandler);
int PMPI_File_call_errhandler(MPI_File fh, int errorcode);
int PMPI_Win_create_errhandler(MPI_Win_errhandler_fn* function, MPI_Errhandler* errhandler);
int PMPI_Win_get_errhandler(MPI_Win win, MPI_Errhandler* errhandler);
int PMPI_Win_set_errhandler(MPI_Win win, MPI_Errhandler errhandler);
int PMPI_Win_call_errhandler(MPI_Win win, int errorcode);
int PMPI_Send(MPI_CONST void* buf, int count, MPI_Datatype datatype, int dest, int tag,
              MPI_Comm comm);
int PMPI_Bsend(MPI_CONST void* buf, int count, MPI_Datatype datatype, int dest, int tag,
               MPI_Comm comm);
int PMPI_Ssend(MPI_CONST void* buf, int count, MPI_Datatype datatype, int dest, int tag,
               MPI_Comm comm);
int PMPI_Rsend(MPI_CONST void* buf, int count, MPI_Datatype datatype, int dest, int tag,
               MPI_Comm comm);
int PMPI_Recv(void* buf, int count, MPI_Datatype datatype, int source, int tag, MPI_Comm comm,
              MPI_Status* status);
int PMPI_Get_count(MPI_CONST MPI_Status* status, MPI_Datatype datatype, int* count);
int PMPI_Buffer_attach(void* buffer, int size);
int PMPI_Buffer_detach(void* buffer_addr, int* size);
/* A tool that follows messages has to wrap the completion calls as well as this one, since the
   length and sender of a receive are known only from the status at completion. */
int PMPI_Isend(MPI_CONST void* buf, int count, MPI_Datatype datatype, int dest, int tag,
               MPI_Comm comm, MPI_Request* request);
int PMPI_Ibsend(MPI_CONST void* buf, int count, MPI_Datatype datatype, int dest, int tag,
                MPI_Comm comm, MPI_Request* request);
int PMPI_Issend(MPI_CONST void* buf, int count, MPI_Datatype datatype, int dest, int tag,
                MPI_Comm comm, MPI_Request* request);
int PMPI_Irsend(MPI_CONST void* buf, int count, MPI_Datatype datatype, int dest, int tag,
                MPI_Comm comm, MPI_Request* request);
int PMPI_Irecv(void* buf, int count, MPI_Datatype datatype, int source, int tag, MPI_Comm comm,
               MPI_Request* request);
int PMPI_Sendrecv(MPI_CONST void* sendbuf, int sendcount, MPI_Datatype sendtype, int dest,
                  int sendtag, void* recvbuf, int recvcount, MPI_Datatype recvtype, int source,
                  int recvtag, MPI_Comm comm, MPI_Status* status);
int PMPI_Sendrecv_replace(void* buf, int count, MPI_Datatype datatype, int dest, int sendtag,
                          int source, int recvtag, MPI_Comm comm, MPI_Status* status);
int PMPI_Probe(int source, int tag, MPI_Comm comm, MPI_Status* status);
int PMPI_Iprobe(int source, int tag, MPI_Comm comm, int* flag, MPI_Status* status);
int PMPI_Cancel(MPI_Request* request);
int PMPI_Test_cancelled(MPI_CONST MPI_Status* status, int* flag);
int PMPI_Send_init(MPI_CONST void* buf, int count, MPI_Datatype datatype, int dest, int tag,
                   MPI_Comm comm, MPI_Request* request);
int PMPI_Bsend_init(MPI_CONST void* buf, int count, MPI_Datatype datatype, int dest, int tag,
                    MPI_Comm comm, MPI_Request* request);
int PMPI_Ssend_init(MPI_CONST void* buf, int count, MPI_Datatype datatype, int dest, int tag,
                    MPI_Comm comm, MPI_Request* request);
int PMPI_Rsend_init(MPI_CONST void* buf, int count, MPI_Datatype datatype, int dest, int tag,
                    MPI_Comm comm, MPI_Request* request);
int PMPI_Recv_init(void* buf, int count, MPI_Datatype datatype, int source, int tag, MPI_Comm comm,
                   MPI_Request* request);
int PMPI_Start(MPI_Request* request);
int PMPI_Startall(int count, MPI_Request array_of_requests[]);
/* The request is reset during this call, so a wrapper that keeps records by request handle must
   save the handle before forwarding. */
int PMPI_Wait(MPI_Request* request, MPI_Status* status);
int PMPI_Test(MPI_Request* request, int* flag, MPI_Status* status);
int PMPI_Request_free(MPI_Request* request);
int PMPI_Request_get_status(MPI_Request request, int* flag, MPI_Status* status);
int PMPI_Waitany(int count, MPI_Request array_of_requests[], int* index, MPI_Status* status);
int PMPI_Testany(int count, MPI_Request array_of_requests[], int* index, int* flag,
                 MPI_Status* status);
int PMPI_Waitall(int count, MPI_Request array_of_requests[], MPI_Status array_of_statuses[]);
int PMPI_Testall(int count, MPI_Request array_of_requests[], int* flag,
                 MPI_Status array_of_statuses[]);
int PMPI_Waitsome(int incount, MPI_Request array_of_requests[], int* outcount,
                  int array_of_indices[], MPI_Status array_of_statuses[]);
int PMPI_Testsome(int incount, MPI_Request array_of_requests[], int* outcount,
                  int array_of_indices[], MPI_Status array_of_statuses[]);
int PMPI_Grequest_start(MPI_Grequest_query_function* query_fn, MPI_Grequest_free_function* free_fn,
                        MPI_Grequest_cancel_function* cancel_fn, void* extra_state,
                        MPI_Request* request);
int PMPI_Grequest_complete(MPI_Request request);
int PMPI_Status_set_elements(MPI_Status* status, MPI_Datatype datatype, int count);
int PMPI_Status_set_cancelled(MPI_Status* status, int flag);
int PMPI_Type_contiguous(int count, MPI_Datatype oldtype, MPI_Datatype* newtype);
int PMPI_Type_vector(int count, int blocklength, int stride, MPI_Datatype oldtype,
                     MPI_Datatype* newtype);
int PMPI_Type_hvector(int count, int blocklength, MPI_Aint stride, MPI_Datatype oldtype,
                      MPI_Datatype* newtype);
int PMPI_Type_indexed(int count, MPI_CONST int array_of_blocklengths[],
                      MPI_CONST int array_of_displacements[], MPI_Datatype oldtype,
                      MPI_Datatype* newtype);
int PMPI_Type_hindexed(int count, MPI_CONST int array_of_blocklengths[],
                       MPI_CONST MPI_Aint array_of_displacements[], MPI_Datatype oldtype,
                       MPI_Datatype* newtype);
int PMPI_Type_struct(int count, MPI_CONST int array_of_blocklengths[],
                     MPI_CONST MPI_Aint array_of_displacements[],
                     MPI_CONST MPI_Datatype array_of_types[], MPI_Datatype* newtype);
int PMPI_Type_create_hvector(int count, int blocklength, MPI_Aint stride, MPI_Datatype oldtype,
                             MPI_Datatype* newtype);
int PMPI_Type_create_hindexed(int count, MPI_CONST int array_of_blocklengths[],
                              MPI_CONST MPI_Aint array_of_displacements[], MPI_Datatype oldtype,
                              MPI_Datatype* newtype);
int PMPI_Type_create_indexed_block(int count, int blocklength,
                                   MPI_CONST int array_of_displacements[], MPI_Datatype oldtype,
                                   MPI_Datatype* newtype);
int PMPI_Type_create_struct(int count, MPI_CONST int array_of_blocklengths[],
                            MPI_CONST MPI_Aint array_of_displacements[],
                            MPI_CONST MPI_Datatype array_of_types[], MPI_Datatype* newtype);
int PMPI_Type_create_subarray(int ndims, MPI_CONST int array_of_sizes[],
                              MPI_CONST int array_of_subsizes[], MPI_CONST int array_of_starts[],
                              int order, MPI_Datatype oldtype, MPI_Datatype* newtype);
int PMPI_Type_create_darray(int size, int rank, int ndims, MPI_CONST int array_of_gsizes[],
                            MPI_CONST int array_of_distribs[], MPI_CONST int array_of_dargs[],
                            MPI_CONST int array_of_psizes[], int order, MPI_Datatype oldtype,
                            MPI_Datatype* newtype);
int PMPI_Type_create_resized(MPI_Datatype oldtype, MPI_Aint lb, MPI_Aint extent,
                             MPI_Datatype* newtype);
int PMPI_Type_create_f90_real(int p, int r, MPI_Datatype* newtype);
int PMPI_Type_create_f90_complex(int p, int r, MPI_Datatype* newtype);
int PMPI_Type_create_f90_integer(int r, MPI_Datatype* newtype);
int PMPI_Type_match_size(int typeclass, int size, MPI_Datatype* type);
int PMPI_Type_dup(MPI_Datatype type, MPI_Datatype* newtype);
int PMPI_Type_commit(MPI_Datatype* datatype);
int PMPI_Type_free(MPI_Datatype* datatype);
int PMPI_Address(MPI_CONST void* location, MPI_Aint* address);
int PMPI_Get_address(MPI_CONST void* location, MPI_Aint* address);
int PMPI_Type_extent(MPI_Datatype datatype, MPI_Aint* extent);
int PMPI_Type_size(MPI_Datatype datatype, int* size);
int PMPI_Type_lb(MPI_Datatype datatype, MPI_Aint* displacement);
int PMPI_Type_ub(MPI_Datatype datatype, MPI_Aint* displacement);
int PMPI_Type_get_extent(MPI_Datatype datatype, MPI_Aint* lb, MPI_Aint* extent);
int PMPI_Type_get_true_extent(MPI_Datatype datatype, MPI_Aint* true_lb, MPI_Aint* true_extent);
int PMPI_Get_elements(MPI_CONST MPI_Status* status, MPI_Datatype datatype, int* count);
int PMPI_Type_get_envelope(MPI_Datatype datatype, int* num_integers, int* num_addresses,
                           int* num_datatypes, int* combiner);
int PMPI_Type_get_contents(MPI_Datatype datatype, int max_integers, int max_addresses,
                           int max_datatypes, int array_of_integers[],
                           MPI_Aint array_of_addresses[], MPI_Datatype array_of_datatypes[]);
int PMPI_Type_set_name(MPI_Datatype type, MPI_CONST char* type_name);
int PMPI_Type_get_name(MPI_Datatype type, char* type_name, int* resultlen);
int PMPI_Type_create_keyval(MPI_Type_copy_attr_function* type_copy_attr_fn,
                            MPI_Type_delete_attr_function* type_delete_attr_fn, int* type_keyval,
                            void* extra_state);
int PMPI_Type_free_keyval(int* type_keyval);
int PMPI_Type_set_attr(MPI_Datatype type, int type_keyval, void* attribute_val);
int PMPI_Type_get_attr(MPI_Datatype type, int type_keyval, void* attribute_val, int* flag);
int PMPI_Type_delete_attr(MPI_Datatype type, int type_keyval);
int PMPI_Pack(MPI_CONST void* inbuf, int incount, MPI_Datatype datatype, void* outbuf, int outsize,
              int* position, MPI_Comm comm);
int PMPI_Unpack(MPI_CONST void* inbuf, int insize, int* position, void* outbuf, int outcount,
                MPI_Datatype datatype, MPI_Comm comm);
int PMPI_Pack_size(int incount, MPI_Datatype datatype, MPI_Comm comm, int* size);
int PMPI_Pack_external(MPI_CONST char datarep[], MPI_CONST void* inbuf, int incount,
                       MPI_Datatype datatype, void* outbuf, MPI_Aint outsize, MPI_Aint* position);
int PMPI_Unpack_external(MPI_CONST char datarep[], MPI_CONST void* inbuf, MPI_Aint insize,
                         MPI_Aint* position, void* outbuf, int outcount, MPI_Datatype datatype);
int PMPI_Pack_external_size(MPI_CONST char datarep[], int incount, MPI_Datatype datatype,
                            MPI_Aint* size);
int PMPI_Barrier(MPI_Comm comm);
int PMPI_Bcast(void* buffer, int count, MPI_Datatype datatype, int root, MPI_Comm comm);
int PMPI_Gather(MPI_CONST void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
                int recvcount, MPI_Datatype recvtype, int root, MPI_Comm comm);
int PMPI_Gatherv(MPI_CONST void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
                 MPI_CONST int recvcounts[], MPI_CONST int displs[], MPI_Datatype recvtype,
                 int root, MPI_Comm comm);
int PMPI_Scatter(MPI_CONST void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
                 int recvcount, MPI_Datatype recvtype, int root, MPI_Comm comm);
int PMPI_Scatterv(MPI_CONST void* sendbuf, MPI_CONST int sendcounts[], MPI_CONST int displs[],
                  MPI_Datatype sendtype, void* recvbuf, int recvcount, MPI_Datatype recvtype,
                  int root, MPI_Comm comm);
int PMPI_Allgather(MPI_CONST void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
                   int recvcount, MPI_Datatype recvtype, MPI_Comm comm);
int PMPI_Allgatherv(MPI_CONST void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
                    MPI_CONST int recvcounts[], MPI_CONST int displs[], MPI_Datatype recvtype,
                    MPI_Comm comm);
int PMPI_Alltoall(MPI_CONST void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
                  int recvcount, MPI_Datatype recvtype, MPI_Comm comm);
int PMPI_Alltoallv(MPI_CONST void* sendbuf, MPI_CONST int sendcounts[], MPI_CONST int sdispls[],
                   MPI_Datatype sendtype, void* recvbuf, MPI_CONST int recvcounts[],
                   MPI_CONST int rdispls[], MPI_Datatype recvtype, MPI_Comm comm);
int PMPI_Alltoallw(MPI_CONST void* sendbuf, MPI_CONST int sendcounts[], MPI_CONST int sdispls[],
                   MPI_CONST MPI_Datatype sendtypes[], void* recvbuf, MPI_CONST int recvcounts[],
                   MPI_CONST int rdispls[], MPI_CONST MPI_Datatype recvtypes[], MPI_Comm comm);
int PMPI_Reduce(MPI_CONST void* sendbuf, void* recvbuf, int count, MPI_Datatype datatype, MPI_Op op,
                int root, MPI_Comm comm);
int PMPI_Allreduce(MPI_CONST void* sendbuf, void* recvbuf, int count, MPI_Datatype datatype,
                   MPI_Op op, MPI_Comm comm);
int PMPI_Reduce_scatter(MPI_CONST void* sendbuf, void* recvbuf, MPI_CONST int recvcounts[],
                        MPI_Datatype datatype, MPI_Op op, MPI_Comm comm);
int PMPI_Scan(MPI_CONST void* sendbuf, void* recvbuf, int count, MPI_Datatype datatype, MPI_Op op,
              MPI_Comm comm);
int PMPI_Exscan(MPI_CONST void* sendbuf, void* recvbuf, int count, MPI_Datatype datatype, MPI_Op op,
                MPI_Comm comm);
int PMPI_Op_create(MPI_User_function* function, int commute, MPI_Op* op);
int PMPI_Op_free(MPI_Op* op);
/* The nonblocking collectives follow the same scheme with their own prefix, so a tool that wraps
   only the MPI_ names does not see them. */
int PMPE_Ibarrier(MPI_Comm comm, MPI_Request* request);
int PMPE_Ibcast(void* buffer, int count, MPI_Datatype datatype, int root, MPI_Comm comm,
                MPI_Request* request);
int PMPE_Igather(MPI_CONST void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
                 int recvcount, MPI_Datatype recvtype, int root, MPI_Comm comm,
                 MPI_Request* request);
int PMPE_Igatherv(MPI_CONST void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
                  MPI_CONST int recvcounts[], MPI_CONST int displs[], MPI_Datatype recvtype,
                  int root, MPI_Comm comm, MPI_Request* request);
int PMPE_Iscatter(MPI_CONST void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
                  int recvcount, MPI_Datatype recvtype, int root, MPI_Comm comm,
                  MPI_Request* request);
int PMPE_Iscatterv(MPI_CONST void* sendbuf, MPI_CONST int sendcounts[], MPI_CONST int displs[],
                   MPI_Datatype sendtype, void* recvbuf, int recvcount, MPI_Datatype recvtype,
                   int root, MPI_Comm comm, MPI_Request* request);
int PMPE_Iallgather(MPI_CONST void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
                    int recvcount, MPI_Datatype recvtype, MPI_Comm comm, MPI_Request* request);
int PMPE_Iallgatherv(MPI_CONST void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
                     MPI_CONST int recvcounts[], MPI_CONST int displs[], MPI_Datatype recvtype,
                     MPI_Comm comm, MPI_Request* request);
int PMPE_Ialltoall(MPI_CONST void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
                   int recvcount, MPI_Datatype recvtype, MPI_Comm comm, MPI_Request* request);
int PMPE_Ialltoallv(MPI_CONST void* sendbuf, MPI_CONST int sendcounts[], MPI_CONST int sdispls[],
                    MPI_Datatype sendtype, void* recvbuf, MPI_CONST int recvcounts[],
                    MPI_CONST int rdispls[], MPI_Datatype recvtype, MPI_Comm comm,
                    MPI_Request* request);
int PMPE_Ireduce(MPI_CONST void* sendbuf, void* recvbuf, int count, MPI_Datatype datatype,
                 MPI_Op op, int root, MPI_Comm comm, MPI_Request* request);
int PMPE_Iallreduce(MPI_CONST void* sendbuf, void* recvbuf, int count, MPI_Datatype datatype,
                    MPI_Op op, MPI_Comm comm, MPI_Request* request);
int PMPE_Ireduce_scatter(MPI_CONST void* sendbuf, void* recvbuf, MPI_CONST int recvcounts[],
                         MPI_Datatype datatype, MPI_Op op, MPI_Comm comm, MPI_Request* request);
int PMPE_Iscan(MPI_CONST void* sendbuf, void* recvbuf, int count, MPI_Datatype datatype, MPI_Op op,
               MPI_Comm comm, MPI_Request* request);
int PMPI_Group_size(MPI_Group group, int* size);
int PMPI_Group_rank(MPI_Group group, int* rank);
int PMPI_Group_translate_ranks(MPI_Group group1, int n, MPI_CONST int ranks1[], MPI_Group group2,
                               int ranks2[]);
int PMPI_Group_compare(MPI_Group group1, MPI_Group group2, int* result);
int PMPI_Group_union(MPI_Group group1, MPI_Group group2, MPI_Group* newgroup);
int PMPI_Group_intersection(MPI_Group group1, MPI_Group group2, MPI_Group* newgroup);
int PMPI_Group_difference(MPI_Group group1, MPI_Group group2, MPI_Group* newgroup);
int PMPI_Group_incl(MPI_Group group, int n, MPI_CONST int ranks[], MPI_Group* newgroup);
int PMPI_Group_excl(MPI_Group group, int n, MPI_CONST int ranks[], MPI_Group* newgroup);
int PMPI_Group_range_incl(MPI_Group group, int n, int ranges[][3], MPI_Group* newgroup);
int PMPI_Group_range_excl(MPI_Group group, int n, int ranges[][3], MPI_Group* newgroup);
int PMPI_Group_free(MPI_Group* group);
int PMPI_Comm_size(MPI_Comm comm, int* size);
int PMPI_Comm_rank(MPI_Comm comm, int* rank);
int PMPI_Comm_compare(MPI_Comm comm1, MPI_Comm comm2, int* result);
int PMPI_Comm_group(MPI_Comm comm, MPI_Group* group);
int PMPI_Comm_dup(MPI_Comm comm, MPI_Comm* newcomm);
int PMPI_Comm_create(MPI_Comm comm, MPI_Group group, MPI_Comm* newcomm);
int PMPI_Comm_split(MPI_Comm comm, int color, int key, MPI_Comm* newcomm);
int PMPI_Comm_free(MPI_Comm* comm);
int PMPI_Comm_test_inter(MPI_Comm comm, int* flag);
int PMPI_Comm_remote_size(MPI_Comm comm, int* size);
int PMPI_Comm_remote_group(MPI_Comm comm, MPI_Group* group);
int PMPI_Intercomm_create(MPI_Comm local_comm, int local_leader, MPI_Comm peer_comm,
                          int remote_leader, int tag, MPI_Comm* newintercomm);
int PMPI_Intercomm_merge(MPI_Comm intercomm, int high, MPI_Comm* newintracomm);
int PMPI_Comm_set_name(MPI_Comm comm, MPI_CONST char* comm_name);
int PMPI_Comm_get_name(MPI_Comm comm, char* comm_name, int* resultlen);
int PMPI_Keyval_create(MPI_Copy_function* copy_fn, MPI_Delete_function* delete_fn, int* keyval,
                       void* extra_state);
int PMPI_Keyval_free(int* keyval);
int PMPI_Attr_put(MPI_Comm comm, int keyval, void* attribute_val);
int PMPI_Attr_get(MPI_Comm comm, int keyval, void* attribute_val, int* flag);
int PMPI_Attr_delete(MPI_Comm comm, int keyval);
int PMPI_Comm_create_keyval(MPI_Comm_copy_attr_function* comm_copy_attr_fn,
                            MPI_Comm_delete_attr_function* comm_delete_attr_fn, int* comm_keyval,
                            void* extra_state);
int PMPI_Comm_free_keyval(int* comm_keyval);
int PMPI_Comm_set_attr(MPI_Comm comm, int comm_keyval, void* attribute_val);
int PMPI_Comm_get_attr(MPI_Comm comm, int comm_keyval, void* attribute_val, int* flag);
int PMPI_Comm_delete_attr(MPI_Comm comm, int comm_keyval);
int PMPI_Cart_create(MPI_Comm comm_old, int ndims, MPI_CONST int dims[], MPI_CONST int periods[],
                     int reorder, MPI_Comm* comm_cart);
int PMPI_Dims_create(int nnodes, int ndims, int dims[]);
int PMPI_Graph_create(MPI_Comm comm_old, int nnodes, MPI_CONST int index[], MPI_CONST int edges[],
                      int reorder, MPI_Comm* comm_graph);
int PMPI_Topo_test(MPI_Comm comm, int* status);
int PMPI_Graphdims_get(MPI_Comm comm, int* nnodes, int* nedges);
int PMPI_Graph_get(MPI_Comm comm, int maxindex, int maxedges, int index[], int edges[]);
int PMPI_Cartdim_get(MPI_Comm comm, int* ndims);
int PMPI_Cart_get(MPI_Comm comm, int maxdims, int dims[], int periods[], int coords[]);
int PMPI_Cart_rank(MPI_Comm comm, MPI_CONST int coords[], int* rank);
int PMPI_Cart_coords(MPI_Comm comm, int rank, int maxdims, int coords[]);
int PMPI_Graph_neighbors_count(MPI_Comm comm, int rank, int* nneighbors);
int PMPI_Graph_neighbors(MPI_Comm comm, int rank, int maxneighbors, int neighbors[]);
int PMPI_Cart_shift(MPI_Comm comm, int direction, int disp, int* rank_source, int* rank_dest);
int PMPI_Cart_sub(MPI_Comm comm, MPI_CONST int remain_dims[], MPI_Comm* newcomm);
int PMPI_Cart_map(MPI_Comm comm, int ndims, MPI_CONST int dims[], MPI_CONST int periods[],
                  int* newrank);
int PMPI_Graph_map(MPI_Comm comm, int nnodes, MPI_CONST int index[], MPI_CONST int edges[],
                   int* newrank);
int PMPI_Info_create(MPI_Info* info);
int PMPI_Info_set(MPI_Info info, MPI_CONST char* key, MPI_CONST char* value);
int PMPI_Info_delete(MPI_Info info, MPI_CONST char* key);
int PMPI_Info_get(MPI_Info info, MPI_CONST char* key, int valuelen, char* value, int* flag);
int PMPI_Info_get_valuelen(MPI_Info info, MPI_CONST char* key, int* valuelen, int* flag);
int PMPI_Info_get_nkeys(MPI_Info info, int* nkeys);
int PMPI_Info_get_nthkey(MPI_Info info, int n, char* key);
int PMPI_Info_dup(MPI_Info info, MPI_Info* newinfo);
int PMPI_Info_free(MPI_Info* info);
int PMPI_Win_create(void* base, MPI_Aint size, int disp_unit, MPI_Info info, MPI_Comm comm,
                    MPI_Win* win);
int PMPI_Win_free(MPI_Win* win);
int PMPI_Put(MPI_CONST void* origin_addr, int origin_count, MPI_Datatype origin_datatype,
             int target_rank, MPI_Aint target_disp, int target_count, MPI_Datatype target_datatype,
             MPI_Win win);
int PMPI_Get(void* origin_addr, int origin_count, MPI_Datatype origin_datatype, int target_rank,
             MPI_Aint target_disp, int target_count, MPI_Datatype target_datatype, MPI_Win win);
int PMPI_Accumulate(MPI_CONST void* origin_addr, int origin_count, MPI_Datatype origin_datatype,
                    int target_rank, MPI_Aint target_disp, int target_count,
                    MPI_Datatype target_datatype, MPI_Op op, MPI_Win win);
int PMPI_Win_fence(int assert, MPI_Win win);
int PMPI_Win_post(MPI_Group group, int assert, MPI_Win win);
int PMPI_Win_start(MPI_Group group, int assert, MPI_Win win);
int PMPI_Win_complete(MPI_Win win);
int PMPI_Win_wait(MPI_Win win);
int PMPI_Win_test(MPI_Win win, int* flag);
int PMPI_Win_lock(int lock_type, int rank, int assert, MPI_Win win);
int PMPI_Win_unlock(int rank, MPI_Win win);
int PMPI_Win_get_group(MPI_Win win, MPI_Group* group);
int PMPI_Win_set_name(MPI_Win win, MPI_CONST char* win_name);
int PMPI_Win_get_name(MPI_Win win, char* win_name, int* resultlen);
int PMPI_Win_create_keyval(MPI_Win_copy_attr_function* win_copy_attr_fn,
                           MPI_Win_delete_attr_function* win_delete_attr_fn, int* win_keyval,
                           void* extra_state);
int PMPI_Win_free_keyval(int* win_keyval);
int PMPI_Win_set_attr(MPI_Win win, int win_keyval, void* attribute_val);
int PMPI_Win_get_attr(MPI_Win win, int win_keyval, void* attribute_val, int* flag);
int PMPI_Win_delete_attr(MPI_Win win, int win_keyval);
int PMPI_File_open(MPI_Comm comm, MPI_CONST char* filename, int amode, MPI_Info info, MPI_File* fh);
int PMPI_File_close(MPI_File* fh);
int PMPI_File_delete(MPI_CONST char* filename, MPI_Info info);
int PMPI_File_set_size(MPI_File fh, MPI_Offset size);
int PMPI_File_preallocate(MPI_File fh, MPI_Offset size);
int PMPI_File_get_size(MPI_File fh, MPI_Offset* size);
int PMPI_File_get_group(MPI_File fh, MPI_Group* group);
int PMPI_File_get_amode(MPI_File fh, int* amode);
int PMPI_File_set_info(MPI_File fh, MPI_Info info);
int PMPI_File_get_info(MPI_File fh, MPI_Info* info_used);
int PMPI_File_set_view(MPI_File fh, MPI_Offset disp, MPI_Datatype etype, MPI_Datatype filetype,
                       MPI_CONST char* datarep, MPI_Info info);
int PMPI_File_get_view(MPI_File fh, MPI_Offset* disp, MPI_Datatype* etype, MPI_Datatype* filetype,
                       char* datarep);
int PMPI_File_get_type_extent(MPI_File fh, MPI_Datatype datatype, MPI_Aint* extent);
int PMPI_File_set_atomicity(MPI_File fh, int flag);
int PMPI_File_get_atomicity(MPI_File fh, int* flag);
int PMPI_File_sync(MPI_File fh);
int PMPI_Register_datarep(MPI_CONST char* datarep,
                          MPI_Datarep_conversion_function* read_conversion_fn,
                          MPI_Datarep_conversion_function* write_conversion_fn,
                          MPI_Datarep_extent_function* dtype_file_extent_fn, void* extra_state);
int PMPI_File_read_at(MPI_File fh, MPI_Offset offset, void* buf, int count, MPI_Datatype datatype,
                      MPI_Status* status);
int PMPI_File_read_at_all(MPI_File fh, MPI_Offset offset, void* buf, int count,
                          MPI_Datatype datatype, MPI_Status* status);
int PMPI_File_write_at(MPI_File fh, MPI_Offset offset, MPI_CONST void* buf, int count,
                       MPI_Datatype datatype, MPI_Status* status);
int PMPI_File_write_at_all(MPI_File fh, MPI_Offset offset, MPI_CONST void* buf, int count,
                           MPI_Datatype datatype, MPI_Status* status);
int PMPI_File_iread_at(MPI_File fh, MPI_Offset offset, void* buf, int count, MPI_Datatype datatype,
                       MPI_Request* request);
int PMPI_File_iwrite_at(MPI_File fh, MPI_Offset offset, MPI_CONST void* buf, int count,
                        MPI_Datatype datatype, MPI_Request* request);
int PMPI_File_read(MPI_File fh, void* buf, int count, MPI_Datatype datatype, MPI_Status* status);
int PMPI_File_read_all(MPI_File fh, void* buf, int count, MPI_Datatype datatype,
                       MPI_Status* status);
int PMPI_File_write(MPI_File fh, MPI_CONST void* buf, int count, MPI_Datatype datatype,
                    MPI_Status* status);
int PMPI_File_write_all(MPI_File fh, MPI_CONST void* buf, int count, MPI_Datatype datatype,
                        MPI_Status* status);
int PMPI_File_iread(MPI_File fh, void* buf, int count, MPI_Datatype datatype, MPI_Request* request);
int PMPI_File_iwrite(MPI_File fh, MPI_CONST void* buf, int count, MPI_Datatype datatype,
                     MPI_Request* request);
int PMPI_File_seek(MPI_File fh, MPI_Offset offset, int whence);
int PMPI_File_get_position(MPI_File fh, MPI_Offset* offset);
int PMPI_File_get_byte_offset(MPI_File fh, MPI_Offset offset, MPI_Offset* disp);
int PMPI_File_read_shared(MPI_File fh, void* buf, int count, MPI_Datatype datatype,
                          MPI_Status* status);
int PMPI_File_write_shared(MPI_File fh, MPI_CONST void* buf, int count, MPI_Datatype datatype,
                           MPI_Status* status);
int PMPI_File_iread_shared(MPI_File fh, void* buf, int count, MPI_Datatype datatype,
                           MPI_Request* request);
int PMPI_File_iwrite_shared(MPI_File fh, MPI_CONST void* buf, int count, MPI_Datatype datatype,
                            MPI_Request* request);
int PMPI_File_read_ordered(MPI_File fh, void* buf, int count, MPI_Datatype datatype,
                           MPI_Status* status);
int PMPI_File_write_ordered(MPI_File fh, MPI_CONST void* buf, int count, MPI_Datatype datatype,
                            MPI_Status* status);
int PMPI_File_seek_shared(MPI_File fh, MPI_Offset offset, int whence);
int PMPI_File_get_position_shared(MPI_File fh, MPI_Offset* offset);
int PMPI_File_read_at_all_begin(MPI_File fh, MPI_Offset offset, void* buf, int count,
                                MPI_Datatype datatype);
int PMPI_File_read_at_all_end(MPI_File fh, void* buf, MPI_Status* status);
int PMPI_File_write_at_all_begin(MPI_File fh, MPI_Offset offset, MPI_CONST void* buf, int count,
                                 MPI_Datatype datatype);
int PMPI_File_write_at_all_end(MPI_File fh, MPI_CONST void* buf, MPI_Status* status);
int PMPI_File_read_all_begin(MPI_File fh, void* buf, int count, MPI_Datatype datatype);
int PMPI_File_read_all_end(MPI_File fh, void* buf, MPI_Status* status);
int PMPI_File_write_all_begin(MPI_File fh, MPI_CONST void* buf, int count, MPI_Datatype datatype);
int PMPI_File_write_all_end(MPI_File fh, MPI_CONST void* buf, MPI_Status* status);
int PMPI_File_read_ordered_begin(MPI_File fh, void* buf, int count, MPI_Datatype datatype);
int PMPI_File_read_ordered_end(MPI_File fh, void* buf, MPI_Status* status);
int PMPI_File_write_ordered_begin(MPI_File fh, MPI_CONST void* buf, int count,
                                  MPI_Datatype datatype);
int PMPI_File_write_ordered_end(MPI_File fh, MPI_CONST void* buf, MPI_Status* status);

/* ------------------------------------------------------------------------------------------------
 * Job control, outside the standard: the transport's interrupt mode and delay, its statistics and
 * its byte counters. Each returns the transport's result.
 */

/* Bytes counted by the transport, and the time of day when they were read. */
typedef struct mpc_bandwidth_t {
  /* The three 64-bit fields and the int make 28 bytes, which alignment rounds up to 32. */
  MPI_Offset first_bytes;
  MPI_Offset second_bytes;
  /* To be read with microseconds as one time. From 5 s and 900000 to 7 s and 100000 the time
     passed is 2 - 0.8 = 1.2 seconds, so subtract both parts and not the seconds alone. */
  MPI_Offset seconds;
  int microseconds;
} mpc_bandwidth_t;

/* These calls have no profiling twins in the list above. Their result comes from the transport, so
   it should not be taken for an MPI error code and passed to MPI_Error_string. */
int mpc_disableintr(void); /* also leaves interrupt mode to the program from now on */
int mpc_enableintr(void);  /* the same */
/* Neither of the two queries has an output argument, so the mode and the delay can reach the
   caller only as the return value. */
int mpc_queryintr(void);
int mpc_queryintrdelay(void);
int mpc_setintrdelay(int delay);
int mpc_statistics_write(FILE* stream);
int mpc_statistics_zero(void);
/* mode 1 reads the counters of transport handle `handle`, mode 2 those of the job's own. */
int mpc_bandwidth(int handle, int mode, mpc_bandwidth_t* result);

#ifdef __cplusplus
}
#endif

/* The C++ classes, from C++11 on, unless the program asks for the C interface alone. */
#if defined(__cplusplus) && !defined(TAVO_MPI_NO_CLASSES)
#if __cplusplus >= 201103L
#include "mpi_classes.h"
#else
#error \
    "The C++ classes of mpi.h (namespace MPI) need C++11 or later: compile with -std=c++11 or newer, or define TAVO_MPI_NO_CLASSES before including mpi.h for the C interface alone."
#endif
#endif

#endif /* TAVO_MPI_H_INCLUDED */
