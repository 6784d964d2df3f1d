#include "mpi/env/network_address.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/roq/host.h"
#include "platform/roq/job_stop.h"
#include "platform/roq/messages.h"

namespace mpi {

namespace {

constexpr int inconsistent_details = 461;
constexpr std::string_view not_available = "Not Available";

// Splits on `separator`, skipping leading and repeated separators, so that empty pieces do not
// count.
class Pieces {
 public:
  Pieces(std::string_view text, char separator) : rest_{text}, separator_{separator} {}

  bool next(std::string_view& piece) {
    while (!rest_.empty() && rest_.front() == separator_) rest_.remove_prefix(1);
    if (rest_.empty()) return false;
    const std::size_t end = rest_.find(separator_);
    piece = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end);
    return true;
  }

 private:
  std::string_view rest_;
  char separator_;
};

// Appends to a terminated text in a buffer of `size` bytes; `cut` allows a part that fits.
struct Buffer {
  char* text;
  long size;

  long room() const { return size - long(std::strlen(text)); }
  bool append_whole(std::string_view s) {
    if (long(s.size()) >= room()) return false;
    std::strncat(text, s.data(), s.size());
    return true;
  }
  void append_cut(std::string_view s) {
    const long fits = room() - 1;
    if (fits > 0) std::strncat(text, s.data(), std::size_t(std::min<long>(fits, long(s.size()))));
  }
};

void copy_cut(std::string_view s, char* buffer, long size) {
  if (size <= 0) return;
  const std::size_t n = std::min<std::size_t>(s.size(), std::size_t(size - 1));
  std::memcpy(buffer, s.data(), n);
  buffer[n] = '\0';
}

void split_striped(std::string_view value, Buffer addr, Buffer dev) {
  const std::size_t colon = value.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view rest = value.substr(colon + 1);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    if (comma == std::string_view::npos) break;  // a pair without a device
    std::string address{rest.substr(0, comma)};
    if (!addr.append_whole(address + ",")) break;
    rest.remove_prefix(comma + 1);
    const std::size_t next = rest.find(':');
    if (next != std::string_view::npos) {
      std::string device{rest.substr(0, next + 1)};
      if (!dev.append_whole(device)) {
        dev.append_cut(rest.substr(0, next));
        break;
      }
      rest.remove_prefix(next + 1);
    } else {
      if (!dev.append_whole(rest)) dev.append_cut(rest);
      break;
    }
  }
  if (std::strlen(addr.text) > 1 && addr.text[std::strlen(addr.text) - 1] == ',')
    addr.text[std::strlen(addr.text) - 1] = '\0';
  if (const std::size_t n = std::strlen(dev.text); n > 0 && dev.text[n - 1] == ':')
    dev.text[n - 1] = '\0';
}

void inconsistent(const char* format, int a, int b) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b);
  roq::_sayMessage_noX(roq::Severity::error, roq::roq_cat, inconsistent_details, text);
}

// The third subfield of the first field, then the part after the last comma of each further
// instance's field.
bool network_ids_of(std::string_view item, int instances, std::string& ids) {
  Pieces fields{item, ':'};
  std::string_view field;
  if (!fields.next(field)) return true;
  Pieces subfields{field, ','};
  std::string_view sub;
  for (int k = 0; k < 3; ++k)
    if (!subfields.next(sub)) return false;
  ids = sub;
  for (int k = 1; k < instances; ++k) {
    if (!fields.next(field)) {
      inconsistent("_mpi_printenv: Missing network info expecting %d set of data, found %d.\n",
                   instances, k);
      break;
    }
    const std::size_t last_comma = field.rfind(',');
    ids += ',';
    ids += field.substr(last_comma == std::string_view::npos ? 0 : last_comma + 1);
  }
  return true;
}

void striping_details(int selector, int task, int ntasks, char* netid) {
  char* details = nullptr;
  const auto source = selector ? roq::AdapterSource::library : roq::AdapterSource::transport;
  if (roq::_us_info(source, &details) != roq::us_info_ok || !details) {
    copy_cut(not_available, netid, netid_bytes);
    return;
  }
  netid[0] = '\0';
  Pieces items{details, ';'};
  std::string_view item;
  int instances = 0;
  if (items.next(item)) instances = std::atoi(std::string(item).c_str());
  for (int i = 0; items.next(item); ++i) {
    if (i == ntasks) {
      inconsistent("_mpi_printenv: taskid [%d] exceeds total number of tasks [%d].\n", i, i);
      break;
    }
    if (i != task) continue;
    std::string ids;
    if (!network_ids_of(item, instances, ids)) {
      copy_cut(not_available, netid, netid_bytes);
      break;
    }
    copy_cut(ids, netid, netid_bytes);
  }
  std::free(details);
}

}  // namespace

void getNetParam(const char* value, int selector, int task, int ntasks, char* addr, long addr_size,
                 char* dev, long dev_size, char* netid) {
  if (addr_size > 0) addr[0] = '\0';
  if (dev_size > 0) dev[0] = '\0';
  const std::string_view text{value};
  if (text.empty() || text.front() != '@') {
    const std::size_t colon = text.find(':');
    copy_cut(text.substr(0, colon), addr, addr_size);
    if (colon != std::string_view::npos) copy_cut(text.substr(colon + 1), dev, dev_size);
    return;
  }
  split_striped(text, {addr, addr_size}, {dev, dev_size});
  if (std::getenv("MP_S_STRIPING_DBG")) striping_details(selector, task, ntasks, netid);
}

}  // namespace mpi
