/*
 * Checks info objects in two modes, chosen through MP_HINTS_FILTERED: unfiltered keeps unknown
 * keys and the text of values as given, filtered drops unknown keys and stores the parsed form.
 * Each parameterised test runs once per mode on a newly created object, and expectations that
 * differ branch on the mode. A separate test at the end covers the parser for sizes with a suffix.
 */
#include "mpi/comm/info.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <string>

#include "fake_core.h"
#include "mpi/core/error_table.h"

namespace mpi {
namespace {

// Both modes; the parameter is whether unknown keys are kept.
class Info : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    fake::reset(8, 0);
    // The environment outlives a test, so the filtered branch has to remove what an unfiltered
    // test may have set.
    if (unfiltered())
      setenv("MP_HINTS_FILTERED", "no", 1);
    else
      unsetenv("MP_HINTS_FILTERED");
    init_key_table();
    ASSERT_EQ(info_create(&i), 0);
  }
  bool unfiltered() const { return GetParam(); }

  // The buffer is filled beforehand so that a caller can tell a missing key, which leaves it as it
  // was, from a stored value. A missing key is no error: the call still returns 0 and only the
  // flag says so.
  std::string get(int on, const char* key, int* flag, int valuelen = max_info_val - 1) {
    char value[max_info_val] = "untouched";
    EXPECT_EQ(info_get(on, key, valuelen, value, flag), 0);
    return value;
  }

  // The object made by SetUp. No test frees it; the next reset, or the release at program end,
  // lets it go.
  int i;
};

TEST_P(Info, LimitsOnKeysAndValues) {
  // The longest key and value accepted; one character more must fail.
  const std::string key127(127, 'k'), value1023(1023, 'v');
  EXPECT_EQ(info_set(i, key127.c_str(), "1"), 0);
  EXPECT_EQ(info_set(i, (key127 + "k").c_str(), "1"), int(Err::info_key_too_long));
  EXPECT_EQ(info_set(i, "file_perm", value1023.c_str()), 0);
  EXPECT_EQ(info_set(i, "file_perm", (value1023 + "v").c_str()), int(Err::info_value_too_long));
  EXPECT_EQ(info_set(99, "file_perm", "1"), int(Err::bad_info));
  char value[8];
  int flag;
  EXPECT_EQ(info_get(i, "file_perm", -1, value, &flag), int(Err::bad_pack_position));
}

TEST_P(Info, UnknownKeysExistOnlyWhenUnfiltered) {
  int nkeys;
  // Setting an unknown key succeeds in both modes, so only the key count and the flag show whether
  // it was kept.
  ASSERT_EQ(info_set(i, "colour", " blue "), 0);
  ASSERT_EQ(info_get_nkeys(i, &nkeys), 0);
  EXPECT_EQ(nkeys, unfiltered() ? 1 : 0);
  int flag;
  const std::string value = get(i, "colour", &flag);
  EXPECT_EQ(flag, unfiltered() ? 1 : 0);
  EXPECT_EQ(value, unfiltered() ? " blue " : "untouched");  // appended keys keep their blanks
  // Deleting a key the library does not know succeeds, but deleting a known key that this object
  // does not hold is an error.
  EXPECT_EQ(info_delete(i, "unheard-of"), 0);
  EXPECT_EQ(info_delete(i, "file_perm"), int(Err::info_key_not_held));
}

TEST_P(Info, KnownKeysParseTheirValues) {
  int flag;
  ASSERT_EQ(info_set(i, "ORVEK_sparse_access", "  true "), 0);
  EXPECT_EQ(get(i, "ORVEK_sparse_access", &flag), "true");
  ASSERT_EQ(info_set(i, "ORVEK_io_buffer_size", "+2M"), 0);
  // 2 * 1048576 = 2097152 in filtered mode. The length check below follows from this: 3 characters
  // for the text, 7 for the number.
  EXPECT_EQ(get(i, "ORVEK_io_buffer_size", &flag), unfiltered() ? "+2M" : "2097152");
  ASSERT_EQ(info_set(i, "file_perm", "640"), 0);
  EXPECT_EQ(get(i, "file_perm", &flag), "640");
  // A short length cuts the value to that many characters and is not an error.
  EXPECT_EQ(get(i, "file_perm", &flag, 2), "64");
  int length;
  ASSERT_EQ(info_get_valuelen(i, "ORVEK_io_buffer_size", &length, &flag), 0);
  EXPECT_EQ(length, unfiltered() ? 3 : 7);

  // An invalid value: filtered mode keeps no entry for it.
  ASSERT_EQ(info_set(i, "ORVEK_largeblock_io", "true"), 0);  // more tasks than responders
  get(i, "ORVEK_largeblock_io", &flag);
  EXPECT_EQ(flag, unfiltered() ? 1 : 0);
  ASSERT_EQ(info_set(i, "filename", "/tmp/x"), 0);
  get(i, "filename", &flag);
  EXPECT_EQ(flag, unfiltered() ? 1 : 0);
}

TEST_P(Info, OrderOfFirstInsertionAndDuplication) {
  // The first letter picks out file_perm, and the letter after the six-character prefix tells the
  // sparse_access key from win_cache, so each key gets a value it accepts.
  for (const char* k : {"ORVEK_win_cache", "file_perm", "ORVEK_sparse_access"})
    ASSERT_EQ(info_set(i, k, k[0] == 'f' ? "600" : k[6] == 's' ? "true" : "1"), 0);
  // Setting a held key again replaces its value but neither adds an entry nor moves it from
  // position 0.
  ASSERT_EQ(info_set(i, "ORVEK_win_cache", "7"), 0);
  int nkeys;
  char key[max_info_key + 1];
  ASSERT_EQ(info_get_nkeys(i, &nkeys), 0);
  ASSERT_EQ(nkeys, 3);
  ASSERT_EQ(info_get_nthkey(i, 0, key), 0);
  EXPECT_STREQ(key, "ORVEK_win_cache");
  EXPECT_EQ(info_get_nthkey(i, 3, key), int(Err::bad_key_index));

  int dup, flag;
  // The copy is made before the delete, so it must still hold the key that the original loses. In
  // the original the later keys move down by one.
  ASSERT_EQ(info_dup(i, &dup), 0);
  ASSERT_EQ(info_delete(i, "ORVEK_win_cache"), 0);
  ASSERT_EQ(info_get_nthkey(i, 0, key), 0);
  EXPECT_STREQ(key, "file_perm");
  EXPECT_EQ(get(dup, "ORVEK_win_cache", &flag), "7");
  EXPECT_EQ(get(dup, "file_perm", &flag), "600");
  const auto live = fake::live_counts();
  ASSERT_EQ(info_free(&dup), 0);
  EXPECT_EQ(dup, -1);
  EXPECT_EQ(fake::live_counts()[int(handle_kind_t::info)], live[int(handle_kind_t::info)] - 1);
}

TEST_P(Info, AppendedKeysGrowTheTableForEveryObject) {
  if (!unfiltered()) GTEST_SKIP() << "only unfiltered mode appends keys";
  for (int k = 0; k < 11; ++k) ASSERT_EQ(info_set(i, ("key" + std::to_string(k)).c_str(), "v"), 0);
  EXPECT_EQ(MAX_INFO_KEYS, 17);
  EXPECT_EQ(MAX_INFO_KEY_INDEX, 32);
  int other, flag;
  // Created after the table has grown: the new object shares the known keys but holds none of the
  // values set on the first.
  ASSERT_EQ(info_create(&other), 0);
  get(other, "key3", &flag);
  EXPECT_EQ(flag, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, Info, testing::Bool(),
                         [](const auto& p) { return p.param ? "unfiltered" : "filtered"; });

// Suffixes count in powers of 1024, in either case and with an optional b, so 64kb is 64 * 1024 =
// 65536. A sign, an unknown suffix or trailing text gives -1, while a suffix without digits gives
// 0.
TEST(SizeParser, ReadsDigitsAndOneSuffix) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {"16M", 16777216},
      {"64kb", 65536},
      {"4096", 4096},
      {"12MBx", -1},
      {"-4", -1},
      {"", 0},
      {"K", 0},
      {"2Q", -1},
      {"128m", 134217728},
      // Sizes of 4 GiB and more keep their value, and those beyond 64 bits the largest.
      {"4096M", 4294967296},
      {"8192M", 8589934592},
      {"4194305K", 4294968320},
      {"99999999999999999999M", INT64_MAX},
      {"99999999999999999999", INT64_MAX}};
  for (auto [text, expected] : cases) EXPECT_EQ(_convert_M_K(text), expected) << text;
}

}  // namespace
}  // namespace mpi
