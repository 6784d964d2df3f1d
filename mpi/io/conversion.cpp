/*
 * Converts typed elements between their memory layout and a file representation, one element at a
 * time. The four entry points at the end only choose representation and direction; `convert` walks
 * the datatype's elements in memory while the file side advances as a packed stream. Each element
 * goes through `write_element` or `read_element`, which either copy its bytes or change its width.
 * Extended floating-point values are rebuilt by integer arithmetic on their bit fields, between a
 * pair of doubles and a 128-bit quad. An element that cannot be represented stops the walk.
 */
#include "mpi/io/conversion.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "mpi/core/type_record.h"
#include "mpi/io/element_walk.h"

namespace mpi {

namespace {

using u128 = unsigned __int128;

constexpr int double_exp_max = 2047;
constexpr int quad_exp_max = 32767;
constexpr int exponent_offset = 15360;  // quad bias 16383 - double bias 1023
constexpr int double_fraction_bits = 52;
constexpr int quad_fraction_bits = 112;
// Both fractions are aligned at their top bit, so a widened double leaves the low 60 bits of the
// quad fraction at 0.
constexpr int widen_shift = quad_fraction_bits - double_fraction_bits;  // 60
constexpr std::uint64_t double_fraction_mask = (std::uint64_t(1) << double_fraction_bits) - 1;
constexpr u128 quad_fraction_mask = (u128(1) << quad_fraction_bits) - 1;

// The exponent is kept biased and the fraction without its implicit leading one: -1.5 gives sign
// 1, exp 1023, fraction 2^51.
struct DoubleParts {
  std::uint64_t sign;
  int exp;
  std::uint64_t fraction;
};

DoubleParts parts(double d) {
  const auto bits = std::bit_cast<std::uint64_t>(d);
  return {bits >> 63, int((bits >> double_fraction_bits) & 0x7ff), bits & double_fraction_mask};
}

// `sign` must be 0 or 1 and `exp` within 0..2047, as neither is masked; the fraction is, so it
// cannot spill into the exponent.
double assemble(std::uint64_t sign, int exp, std::uint64_t fraction) {
  return std::bit_cast<double>((sign << 63) | (std::uint64_t(exp) << double_fraction_bits) |
                               (fraction & double_fraction_mask));
}

// The two reserved exponents map to each other instead of being shifted by the bias difference:
// 2047 becomes 32767 and 0 stays 0. For 1.0, 1023 becomes 16383.
int widen_exponent(int exp) {
  if (exp == double_exp_max) return quad_exp_max;
  return exp == 0 ? 0 : exp + exponent_offset;
}

u128 make_quad(std::uint64_t sign, int exp, u128 fraction) {
  return (u128(sign) << 127) | (u128(exp) << quad_fraction_bits) | (fraction & quad_fraction_mask);
}

// Four 32-bit words, most significant first, each in host order.
void store_quad(u128 q, void* out) {
  std::uint32_t w[4];
  for (int i = 0; i < 4; ++i) w[i] = std::uint32_t(q >> (96 - 32 * i));
  std::memcpy(out, w, sizeof w);
}

u128 load_quad(const void* in) {
  std::uint32_t w[4];
  std::memcpy(w, in, sizeof w);
  u128 q = 0;
  for (int i = 0; i < 4; ++i) q = (q << 32) | w[i];
  return q;
}

u128 widen_double(double d) {
  const DoubleParts p = parts(d);
  return make_quad(p.sign, widen_exponent(p.exp), u128(p.fraction) << widen_shift);
}

// The quad as a double, its fraction truncated; false when the exponent is too large.
bool narrow_quad(u128 q, double* out) {
  const auto sign = std::uint64_t(q >> 127);
  const int E = int((q >> quad_fraction_bits) & 0x7fff);
  const auto fraction = std::uint64_t((q & quad_fraction_mask) >> widen_shift);
  int e;
  if (E == quad_exp_max) {
    e = double_exp_max;
  } else if (E == 0) {
    e = 0;
  } else {
    // Rebiases the exponent. The largest that fits is 17406, which gives 2046; 17407 would give
    // 2047, reserved for infinity and NaN, so it is refused and `*out` is left untouched.
    e = E - exponent_offset;
    if (e < 0) e = 0;
    if (e > double_exp_max - 1) return false;
  }
  *out = assemble(sign, e, fraction);
  return true;
}

}  // namespace

// `hi` supplies the sign, the exponent and the top 52 fraction bits; `lo` supplies bits below
// them. The result is always 0, so callers' checks for failure do not trigger here.
int _mpi_orvek_extended_2_ieee_extended(const void* double_double, void* quad) {
  double hd[2];
  std::memcpy(hd, double_double, sizeof hd);
  double hi = hd[0], lo = hd[1];
  DoubleParts h = parts(hi);
  // These cases must not reach the alignment below: a zero has no leading one to put back, and
  // infinity and NaN need the reserved exponent that `widen_exponent` supplies.
  if (h.exp == double_exp_max || hi == 0 || lo == 0) {
    const u128 low_bits = u128(std::bit_cast<std::uint64_t>(lo) >> (64 - widen_shift));
    store_quad(
        make_quad(h.sign, widen_exponent(h.exp), (u128(h.fraction) << widen_shift) | low_bits),
        quad);
    return 0;
  }
  if ((hi < 0) != (lo < 0)) {
    // Rebalance so that both parts carry the sign of the value.
    // Truncated in double arithmetic: lo x 2^52 may lie beyond every integer type.
    const double t = std::trunc(lo * 0x1p52);
    const double d = (hi < 0 ? t + 1 : t - 1) * 0x1p-52;
    hi = hi + d;
    lo = lo - d;
    // `hi` has changed, possibly its exponent too: 1 - 2^-52 has exponent 1022 where 1 has 1023.
    // `lo` is split only after this point for the same reason.
    h = parts(hi);
  }
  const DoubleParts l = parts(lo);
  // `s` is the number of empty bits between the two significands. For hi = 1 and lo = 2^-53 the
  // exponents differ by 53, so s is 0, the shift is 7, and the leading one of `lo` lands on bit
  // 59, directly below the high fraction.
  const int s = (h.exp - l.exp) - 53;
  const u128 lo_significand = u128(l.fraction | (std::uint64_t(1) << double_fraction_bits));
  u128 fraction = u128(h.fraction) << widen_shift;
  // The low significand's 53 bits start s bits below the high fraction; bits past 112 drop.
  const int shift = widen_shift - s - 53;
  if (shift >= 0 && shift < quad_fraction_bits) {
    fraction |= lo_significand << shift;
  } else if (-shift < 53) {
    // With s = 20 the shift is -13 and the low 13 bits of `lo` drop. From -53 on nothing of `lo`
    // would remain, so the fraction is left as it is.
    fraction |= lo_significand >> -shift;
  }
  store_quad(make_quad(h.sign, h.exp + exponent_offset, fraction), quad);
  return 0;
}

// The high double takes the top 52 fraction bits by truncation, not rounding. What remains
// therefore has the sign of the value, and both parts are assembled with the same one.
int _mpi_ieee_extended_2_orvek_extended(const void* quad, void* double_double) {
  const u128 q = load_quad(quad);
  const auto sign = std::uint64_t(q >> 127);
  const int E = int((q >> quad_fraction_bits) & 0x7fff);
  u128 f = q & quad_fraction_mask;
  int rc = 0, e;
  if (E == quad_exp_max) {
    e = double_exp_max;
    if (f != 0) {
      // A NaN gets a fixed quiet pattern.
      f = (u128(0x5555) << 96) | (u128(0x55555555) << 64) | (u128(0x50000000) << 32);
    }
  } else if (E == 0) {
    e = 0;
  } else {
    e = E - exponent_offset;
    // Too large an exponent still stores a result, an infinity of the right sign, and reports
    // `unrepresentable`.
    if (e > double_exp_max - 1) {
      e = double_exp_max;
      f = 0;
      rc = unrepresentable;
    } else if (e < 1) {
      e = 0;
    }
  }
  const double hi = assemble(sign, e, std::uint64_t(f >> widen_shift));
  double lo = assemble(sign, 0, 0);
  // Looks for the highest set bit below the high double's fraction, from bit 59 down to bit 3; it
  // becomes the implicit leading one of `lo`. With e = 1023 and bit 59 set, lo_exp is 970, so `lo`
  // is 2^-53 plus the bits after it. If none is found, or its exponent would fall below 1, `lo`
  // stays a signed zero.
  for (int k = 0; k <= 56; ++k) {
    const int bit = 59 - k;
    if (((f >> bit) & 1) == 0) continue;
    const int lo_exp = e - 53 - k;
    if (lo_exp >= 1 && e != double_exp_max) {
      // The 52 bits after the leading one; bits below bit 0 count as 0.
      const u128 rest = f & ((u128(1) << bit) - 1);
      const std::uint64_t fraction = bit >= double_fraction_bits
                                         ? std::uint64_t(rest >> (bit - double_fraction_bits))
                                         : std::uint64_t(rest << (double_fraction_bits - bit));
      lo = assemble(sign, lo_exp, fraction);
    }
    break;
  }
  const double out[2] = {hi, lo};
  std::memcpy(double_double, out, sizeof out);
  return rc;
}

// A wide character takes 4 bytes in memory and 2 in the file, in both representations.
std::int64_t internal_file_size(int element) {
  return element == dt::wchar ? 2 : type_of(element).size;
}

// These sizes must match what `write_element` stores and `read_element` consumes, because
// `convert` advances the file position by them.
std::int64_t external32_file_size(int element) {
  switch (element) {
    case dt::wchar: return 2;
    case dt::long_:
    case dt::unsigned_long: return 4;
    case dt::long_double:
    case dt::real16: return 16;
    case dt::complex32: return 32;
    default: return type_of(element).size;
  }
}

namespace {

enum class Rep { internal, external32 };

// Converts one element from memory to the file; false when it cannot be represented.
bool write_element(Rep rep, int kind, const std::byte* mem, std::byte* file, std::int64_t size) {
  switch (kind) {
    case dt::wchar: {
      std::uint32_t c;
      std::memcpy(&c, mem, 4);
      // Only values up to 0xffff fit in the 2 file bytes.
      if (c >> 16) return false;
      const auto low = std::uint16_t(c);
      std::memcpy(file, &low, 2);
      return true;
    }
    case dt::long_:
    case dt::unsigned_long: {
      if (rep == Rep::internal) break;
      std::uint64_t v;
      std::memcpy(&v, mem, 8);
      const auto high = std::uint32_t(v >> 32);
      const bool fits = kind == dt::unsigned_long
                            ? high == 0
                            : high == 0 || (high == 0xffffffffu && (v & 0x80000000u));
      if (!fits) return false;
      const auto low = std::uint32_t(v);
      std::memcpy(file, &low, 4);
      return true;
    }
    case dt::long_double: {
      // Leaving the switch leads to the plain copy at the end, so the internal form keeps the
      // memory image. Otherwise only the first 8 bytes of the element are read, as a double.
      if (rep == Rep::internal) break;
      double d;
      std::memcpy(&d, mem, 8);
      store_quad(widen_double(d), file);
      return true;
    }
    case dt::real16:
      if (rep == Rep::internal) break;
      return _mpi_orvek_extended_2_ieee_extended(mem, file) == 0;
    case dt::complex32:
      if (rep == Rep::internal) break;
      return _mpi_orvek_extended_2_ieee_extended(mem, file) == 0 &&
             _mpi_orvek_extended_2_ieee_extended(mem + 16, file + 16) == 0;
    default: break;
  }
  std::memcpy(file, mem, std::size_t(size));
  return true;
}

bool read_element(Rep rep, int kind, std::byte* mem, const std::byte* file, std::int64_t size) {
  switch (kind) {
    case dt::wchar: {
      std::uint16_t low;
      std::memcpy(&low, file, 2);
      const std::uint32_t c = low;
      std::memcpy(mem, &c, 4);
      return true;
    }
    case dt::long_:
    case dt::unsigned_long: {
      if (rep == Rep::internal) break;
      std::uint32_t low;
      std::memcpy(&low, file, 4);
      // The signed type is sign-extended and the unsigned one zero-extended: 0xffffffff in the
      // file becomes -1 or 4294967295.
      const std::uint64_t v =
          kind == dt::long_ ? std::uint64_t(std::int64_t(std::int32_t(low))) : std::uint64_t(low);
      std::memcpy(mem, &v, 8);
      return true;
    }
    case dt::long_double: {
      if (rep == Rep::internal) break;
      double d;
      if (!narrow_quad(load_quad(file), &d)) return false;
      // The value occupies the first 8 bytes; the other 8 are cleared so that no stale bytes
      // remain.
      std::memset(mem, 0, 16);
      std::memcpy(mem, &d, 8);
      return true;
    }
    case dt::real16:
    case dt::complex32: {
      if (rep == Rep::internal) break;
      const std::size_t parts_of = kind == dt::real16 ? 1 : 2;
      // Each part is converted aside first, so a failing part is not stored, though the first half
      // of a complex value may already be.
      for (std::size_t i = 0; i < parts_of; ++i) {
        std::byte dd[16];
        if (_mpi_ieee_extended_2_orvek_extended(file + 16 * i, dd) != 0) return false;
        std::memcpy(mem + 16 * i, dd, 16);
      }
      return true;
    }
    default: break;
  }
  std::memcpy(mem, file, std::size_t(size));
  return true;
}

// `position` counts elements into the memory side only: `filebuf` already points at the first
// element to convert. On failure the elements before the failing one have been converted.
int convert(Rep rep, bool to_file, void* userbuf, int datatype, int count, void* filebuf,
            std::int64_t position) {
  if (count <= 0) return 0;
  auto* mem = static_cast<std::byte*>(userbuf);
  auto* file = static_cast<std::byte*>(filebuf);
  const type_rec& t = type_of(datatype);
  // An empty datatype would make the division below divide by zero.
  if (t.elements == 0) return 0;
  // Whole datatype items that cover the request, rounded up: with 3 elements per item, position 2
  // and count 5, 7 elements need 3 items.
  const std::int64_t items = (position + count + t.elements - 1) / t.elements;
  std::int64_t done = 0;
  int rc = 0;
  auto visit = [&](int element, std::int64_t disp) {
    const int kind = element_kind(element);
    const std::int64_t msize = type_of(element).size;
    const std::int64_t fsize =
        rep == Rep::internal ? internal_file_size(kind) : external32_file_size(kind);
    const bool ok = to_file ? write_element(rep, kind, mem + disp, file, msize)
                            : read_element(rep, kind, mem + disp, file, msize);
    if (!ok) {
      rc = unrepresentable;
      return false;
    }
    file += fsize;
    // The rounded-up items can hold more elements than requested, 9 against 7 in that example, so
    // the count has to end the walk.
    return ++done < count;
  };
  walk_elements_from(datatype, items, position, visit);
  return rc;
}

}  // namespace

int _mpi_internal_write_fn(void* userbuf, int datatype, int count, void* filebuf,
                           std::int64_t position, void*) {
  return convert(Rep::internal, true, userbuf, datatype, count, filebuf, position);
}
int _mpi_internal_read_fn(void* userbuf, int datatype, int count, void* filebuf,
                          std::int64_t position, void*) {
  return convert(Rep::internal, false, userbuf, datatype, count, filebuf, position);
}
// The file side is packed: three `long_` elements take 24 bytes in memory and 12 in `filebuf`.
int _mpi_external32_write_fn(void* userbuf, int datatype, int count, void* filebuf,
                             std::int64_t position, void*) {
  return convert(Rep::external32, true, userbuf, datatype, count, filebuf, position);
}
int _mpi_external32_read_fn(void* userbuf, int datatype, int count, void* filebuf,
                            std::int64_t position, void*) {
  return convert(Rep::external32, false, userbuf, datatype, count, filebuf, position);
}

}  // namespace mpi
