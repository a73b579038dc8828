#include "sync/tree_walk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/memory_remote.h"

namespace quill::sync {
namespace {

using quill::testing::MemoryRemote;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;
using Op = MemoryRemote::Op;
using Protocol = MemoryRemote::Protocol;

std::vector<std::string> Walk(Remote& remote, const std::string& start, Status* status = nullptr) {
  std::vector<std::string> seen;
  Status walked = remote.WalkTree(start, [&](const RemoteEntry& entry) {
    seen.push_back((entry.kind == EntryKind::kDirectory ? "d " : "f ") + entry.path);
  });
  if (status != nullptr) *status = walked;
  return seen;
}

// /t holds a file, two directories and a link, in that byte order.
MemoryRemote SmallTree(Protocol protocol) {
  MemoryRemote server(protocol);
  server.AddFile("/t/a.txt", "a");
  server.AddFile("/t/d1/f", "f");
  server.AddFile("/t/d2/g", "g");
  server.AddLink("/t/l", "/t/d1");
  return server;
}

// Each protocol keeps its own order, its own start and links, and its own
// answer to a directory that is gone when its listing is asked for. Any
// other failure of a listing ends the walk with that failure, kind and all:
// a busy server is no empty directory.
TEST(TreeWalkTest, EachProtocolWalksByItsOwnRules) {
  struct Case {
    Protocol protocol;
    std::optional<FailureKind> fail_d2;
    std::vector<std::string> walk;
  };
  const Case cases[] = {
      {Protocol::kSftp, std::nullopt, {"d /t", "f /t/a.txt", "d /t/d1", "d /t/d2", "f /t/l", "f /t/d2/g", "f /t/d1/f"}},
      // A vanished directory is skipped and the walk goes on.
      {Protocol::kSftp, FailureKind::kNotFound, {"d /t", "f /t/a.txt", "d /t/d1", "d /t/d2", "f /t/l", "f /t/d1/f"}},
      {Protocol::kSftp, FailureKind::kTransient, {"d /t", "f /t/a.txt", "d /t/d1", "d /t/d2", "f /t/l"}},
      {Protocol::kSftp, FailureKind::kDenied, {"d /t", "f /t/a.txt", "d /t/d1", "d /t/d2", "f /t/l"}},
      {Protocol::kFtp, std::nullopt, {"d /t/d2", "f /t/d2/g", "d /t/d1", "f /t/d1/f", "f /t/a.txt"}},
      // A vanished directory ends the whole walk.
      {Protocol::kFtp, FailureKind::kNotFound, {"d /t/d2"}},
      {Protocol::kFtp, FailureKind::kTransient, {"d /t/d2"}},
  };
  for (const Case& c : cases) {
    MemoryRemote server = SmallTree(c.protocol);
    if (c.fail_d2) server.Fail(Op::kList, c.protocol == Protocol::kFtp ? "/t/d2/" : "/t/d2", "refused", *c.fail_d2);
    Status status;
    EXPECT_THAT(Walk(server, "/t", &status), ElementsAreArray(c.walk)) << ::testing::PrintToString(c.protocol);
    const bool fails = c.fail_d2 && *c.fail_d2 != FailureKind::kNotFound;
    EXPECT_EQ(status.ok(), !fails) << (status.ok() ? "" : status.error());
    if (fails && !status.ok()) {
      EXPECT_EQ(status.kind(), *c.fail_d2);
    }
  }
}

// The bounds end the walk with an error that names them, whatever the
// protocol: a tree deeper than kMaxWalkDepth, a listing beyond its bounds.
TEST(TreeWalkTest, ABoundReachedEndsTheWalkWithItsError) {
  for (Protocol protocol : {Protocol::kSftp, Protocol::kFtp}) {
    SCOPED_TRACE(::testing::PrintToString(protocol));
    MemoryRemote deep(protocol);
    std::string path = "/t";
    for (int i = 0; i < 70; ++i) path += "/d";
    deep.AddFile(path + "/f", "x");
    Status status;
    (void)Walk(deep, "/t", &status);
    ASSERT_FALSE(status.ok());
    EXPECT_THAT(status.error(), StartsWith("the remote tree is deeper than 64 directories at /t/d/d/"));

    MemoryRemote wide = SmallTree(protocol);
    wide.Fail(Op::kListOverBound, protocol == Protocol::kFtp ? "/t/d1/" : "/t/d1",
              "the listing holds more than 200000 entries");
    (void)Walk(wide, "/t", &status);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "the listing holds more than 200000 entries");
  }
}

// A start that is a file is passed on as one where the protocol passes on
// its start; a missing start yields nothing.
TEST(TreeWalkTest, AStartThatIsAFileOrMissing) {
  MemoryRemote sftp(Protocol::kSftp);
  sftp.AddFile("/t", "x");
  EXPECT_THAT(Walk(sftp, "/t"), ElementsAre("f /t"));
  EXPECT_THAT(Walk(sftp, "/missing"), ElementsAre());
  MemoryRemote ftp(Protocol::kFtp);
  ftp.AddFile("/t", "x");
  EXPECT_THAT(Walk(ftp, "/t"), ElementsAre());
  EXPECT_THAT(ftp.requests(), ElementsAre("List /t/"));
}

}  // namespace
}  // namespace quill::sync
