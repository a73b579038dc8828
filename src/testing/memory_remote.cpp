/*
 * Serves a whole remote from a std::map of absolute paths to nodes, so tests can build a tree,
 * inject failures and read back the requests made. A request is logged, may then be answered by
 * Injected with a dropped connection or a set failure, and otherwise acts on nodes_. Sessions made
 * by Session() forward each call only after Admit, which ties a session to the generation it was
 * opened at. A drop raises generation_, and GoDownAfter uses up the admit budget, so older
 * sessions fail from then on. Calls made on the server directly skip Admit and are never cut off
 * that way.
 */
#include "testing/memory_remote.h"

#include <utility>

#include "base/md5.h"
#include "sync/remote_path.h"

namespace quill::testing {

namespace {

// For "/t/d1/f" this gives "/t/d1"; for "/t" the only slash is at 0, and the root "/" is returned.
// It expects an absolute path.
std::string ParentOf(const std::string& abs) {
  std::size_t cut = abs.rfind('/');
  return cut == 0 ? "/" : abs.substr(0, cut);
}

// One connection to the server: once the server has dropped it, every
// request fails at once, as on a broken socket.
class SessionOn : public sync::Remote {
 public:
  // Holds a reference to the server, which must outlive the session. The generation is fixed here,
  // so once the server's generation moves on, this session stays lost.
  SessionOn(MemoryRemote& server, int generation) : server_(server), generation_(generation) {}
  // Each call asks Up() first, which also spends one of the requests left before GoDownAfter takes
  // the server down.
  bool MakeTreeStart(const std::string& path) override { return Up() && server_.MakeTreeStart(path); }
  sync::WalkRules walk_rules() const override { return server_.walk_rules(); }
  sync::Listing ListDirectory(const std::string& dir) override {
    if (!Up()) return Lost().failure();
    return server_.ListDirectory(dir);
  }
  std::optional<sync::EntryKind> KindOf(const std::string& path) override {
    if (!Up()) return std::nullopt;
    return server_.KindOf(path);
  }
  bool FindRootIndex(const std::string& index_path) override { return Up() && server_.FindRootIndex(index_path); }
  Result<std::optional<std::string>> ReadWholeFile(const std::string& path, std::size_t max_bytes) override {
    if (!Up()) return Lost().failure();
    return server_.ReadWholeFile(path, max_bytes);
  }
  Result<std::uint64_t> SizeOf(const std::string& path) override {
    if (!Up()) return Lost().failure();
    return server_.SizeOf(path);
  }
  Result<sync::FileDigest> DigestOf(const std::string& path, std::size_t max_bytes) override {
    if (!Up()) return Lost().failure();
    return server_.DigestOf(path, max_bytes);
  }
  Status RemoveFile(const std::string& path) override {
    // The server makes its change before Answer runs, so with DropAfter set the removal stands
    // while the session is told that the connection was lost.
    return Up() ? Answer(server_.RemoveFile(path), MemoryRemote::Op::kRemoveFile, path) : Lost();
  }
  Status RemoveDir(const std::string& path) override {
    return Up() ? Answer(server_.RemoveDir(path), MemoryRemote::Op::kRemoveDir, path) : Lost();
  }
  Status MakeDir(const std::string& path) override {
    return Up() ? Answer(server_.MakeDir(path), MemoryRemote::Op::kMakeDir, path) : Lost();
  }
  bool HasDirectory(const std::string& path) override { return Up() && server_.HasDirectory(path); }
  std::optional<sync::UploadFailure> SendFile(const std::string& remote_path, LocalFile& source) override {
    // A lost session fails the upload at the transfer stage with kind kConnectionLost, without
    // reaching the server.
    if (!Up()) return sync::UploadFailure{sync::UploadFailure::Stage::kTransfer, kLost, FailureKind::kConnectionLost};
    return server_.SendFile(remote_path, source);
  }
  Status WriteFile(const std::string& path, std::string_view content) override {
    return Up() ? server_.WriteFile(path, content) : Lost();
  }
  Status Replace(const std::string& from, const std::string& to) override {
    return Up() ? Answer(server_.Replace(from, to), MemoryRemote::Op::kReplace, to) : Lost();
  }
  // This is true after any drop since the session opened, because a drop raises the server's
  // generation, and also while the server is down.
  bool ConnectionLost() const override { return !server_.Connected(generation_); }
  bool LostOnTimeBound() const override { return server_.Stalled(generation_); }
  // Closing a lost session succeeds without reaching the server, so nothing is logged for it.
  Status Close() override { return Up() ? server_.Close() : Status::Ok(); }

 private:
  static constexpr const char* kLost = "connection lost";
  bool Up() { return server_.Admit(generation_); }
  static Status Lost() { return Error{kLost, FailureKind::kConnectionLost}; }
  // The server's answer, unless the connection breaks before it arrives.
  Status Answer(Status answer, MemoryRemote::Op op, const std::string& path) {
    // TakeDropAfter counts the drop and raises the generation, which makes Up() false for this
    // session afterwards.
    return server_.TakeDropAfter(op, path) ? Lost() : answer;
  }

  MemoryRemote& server_;
  int generation_;
};

}  // namespace

// The session is opened at the current generation, so a session made after a drop works while
// older ones stay lost.
std::unique_ptr<sync::Remote> MemoryRemote::Session() { return std::make_unique<SessionOn>(*this, generation_); }

// The root node is put in place first; AddDir then makes home and each of its parents.
MemoryRemote::MemoryRemote(Protocol protocol, std::string home) : protocol_(protocol), home_(std::move(home)) {
  nodes_["/"] = Node{Kind::kDir, ""};
  AddDir(home_);
}

std::string MemoryRemote::Resolve(const std::string& path) const {
  // An absolute path is kept and any other is joined below home_. Both go through CleanPath, so
  // the keys of nodes_ and the lookups share one form.
  return sync::CleanPath(!path.empty() && path.front() == '/' ? path : home_ + "/" + path);
}

const MemoryRemote::Node* MemoryRemote::Find(const std::string& path) const {
  // Links are not followed: a path that is reached only through a link is not found.
  auto it = nodes_.find(Resolve(path));
  return it == nodes_.end() ? nullptr : &it->second;
}

void MemoryRemote::AddDir(const std::string& path) {
  std::string abs = Resolve(path);
  // Climbs to the root first, so for "/t/d1" the nodes "/", "/t" and "/t/d1" all exist.
  // try_emplace leaves any existing node, even a file, as it is.
  if (abs != "/") AddDir(ParentOf(abs));
  nodes_.try_emplace(abs, Node{Kind::kDir, ""});
}

void MemoryRemote::AddFile(const std::string& path, const std::string& content) {
  std::string abs = Resolve(path);
  AddDir(ParentOf(abs));
  // Overwrites whatever node was at the path, a directory included.
  nodes_[abs] = Node{Kind::kFile, content};
}

void MemoryRemote::AddLink(const std::string& path, const std::string& target) {
  std::string abs = Resolve(path);
  AddDir(ParentOf(abs));
  // The target is resolved now, so a relative target is taken below home. An empty target stays
  // empty, and the link leads nowhere.
  nodes_[abs] = Node{Kind::kLink, "", target.empty() ? "" : Resolve(target)};
}

// at() throws std::out_of_range when nothing is at the path, so the node must have been added
// first.
void MemoryRemote::DenyListing(const std::string& path) { nodes_.at(Resolve(path)).listable = false; }

void MemoryRemote::DenyWriting(const std::string& path) { nodes_.at(Resolve(path)).writable = false; }

std::optional<std::string> MemoryRemote::FollowToDir(const std::string& abs) const {
  // Links are followed in every element, as a server resolves a path.
  std::string real = "/";
  std::string_view rest(abs);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Empty names come from the leading slash and from doubled or trailing slashes, and are
    // skipped.
    if (name.empty()) continue;
    // Each name is appended to the path resolved so far, and a link with a target replaces that
    // path, so later names are looked up below the target. In SmallTree, "/t/l" becomes the
    // directory "/t/d1", while "/t/l/f" ends at the file "/t/d1/f" and gives nothing.
    real = real == "/" ? "/" + std::string(name) : real + "/" + std::string(name);
    auto it = nodes_.find(real);
    if (it != nodes_.end() && it->second.kind == Kind::kLink && !it->second.target.empty()) real = it->second.target;
  }
  auto it = nodes_.find(real);
  if (it == nodes_.end() || it->second.kind != Kind::kDir) return std::nullopt;
  // Returns the map's own key: the path once every link on the way has been followed.
  return it->first;
}

void MemoryRemote::Fail(Op op, const std::string& path, const std::string& error, FailureKind kind) {
  // A later Fail for the same op and path replaces the earlier error. Failures are not counted
  // down and last until Heal.
  failures_[{op, path}] = Error{error, kind};
}

void MemoryRemote::Heal(Op op, const std::string& path) { failures_.erase({op, path}); }

bool MemoryRemote::Admit(int generation) {
  if (!Connected(generation)) return false;
  // An admit_left_ of -1 never reaches 0 and serves without limit. With GoDownAfter(2), two
  // requests pass and the third sets down_, which Connected reports for every generation until
  // ComeBack.
  if (admit_left_ == 0) {
    down_ = true;
    return false;
  }
  if (admit_left_ > 0) --admit_left_;
  return true;
}

// DropAt and StallAt share drops_, so the later call for one op and path replaces the other.
void MemoryRemote::DropAt(Op op, const std::string& path, int times) { drops_[{op, path}] = Drop{times, false}; }

void MemoryRemote::StallAt(Op op, const std::string& path, int times) { drops_[{op, path}] = Drop{times, true}; }

void MemoryRemote::DropAfter(Op op, const std::string& path, int times) { drops_after_[{op, path}] = times; }

bool MemoryRemote::TakeDropAfter(Op op, const std::string& path) {
  // The exact path is tried before the empty key, so a drop set for the path is spent before one
  // set for any path.
  for (const std::string& key : {path, std::string()}) {
    auto drop = drops_after_.find({op, key});
    if (drop != drops_after_.end() && drop->second > 0) {
      --drop->second;
      // Raising the generation loses every session opened before, not only the one whose request
      // this was.
      ++generation_;
      return true;
    }
  }
  return false;
}

std::optional<Error> MemoryRemote::Injected(Op op, const std::string& path) {
  for (const std::string& key : {path, std::string()}) {
    auto drop = drops_.find({op, key});
    // Dropped connections come before injected failures and are counted down. A drop with times at
    // 0 stays in the map but no longer fires.
    if (drop != drops_.end() && drop->second.times > 0) {
      --drop->second.times;
      // The generation is recorded before it is raised, so Stalled holds for the session that was
      // lost and not for later ones.
      if (drop->second.stalled) stalled_.insert(generation_);
      ++generation_;
      return Error{drop->second.stalled ? "the server has not answered for 120 s" : "connection lost",
                   FailureKind::kConnectionLost};
    }
  }
  for (const std::string& key : {path, std::string()}) {
    auto it = failures_.find({op, key});
    if (it != failures_.end()) return it->second;
  }
  return std::nullopt;
}

std::optional<Error> MemoryRemote::CheckParent(const std::string& abs) const {
  // As a file system holds names of kMaxNameBytes at most.
  if (abs.size() - abs.rfind('/') - 1 > sync::kMaxNameBytes) return Error{"file name too long"};
  auto parent = nodes_.find(ParentOf(abs));
  // The parent must itself be a directory node; a link to a directory is not followed here, so it
  // counts as missing.
  if (parent == nodes_.end() || parent->second.kind != Kind::kDir) {
    return Error{"no such file or directory", FailureKind::kNotFound};
  }
  // Only the parent's own writable flag matters; DenyWriting on a directory does not reach its
  // subdirectories.
  if (!parent->second.writable) return Error{"permission denied", FailureKind::kDenied};
  return std::nullopt;
}

std::vector<std::pair<std::string, const MemoryRemote::Node*>> MemoryRemote::Children(const std::string& abs) const {
  // With the trailing slash, "/t" does not match "/tx". lower_bound starts at the first key with
  // the prefix, and the map's order keeps all such keys together.
  const std::string prefix = abs == "/" ? "/" : abs + "/";
  std::vector<std::pair<std::string, const Node*>> children;
  for (auto it = nodes_.lower_bound(prefix); it != nodes_.end() && it->first.starts_with(prefix); ++it) {
    std::string name = it->first.substr(prefix.size());
    // Only direct children are kept: a name holding another slash is deeper, and the empty name is
    // the root itself. Children come in byte order, as std::map sorts strings.
    if (!name.empty() && name.find('/') == std::string::npos) children.emplace_back(name, &it->second);
  }
  return children;
}

std::vector<std::string> MemoryRemote::Tree(const std::string& root) const {
  const std::string abs = Resolve(root);
  std::vector<std::string> lines;
  for (const auto& [path, node] : nodes_) {
    // Every node at any depth below root, leaving out the root itself, in the map's sorted order.
    if (path == abs || !path.starts_with(abs == "/" ? "/" : abs + "/")) continue;
    const char* tag = node.kind == Kind::kDir ? "d " : node.kind == Kind::kFile ? "f " : "l ";
    lines.push_back(tag + path);
  }
  return lines;
}

std::optional<std::string> MemoryRemote::Content(const std::string& path) const {
  const Node* node = Find(path);
  // Links are not followed, so a link never gives content.
  if (node == nullptr || node->kind != Kind::kFile) return std::nullopt;
  return node->content;
}

void MemoryRemote::Log(const std::string& request, const std::string& path) {
  // The entry is "Name path", so Close is logged as "Close " with a trailing space.
  requests_.push_back(request + " " + path);
}

bool MemoryRemote::MakeTreeStart(const std::string& path) {
  Log("MakeTreeStart", path);
  // Anything already at the path, even a directory, gives false. Otherwise MakeDir logs and checks
  // again, so the log holds both requests.
  if (Find(path) != nullptr) return false;
  return MakeDir(path).ok();
}

sync::WalkRules MemoryRemote::walk_rules() const {
  if (protocol_ == Protocol::kFtp) {
    // FTP sets three rules and SFTP only passes_on_start; every other field keeps its default.
    return sync::WalkRules{.failed_listing_ends_walk = true, .last_listed_first = true, .lists_with_slash = true};
  }
  return sync::WalkRules{.passes_on_start = true};
}

sync::Listing MemoryRemote::ListDirectory(const std::string& dir) {
  Log("List", dir);
  // The over-bound failure is checked first and is always reported as kOutOfBounds, whatever kind
  // Fail was given.
  if (auto error = Injected(Op::kListOverBound, dir)) {
    error->kind = FailureKind::kOutOfBounds;
    return *error;
  }
  if (auto error = Injected(Op::kList, dir)) {
    // A failure of kind not found becomes an empty optional, the listing of a directory that is
    // gone. Any other kind is returned as an error.
    if (error->kind == FailureKind::kNotFound) return std::optional<std::vector<sync::RemoteEntry>>();
    return *error;
  }
  // Listing a link to a directory lists the directory.
  std::optional<std::string> abs = FollowToDir(Resolve(dir.empty() ? "/" : dir));
  // A missing path, a file or a link to nowhere also lists as gone, which is why the FTP walk from
  // a file start yields nothing.
  if (!abs) return std::optional<std::vector<sync::RemoteEntry>>();
  // The listable flag is read on the directory reached after links, so DenyListing on the target
  // also denies listing it through a link.
  if (!nodes_.at(*abs).listable) return Error{"permission denied", FailureKind::kDenied};
  std::vector<sync::RemoteEntry> entries;
  for (const auto& [name, node] : Children(*abs)) {
    // Paths are built from dir as it was asked, not from the followed path, so entries listed
    // through a link keep the link's path.
    const std::string path = sync::JoinPath(dir, name);
    if (node->kind == Kind::kDir) {
      entries.push_back({path, sync::EntryKind::kDirectory});
    } else if (node->kind == Kind::kFile) {
      // Only files carry a size; directories and SFTP links carry none.
      entries.push_back({path, sync::EntryKind::kFile, node->content.size()});
    } else if (protocol_ == Protocol::kSftp) {
      entries.push_back({path, sync::EntryKind::kFile});  // SFTP shows links as files, FTP leaves them out
    }
  }
  return std::optional<std::vector<sync::RemoteEntry>>(std::move(entries));
}

std::optional<sync::EntryKind> MemoryRemote::KindOf(const std::string& path) {
  Log("KindOf", path);
  if (Find(path) == nullptr) return std::nullopt;
  // Find sees the node itself, link included. A link to a directory then counts as a directory,
  // and a link to nowhere or to a file counts as a file. A path that exists only through a link is
  // not found.
  return FollowToDir(Resolve(path)) ? sync::EntryKind::kDirectory : sync::EntryKind::kFile;
}

bool MemoryRemote::FindRootIndex(const std::string& index_path) {
  Log("FindRootIndex", index_path);
  // Any injected failure, a drop included, reads as no index.
  if (Injected(Op::kFindRootIndex, index_path)) return false;
  const Node* node = Find(index_path);
  if (node == nullptr) return false;
  // From an empty web root neither walk yields the relative text: the SFTP
  // walk cannot start at the empty path (OpenSSH refuses it), the FTP walk
  // starts at "/" and yields "/index.html".
  if (index_path.find('/') == std::string::npos) return false;
  // SFTP accepts a link as well as a file and FTP accepts only a file, matching how their listings
  // show links as files or leave them out.
  if (protocol_ == Protocol::kSftp) return node->kind != Kind::kDir;
  return node->kind == Kind::kFile;
}

bool MemoryRemote::HasDirectory(const std::string& path) {
  Log("HasDirectory", path);
  const Node* node = Find(path);
  // No link is followed and nothing is injected here.
  return node != nullptr && node->kind == Kind::kDir;
}

Result<std::optional<std::string>> MemoryRemote::ReadWholeFile(const std::string& path, std::size_t max_bytes) {
  Log("Read", path);
  if (auto error = Injected(Op::kRead, path)) {
    // A failure of kind not found reads as an absent file, just like a missing path or one that is
    // not a file.
    if (error->kind == FailureKind::kNotFound) return std::optional<std::string>();
    return *error;
  }
  const Node* node = Find(path);
  if (node == nullptr || node->kind != Kind::kFile) return std::optional<std::string>();
  // This is checked only once the file is known to exist, so kReadBroken never hides a missing
  // file.
  if (auto error = Injected(Op::kReadBroken, path)) return *error;
  // A file of exactly max_bytes is read: with max_bytes 4, "abcd" passes and "abcde" fails.
  if (node->content.size() > max_bytes) {
    return Error{"the file is larger than " + std::to_string(max_bytes) + " bytes", FailureKind::kOutOfBounds};
  }
  return std::optional<std::string>(node->content);
}

Result<std::uint64_t> MemoryRemote::SizeOf(const std::string& path) {
  Log("SizeOf", path);
  const Node* node = Find(path);
  // No injection applies to SizeOf; only a missing path or one that is not a file fails.
  if (node == nullptr || node->kind != Kind::kFile) return Error{"no such file", FailureKind::kNotFound};
  return static_cast<std::uint64_t>(node->content.size());
}

Result<sync::FileDigest> MemoryRemote::DigestOf(const std::string& path, std::size_t max_bytes) {
  // Without OfferDigest the base Remote's DigestOf answers, and no "Digest" request is logged
  // here.
  if (!digest_command_) return Remote::DigestOf(path, max_bytes);
  Log("Digest", path);
  if (auto error = Injected(Op::kDigest, path)) return *error;
  const Node* node = Find(path);
  if (node == nullptr || node->kind != Kind::kFile) return Error{"no such file", FailureKind::kNotFound};
  Md5 md5;
  md5.Update(node->content);
  // The digest is taken of the stored content and labelled with the method offered.
  return sync::FileDigest{*md5.HexDigest(), *digest_command_};
}

Status MemoryRemote::RemoveFile(const std::string& path) {
  Log("RemoveFile", path);
  if (auto error = Injected(Op::kRemoveFile, path)) return *error;
  auto it = nodes_.find(Resolve(path));
  // Files and links are removed; a link is removed itself, never its target.
  if (it == nodes_.end() || it->second.kind == Kind::kDir) return Error{"no such file", FailureKind::kNotFound};
  nodes_.erase(it);
  return Status::Ok();
}

Status MemoryRemote::RemoveDir(const std::string& path) {
  Log("RemoveDir", path);
  if (auto error = Injected(Op::kRemoveDir, path)) return *error;
  const std::string abs = Resolve(path);
  auto it = nodes_.find(abs);
  if (it == nodes_.end() || it->second.kind != Kind::kDir) return Error{"no such directory", FailureKind::kNotFound};
  // A directory that still has children fails with an error that carries no kind.
  if (!Children(abs).empty()) return Error{"directory not empty"};
  nodes_.erase(it);
  return Status::Ok();
}

Status MemoryRemote::MakeDir(const std::string& path) {
  Log("MakeDir", path);
  if (auto error = Injected(Op::kMakeDir, path)) return *error;
  const std::string abs = Resolve(path);
  // Any node at the path, a file or link too, gives already exists. Unlike AddDir, parents are not
  // made, so CheckParent fails a missing one as not found.
  if (nodes_.contains(abs)) return Error{"file exists", FailureKind::kAlreadyExists};
  if (auto error = CheckParent(abs)) return *error;
  nodes_[abs] = Node{Kind::kDir, ""};
  return Status::Ok();
}

std::optional<sync::UploadFailure> MemoryRemote::SendFile(const std::string& remote_path, LocalFile& source) {
  Log("SendFile", remote_path);
  using Stage = sync::UploadFailure::Stage;
  // Every failure found before the source is read is reported at this stage.
  const Stage create_stage = protocol_ == Protocol::kSftp ? Stage::kCreate : Stage::kTransfer;
  const std::string abs = Resolve(remote_path);
  if (auto error = Injected(Op::kCreate, remote_path))
    return sync::UploadFailure{create_stage, error->text, error->kind};
  if (auto error = CheckParent(abs)) return sync::UploadFailure{create_stage, error->text, error->kind};
  auto existing = nodes_.find(abs);
  if (existing != nodes_.end() && existing->second.kind == Kind::kDir) {
    return sync::UploadFailure{create_stage, "is a directory"};
  }
  std::string content;
  char buffer[4096];
  for (;;) {
    // The whole source is read in 4096-byte pieces until Read gives 0. A read error fails the
    // transfer with its own kind and leaves the target as it was.
    Result<std::size_t> got = source.Read(buffer, sizeof buffer);
    if (!got.ok()) return sync::UploadFailure{Stage::kTransfer, got.error(), got.kind()};
    if (*got == 0) break;
    content.append(buffer, *got);
  }
  if (auto error = Injected(Op::kTransfer, remote_path)) {
    // A broken transfer leaves what had arrived so far.
    nodes_[abs] = Node{Kind::kFile, content.substr(0, content.size() / 2)};
    return sync::UploadFailure{Stage::kTransfer, error->text, error->kind};
  }
  // Replaces any file or link that was at the path.
  nodes_[abs] = Node{Kind::kFile, std::move(content)};
  return std::nullopt;
}

Status MemoryRemote::WriteFile(const std::string& path, std::string_view content) {
  Log("WriteFile", path);
  if (auto error = Injected(Op::kWrite, path)) return *error;
  const std::string abs = Resolve(path);
  if (auto error = CheckParent(abs)) return *error;
  auto existing = nodes_.find(abs);
  // Only a directory blocks the write; a file or link at the path is overwritten.
  if (existing != nodes_.end() && existing->second.kind == Kind::kDir) return Error{"is a directory"};
  nodes_[abs] = Node{Kind::kFile, std::string(content)};
  return Status::Ok();
}

Status MemoryRemote::Replace(const std::string& from, const std::string& to) {
  Log("Replace", from + " " + to);
  // Injection is keyed on the target path, not on the source.
  if (auto error = Injected(Op::kReplace, to)) return *error;
  auto source = nodes_.find(Resolve(from));
  // The source must be a file; a link or a directory is reported as not found.
  if (source == nodes_.end() || source->second.kind != Kind::kFile)
    return Error{"no such file", FailureKind::kNotFound};
  const std::string target = Resolve(to);
  if (auto error = CheckParent(target)) return Error{*error};
  auto existing = nodes_.find(target);
  if (existing != nodes_.end() && existing->second.kind == Kind::kDir) return Error{"is a directory"};
  // The node is moved whole, so its listable and writable flags go with it, and any file at the
  // target is overwritten.
  Node moved = std::move(source->second);
  nodes_.erase(source);
  nodes_[target] = std::move(moved);
  return Status::Ok();
}

Status MemoryRemote::Close() {
  Log("Close", "");
  // Close has no path, so only a failure or drop set with the empty path applies.
  if (auto error = Injected(Op::kClose, "")) return *error;
  return Status::Ok();
}

}  // namespace quill::testing
