// Runs every registered benchmark program and prints one table of what they measured.
//
// Each line of the runs file is one program with its arguments. A program reports in the
// benchmark library's JSON form (several documents one after the other are fine: a program may
// run its benchmarks in more than one process). A benchmark that compares itself with a limit of
// the machine, measured beside it in the same run, sets these counters:
//   ours, limit   the two figures, in the unit its label names first ("us; flag bounce")
//   ratio         ours / limit
//   at_most       or at_least: the ratio it must keep
//   ucx           where there is one, UCX's figure for the same work, shown after the verdict
// Any other benchmark gets a row with its own time, and its label after it.
//
// The exit status is 0 when every program ran, whatever the ratios.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// One benchmark's entry: its keys with their values, strings unquoted, numbers as written.
using Entry = std::map<std::string, std::string>;

// Reads the flat objects of every "benchmarks" array in `text`. The library writes nothing
// nested inside a benchmark's entry, so a value is a string, a number, true, false or null.
class EntryReader {
 public:
  explicit EntryReader(const std::string& text) : text_(text) {}

  std::vector<Entry> read() {
    std::vector<Entry> entries;
    for (std::size_t at = text_.find("\"benchmarks\""); at != std::string::npos;
         at = text_.find("\"benchmarks\"", at)) {
      at_ = text_.find('[', at);
      if (at_ == std::string::npos) break;
      ++at_;
      for (skip_space(); at_ < text_.size() && text_[at_] == '{'; skip_space()) {
        ++at_;
        entries.push_back(object());
        skip_space();
        if (at_ < text_.size() && text_[at_] == ',') ++at_;
      }
      at = at_;
    }
    return entries;
  }

 private:
  void skip_space() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  }

  std::string string() {
    std::string s;
    for (++at_; at_ < text_.size() && text_[at_] != '"'; ++at_) {
      if (text_[at_] == '\\' && at_ + 1 < text_.size()) ++at_;
      s += text_[at_];
    }
    ++at_;
    return s;
  }

  std::string scalar() {
    const std::size_t from = at_;
    while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '}' &&
           !std::isspace(static_cast<unsigned char>(text_[at_])))
      ++at_;
    return text_.substr(from, at_ - from);
  }

  Entry object() {
    Entry entry;
    for (skip_space(); at_ < text_.size() && text_[at_] != '}'; skip_space()) {
      if (text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (text_[at_] != '"') break;
      std::string key = string();
      skip_space();
      if (at_ < text_.size() && text_[at_] == ':') ++at_;
      skip_space();
      entry[key] = at_ < text_.size() && text_[at_] == '"' ? string() : scalar();
    }
    ++at_;
    return entry;
  }

  const std::string& text_;
  std::size_t at_ = 0;
};

std::string run_program(const std::string& command) {
  std::string output;
  FILE* pipe = popen((command + " --benchmark_format=json").c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, n);
  if (pclose(pipe) != 0) output.clear();
  return output;
}

bool has(const Entry& e, const char* key) { return e.count(key) != 0; }
double number(const Entry& e, const char* key) { return std::strtod(e.at(key).c_str(), nullptr); }

// The first part of a label is the unit of the figures; the rest names the limit.
std::pair<std::string, std::string> unit_and_limit(const Entry& e) {
  const std::string label = has(e, "label") ? e.at("label") : "";
  const std::size_t cut = label.find(';');
  if (cut == std::string::npos) return {label, ""};
  std::size_t rest = cut + 1;
  while (rest < label.size() && label[rest] == ' ') ++rest;
  return {label.substr(0, cut), label.substr(rest)};
}

void print_row(const Entry& e) {
  std::string name = e.at("name");
  // A fixed iteration count is part of the name the library gives; it says nothing here.
  if (const std::size_t cut = name.find("/iterations:"); cut != std::string::npos) name.resize(cut);
  if (!has(e, "ratio") || !has(e, "ours") || !has(e, "limit")) {
    const std::string unit = has(e, "time_unit") ? e.at("time_unit") : "";
    const std::string label = has(e, "label") ? e.at("label") : "";
    std::printf("%-34s %-9s %-12s %10s %10.3f %-5s %7s  %s\n", name.c_str(), "", "", "",
                has(e, "real_time") ? number(e, "real_time") : 0.0, unit.c_str(), "",
                label.c_str());
    return;
  }
  const auto [unit, limit_name] = unit_and_limit(e);
  const double ratio = number(e, "ratio");
  char target[16] = "";
  const char* verdict = "";
  if (has(e, "at_most")) {
    const double bound = number(e, "at_most");
    std::snprintf(target, sizeof target, "<= %.2f", bound);
    verdict = ratio <= bound ? "ok" : "over";
  } else if (has(e, "at_least")) {
    const double bound = number(e, "at_least");
    std::snprintf(target, sizeof target, ">= %.2f", bound);
    verdict = ratio >= bound ? "ok" : "under";
  }
  std::printf("%-34s %-9s %-12s %10.3f %10.3f %-5s %7.3f  %-5s", name.c_str(), target,
              limit_name.c_str(), number(e, "limit"), number(e, "ours"), unit.c_str(), ratio,
              verdict);
  if (has(e, "ucx")) std::printf(" ucx %.3f", number(e, "ucx"));
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <file of benchmark commands, one a line>\n", argv[0]);
    return 2;
  }
  std::ifstream runs(argv[1]);
  std::vector<std::string> commands;
  for (std::string line; std::getline(runs, line);)
    if (!line.empty()) commands.push_back(line);
  if (commands.empty()) {
    std::fprintf(stderr, "no benchmark programs in %s\n", argv[1]);
    return 2;
  }
  std::printf("%-34s %-9s %-12s %10s %10s %-5s %7s\n", "benchmark", "target", "limit", "", "ours",
              "", "ratio");
  std::fflush(stdout);
  int failed = 0;
  for (const std::string& command : commands) {
    const std::string output = run_program(command);
    const std::vector<Entry> entries = EntryReader(output).read();
    if (entries.empty()) {
      std::fprintf(stderr, "%s: no results\n", command.c_str());
      ++failed;
      continue;
    }
    for (const Entry& e : entries)
      if (has(e, "name")) print_row(e);
    std::fflush(stdout);
  }
  return failed == 0 ? 0 : 1;
}
