// One kernel template over element type and operation; the table names which pairs exist.
#include "mpi/coll/reduction.h"

#include <array>
#include <complex>
#include <cstring>
#include <type_traits>

namespace mpi::coll {

CppReduceTrampoline cpp_reduce_trampoline = nullptr;

namespace {

template <class T, class F>
void kernel(const void* in_raw, void* inout_raw, const int* len) {
  const T* in = static_cast<const T*>(in_raw);
  T* inout = static_cast<T*>(inout_raw);
  const int n = *len;
  for (int i = 0; i < n; ++i) F::apply(in[i], inout[i]);
}

// Integer sums and products wrap around, so they are computed unsigned: in the unsigned type of
// the element's width, or in unsigned int for the narrower ones, which would be promoted to int
// and could overflow it.
template <class T>
using Wrapping = decltype(std::make_unsigned_t<T>{} + 0u);

struct Sum {
  template <class T>
  static void apply(const T& in, T& io) {
    if constexpr (std::is_integral_v<T>) {
      io = static_cast<T>(Wrapping<T>(in) + Wrapping<T>(io));
    } else {
      io = static_cast<T>(in + io);
    }
  }
};
struct Prod {
  template <class T>
  static void apply(const T& in, T& io) {
    if constexpr (std::is_integral_v<T>) {
      io = static_cast<T>(Wrapping<T>(in) * Wrapping<T>(io));
    } else {
      io = static_cast<T>(in * io);
    }
  }
};
// Floating MAX keeps inout only when it is strictly larger, so a NaN on either side yields in;
// MIN takes in only when it is strictly smaller, so a NaN on either side keeps inout.
struct Max {
  template <class T>
  static void apply(const T& in, T& io) {
    io = io > in ? io : in;
  }
};
struct Min {
  template <class T>
  static void apply(const T& in, T& io) {
    io = in < io ? in : io;
  }
};
struct Band {
  template <class T>
  static void apply(const T& in, T& io) {
    io = static_cast<T>(in & io);
  }
};
struct Bor {
  template <class T>
  static void apply(const T& in, T& io) {
    io = static_cast<T>(in | io);
  }
};
struct Bxor {
  template <class T>
  static void apply(const T& in, T& io) {
    io = static_cast<T>(in ^ io);
  }
};
struct Land {
  template <class T>
  static void apply(const T& in, T& io) {
    io = static_cast<T>((in != 0) && (io != 0));
  }
};
struct Lor {
  template <class T>
  static void apply(const T& in, T& io) {
    io = static_cast<T>((in != 0) || (io != 0));
  }
};
struct Lxor {
  template <class T>
  static void apply(const T& in, T& io) {
    io = static_cast<T>((in != 0) != (io != 0));
  }
};
struct Replace {
  template <class T>
  static void apply(const T& in, T& io) {
    io = in;
  }
};

// A value and an index. The index compares in its own type (float or double for the pairs of
// reals), the smaller one winning a tie.
template <class V, class I>
struct Pair {
  V value;
  I index;
};
struct Maxloc {
  template <class P>
  static void apply(const P& in, P& io) {
    if (in.value > io.value) {
      io = in;
    } else if (in.value == io.value && in.index < io.index) {
      io.index = in.index;
    }
  }
};
struct Minloc {
  template <class P>
  static void apply(const P& in, P& io) {
    if (in.value < io.value) {
      io = in;
    } else if (in.value == io.value && in.index < io.index) {
      io.index = in.index;
    }
  }
};

// A long double holds an 80-bit value in 16 bytes; replace moves only the 10 meaningful bytes and
// the two after them, as the value's storage is 12 bytes wide on the wire.
constexpr std::size_t long_double_value_bytes = 12;
struct ReplaceLongDouble {
  static void apply(const long double& in, long double& io) {
    std::memcpy(&io, &in, long_double_value_bytes);
  }
};
struct ReplaceLongDoubleInt {
  template <class P>
  static void apply(const P& in, P& io) {
    std::memcpy(&io.value, &in.value, long_double_value_bytes);
    io.index = in.index;
  }
};

using FloatInt = Pair<float, int>;
using DoubleInt = Pair<double, int>;
using LongInt = Pair<long, int>;
using IntInt = Pair<int, int>;
using ShortInt = Pair<short, int>;
using LongDoubleInt = Pair<long double, int>;
using RealReal = Pair<float, float>;
using DoubleDouble = Pair<double, double>;
static_assert(sizeof(FloatInt) == 8 && sizeof(DoubleInt) == 16 && sizeof(LongInt) == 16);
static_assert(sizeof(ShortInt) == 8 && offsetof(ShortInt, index) == 4);
static_assert(sizeof(LongDoubleInt) == 32 && offsetof(LongDoubleInt, index) == 16);
static_assert(sizeof(long double) == 16);

using Table = std::array<std::array<Kernel, predefined_types>, predefined_ops>;

constexpr int at(Basic b) { return static_cast<int>(b); }
constexpr int at(Op o) { return static_cast<int>(o); }

// Rows for the families of element types.
template <class T>
constexpr void arithmetic(Table& t, Basic b) {
  t[at(Op::max)][at(b)] = kernel<T, Max>;
  t[at(Op::min)][at(b)] = kernel<T, Min>;
  t[at(Op::sum)][at(b)] = kernel<T, Sum>;
  t[at(Op::prod)][at(b)] = kernel<T, Prod>;
  t[at(Op::replace)][at(b)] = kernel<T, Replace>;
}
template <class T>
constexpr void bitwise(Table& t, Basic b) {
  t[at(Op::band)][at(b)] = kernel<T, Band>;
  t[at(Op::bor)][at(b)] = kernel<T, Bor>;
  t[at(Op::bxor)][at(b)] = kernel<T, Bxor>;
}
template <class T>
constexpr void logical(Table& t, Basic b) {
  t[at(Op::land)][at(b)] = kernel<T, Land>;
  t[at(Op::lor)][at(b)] = kernel<T, Lor>;
  t[at(Op::lxor)][at(b)] = kernel<T, Lxor>;
}
template <class T>
constexpr void integer(Table& t, Basic b) {
  arithmetic<T>(t, b);
  bitwise<T>(t, b);
  logical<T>(t, b);
}
template <class T>
constexpr void complex(Table& t, Basic b) {
  t[at(Op::sum)][at(b)] = kernel<T, Sum>;
  t[at(Op::prod)][at(b)] = kernel<T, Prod>;
  t[at(Op::replace)][at(b)] = kernel<T, Replace>;
}
template <class P>
constexpr void located(Table& t, Basic b) {
  t[at(Op::maxloc)][at(b)] = kernel<P, Maxloc>;
  t[at(Op::minloc)][at(b)] = kernel<P, Minloc>;
  t[at(Op::replace)][at(b)] = kernel<P, Replace>;
}

// Fortran INTEGER and INTEGER4 do arithmetic as int and bitwise operations as unsigned, and have
// no logical operators; the LOGICAL kinds have only logical operators and replace.
constexpr Table make_table() {
  Table t{};
  t[at(Op::band)][at(Basic::byte)] = kernel<unsigned char, Band>;
  t[at(Op::bor)][at(Basic::byte)] = kernel<unsigned char, Bor>;
  t[at(Op::bxor)][at(Basic::byte)] = kernel<unsigned char, Bxor>;
  t[at(Op::replace)][at(Basic::byte)] = kernel<unsigned char, Replace>;
  integer<short>(t, Basic::short_);
  integer<int>(t, Basic::int_);
  integer<long>(t, Basic::long_);
  integer<unsigned short>(t, Basic::unsigned_short);
  integer<unsigned>(t, Basic::unsigned_);
  integer<unsigned long>(t, Basic::unsigned_long);
  arithmetic<float>(t, Basic::float_);
  arithmetic<double>(t, Basic::double_);
  arithmetic<long double>(t, Basic::long_double);
  t[at(Op::replace)][at(Basic::long_double)] = kernel<long double, ReplaceLongDouble>;
  integer<short>(t, Basic::integer2);
  for (Basic b : {Basic::integer4, Basic::integer}) {
    arithmetic<int>(t, b);
    bitwise<unsigned>(t, b);
  }
  for (Basic b : {Basic::real4, Basic::real}) arithmetic<float>(t, b);
  for (Basic b : {Basic::real8, Basic::double_precision}) arithmetic<double>(t, b);
  for (Basic b : {Basic::complex8, Basic::complex}) complex<std::complex<float>>(t, b);
  for (Basic b : {Basic::complex16, Basic::double_complex}) complex<std::complex<double>>(t, b);
  for (Basic b : {Basic::logical4, Basic::logical}) {
    logical<unsigned>(t, b);
    t[at(Op::replace)][at(b)] = kernel<unsigned, Replace>;
  }
  located<FloatInt>(t, Basic::float_int);
  located<DoubleInt>(t, Basic::double_int);
  located<LongInt>(t, Basic::long_int);
  located<IntInt>(t, Basic::two_int);
  located<IntInt>(t, Basic::two_integer);
  located<ShortInt>(t, Basic::short_int);
  located<LongDoubleInt>(t, Basic::long_double_int);
  t[at(Op::replace)][at(Basic::long_double_int)] = kernel<LongDoubleInt, ReplaceLongDoubleInt>;
  located<RealReal>(t, Basic::two_real);
  located<DoubleDouble>(t, Basic::two_double_precision);
  integer<long long>(t, Basic::long_long_int);
  integer<long long>(t, Basic::long_long);
  integer<unsigned long long>(t, Basic::unsigned_long_long);
  arithmetic<long long>(t, Basic::integer8);
  bitwise<long long>(t, Basic::integer8);
  logical<long long>(t, Basic::logical8);
  t[at(Op::replace)][at(Basic::logical8)] = kernel<long long, Replace>;
  return t;
}

constexpr Table _redfuncs = make_table();

template <Op O>
void dispatch(void* in, void* inout, int* len, int* datatype) {
  _redfuncs[at(O)][*datatype](in, inout, len);
}

constexpr std::array<UserFunction, predefined_ops> dispatchers = {
    dispatch<Op::max>,     dispatch<Op::min>,    dispatch<Op::sum>,  dispatch<Op::prod>,
    dispatch<Op::maxloc>,  dispatch<Op::minloc>, dispatch<Op::band>, dispatch<Op::bor>,
    dispatch<Op::bxor>,    dispatch<Op::land>,   dispatch<Op::lor>,  dispatch<Op::lxor>,
    dispatch<Op::replace>,
};

}  // namespace

Kernel kernel_for(int op, int datatype) {
  if (op < 0 || op >= predefined_ops || datatype < 0 || datatype >= predefined_types) {
    return nullptr;
  }
  return _redfuncs[op][datatype];
}

UserFunction dispatcher_of(Op op) { return dispatchers[at(op)]; }

}  // namespace mpi::coll
