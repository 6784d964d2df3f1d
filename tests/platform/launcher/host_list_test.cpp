// Host lists and the dealing of tasks to them.

#include "platform/launcher/host_list.h"

#include <gmock/gmock.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/launcher/mpiexec_options.h"

namespace roq::launcher {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

struct DealCase {
  std::string hosts;
  int tasks;
  // Indexed by task; each value is an index into nodes, which lists the hosts in the order they
  // first receive a task.
  std::vector<int> node_of;
  std::vector<std::string> nodes;
};

class Deal : public testing::TestWithParam<DealCase> {};

// In "a:2,b,a" with 7 tasks, an entry without a count takes one, so a pass deals a, a, b, a; the
// second pass places the last three on a, a, b, which gives 0 0 1 0 0 0 1.
TEST_P(Deal, GivesEachHostItsCountInTurn) {
  const DealCase& c = GetParam();
  std::string error;
  const auto hosts = parse_hosts(c.hosts, error);
  // Stops here on a refused list, since the next line dereferences the result.
  ASSERT_TRUE(hosts) << error;
  const Placement placement = deal(*hosts, c.tasks);
  EXPECT_THAT(placement.node_of, ElementsAreArray(c.node_of));
  EXPECT_THAT(placement.node_host, ElementsAreArray(c.nodes));
}

INSTANTIATE_TEST_SUITE_P(
    HostList, Deal,
    testing::Values(DealCase{"a:2,b:2", 4, {0, 0, 1, 1}, {"a", "b"}},
                    DealCase{"a:2,b:3", 5, {0, 0, 1, 1, 1}, {"a", "b"}},
                    DealCase{"a,b", 5, {0, 1, 0, 1, 0}, {"a", "b"}},
                    // A host named twice is one node; the list repeats until all are placed.
                    DealCase{"a:2,b,a", 7, {0, 0, 1, 0, 0, 0, 1}, {"a", "b"}},
                    // Hosts the tasks never reach are no nodes.
                    DealCase{"a:4,b:4", 3, {0, 0, 0}, {"a"}}));

TEST(HostList, RefusesWhatIsNoHost) {
  std::string error;
  // "a:2x" has a valid number with trailing text, and "a,-b" has its bad name after a good one, so
  // neither the start of a count nor the first entry is enough to accept a list.
  for (const char* bad :
       {"", "a,", "a:0", "a:x", "a:2x", "-oProxyCommand=x", "a b", "a;b", "$(x)", "a,-b", ".."}) {
    EXPECT_FALSE(parse_hosts(bad, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

TEST(HostList, ReadsAHostFileWithComments) {
  const std::string path = testing::TempDir() + "hosts." + std::to_string(::getpid());
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // file is read.
  std::ofstream{path} << "# the cluster\nnode1:2 node2\n\nnode3:1,node4 # spare\n";
  std::string error;
  const auto hosts = read_host_file(path, error);
  ASSERT_TRUE(hosts) << error;
  std::vector<std::string> names;
  std::vector<int> counts;
  for (const HostEntry& entry : *hosts) {
    names.push_back(entry.host);
    counts.push_back(entry.count);
  }
  // Blanks, commas and line ends all separate entries, and file order is kept.
  EXPECT_THAT(names, ElementsAre("node1", "node2", "node3", "node4"));
  EXPECT_THAT(counts, ElementsAre(2, 1, 1, 1));
  EXPECT_FALSE(read_host_file(path + ".missing", error));
  std::remove(path.c_str());
}

TEST(Options, TakesBothFormsOfValueAndStopsAtTheProgram) {
  std::vector<std::string> words{"mpiexec", "-np",  "6",  "--hosts=x:3",
                                 "--label", "prog", "-n", "--x"};
  std::vector<char*> argv;
  // The pointers refer to the strings' own buffers, so words must stay unchanged while argv is in
  // use.
  for (std::string& word : words) argv.push_back(word.data());
  std::string error;
  const auto options = parse_options(static_cast<int>(argv.size()), argv.data(), error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->tasks, 6);
  EXPECT_TRUE(options->label);
  ASSERT_EQ(options->hosts.size(), 1u);
  EXPECT_EQ(options->hosts[0].count, 3);
  // The -n after prog belongs to the program: it is passed on in order, and tasks keeps the 6 from
  // -np.
  EXPECT_THAT(options->command, ElementsAre("prog", "-n", "--x"));
}

}  // namespace
}  // namespace roq::launcher
