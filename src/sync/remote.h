// The remote side of a run: the few requests that the synchronisation engine
// makes of a server. One engine works through this interface; the SFTP and the
// FTP transport implement it, and testing/remote_contract.h checks that they
// and the in-memory remote of the engine's tests keep the promises below.
// Where a protocol leaves a choice open, its transport's header says how it
// decides, so the engine never asks which one it has. Every request returns
// its result or the error's own text, one line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "local/local_file.h"
#include "sync/run_report.h"

namespace quill {
class Md5;
}  // namespace quill

namespace quill::sync {

// A request fails once the server has been silent this long, so that a
// stalled server never hangs a run.
inline constexpr std::chrono::seconds kRemoteSilenceLimit{120};

enum class EntryKind { kDirectory, kFile };

struct RemoteEntry {
  std::string path;  // "/"-separated, joined and normalised by the walk
  EntryKind kind;
  // A file's size in bytes, where the listing shows the file's own; none for
  // a link, whose own size is not its file's.
  std::optional<std::uint64_t> size = std::nullopt;
};

using WalkVisitor = std::function<void(const RemoteEntry&)>;

// The entries of one directory (see Remote::ListDirectory): nothing when it
// cannot be listed; an error when the listing passed one of its bounds.
using Listing = Result<std::optional<std::vector<RemoteEntry>>>;

// How a walk of a tree goes where the protocols differ (see WalkRemoteTree).
struct WalkRules {
  // The start is passed on first, as what it is with links followed (asked
  // with KindOf), and listed only when it is a directory.
  bool passes_on_start = false;
  // A listing that fails ends the whole walk; otherwise only what that
  // directory holds is left out.
  bool failed_listing_ends_walk = false;
  // Entries go from the last listed to the first, and a directory is walked
  // as soon as it is passed on; otherwise a listing's entries go in order,
  // then its directories are walked, the last one first.
  bool last_listed_first = false;
  // Directories are listed as their path + "/" (the empty path as "/"), and
  // the entries are named below that form.
  bool lists_with_slash = false;
};

// Every file goes up under a temporary name beside its target and is renamed
// into place only once the server has confirmed the whole transfer: visitors
// never see a half-written file, and a broken transfer leaves the old file
// live. A leftover of a killed run lies in a surveyed tree or beside a file
// that a later run sends, and goes with that run. Every temporary name ends
// in kUploadSuffix, which is how a leftover is known.
inline constexpr std::string_view kUploadSuffix = ".quill-upload";

// The longest file name that most servers' file systems hold, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;

// The temporary path of target: "<name>.quill-upload" beside it, or where
// that name would pass kMaxNameBytes, "quill-<32 hex digits of the name's
// SHA-256>.quill-upload". One target always has the same one, so a later run
// that sends the file again writes over a leftover and puts it in place.
std::string UploadTempPath(std::string_view target);

// Where a failed upload broke down: at creating the remote file (where the
// protocol makes it with a request of its own) or during the transfer.
struct UploadFailure {
  enum class Stage { kCreate, kTransfer };
  Stage stage;
  std::string error;
  FailureKind kind = FailureKind::kFailed;
};

// A surveyed tree's start, made sure of, and what a walk asks of it first.
struct TreeStart {
  bool made = false;               // made just now: new, hence empty
  std::optional<EntryKind> kind;   // asked where the walk passes on its start
  std::optional<Listing> listing;  // its listing (in the walk's listed form), when listed
};

struct FileDigest {
  std::string md5;  // 32 lower-case hex digits
  DigestMethod method = DigestMethod::kReadBack;
};

// The digest of a file read back into md5; an error where the crypto
// library offers no MD5.
Result<FileDigest> ReadBackDigest(Md5& md5);

class Remote {
 public:
  virtual ~Remote() = default;

  // Makes sure the start directory of a surveyed tree exists. True only when
  // it was made just now: it is then empty and need not be walked. A start
  // that is there, also as a link to a directory, is left as it is. Failures
  // are silent (the tree is walked anyway).
  virtual bool MakeTreeStart(const std::string& path) = 0;

  // MakeTreeStart, then, unless that made the start, what a walk asks of it
  // first: its kind where the walk passes on its start (KindOf), and its
  // listing (ListDirectory of its listed form) when it is a directory. A
  // protocol that can send these together waits for them once.
  virtual TreeStart OpenTreeStart(const std::string& start);

  // Walks the tree at start and calls visit for each entry that the survey
  // records, in walk order: WalkRemoteTree over this session's own listings. Entries that carry an error, "." and ".."
  // and names that are not plain names (IsPlainName) are never passed on. Paths below start are parent + "/" + name,
  // normalised. Each directory is visited once, to a depth of kMaxWalkDepth, and kMaxWalkEntries entries at most:
  // reaching a bound ends the walk with an error that names it. A start that is a link to a directory is walked as that
  // directory; a link below start is never walked into nor passed on as a directory. A missing start, or a directory
  // that cannot be listed, is no error: nothing is passed on of what it holds. Whether start itself is passed on, the
  // order, and whether the walk goes on after a failed listing are the protocol's.
  Status WalkTree(const std::string& start, const WalkVisitor& visit);

  // How this protocol walks a tree.
  virtual WalkRules walk_rules() const = 0;

  // The entries of the directory dir, links to directories followed for
  // dir itself: each named dir + "/" + name (normalised), with its kind as
  // the listing shows it. "." and "..", names that are not plain names
  // (IsPlainName) and entries that carry an error are left out; which other
  // entries a listing shows (links) is the protocol's. Nothing when dir
  // cannot be listed (also when it is missing); an error when the listing
  // passed kMaxListingEntries, kMaxListingBytes or its time bound, naming it.
  virtual Listing ListDirectory(const std::string& dir) = 0;

  // What path is, links followed; nothing when it is missing or cannot be
  // asked about. Asked only by protocols whose walk passes on its start.
  virtual std::optional<EntryKind> KindOf(const std::string& path) = 0;

  // Whether a walk of the web root would pass on a file at exactly
  // index_path, answered with one request instead of a walk. The caller asks
  // only when the web root is empty or a clean path ending in "/".
  virtual bool FindRootIndex(const std::string& index_path) = 0;

  // Reads a whole file: nothing when it cannot be opened or retrieved; an
  // error when the read breaks off or passes max_bytes, so that a cut-off
  // file is never taken for the whole.
  virtual Result<std::optional<std::string>> ReadWholeFile(const std::string& path, std::size_t max_bytes) = 0;

  // The size of the file at path, links followed: not found when there is
  // no file there.
  virtual Result<std::uint64_t> SizeOf(const std::string& path) = 0;

  // The MD5 of the file at path: the server's own where the protocol offers
  // a digest command and the server takes it (the transport's header says
  // which), else that of the file read back, max_bytes at most. Not found
  // when no file is there; an error when the read breaks off or passes
  // max_bytes, or the server's answer is no MD5. Here the file is read whole
  // with ReadWholeFile; the transports read it piece by piece.
  virtual Result<FileDigest> DigestOf(const std::string& path, std::size_t max_bytes);

  virtual Status RemoveFile(const std::string& path) = 0;
  virtual Status RemoveDir(const std::string& path) = 0;
  virtual Status MakeDir(const std::string& path) = 0;

  // Whether path is a directory on the server now: asked after making it
  // failed, to tell a directory that is already there from a missing one.
  virtual bool HasDirectory(const std::string& path) = 0;

  // Sends a local file, streamed, in place of whatever remote_path holds.
  // Counts as sent only when the server has confirmed the whole transfer; a
  // local file that fails or changes while it is read fails the transfer.
  // A failure, refused or broken, leaves the session usable unless the
  // connection itself broke.
  virtual std::optional<UploadFailure> SendFile(const std::string& remote_path, LocalFile& source) = 0;

  // Writes content as the whole of path, replacing what was there.
  virtual Status WriteFile(const std::string& path, std::string_view content) = 0;

  // Puts the file from in place of the file to, replacing an existing one
  // (atomically where the server can). A failure leaves to as it was.
  virtual Status Replace(const std::string& from, const std::string& to) = 0;

  // Whether the connection broke during the last request: the server could
  // not answer it, and no later request on this session can reach it.
  virtual bool ConnectionLost() const { return false; }

  // Whether the connection was given up because the server kept a request
  // past a time bound: silent for the silence limit, or slower than the
  // whole-request bound allows. Asked once ConnectionLost() is true.
  virtual bool LostOnTimeBound() const { return false; }

  // Another session on this one's connection, for another thread, with its
  // requests under way beside this one's: far cheaper than a new connection
  // (no handshake, no login). Nothing where the transport cannot share its
  // connection, or once it is lost. A lost connection is lost for every
  // session on it.
  virtual std::unique_ptr<Remote> OpenLane() { return nullptr; }

  // Ends the session. Only a failure the run must report comes back; where
  // the protocol has no goodbye, closing is silent.
  virtual Status Close() = 0;
};

// A session wrapped round another: every request goes on to the inner
// session as it is. A decorator derives from it and overrides only what it
// changes, so a request added to Remote needs no word in any decorator that
// leaves it alone.
class ForwardingRemote : public Remote {
 public:
  explicit ForwardingRemote(std::unique_ptr<Remote> inner) : inner_(std::move(inner)) {}

  bool MakeTreeStart(const std::string& path) override { return inner_->MakeTreeStart(path); }
  TreeStart OpenTreeStart(const std::string& start) override { return inner_->OpenTreeStart(start); }
  WalkRules walk_rules() const override { return inner_->walk_rules(); }
  Listing ListDirectory(const std::string& dir) override { return inner_->ListDirectory(dir); }
  std::optional<EntryKind> KindOf(const std::string& path) override { return inner_->KindOf(path); }
  bool FindRootIndex(const std::string& index_path) override { return inner_->FindRootIndex(index_path); }
  Result<std::optional<std::string>> ReadWholeFile(const std::string& path, std::size_t max_bytes) override {
    return inner_->ReadWholeFile(path, max_bytes);
  }
  Result<std::uint64_t> SizeOf(const std::string& path) override { return inner_->SizeOf(path); }
  Result<FileDigest> DigestOf(const std::string& path, std::size_t max_bytes) override {
    return inner_->DigestOf(path, max_bytes);
  }
  Status RemoveFile(const std::string& path) override { return inner_->RemoveFile(path); }
  Status RemoveDir(const std::string& path) override { return inner_->RemoveDir(path); }
  Status MakeDir(const std::string& path) override { return inner_->MakeDir(path); }
  bool HasDirectory(const std::string& path) override { return inner_->HasDirectory(path); }
  std::optional<UploadFailure> SendFile(const std::string& remote_path, LocalFile& source) override {
    return inner_->SendFile(remote_path, source);
  }
  Status WriteFile(const std::string& path, std::string_view content) override {
    return inner_->WriteFile(path, content);
  }
  Status Replace(const std::string& from, const std::string& to) override { return inner_->Replace(from, to); }
  bool ConnectionLost() const override { return inner_->ConnectionLost(); }
  bool LostOnTimeBound() const override { return inner_->LostOnTimeBound(); }
  std::unique_ptr<Remote> OpenLane() override { return inner_->OpenLane(); }
  Status Close() override { return inner_->Close(); }

 protected:
  Remote& inner() const { return *inner_; }

 private:
  std::unique_ptr<Remote> inner_;
};

// A failed connection: which step failed, and the error's own text.
struct ConnectFailure {
  FatalCause cause;
  std::string error;
};

// What a transport needs to open a session.
struct ConnectParams {
  std::string host;  // as stored in the profile
  long long port = 0;
  std::string username;
  std::string password;
  std::string profile_file;  // the profile's file name, quoted in fatal messages
  std::string known_hosts;   // SFTP: the user's OpenSSH known_hosts file
  // SFTP: an OpenSSH private key to log in with instead of the password;
  // with neither, the running SSH agent's keys.
  std::string private_key_file;
  // Asked for the key's passphrase when the key is encrypted; nothing means
  // none can be had.
  std::function<std::optional<std::string>(const std::string& key_file)> key_passphrase;
  bool tls = false;             // FTP: explicit TLS (FTPS)
  std::string tls_fingerprint;  // FTPS: the pinned certificate, or empty
};

struct Connection {
  std::unique_ptr<Remote> remote;         // set on success
  std::optional<ConnectFailure> failure;  // set on failure
  // One round trip to the server as the login measured it, where the
  // protocol's login has one the server does almost no work for.
  std::optional<std::chrono::steady_clock::duration> round_trip = std::nullopt;
};

}  // namespace quill::sync
