/* The table that header_names.cmake writes from mpi.h: every routine the header declares and every
 * callback constant it defines, by name, with its address as a program that includes mpi.h sees
 * it. The table ends with a row whose name is null. */
#ifndef HEADER_NAMES_H_INCLUDED
#define HEADER_NAMES_H_INCLUDED

typedef void (*header_address)(void);

struct header_name {
  const char* name;
  header_address address;
  int null_constant; /* MPI_COMM_NULL_COPY_FN and its kin, whose value is a null callback */
};

#ifdef NAMES_TABLE
extern const struct header_name NAMES_TABLE[];
#endif

#endif
