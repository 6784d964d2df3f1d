/*
 * Applies reduction kernels, looked up by operation and datatype number, to operands small enough
 * to work out by hand. Most checks go through a helper that requires a kernel to exist, calls it,
 * and leaves the result in the second operand, where the test reads it. Unsupported pairs are
 * recognised by a null lookup result instead. The last test takes the other route, a per-operation
 * dispatcher that receives the datatype number with the call.
 */
#include "mpi/coll/reduction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>

namespace mpi::coll {
namespace {

template <class T>
void run(Op op, Basic type, const T& in, T& inout, int len = 1) {
  Kernel k = kernel_for(static_cast<int>(op), static_cast<int>(type));
  // A failed assertion returns from this helper only, so the caller's expectations still execute,
  // on an operand no kernel has touched.
  ASSERT_NE(k, nullptr);
  k(&in, &inout, &len);
}

struct IntInt {
  int value, index;
};
struct FloatInt {
  float value;
  int index;
};

TEST(Kernels, LocatedPairsKeepTheSmallerIndexOnTies) {
  IntInt a{5, 7};
  run(Op::maxloc, Basic::two_int, IntInt{5, 3}, a);
  EXPECT_EQ(a.value, 5);
  EXPECT_EQ(a.index, 3);
  IntInt b{4, 1};
  run(Op::maxloc, Basic::two_int, IntInt{5, 3}, b);
  EXPECT_EQ(b.index, 3);
  IntInt c{6, 0};
  run(Op::maxloc, Basic::two_int, IntInt{5, 3}, c);
  EXPECT_EQ(c.value, 6);
  EXPECT_EQ(c.index, 0);
  FloatInt d{1.5f, 9};
  run(Op::minloc, Basic::float_int, FloatInt{1.5f, 2}, d);
  EXPECT_EQ(d.index, 2);
}

TEST(Kernels, ArithmeticLogicalAndBitwise) {
  int x = 10;
  int len0 = 0;
  const int one = 1;
  kernel_for(static_cast<int>(Op::sum), static_cast<int>(Basic::int_))(&one, &x, &len0);
  EXPECT_EQ(x, 10);
  int l = -2;
  // Operands are truth values here: 7 and -2 give 1, where a bitwise and would give 6. Likewise 5
  // and 3 are both true, so the exclusive or below gives 0, not 6.
  run(Op::land, Basic::int_, 7, l);
  EXPECT_EQ(l, 1);
  int xo = 3;
  run(Op::lxor, Basic::int_, 5, xo);
  EXPECT_EQ(xo, 0);
  unsigned char bytes[2] = {0xf0, 0x0f};
  const unsigned char mask[2] = {0x3c, 0x3c};
  // The references to element 0 stand for whole arrays, since `len` is 2 and the kernel walks on
  // from their addresses.
  run(Op::band, Basic::byte, mask[0], bytes[0], 2);
  EXPECT_EQ(bytes[0], 0x30);
  EXPECT_EQ(bytes[1], 0x0c);
  std::complex<float> z(3, 4);
  run(Op::prod, Basic::complex8, std::complex<float>(1, 2), z);
  EXPECT_EQ(z, std::complex<float>(-5, 10));
  short s = 32767;
  run(Op::sum, Basic::short_, short{1}, s);
  EXPECT_EQ(s, -32768);
}

// Integer sums and products wrap around in every width: the narrow unsigned product too, which
// promoted to int would overflow it (65535 * 65535).
TEST(Kernels, IntegerSumAndProductWrapAround) {
  int i = std::numeric_limits<int>::max();
  run(Op::sum, Basic::int_, 1, i);
  EXPECT_EQ(i, std::numeric_limits<int>::min());
  int f = 0x10000;
  // 0x10000 * 0x10001 is 2^32 + 2^16, of which the low 32 bits leave 0x10000.
  run(Op::prod, Basic::integer, 0x10001, f);
  EXPECT_EQ(f, 0x10000);
  long l = std::numeric_limits<long>::min();
  run(Op::sum, Basic::long_, -1L, l);
  EXPECT_EQ(l, std::numeric_limits<long>::max());
  long long ll = std::numeric_limits<long long>::max();
  run(Op::prod, Basic::integer8, 2LL, ll);
  EXPECT_EQ(ll, -2);
  unsigned short us = 65535;
  run(Op::prod, Basic::unsigned_short, static_cast<unsigned short>(65535), us);
  EXPECT_EQ(us, 1);
  short s = -32768;
  run(Op::prod, Basic::short_, short{-1}, s);
  EXPECT_EQ(s, -32768);
}

TEST(Kernels, NanHandlingDiffersBetweenMaxAndMin) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The NaN sits in the accumulator in both cases: max replaces it with the number, min keeps it.
  float m = nan;
  run(Op::max, Basic::float_, 1.0f, m);
  EXPECT_EQ(m, 1.0f);
  float n = nan;
  run(Op::min, Basic::float_, 1.0f, n);
  EXPECT_TRUE(std::isnan(n));
}

TEST(Kernels, RefusedPairs) {
  const auto refused = [](Op op, int type) {
    return kernel_for(static_cast<int>(op), type) == nullptr;
  };
  EXPECT_TRUE(refused(Op::sum, static_cast<int>(Basic::byte)));
  EXPECT_TRUE(refused(Op::land, static_cast<int>(Basic::integer)));
  EXPECT_TRUE(refused(Op::band, static_cast<int>(Basic::double_)));
  EXPECT_TRUE(refused(Op::max, static_cast<int>(Basic::complex)));
  for (int charlike : {0, 1, 3, 4, 5, 6, 16, 21, 24, 25, 26, 28, 38, 41}) {
    for (int op = 0; op < predefined_ops; ++op) EXPECT_TRUE(refused(static_cast<Op>(op), charlike));
  }
  EXPECT_FALSE(refused(Op::replace, static_cast<int>(Basic::byte)));
  EXPECT_FALSE(refused(Op::land, static_cast<int>(Basic::logical8)));
  EXPECT_FALSE(refused(Op::bor, static_cast<int>(Basic::integer8)));
  EXPECT_TRUE(refused(Op::land, static_cast<int>(Basic::integer8)));
}

TEST(Kernels, DispatcherLooksUpByDatatype) {
  double in[3] = {1, 2, 3}, io[3] = {10, 20, 30};
  int len = 3, type = static_cast<int>(Basic::double_precision);
  // Unlike a kernel, the dispatcher takes a fourth argument, a pointer to the datatype number, as
  // user-defined MPI operations do.
  dispatcher_of(Op::sum)(in, io, &len, &type);
  EXPECT_EQ(io[2], 33);
  EXPECT_FALSE(commutes(Op::replace));
  EXPECT_TRUE(commutes(Op::sum));
}

}  // namespace
}  // namespace mpi::coll
