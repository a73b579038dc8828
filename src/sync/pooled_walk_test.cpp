#include "sync/pooled_walk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "sync/reconnecting_remote.h"
#include "testing/memory_remote.h"
#include "testing/shared_server.h"

namespace quill::sync {
namespace {

using quill::testing::MemoryRemote;
using quill::testing::SharedServer;
using Op = MemoryRemote::Op;
using Protocol = MemoryRemote::Protocol;

struct Walked {
  std::vector<std::string> entries;
  Status status;
  std::vector<std::string> listings;  // sorted
};

std::vector<std::string> SortedListings(const MemoryRemote& server) {
  std::vector<std::string> listings;
  for (const std::string& request : server.requests()) {
    if (request.starts_with("List ")) listings.push_back(request);
  }
  std::sort(listings.begin(), listings.end());
  return listings;
}

std::function<void(const RemoteEntry&)> Recorder(std::vector<std::string>& entries) {
  return [&entries](const RemoteEntry& entry) {
    entries.push_back((entry.kind == EntryKind::kDirectory ? "d " : "f ") + entry.path);
  };
}

Walked OneSession(MemoryRemote& server, const std::string& start) {
  server.ClearRequests();
  Walked walked;
  walked.status = server.WalkTree(start, Recorder(walked.entries));
  walked.listings = SortedListings(server);
  return walked;
}

// The walks of /t and of a second tree /u, surveyed together over four
// sessions of a server whose requests end in an order of their own,
// different for each seed, with one request of the run's alongside.
struct Surveyed {
  Walked t;
  std::vector<std::string> u_entries;
  std::vector<std::string> listings;  // sorted, of both
  bool alongside_ran = false;
};

Surveyed FourSessions(MemoryRemote& server, unsigned seed, int* most_at_once, std::size_t fetch_budget) {
  server.ClearRequests();
  SharedServer shared(server, seed, std::chrono::microseconds(2000));
  auto kept = [&shared](Connection connection) {
    return std::make_unique<ReconnectingRemote>(
        std::move(connection.remote), [&shared] { return shared.Connect(); }, [](std::chrono::milliseconds) {});
  };
  std::unique_ptr<ReconnectingRemote> first = kept(shared.Connect());
  Surveyed surveyed;
  {
    SessionPool pool(
        *first, 3, [&] { return kept(shared.Connect()); },
        SessionCosts{std::chrono::milliseconds(1), std::chrono::seconds(1)});
    std::vector<PlannedOperation> alongside(1);
    alongside[0].run = [&surveyed](Remote& session) -> Applier {
      const bool found = session.FindRootIndex("/u/index.html");
      return [&surveyed, found] { surveyed.alongside_ran = found; };
    };
    alongside[0].not_attempted = [] {};
    PooledSurvey survey(pool, *first, {"/t", "/u"}, std::move(alongside), fetch_budget);
    surveyed.t.status = survey.Walk(0, Recorder(surveyed.t.entries));
    (void)survey.Walk(1, Recorder(surveyed.u_entries));
  }
  surveyed.listings = SortedListings(server);
  *most_at_once = std::max(*most_at_once, shared.most_at_once());
  return surveyed;
}

// The second tree of a survey: small and plain.
void GrowSecondTree(MemoryRemote& server) {
  server.AddFile("/u/index.html", "i");
  server.AddFile("/u/a/b/c", "c");
  server.AddFile("/u/e/f", "f");
}

// A tree of three levels, wide enough for every session, with a link.
void Grow(MemoryRemote& server) {
  for (int i = 0; i < 6; ++i) {
    const std::string dir = "/t/d" + std::to_string(i);
    server.AddFile(dir + "/f", "x");
    for (int j = 0; j < 3; ++j) server.AddFile(dir + "/s" + std::to_string(j) + "/g", "y");
  }
  server.AddFile("/t/top.html", "t");
  server.AddLink("/t/link", "/t/d1");
}

// The tree, with the listing of dir (in the protocol's listed form) past its bound.
std::function<void(MemoryRemote&)> ListingPastItsBound(std::string dir) {
  return [dir](MemoryRemote& server) {
    Grow(server);
    server.Fail(Op::kListOverBound, dir, "the listing holds more than 200000 entries");
  };
}

struct WalkCase {
  const char* name;
  Protocol protocol;
  std::function<void(MemoryRemote&)> prepare;
  // Whether exactly the one-session walk's directories are listed. Where a
  // failed listing ends the walk, the levels fetched ahead may list more.
  bool same_listings = true;
  // Entries fetched ahead before the walk lists the rest itself.
  std::size_t fetch_budget = kMaxWalkEntries;
};

void PrintTo(const WalkCase& c, std::ostream* out) { *out << c.name; }

class PooledWalkTest : public ::testing::TestWithParam<WalkCase> {};

// Whatever order the listings end in, each walk of a survey passes on what
// one session's walk passes on, in its order, ends with its error, and the
// survey lists exactly the directories the walks list; what goes alongside
// is done.
TEST_P(PooledWalkTest, WalksAsOneSessionDoes) {
  int most_at_once = 0;
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    MemoryRemote server(GetParam().protocol);
    GetParam().prepare(server);
    GrowSecondTree(server);
    const Walked expected = OneSession(server, "/t");
    const Walked second = OneSession(server, "/u");
    const Surveyed surveyed = FourSessions(server, seed, &most_at_once, GetParam().fetch_budget);
    const Walked& walked = surveyed.t;
    EXPECT_EQ(walked.entries, expected.entries);
    EXPECT_EQ(walked.status.ok(), expected.status.ok());
    if (!expected.status.ok() && !walked.status.ok()) {
      EXPECT_EQ(walked.status.error(), expected.status.error());
    }
    EXPECT_EQ(surveyed.u_entries, second.entries);
    EXPECT_TRUE(surveyed.alongside_ran);
    if (GetParam().same_listings) {
      std::vector<std::string> both = expected.listings;
      both.insert(both.end(), second.listings.begin(), second.listings.end());
      std::sort(both.begin(), both.end());
      EXPECT_EQ(surveyed.listings, both);
    }
  }
  if (most_at_once <= 1) {  // only a walk of one listing may never overlap
    MemoryRemote server(GetParam().protocol);
    GetParam().prepare(server);
    EXPECT_LE(OneSession(server, "/t").listings.size(), 1u) << "the listings never overlapped";
  }
}

std::string Chain(int depth) {
  std::string path = "/t";
  for (int i = 0; i < depth; ++i) path += "/d";
  return path;
}

// Where a walk ends early (a failed listing ends an FTP walk, a bound ends
// any), the levels fetched ahead may have listed more than it needed.
INSTANTIATE_TEST_SUITE_P(
    Cases, PooledWalkTest,
    ::testing::Values(WalkCase{"SftpTree", Protocol::kSftp, Grow}, WalkCase{"FtpTree", Protocol::kFtp, Grow},
                      WalkCase{"SftpFetchBudgetSpentMidLevel", Protocol::kSftp, Grow, true, 10},
                      WalkCase{"FtpFetchBudgetSpentMidLevel", Protocol::kFtp, Grow, true, 10},
                      WalkCase{"SftpVanishedDirectoryIsSkipped", Protocol::kSftp,
                               [](MemoryRemote& server) {
                                 Grow(server);
                                 server.Fail(Op::kList, "/t/d4/s1", "No such file", FailureKind::kNotFound);
                               }},
                      WalkCase{"FtpVanishedDirectoryEndsTheWalk", Protocol::kFtp,
                               [](MemoryRemote& server) {
                                 Grow(server);
                                 server.Fail(Op::kList, "/t/d3/s1/", "550 No such directory", FailureKind::kNotFound);
                               },
                               false},
                      WalkCase{"SftpDeniedListingEndsTheWalk", Protocol::kSftp,
                               [](MemoryRemote& server) {
                                 Grow(server);
                                 server.DenyListing("/t/d4/s1");
                               },
                               false},
                      WalkCase{"FtpBusyServerEndsTheWalk", Protocol::kFtp,
                               [](MemoryRemote& server) {
                                 Grow(server);
                                 server.Fail(Op::kList, "/t/d3/", "450 busy", FailureKind::kTransient);
                               },
                               false},
                      WalkCase{"SftpTooDeep", Protocol::kSftp,
                               [](MemoryRemote& server) {
                                 Grow(server);
                                 server.AddFile(Chain(70) + "/f", "x");
                               },
                               false},
                      WalkCase{"FtpTooDeep", Protocol::kFtp,
                               [](MemoryRemote& server) {
                                 Grow(server);
                                 server.AddFile(Chain(70) + "/f", "x");
                               },
                               false},
                      WalkCase{"SftpListingPastItsBound", Protocol::kSftp, ListingPastItsBound("/t/d2/s0"), false},
                      WalkCase{"FtpListingPastItsBound", Protocol::kFtp, ListingPastItsBound("/t/d2/s0/"), false},
                      WalkCase{"SftpStartIsAFile", Protocol::kSftp,
                               [](MemoryRemote& server) { server.AddFile("/t", "x"); }}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

// A start the survey had to make is new: it is told apart, and nothing of it
// is listed, whatever the protocol asks first.
TEST(PooledSurveyTest, AMissingStartIsMadeAndNeverListed) {
  for (Protocol protocol : {Protocol::kSftp, Protocol::kFtp}) {
    MemoryRemote server(protocol);
    Grow(server);
    ReconnectingRemote first(
        server.Session(), [] { return Connection{}; }, [](std::chrono::milliseconds) {});
    SessionPool pool(first, 0, nullptr, SessionCosts{});
    PooledSurvey survey(pool, first, {"/t", "/new"});
    EXPECT_FALSE(survey.made(0));
    EXPECT_TRUE(survey.made(1));
    EXPECT_THAT(server.requests(), ::testing::Each(::testing::Not(::testing::StartsWith("List /new"))));
    EXPECT_THAT(server.Tree(), ::testing::Contains("d /new"));
  }
}

}  // namespace
}  // namespace quill::sync
