#include "testing/remote_contract.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "base/md5.h"
#include "local/local_file.h"
#include "testing/testing.h"

namespace quill::testing {

namespace {

using sync::EntryKind;
using sync::Remote;
using sync::UploadFailure;
using ::testing::AnyOf;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// What a walk of start passes on below start, as sorted "d name" / "f name"
// lines with names relative to the case's directory.
std::vector<std::string> Below(ContractServer& server, const std::string& start_name) {
  const std::string base = server.Path("");
  const std::string start = server.Path(start_name);
  std::vector<std::string> seen;
  Status walked = server.remote().WalkTree(start, [&](const sync::RemoteEntry& entry) {
    if (entry.path == start) return;
    std::string name = entry.path.starts_with(base) ? entry.path.substr(base.size()) : "outside: " + entry.path;
    seen.push_back((entry.kind == EntryKind::kDirectory ? "d " : "f ") + name);
  });
  EXPECT_TRUE(walked.ok()) << walked.error();
  std::sort(seen.begin(), seen.end());
  return seen;
}

// A listing of one directory as sorted "d name" / "f name" lines, names
// relative to the case's directory; "unlistable" or the error otherwise.
std::vector<std::string> Named(ContractServer& server, const sync::Listing& listing) {
  const std::string base = server.Path("");
  if (!listing.ok()) return {listing.kind() == FailureKind::kDenied ? "denied" : "error: " + listing.error()};
  if (!listing->has_value()) return {"unlistable"};
  std::vector<std::string> seen;
  for (const sync::RemoteEntry& entry : **listing) {
    std::string name = entry.path.starts_with(base) ? entry.path.substr(base.size()) : "outside: " + entry.path;
    seen.push_back((entry.kind == EntryKind::kDirectory ? "d " : "f ") + name);
  }
  std::sort(seen.begin(), seen.end());
  return seen;
}

std::vector<std::string> Listed(ContractServer& server, const std::string& dir_name) {
  return Named(server, server.remote().ListDirectory(server.Path(dir_name)));
}

void MakeDirs(ContractServer& server, std::initializer_list<const char*> names) {
  for (const char* name : names) ASSERT_TRUE(server.remote().MakeDir(server.Path(name)).ok()) << name;
}

void WriteFiles(ContractServer& server, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    Status written = server.remote().WriteFile(server.Path(name), name);
    ASSERT_TRUE(written.ok()) << name << ": " << written.error();
  }
}

std::string Read(ContractServer& server, const std::string& name) {
  Result<std::string> read = ReadAll(server.remote(), server.Path(name));
  return read ? *read : "error: " + read.error();
}

// Shared hosting often links a tree to a shared folder: the tree is the
// folder it leads to, never a lost file.
void ALinkedTreeStartIsWalkedAsTheDirectoryItLeadsTo(ContractServer& server) {
  MakeDirs(server, {"shared", "shared/img"});
  WriteFiles(server, {"shared/a.css", "shared/img/b.png"});
  server.Link("asset", "shared");
  EXPECT_FALSE(server.remote().MakeTreeStart(server.Path("asset"))) << "the linked start is there already";
  EXPECT_THAT(Below(server, "asset"), ElementsAre("d asset/img", "f asset/a.css", "f asset/img/b.png"));
}

// A walk never leads out of its tree through a link, nor takes one for a
// directory of the tree (whether a link shows as a file is the protocol's).
void LinksInsideATreeAreNeverFollowed(ContractServer& server) {
  if (!server.ShowsLinks()) GTEST_SKIP() << "the server shows links as what they lead to";
  MakeDirs(server, {"tree", "outside"});
  WriteFiles(server, {"tree/page.html", "outside/secret.txt"});
  server.Link("tree/dirlink", "outside");
  server.Link("tree/filelink", "outside/secret.txt");
  std::vector<std::string> seen = Below(server, "tree");
  EXPECT_THAT(seen, ::testing::Contains("f tree/page.html"));
  EXPECT_THAT(seen, Each(Not(StartsWith("d tree/dirlink"))));
  EXPECT_THAT(seen, Each(Not(StartsWith("d tree/filelink"))));
  EXPECT_THAT(seen, Each(Not(HasSubstr("secret"))));
}

void AMissingStartIsMadeOnceAndHoldsNothing(ContractServer& server) {
  std::vector<std::string> seen;
  Status walked = server.remote().WalkTree(server.Path("missing"),
                                           [&](const sync::RemoteEntry& entry) { seen.push_back(entry.path); });
  EXPECT_TRUE(walked.ok()) << "a missing tree is no error: " << walked.error();
  EXPECT_THAT(seen, IsEmpty());

  EXPECT_TRUE(server.remote().MakeTreeStart(server.Path("fresh")));
  EXPECT_TRUE(server.remote().HasDirectory(server.Path("fresh")));
  EXPECT_FALSE(server.remote().MakeTreeStart(server.Path("fresh"))) << "made once";
  EXPECT_THAT(Below(server, "fresh"), IsEmpty());
}

// Opening a tree's start makes a missing one, which then holds nothing to
// list, and lists one that is there as a listing of it does; a linked start
// as the directory it leads to.
void OpeningATreeStartMakesItOrListsIt(ContractServer& server) {
  sync::TreeStart fresh = server.remote().OpenTreeStart(server.Path("fresh"));
  EXPECT_TRUE(fresh.made);
  EXPECT_FALSE(fresh.listing.has_value()) << "a start made just now is empty";
  EXPECT_TRUE(server.remote().HasDirectory(server.Path("fresh")));

  MakeDirs(server, {"shared", "shared/img"});
  WriteFiles(server, {"shared/a.css"});
  server.Link("asset", "shared");
  for (const char* start : {"shared", "asset"}) {
    SCOPED_TRACE(start);
    sync::TreeStart opened = server.remote().OpenTreeStart(server.Path(start));
    EXPECT_FALSE(opened.made);
    if (server.remote().walk_rules().passes_on_start) {
      EXPECT_EQ(opened.kind, EntryKind::kDirectory);
    }
    ASSERT_TRUE(opened.listing.has_value()) << "a start that is there is listed";
    EXPECT_EQ(Named(server, *opened.listing), Listed(server, start));
    EXPECT_EQ(Named(server, *opened.listing).size(), 2u);
  }
}

// A directory that cannot be listed is no walk error (the walk's bounds are),
// and nothing is made up about what it holds: the walk passes on nothing of
// it, or ends with a refusal that says it was denied, never with one that
// could pass for a missing directory.
void AnUnlistableDirectoryShowsNothingOfItsContents(ContractServer& server) {
  MakeDirs(server, {"tree", "tree/closed"});
  WriteFiles(server, {"tree/closed/hidden.txt", "tree/open.txt"});
  server.DenyListing("tree/closed");
  const std::string start = server.Path("tree");
  std::vector<std::string> seen;
  Status walked = server.remote().WalkTree(start, [&](const sync::RemoteEntry& entry) { seen.push_back(entry.path); });
  if (!walked.ok()) {
    EXPECT_EQ(walked.kind(), FailureKind::kDenied) << walked.error();
  }
  EXPECT_THAT(seen, Each(Not(HasSubstr("closed/"))));
}

// A listing shows one level of one directory, each entry named below it with
// its kind; a missing directory lists nothing, and that is no error. One
// that cannot be listed lists nothing where the server says no more than
// that it cannot be entered (FTP's 550), else is refused as denied.
void AListingShowsTheEntriesOfOneDirectory(ContractServer& server) {
  MakeDirs(server, {"dir", "dir/sub", "dir/sub/deeper", "dir/closed"});
  WriteFiles(server, {"dir/a.html", "dir/sub/b.css"});
  server.DenyListing("dir/closed");
  EXPECT_THAT(Listed(server, "dir"), ElementsAre("d dir/closed", "d dir/sub", "f dir/a.html"));
  EXPECT_THAT(Listed(server, "dir/sub"), ElementsAre("d dir/sub/deeper", "f dir/sub/b.css"));
  EXPECT_THAT(Listed(server, "dir/sub/deeper"), IsEmpty());
  EXPECT_THAT(Listed(server, "missing"), ElementsAre("unlistable"));
  EXPECT_THAT(Listed(server, "dir/closed"), AnyOf(ElementsAre("unlistable"), ElementsAre("denied")));
  EXPECT_FALSE(server.remote().ConnectionLost());
}

// A listing gives each file's size, so that a check of the server needs no
// request per file; and a file's MD5 is that of its content, however the
// protocol comes by it, read back in pieces where it is read back.
void ListedFilesCarryTheirSizesAndDigestsTheirContent(ContractServer& server) {
  MakeDirs(server, {"dir", "dir/sub"});
  const std::map<std::string, std::string> files = {
      {"dir/a.html", "<p>a</p>"}, {"dir/empty", ""}, {"dir/big.bin", std::string(600 * 1024 + 7, 'b')}};
  for (const auto& [name, content] : files) {
    ASSERT_TRUE(server.remote().WriteFile(server.Path(name), content).ok()) << name;
  }
  sync::Listing listing = server.remote().ListDirectory(server.Path("dir"));
  ASSERT_TRUE(listing.ok() && listing->has_value());
  std::map<std::string, std::optional<std::uint64_t>> sizes;
  for (const sync::RemoteEntry& entry : **listing) {
    if (entry.kind == EntryKind::kFile) sizes[entry.path] = entry.size;
  }
  for (const auto& [name, content] : files) {
    EXPECT_EQ(sizes[server.Path(name)], std::optional<std::uint64_t>(content.size())) << name;
    Result<sync::FileDigest> digest = server.remote().DigestOf(server.Path(name), content.size() + 1);
    ASSERT_TRUE(digest.ok()) << name << ": " << digest.error();
    Md5 md5;
    md5.Update(content);
    EXPECT_EQ(digest->md5, md5.HexDigest()) << name;
  }
  EXPECT_TRUE(server.remote().DigestOf(server.Path("dir/missing"), 100).IsNotFound());
  EXPECT_FALSE(server.remote().ConnectionLost());
}

// A refused create and a broken transfer both fail the send, each at its own
// stage, and the session serves the next request either way.
void CreateAndTransferFailuresAreToldApartAndLeaveTheSessionUsable(ContractServer& server) {
  TempDir local;
  MakeDirs(server, {"closed"});
  server.DenyWriting("closed");
  Result<LocalFile> page = LocalFile::Open(local.Write("page.html", std::string(1000, 'p')).string());
  ASSERT_TRUE(page.ok()) << page.error();
  std::optional<UploadFailure> refused = server.remote().SendFile(server.Path("closed/page.html"), *page);
  ASSERT_TRUE(refused.has_value()) << "a store into a closed directory succeeded";
  EXPECT_EQ(refused->stage,
            server.CreatesFilesSeparately() ? UploadFailure::Stage::kCreate : UploadFailure::Stage::kTransfer);
  EXPECT_THAT(Read(server, "closed/page.html"), StartsWith("error: "));

  // A file that grows while it is sent fails at its end: the transfer broke.
  const std::filesystem::path growing_path = local.Write("growing.css", std::string(1000, 'g'));
  Result<LocalFile> growing = LocalFile::Open(growing_path.string());
  ASSERT_TRUE(growing.ok()) << growing.error();
  bool grown = false;
  growing->set_read_observer([&](std::size_t) {
    if (!grown) std::ofstream(growing_path, std::ios::binary | std::ios::app) << "more";
    grown = true;
  });
  std::optional<UploadFailure> broken = server.remote().SendFile(server.Path("growing.css"), *growing);
  ASSERT_TRUE(broken.has_value()) << "a file that changed while sent counted as sent";
  EXPECT_EQ(broken->stage, UploadFailure::Stage::kTransfer);
  EXPECT_THAT(broken->error, HasSubstr(kChangedWhileSending));

  EXPECT_FALSE(server.remote().ConnectionLost());
  WriteFiles(server, {"after.txt"});
  EXPECT_EQ(Read(server, "after.txt"), "after.txt");
}

void ReplacePutsAFileInPlaceOfAnExistingOne(ContractServer& server) {
  ASSERT_TRUE(server.remote().WriteFile(server.Path("live.html"), "old").ok());
  ASSERT_TRUE(server.remote().WriteFile(server.Path("live.html.next"), "new").ok());
  Status replaced = server.remote().Replace(server.Path("live.html.next"), server.Path("live.html"));
  ASSERT_TRUE(replaced.ok()) << replaced.error();
  EXPECT_EQ(Read(server, "live.html"), "new");
  EXPECT_THAT(Read(server, "live.html.next"), StartsWith("error: "));

  EXPECT_FALSE(server.remote().Replace(server.Path("missing"), server.Path("live.html")).ok());
  EXPECT_EQ(Read(server, "live.html"), "new") << "a failed replace leaves the target";
}

}  // namespace

const std::vector<ContractCase>& ContractCases() {
  static const std::vector<ContractCase> cases = {
      {"LinkedTreeStart", ALinkedTreeStartIsWalkedAsTheDirectoryItLeadsTo},
      {"LinksInsideATree", LinksInsideATreeAreNeverFollowed},
      {"MissingStart", AMissingStartIsMadeOnceAndHoldsNothing},
      {"OpenedTreeStart", OpeningATreeStartMakesItOrListsIt},
      {"UnlistableDirectory", AnUnlistableDirectoryShowsNothingOfItsContents},
      {"ListingOfOneDirectory", AListingShowsTheEntriesOfOneDirectory},
      {"SizesAndDigests", ListedFilesCarryTheirSizesAndDigestsTheirContent},
      {"CreateAgainstTransferFailure", CreateAndTransferFailuresAreToldApartAndLeaveTheSessionUsable},
      {"ReplaceOntoExistingFile", ReplacePutsAFileInPlaceOfAnExistingOne},
  };
  return cases;
}

}  // namespace quill::testing
