// An in-memory server behind the Remote interface, for engine tests: a tree
// of directories, files and links (names of sync::kMaxNameBytes at most), the
// walk of either protocol, failures injected per request and path, and a log
// of every request made.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sync/remote.h"

namespace quill::testing {

class MemoryRemote : public sync::Remote {
 public:
  enum class Protocol { kSftp, kFtp };
  // Requests that can be made to fail. kList fails the listing of a directory
  // (as the walk asks for it; a failure of kind not found lists nothing), kListOverBound makes it pass a listing bound;
  // kCreate and kTransfer are the two stages of SendFile (an FTP store reports a create failure as a transfer failure).
  // kRead fails the opening of a file, kReadBroken its reading half-way.
  enum class Op {
    kList,
    kListOverBound,
    kFindRootIndex,
    kRead,
    kReadBroken,
    kDigest,
    kRemoveFile,
    kRemoveDir,
    kMakeDir,
    kCreate,
    kTransfer,
    kWrite,
    kReplace,
    kClose
  };

  // Relative paths resolve below home, as on a server after login.
  explicit MemoryRemote(Protocol protocol, std::string home = "/home/user");

  // Building the server's tree; parents are made as needed.
  void AddDir(const std::string& path);
  void AddFile(const std::string& path, const std::string& content);
  // A symbolic link; a target (a path on this server) makes it lead somewhere.
  void AddLink(const std::string& path, const std::string& target = "");
  // The server computes a file's MD5 itself when asked (DigestOf), as with
  // the digest command of method; otherwise DigestOf reads the file back.
  void OfferDigest(sync::DigestMethod method) { digest_command_ = method; }

  // Takes away the server user's right to list the directory, or to make or
  // store anything in it, as a chmod on a real server would.
  void DenyListing(const std::string& path);
  void DenyWriting(const std::string& path);

  // Makes op on path fail with error of kind from now on (an empty path:
  // every path).
  void Fail(Op op, const std::string& path, const std::string& error = "permission denied",
            FailureKind kind = FailureKind::kDenied);
  void Heal(Op op, const std::string& path);
  // The next `times` requests op on path (empty: any path) break the
  // connection instead of being served: the session that made it is lost for
  // good, and a new Session() is needed.
  void DropAt(Op op, const std::string& path, int times = 1);
  // The next `times` requests op on path are served, and then the connection
  // breaks before the answer reaches the session.
  void DropAfter(Op op, const std::string& path, int times = 1);
  // Whether a served request op on path is to break the connection now (see
  // DropAfter); counts it.
  bool TakeDropAfter(Op op, const std::string& path);
  // The same, but the session is lost to a time bound, as when the server
  // fell silent under the request.
  void StallAt(Op op, const std::string& path, int times = 1);
  // Whether a session opened at generation is still connected.
  bool Connected(int generation) const { return generation == generation_ && !down_; }
  // Whether the session opened at generation was lost to a time bound.
  bool Stalled(int generation) const { return stalled_.contains(generation); }
  // The server serves `requests` more requests, then goes down: the next
  // request and every later one fail as on a broken connection, and no new
  // session can be had (see down()) until ComeBack().
  void GoDownAfter(int requests) { admit_left_ = requests; }
  void ComeBack() {
    down_ = false;
    admit_left_ = -1;
  }
  bool down() const { return down_; }
  // Counts one request of a session; false when it may not be served.
  bool Admit(int generation);

  // The tree as sorted lines "d /path", "f /path" or "l /path", below root.
  std::vector<std::string> Tree(const std::string& root = "/") const;
  std::optional<std::string> Content(const std::string& path) const;

  // A session on this server for a run that takes ownership of its remote;
  // the server itself stays with the caller.
  std::unique_ptr<sync::Remote> Session();

  // Every request made, in order, as "Name path".
  const std::vector<std::string>& requests() const { return requests_; }
  void ClearRequests() { requests_.clear(); }

  // Remote.
  bool MakeTreeStart(const std::string& path) override;
  sync::WalkRules walk_rules() const override;
  sync::Listing ListDirectory(const std::string& dir) override;
  std::optional<sync::EntryKind> KindOf(const std::string& path) override;
  bool FindRootIndex(const std::string& index_path) override;
  Result<std::optional<std::string>> ReadWholeFile(const std::string& path, std::size_t max_bytes) override;
  Result<std::uint64_t> SizeOf(const std::string& path) override;
  Result<sync::FileDigest> DigestOf(const std::string& path, std::size_t max_bytes) override;
  Status RemoveFile(const std::string& path) override;
  Status RemoveDir(const std::string& path) override;
  Status MakeDir(const std::string& path) override;
  bool HasDirectory(const std::string& path) override;
  std::optional<sync::UploadFailure> SendFile(const std::string& remote_path, LocalFile& source) override;
  Status WriteFile(const std::string& path, std::string_view content) override;
  Status Replace(const std::string& from, const std::string& to) override;
  Status Close() override;

 private:
  enum class Kind { kDir, kFile, kLink };
  struct Node {
    Node() = default;
    Node(Kind k, std::string c, std::string t = "") : kind(k), content(std::move(c)), target(std::move(t)) {}
    Kind kind = Kind::kFile;
    std::string content;
    std::string target;  // links: the absolute path led to, if any
    bool listable = true;
    bool writable = true;
  };

  std::string Resolve(const std::string& path) const;
  const Node* Find(const std::string& path) const;
  // The absolute path of a directory, through a link to one, as a server that
  // is asked to list the link would follow it; nothing when it is none.
  std::optional<std::string> FollowToDir(const std::string& abs) const;
  // The failure to give for op on path: a dropped connection, or an injected error.
  std::optional<Error> Injected(Op op, const std::string& path);
  std::optional<Error> CheckParent(const std::string& abs) const;
  std::vector<std::pair<std::string, const Node*>> Children(const std::string& abs) const;
  void Log(const std::string& request, const std::string& path);

  Protocol protocol_;
  std::string home_;
  std::map<std::string, Node> nodes_;  // by absolute, normalised path
  std::map<std::pair<Op, std::string>, Error> failures_;
  struct Drop {
    int times = 0;
    bool stalled = false;
  };
  std::map<std::pair<Op, std::string>, Drop> drops_;
  std::map<std::pair<Op, std::string>, int> drops_after_;
  std::optional<sync::DigestMethod> digest_command_;
  std::set<int> stalled_;  // generations lost to a time bound
  int generation_ = 0;     // goes up with every dropped connection
  int admit_left_ = -1;    // requests until the server goes down; -1: no limit
  bool down_ = false;
  std::vector<std::string> requests_;
};

inline void PrintTo(MemoryRemote::Protocol protocol, std::ostream* out) {
  *out << (protocol == MemoryRemote::Protocol::kSftp ? "SFTP" : "FTP");
}

}  // namespace quill::testing
