/*
 * Tests the confinement rules case by case and the guard in front of a transport that behaves like
 * a hostile server. Three tables map a web root and a path to the expected verdict of each
 * Confinement rule. HostileTransport records every request that reaches it, lists whatever paths a
 * test sets and echoes a chosen text in its errors. The guard tests can then assert what was
 * filtered or refused, and that refused requests never reached the transport.
 */
#include "sync/guarded_remote.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/testing.h"

namespace quill::sync {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Covers prefixes that only look like a tree ("asset-old", "assets"), dot segments below a tree, a
// LF that would start a second FTP command, and all three root shapes. It also covers a NUL built
// with an explicit length of 14, so that the string is not cut at it.
TEST(ConfinementTest, SurveysAndRemovesOnlyInTheTwoTreesAndTheRootIndex) {
  struct Case {
    std::string web_root;
    std::string path;
    bool allowed;
  };
  const Case cases[] = {
      {"/web/", "/web/asset", true},
      {"/web/", "/web/asset/img/a.png", true},
      {"/web/", "/web/archive/logrelease.json.upload", true},
      {"/web/", "/web/index.html", true},
      {"/web/", "/web//asset//a", true},
      {"/web/", "/web/asset-old/a", false},
      {"/web/", "/web/assets", false},
      {"/web/", "/web/other.html", false},
      {"/web/", "/web/asset/img/index.html/..", false},
      {"/web/", "/web/asset/../../etc/passwd-victim", false},
      {"/web/", "/web/asset/./a", false},
      {"/web/", "/etc/abs-victim", false},
      {"/web/", "/srv", false},
      {"/web/", "/web", false},
      {"/web/", std::string("/web/asset/a\0b", 14), false},
      {"/web/", "/web/asset/a\nDELE /etc/x", false},
      {"", "asset/a", true},
      {"", "index.html", true},
      {"", "/asset/a", false},
      {"", "../asset/a", false},
      {"/", "/asset/a", true},
      {"../www/", "../www/asset/a", true},
      {"../www/", "../www/asset/../x", false},
  };
  // Each row builds a fresh Confinement; the streamed text shows which row failed.
  for (const Case& c : cases) {
    EXPECT_EQ(Confinement(c.web_root).AllowsSurveyed(c.path), c.allowed) << "'" << c.web_root << "' + " << c.path;
  }
}

// "/web" and "/web/" fail because nothing remains below the root, "/webx/a" fails the segment-wise
// prefix test, and "/web/asset/img" passes because writing is not limited to the trees.
TEST(ConfinementTest, MakesAndWritesOnlyBelowTheWebRoot) {
  struct Case {
    std::string web_root;
    std::string path;
    bool allowed;
  };
  const Case cases[] = {
      {"/web/", "/web/about.html", true},
      {"/web/", "/web/css/site.css", true},
      {"/web/", "/web/asset/img", true},
      {"/web/", "/web", false},
      {"/web/", "/web/", false},
      {"/web/", "/webx/a", false},
      {"/web/", "/web/../etc/a", false},
      {"/web/", "/web/css/./a", false},
      {"/web/", "/etc/abs-victim", false},
      {"/web/", "/web/a\rb", false},
      {"", "about.html", true},
      {"", "/about.html", false},
      {"", "../about.html", false},
      {"/", "/about.html", true},
      {"/", "/../etc/x", false},
      {"../www/", "../www/about.html", true},
      {"../www/", "../www/../x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Confinement(c.web_root).AllowsWritten(c.path), c.allowed) << "'" << c.web_root << "' + " << c.path;
  }
}

// The root passes in every spelling ("/web", "/web/", and ".", "./" or "" for an empty root),
// while ".." below it or a bare ".." fails.
TEST(ConfinementTest, ChecksTheWebRootAndWhatIsBelowIt) {
  struct Case {
    std::string web_root;
    std::string path;
    bool allowed;
  };
  const Case cases[] = {
      {"/web/", "/web", true},
      {"/web/", "/web/", true},
      {"/web/", "/web/docs", true},
      {"/web/", "/web//docs/", true},
      {"/web/", "/", false},
      {"/web/", "/webx", false},
      {"/web/", "/web/..", false},
      {"/web/", "/web/docs/..", false},
      {"/web/", "/web/\r", false},
      {"", ".", true},
      {"", "./", true},
      {"", "", true},
      {"", "docs", true},
      {"", "/", false},
      {"", "..", false},
      {"/", "/", true},
      {"/", "/docs", true},
      {"/", "/../x", false},
      {"../www/", "../www", true},
      {"../www/", "..", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Confinement(c.web_root).AllowsChecked(c.path), c.allowed) << "'" << c.web_root << "' + " << c.path;
  }
}

// A transport that says whatever a hostile server makes it say, and notes
// every request that reaches it.
class HostileTransport : public Remote {
 public:
  // Each request that reached the transport, as its name and path, in call order.
  std::vector<std::string> requests;
  // Returned as files by every listing, whatever directory is asked for.
  std::vector<std::string> listed;
  std::string echo;  // put in every error text

  // The comma operator records the request and then returns the failing value.
  bool MakeTreeStart(const std::string& path) override { return Note("MakeTreeStart", path), false; }
  WalkRules walk_rules() const override { return WalkRules{}; }
  Listing ListDirectory(const std::string& dir) override {
    Note("List", dir);
    std::vector<RemoteEntry> entries;
    for (const auto& path : listed) entries.push_back(RemoteEntry{path, EntryKind::kFile});
    // Listings always succeed with the same entries, so any filtering seen is the guard's.
    return std::optional(std::move(entries));
  }
  std::optional<EntryKind> KindOf(const std::string& path) override { return Note("KindOf", path), std::nullopt; }
  bool FindRootIndex(const std::string& path) override { return Note("FindRootIndex", path), false; }
  Result<std::optional<std::string>> ReadWholeFile(const std::string& path, std::size_t) override {
    Note("Read", path);
    // The error starts with an FTP reply code followed by echo, so masking of read failures can be
    // checked.
    return Error{"450 " + echo};
  }
  Result<std::uint64_t> SizeOf(const std::string& path) override { return Note("SizeOf", path), Failed().failure(); }
  Result<FileDigest> DigestOf(const std::string& path, std::size_t) override {
    return Note("DigestOf", path), Failed().failure();
  }
  Status RemoveFile(const std::string& path) override { return Note("RemoveFile", path), Failed(); }
  Status RemoveDir(const std::string& path) override { return Note("RemoveDir", path), Failed(); }
  Status MakeDir(const std::string& path) override { return Note("MakeDir", path), Failed(); }
  bool HasDirectory(const std::string& path) override { return Note("HasDirectory", path), false; }
  std::optional<UploadFailure> SendFile(const std::string& path, LocalFile&) override {
    Note("SendFile", path);
    return UploadFailure{UploadFailure::Stage::kTransfer, "426 " + echo};
  }
  Status WriteFile(const std::string& path, std::string_view) override { return Note("WriteFile", path), Failed(); }
  Status Replace(const std::string& from, const std::string& to) override {
    return Note("Replace", from + " " + to), Failed();
  }
  // Close fails with the echo too, to check that it also passes through Masked.
  Status Close() override { return Note("Close", ""), Failed(); }

 private:
  // Replace passes both of its paths joined by a space.
  void Note(const std::string& request, const std::string& path) { requests.push_back(request + " " + path); }
  // With echo empty this gives "550  says no", with two spaces, as one assertion expects.
  Status Failed() const { return Error{"550 " + echo + " says no"}; }
};

// Of five listed entries, the "/etc" path, the ".." escape and "/web/archive-x/y" (not below
// "/web/archive") are dropped. The entry with terminal escape codes survives, because only NUL, CR
// and LF are refused by character.
TEST(GuardedRemoteTest, WalkEntriesOutsideTheTreesNeverReachTheRun) {
  auto transport = std::make_unique<HostileTransport>();
  transport->listed = {"/web/asset/ok.txt", "/etc/passwd-victim", "/web/asset/../../srv/outside-file",
                       "/web/asset/x\x1b[2K\x1b[1G [remove file] old.tmp", "/web/archive-x/y"};
  GuardedRemote remote(std::move(transport), "/web/", "s3cret");
  std::vector<std::string> seen;
  ASSERT_TRUE(remote.WalkTree("/web/asset", [&](const RemoteEntry& entry) { seen.push_back(entry.path); }).ok());
  EXPECT_THAT(seen, ElementsAre("/web/asset/ok.txt", "/web/asset/x\x1b[2K\x1b[1G [remove file] old.tmp"));
}

// A check of the server lists the web root and what is below it, and sees
// all of that, but nothing outside; the survey's listings stay in the trees.
TEST(GuardedRemoteTest, ACheckListsTheWebRootButNothingOutsideIt) {
  auto owned = std::make_unique<HostileTransport>();
  HostileTransport& transport = *owned;
  transport.listed = {"/web/about.html",    "/web/docs/a.html",         "/web/asset/x",
                      "/etc/passwd-victim", "/web/../srv/outside-file", "/web"};
  GuardedRemote remote(std::move(owned), "/web/", "s3cret");
  auto paths = [](const Listing& listing) {
    std::vector<std::string> out;
    if (listing.ok() && *listing) {
      for (const RemoteEntry& entry : **listing) out.push_back(entry.path);
    }
    return out;
  };
  // Under the write rule, "/etc/passwd-victim", the ".." path and "/web" itself fall out of the
  // six listed entries.
  const std::vector<std::string> below = {"/web/about.html", "/web/docs/a.html", "/web/asset/x"};
  // "/web/" is neither in a tree nor the index, so it is listed under the check rule.
  EXPECT_EQ(paths(remote.ListDirectory("/web/")), below);
  // The transport ignores the directory asked for, so "/web/docs" yields the same entries.
  EXPECT_EQ(paths(remote.ListDirectory("/web/docs")), below);
  // "/web/asset" is in a tree, so the stricter survey filter keeps only "/web/asset/x".
  EXPECT_EQ(paths(remote.ListDirectory("/web/asset")), std::vector<std::string>{"/web/asset/x"});
  // "/" fails every rule and gets the survey refusal text.
  EXPECT_EQ(remote.ListDirectory("/").error(), "refused: the path is outside the web root's archive and asset trees");
  // The ".." below the web root fails the check rule too.
  EXPECT_EQ(remote.ListDirectory("/web/docs/../..").kind(), FailureKind::kOutOfBounds);
  EXPECT_EQ(remote.DigestOf("/etc/shadow", 10).error(), "refused: the path is outside the web root");
  // The path is allowed, so the transport's own error comes back.
  EXPECT_EQ(remote.DigestOf("/web/about.html", 10).error(), "550  says no");
  // The refused "/" and "/web/docs/../.." listings and the "/etc/shadow" digest never reached the
  // transport.
  EXPECT_THAT(transport.requests,
              ElementsAre("List /web/", "List /web/docs", "List /web/asset", "DigestOf /web/about.html"));
}

// Each call below returns before reaching the transport, as the empty request log at the end
// confirms.
TEST(GuardedRemoteTest, RequestsOutsideTheTreesAreRefusedBeforeTheyLeave) {
  auto owned = std::make_unique<HostileTransport>();
  HostileTransport& transport = *owned;
  GuardedRemote remote(std::move(owned), "/web/", "s3cret");
  const std::string outside = "/web/asset/../../etc/passwd-victim";
  const std::string refusal = "refused: the path is outside the web root's archive and asset trees";
  EXPECT_EQ(remote.RemoveFile(outside).error(), refusal);
  EXPECT_EQ(remote.RemoveDir("/srv").error(), refusal);
  // The path is below the web root but outside the trees and has no upload suffix, so the survey
  // rule refuses it.
  EXPECT_EQ(remote.RemoveFile("/web/about.html").error(), refusal) << "never surveyed, never removed";
  const std::string outside_root = "refused: the path is outside the web root";
  EXPECT_EQ(remote.MakeDir("/web/../elsewhere").error(), outside_root);
  EXPECT_EQ(remote.WriteFile("/etc/abs-victim", "x").error(), outside_root);
  // A destination outside the web root refuses the whole rename.
  EXPECT_EQ(remote.Replace("/web/asset/a", "/etc/a").error(), outside_root);
  EXPECT_EQ(remote.WalkTree("/", [](const RemoteEntry&) {}).error(), refusal);
  EXPECT_FALSE(remote.MakeTreeStart("/tmp"));
  EXPECT_FALSE(remote.HasDirectory("/tmp"));
  EXPECT_FALSE(remote.FindRootIndex("/index.html"));
  // A refused read succeeds with no content rather than failing.
  auto read = remote.ReadWholeFile("/etc/shadow", 100);
  ASSERT_TRUE(read.ok());
  EXPECT_FALSE(read->has_value());
  EXPECT_THAT(transport.requests, IsEmpty());
}

// The transport echoes the password into every error; each text that reaches the caller must hold
// "***" and not "s3cret".
TEST(GuardedRemoteTest, ThePasswordIsMaskedInEveryErrorText) {
  auto transport = std::make_unique<HostileTransport>();
  transport->echo = "s3cret";
  GuardedRemote remote(std::move(transport), "/web/", "s3cret");
  const std::string path = "/web/asset/a";
  std::vector<std::string> errors = {remote.RemoveFile(path).error(),        remote.RemoveDir(path).error(),
                                     remote.MakeDir(path).error(),           remote.WriteFile(path, "x").error(),
                                     remote.Replace(path, path).error(),     remote.Close().error(),
                                     remote.ReadWholeFile(path, 10).error(), remote.DigestOf(path, 10).error()};
  // SendFile needs an open local file, so one is written in a temporary directory.
  quill::testing::TempDir dir;
  auto file = LocalFile::Open(dir.Write("a", "a").string());
  ASSERT_TRUE(file.ok());
  // SendFile reports its text in a field of UploadFailure, which the guard masks separately.
  errors.push_back(remote.SendFile(path, *file)->error);
  for (const auto& error : errors) {
    EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
    EXPECT_NE(error.find("***"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace quill::sync
