/*
 * Turns mpiexec's argument vector into an Options value or a one-line error. One walk from left to
 * right takes options up to the first word that does not begin with '-', or just past "--"; the
 * words from there on become the command. Each value is checked when it is met, here or by the
 * host list readers, which report through the same error string. Checks that need the whole line
 * wait until the walk is over.
 */
#include "platform/launcher/mpiexec_options.h"

#include <charconv>
#include <cstring>
#include <sstream>
#include <string_view>

namespace roq::launcher {
namespace {

// The largest job we agree to start: task numbers and counts must stay well inside an int.
constexpr int max_tasks = 1 << 20;

// from_chars stops at the first character that is not part of a number, so comparing end with the
// end of the text is what refuses "4x". "0" parses but fails the range, and by then count already
// holds 0: a caller must drop count when this returns false.
bool parse_count(std::string_view text, int& count) {
  auto [end, result] = std::from_chars(text.data(), text.data() + text.size(), count);
  return !text.empty() && result == std::errc{} && end == text.data() + text.size() && count >= 1 &&
         count <= max_tasks;
}

// Splits at white space only and gives quotes no meaning: ssh -o 'A B' becomes four words. Blank
// text gives an empty list.
std::vector<std::string> split_words(const std::string& text) {
  std::istringstream in{text};
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Options that other launchers take, with what to write here instead.
struct Habit {
  std::string_view option;
  std::string_view instead;
};
constexpr Habit habits[] = {
    {"-host", "use --hosts H[:count],..."},
    {"--host", "use --hosts H[:count],..."},
    {"-machinefile", "use --hostfile F"},
    {"--machinefile", "use --hostfile F"},
    {"-f", "use --hostfile F"},
    {"-ppn", "give each host its task count in --hosts H:count or in the host file"},
    {"--ppn", "give each host its task count in --hosts H:count or in the host file"},
    {"-wdir", "there is none: every task starts in mpiexec's working directory"},
    {"--wdir", "there is none: every task starts in mpiexec's working directory"},
    {"-x", "there is none: set the variable in mpiexec's own environment"},
    {"-genv", "there is none: set the variable in mpiexec's own environment"},
    {"--oversubscribe", "there is none, and none is needed: a host takes any number of tasks"},
    {"--version", "there is none"},
    {"-version", "there is none"},
};

// The message quotes the word as typed, while the table is searched by the part before '=':
// "--ppn=4" is reported whole and still gets the hint for "--ppn".
std::string unknown_option(std::string_view option, std::string_view name) {
  std::string line = "unknown option '" + std::string{option} + "'";
  for (const Habit& habit : habits)
    if (habit.option == name) line += ": " + std::string{habit.instead};
  return line;
}

}  // namespace

std::optional<Options> parse_options(int argc, char** argv, std::string& error) {
  Options options;
  bool hosts_given = false;
  bool host_file_given = false;
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view word{argv[i]};
    // An empty word ends the options too, so front() is never called on one. A lone "-" goes on
    // and is refused as unknown.
    if (word.empty() || word.front() != '-') break;
    if (word == "--") {
      ++i;
      break;
    }
    // Both "--option value" and "--option=value".
    std::string_view name = word;
    std::optional<std::string_view> attached;
    // Only words with two dashes are split, and at the first '=': "--remote-shell=ssh -o A=B"
    // keeps "ssh -o A=B" as its value, while "-n=4" stays whole and is unknown.
    if (const std::size_t equals = word.find('='); word.starts_with("--") && equals != word.npos) {
      name = word.substr(0, equals);
      attached = word.substr(equals + 1);
    }
    // Moves i past a separate value, so an option may call this only once. The next word is taken
    // even if it looks like an option: "-n --label" fails as a bad task count.
    auto value = [&]() -> std::optional<std::string_view> {
      if (attached) return attached;
      if (i + 1 < argc) return std::string_view{argv[++i]};
      error = "option " + std::string{name} + " needs a value";
      return std::nullopt;
    };
    if (name == "--help" || name == "-h") {
      // Returns before the checks below, so help needs no program.
      options.help = true;
      return options;
    } else if (name == "--label" || name == "-l") {
      options.label = true;
    } else if (name == "-n" || name == "-np" || name == "--n" || name == "--np") {
      auto text = value();
      if (!text) return std::nullopt;
      if (!parse_count(*text, options.tasks)) {
        error = "'" + std::string{*text} + "' is not a task count";
        return std::nullopt;
      }
    } else if (name == "--hosts" || name == "-hosts") {
      auto text = value();
      if (!text) return std::nullopt;
      auto hosts = parse_hosts(*text, error);
      if (!hosts) return std::nullopt;
      // Appending lets a repeated option extend the list in the order given.
      options.hosts.insert(options.hosts.end(), hosts->begin(), hosts->end());
      hosts_given = true;
    } else if (name == "--hostfile" || name == "-hostfile") {
      auto text = value();
      if (!text) return std::nullopt;
      auto hosts = read_host_file(std::string{*text}, error);
      if (!hosts) return std::nullopt;
      options.hosts.insert(options.hosts.end(), hosts->begin(), hosts->end());
      host_file_given = true;
    } else if (name == "--remote-shell") {
      auto text = value();
      if (!text) return std::nullopt;
      options.remote_shell = split_words(std::string{*text});
      if (options.remote_shell.empty()) {
        error = "the remote shell command is empty";
        return std::nullopt;
      }
    } else {
      error = unknown_option(word, name);
      return std::nullopt;
    }
  }
  // Both options fill the same list, so only the two flags can tell that they were mixed.
  if (hosts_given && host_file_given) {
    error = "give either --hosts or --hostfile, not both";
    return std::nullopt;
  }
  // Also reached when "--" is the last word, since the walk has stepped past it.
  if (i == argc) {
    error = "no program to run";
    return std::nullopt;
  }
  for (; i < argc; ++i) {
    if (std::string_view{argv[i]} == ":") {
      error = "a lone ':' would start a second program, and mpiexec runs one program on all tasks";
      return std::nullopt;
    }
    options.command.emplace_back(argv[i]);
  }
  return options;
}

}  // namespace roq::launcher
