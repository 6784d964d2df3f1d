// The handlers of the info keys: the six that the library knows from start-up and the generic
// string handlers of the keys that unfiltered mode appends. In filtered mode an entry keeps only
// its parsed value, and an invalid value makes no entry; in unfiltered mode every entry keeps
// the text as it was set, and reading it returns that text, valid or not.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "mpi/comm/info.h"
#include "mpi/core/memory.h"
#include "platform/roq/job.h"

namespace mpi {

// Turns the text of an info value into a number and back, through one row of function pointers per
// key. startup_rows ties each known key to its handlers; init_key_table copies those rows into the
// global key table, and generic_key_row builds the row of a further key. Setters store through
// store_parsed or keep_text, and the getters, length handlers and duplicators later read the entry
// they filled. The handlers choose between text and parsed form by _mpi_info_filtered, so
// init_key_table must run first and the mode must stay fixed while entries exist.
InfoFileHooks info_file_hooks = {};

namespace {

// A word's position is its parsed value: word_index stores it and word_of turns it back, so
// reordering either table changes what stored entries mean.
constexpr const char* boolstrings[] = {"false", "true"};
constexpr const char* largeblock_io_strings[] = {"false", "true", "switchable"};
// The permission bits of the three octal digits: read, write, execute of owner, group, others.
constexpr int modes_[] = {0400, 0200, 0100, 040, 020, 010, 04, 02, 01};
constexpr int file_perm_digits = 3;
constexpr std::int64_t max_io_buffer_size = 134217728;
constexpr std::int64_t kilo = 1024, mega = 1048576;

bool filtered() { return _mpi_info_filtered != 0; }

char* copy_text(const char* text) {
  const std::size_t n = std::strlen(text);
  char* copy = static_cast<char*>(_mem_alloc(n + 1));
  std::memcpy(copy, text, n + 1);
  return copy;
}

// Keeps `text` in the entry, reusing its buffer when the new text is not longer.
void keep_text(info_entry_t* e, const char* text) {
  // The buffer's capacity is not recorded; the length of the text now in it is a lower bound, so a
  // longer text gets a new buffer. The old one is freed before the copy, so `text` must not point
  // into e->value.
  const std::size_t n = std::strlen(text);
  if (e->value == nullptr || std::strlen(e->value) < n) {
    std::free(e->value);
    e->value = static_cast<char*>(_mem_alloc(n + 1));
  }
  std::memcpy(e->value, text, n + 1);
}

// Copies at most `n` characters of `text` and a NUL.
void put_text(const char* text, int n, char* buffer) {
  // The buffer needs room for n + 1 bytes, as the NUL comes on top of the n characters: "true"
  // with n = 3 gives "tru". A negative n counts as 0 and gives an empty string.
  const std::size_t length = std::min(std::strlen(text), std::size_t(std::max(n, 0)));
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
}

const char* text_of(const info_entry_t* e) { return e->value != nullptr ? e->value : ""; }

// The store of a parsed key: unfiltered, the entry always exists and keeps the text; filtered,
// only a valid value makes an entry, and an invalid one marks an existing entry not valid.
void store_parsed(info_entry_t* e, int i, int row, const char* text, bool valid, int parsed) {
  // An existing entry keeps its earlier parsed number here; only the valid flag tells that the
  // last set was refused.
  if (filtered() && !valid) {
    if (e != nullptr) e->valid = 0;
    return;
  }
  if (e == nullptr) e = add_infoval_to_info(i, row);
  if (!filtered()) keep_text(e, text);
  e->parsed = parsed;
  e->valid = valid ? 1 : 0;
}

// One optional leading "+", then the text.
const char* skip_plus(const char* text) { return *text == '+' ? text + 1 : text; }

// The match is exact and case-sensitive: "switchable" gives 2 in the large-block table, while
// "True" gives -1 in both.
template <std::size_t N>
int word_index(const char* text, const char* const (&words)[N]) {
  for (std::size_t k = 0; k < N; ++k)
    if (std::strcmp(text, words[k]) == 0) return int(k);
  return -1;
}

void _set_gen_str(info_entry_t* e, int i, int row, const char* text) {
  if (filtered()) return;
  if (e == nullptr) e = add_infoval_to_info(i, row);
  keep_text(e, text);
}

void _set_file_perm(info_entry_t* e, int i, int row, const char* text) {
  bool valid = std::strlen(text) == file_perm_digits;
  int bits = 0;
  // Each digit is tested against 4, 2 and 1, and each hit adds the bit for that place: "640" gives
  // 0400 + 0200 from the 6 and 040 from the 4, so 0640. The length was checked first, so text[d]
  // stays inside the string; the loop stops at the first character outside 0 to 7.
  for (int d = 0; valid && d < file_perm_digits; ++d) {
    const int digit = text[d] - '0';
    valid = digit >= 0 && digit <= 7;
    for (int b = 0; valid && b < 3; ++b)
      if (digit & (4 >> b)) bits |= modes_[3 * d + b];
  }
  store_parsed(e, i, row, text, valid, bits);
}

void _set_iobufsz(info_entry_t* e, int i, int row, const char* text) {
  const std::int64_t size = _convert_M_K(skip_plus(text));
  // The range test comes before the narrowing to int, so the cast cannot lose bits. "+64K" is
  // stored as 65536 and "128M" is just accepted; "129M", an empty text (0) and a malformed one
  // (-1) are refused.
  const bool valid = size >= 1 && size <= max_io_buffer_size;
  store_parsed(e, i, row, text, valid, valid ? int(size) : 0);
}

void _set_largeblock(info_entry_t* e, int i, int row, const char* text) {
  // With no responders hook the count is 0, so any positive number of tasks makes even a known
  // word invalid. The word counts only while the job has no more tasks than responders.
  const int responders = info_file_hooks.responders ? info_file_hooks.responders() : 0;
  const int word = word_index(text, largeblock_io_strings);
  store_parsed(e, i, row, text, word >= 0 && roq::place().tasks <= responders, word);
}

void _set_bool(info_entry_t* e, int i, int row, const char* text) {
  const int word = word_index(text, boolstrings);
  store_parsed(e, i, row, text, word >= 0, word);
}

// Every value makes or updates the entry: window creation reads the number whatever its form.
void _set_int(info_entry_t* e, int i, int row, const char* text) {
  const char* digits = skip_plus(text);
  char* end;
  const long n = std::strtol(digits, &end, 10);
  if (e == nullptr) e = add_infoval_to_info(i, row);
  if (!filtered()) keep_text(e, text);
  e->parsed = int(n);
  // The whole text must be consumed and hold at least one digit: "12abc" stores 12 but is marked
  // not valid, and so is an empty text, which stores 0.
  e->valid = end != digits && *end == '\0';
}

void _get_gen_str(const info_entry_t* e, int n, char* buffer) { put_text(text_of(e), n, buffer); }

// In filtered mode the setter of this key stores nothing, so the reply comes from name, or is
// empty when that is null.
void _get_filename(const info_entry_t* e, int n, char* buffer) {
  put_text(filtered() ? (e->name ? e->name : "") : text_of(e), n, buffer);
}

void _get_file_perm(const info_entry_t* e, int n, char* buffer) {
  if (!filtered()) return put_text(text_of(e), n, buffer);
  char digits[file_perm_digits + 1];
  // Reverses _set_file_perm: 0640 finds bits 4 and 2 for the owner, 4 for the group and none for
  // others, which gives "640".
  for (int d = 0; d < file_perm_digits; ++d) {
    int digit = 0;
    for (int b = 0; b < 3; ++b)
      if (e->parsed & modes_[3 * d + b]) digit += 4 >> b;
    digits[d] = char('0' + digit);
  }
  digits[file_perm_digits] = '\0';
  put_text(digits, n, buffer);
}

void _get_int(const info_entry_t* e, int n, char* buffer) {
  if (!filtered()) return put_text(text_of(e), n, buffer);
  // The longest int, "-2147483648", takes 11 characters and a NUL, so 16 bytes are enough.
  char digits[16];
  std::snprintf(digits, sizeof digits, "%d", e->parsed);
  put_text(digits, n, buffer);
}

template <std::size_t N>
const char* word_of(const info_entry_t* e, const char* const (&words)[N]) {
  // The sign is tested before the cast, since -1, which word_index returns for an unknown word,
  // would become a huge index.
  return e->parsed >= 0 && std::size_t(e->parsed) < N ? words[e->parsed] : "";
}

void _get_bool(const info_entry_t* e, int n, char* buffer) {
  put_text(filtered() ? word_of(e, boolstrings) : text_of(e), n, buffer);
}

void _get_largeblock(const info_entry_t* e, int n, char* buffer) {
  put_text(filtered() ? word_of(e, largeblock_io_strings) : text_of(e), n, buffer);
}

void _delete_gen_str(info_entry_t* e) {
  std::free(e->value);
  e->value = nullptr;
}

void _delete_filename(info_entry_t* e) {
  std::free(e->name);
  e->name = nullptr;
  _delete_gen_str(e);
}

void _gen_str_valuelen(const info_entry_t* e, int* length) {
  if (!filtered()) *length = int(std::strlen(text_of(e)));
}

// Each length handler must choose its source just as the matching getter does, or a caller that
// sizes its buffer by the length would get a cut value.
void _file_valuelen(const info_entry_t* e, int* length) {
  *length = int(std::strlen(filtered() ? (e->name ? e->name : "") : text_of(e)));
}

void _fileperm_valuelen(const info_entry_t* e, int* length) {
  *length = filtered() ? file_perm_digits : int(std::strlen(text_of(e)));
}

void _int_valuelen(const info_entry_t* e, int* length) {
  if (!filtered()) {
    *length = int(std::strlen(text_of(e)));
    return;
  }
  char digits[16];
  *length = std::snprintf(digits, sizeof digits, "%d", e->parsed);
}

void _bool_valuelen(const info_entry_t* e, int* length) {
  *length = int(std::strlen(filtered() ? word_of(e, boolstrings) : text_of(e)));
}

void _largeblock_valuelen(const info_entry_t* e, int* length) {
  *length = int(std::strlen(filtered() ? word_of(e, largeblock_io_strings) : text_of(e)));
}

// `to` must be a fresh entry with a null value: the pointer is overwritten without a free. The
// text is copied, not shared, because each entry frees its own.
void _dup_gen_str(info_entry_t* to, const info_entry_t* from) {
  if (!filtered() && from->value != nullptr) to->value = copy_text(from->value);
}

void _dup_filename(info_entry_t* to, const info_entry_t* from) {
  if (from->name != nullptr) to->name = copy_text(from->name);
  _dup_gen_str(to, from);
}

void _dup_int(info_entry_t* to, const info_entry_t* from) {
  to->parsed = from->parsed;
  _dup_gen_str(to, from);
}

// The order must follow InfoKey, whose numbers index this table and the file hooks. fileget is
// left null here and filled in by init_key_table.
constexpr info_key_t startup_rows[startup_info_keys] = {
    {"filename", _set_gen_str, _get_filename, _delete_filename, _file_valuelen, _dup_filename},
    {"file_perm", _set_file_perm, _get_file_perm, _delete_gen_str, _fileperm_valuelen, _dup_int},
    {"ORVEK_io_buffer_size", _set_iobufsz, _get_int, _delete_gen_str, _int_valuelen, _dup_int},
    {"ORVEK_largeblock_io", _set_largeblock, _get_largeblock, _delete_gen_str, _largeblock_valuelen,
     _dup_int},
    {"ORVEK_sparse_access", _set_bool, _get_bool, _delete_gen_str, _bool_valuelen, _dup_int},
    {"ORVEK_win_cache", _set_int, _get_int, _delete_gen_str, _int_valuelen, _dup_int},
};

constexpr int filtered_rows = startup_info_keys;
constexpr int unfiltered_rows = 16;

}  // namespace

info_key_t generic_key_row(const char* name) {
  info_key_t row{{},           _set_gen_str, _get_gen_str, _delete_gen_str, _gen_str_valuelen,
                 _dup_gen_str, nullptr};
  // A name longer than 127 characters is cut; strncpy adds no NUL then, so the next line sets it.
  std::strncpy(row.name, name, max_info_key);
  row.name[max_info_key] = '\0';
  return row;
}

void init_key_table() {
  const char* setting = std::getenv("MP_HINTS_FILTERED");
  bool no = false;
  if (setting != nullptr) {
    std::string_view v(setting);
    // Only the two letters "no", in any case, turn filtering off; an unset variable or any other
    // text leaves it on.
    no = v.size() == 2 && std::toupper(static_cast<unsigned char>(v[0])) == 'N' &&
         std::toupper(static_cast<unsigned char>(v[1])) == 'O';
  }
  _mpi_info_filtered = no ? 0 : 1;
  std::free(key_table);
  // Unfiltered mode starts with 16 rows, 6 used and 10 spare for new keys; filtered mode adds no
  // keys and allocates just the 6.
  MAX_INFO_KEY_INDEX = no ? unfiltered_rows : filtered_rows;
  key_table = static_cast<info_key_t*>(_mem_alloc(sizeof(info_key_t) * MAX_INFO_KEY_INDEX));
  for (int k = 0; k < startup_info_keys; ++k) {
    key_table[k] = startup_rows[k];
    // The hook is copied, not looked up later, so a handler put into info_file_hooks after this
    // call does not reach the table.
    key_table[k].fileget = info_file_hooks.fileget[k];
  }
  MAX_INFO_KEYS = startup_info_keys;
}

void free_key_table() {
  std::free(key_table);
  // The null pointer lets init_key_table, which frees the old table first, run again after this.
  key_table = nullptr;
  MAX_INFO_KEYS = 0;
  MAX_INFO_KEY_INDEX = 0;
}

void __strip_blanks(const char* src, char* dst, int len) {
  // src is read by length and needs no NUL. dst needs room for len + 1 bytes and must not overlap
  // src. "  a b " with len 6 ends with first = 2 and last = 5 and gives "a b"; all blanks give an
  // empty string.
  int first = 0, last = len;
  while (first < last && std::isspace(static_cast<unsigned char>(src[first]))) ++first;
  while (last > first && std::isspace(static_cast<unsigned char>(src[last - 1]))) --last;
  std::memcpy(dst, src + first, std::size_t(last - first));
  dst[last - first] = '\0';
}

std::int64_t _convert_M_K(const char* text) {
  // Digits are scanned by hand because strtol alone would also take leading blanks and a sign;
  // here "-5" stops at once at the '-' and gives -1.
  const char* at = text;
  while (std::isdigit(static_cast<unsigned char>(*at))) ++at;
  const std::string_view digits(text, std::size_t(at - text));
  // strtol stops at the largest long on overflow, so a very long run of digits still reaches the
  // limit test below as a large positive number.
  const long value = digits.empty() ? 0 : std::strtol(std::string(digits).c_str(), nullptr, 10);
  if (*at == '\0') return value;
  std::int64_t factor;
  switch (*at) {
    case 'M':
    case 'm': factor = mega; break;
    case 'K':
    case 'k': factor = kilo; break;
    default: return -1;
  }
  ++at;
  if (*at == 'B' || *at == 'b') ++at;
  if (*at != '\0') return -1;
  // However many digits there are, the size never wraps: past the largest it stays there.
  constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
  // Dividing the limit avoids the overflow that multiplying first would cause. "64KB" gives 64 *
  // 1024 = 65536.
  return value > largest / factor ? largest : value * factor;
}

}  // namespace mpi
