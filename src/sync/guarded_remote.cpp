/*
 * Confines a Remote's paths to the web root and masks the password in its errors. Confinement
 * turns the web root into cleaned prefixes and answers three lexical questions about a path.
 * GuardedRemote asks one of them before each forwarded call, so refused requests return before the
 * inner remote is called. It also filters the entries of returned listings and passes every error
 * text through MaskSecret.
 */
#include "sync/guarded_remote.h"

#include <utility>

#include "base/outside_text.h"

namespace quill::sync {

namespace {

// Splits on "/" and tests each segment, including an empty one after a trailing "/": "a/b/.."
// yields "a", "b", ".." and returns true, while "a/..b" returns false.
bool HasDotSegment(std::string_view path) {
  std::size_t start = 0;
  // The "<=" lets the segment after the last "/" be examined; only the final end + 1 pushes start
  // past the size.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "." || part == "..") return true;
    start = end + 1;
  }
  return false;
}

// Matches whole segments only: with top "/web/asset", "/web/asset/x" passes but "/web/assets"
// fails because the next character is 's'.
bool IsAtOrBelow(std::string_view path, std::string_view top) {
  if (!path.starts_with(top)) return false;
  if (path.size() == top.size()) return true;
  return path[top.size()] == '/';
}

// Doubled "/" mean nothing to a server; collapsing them lets "/w//asset/x"
// be recognised as below "/w/asset".
std::string WithoutDoubledSlashes(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  // A trailing "/" is dropped except on a lone "/", so "/web/" and "/web" compare equal and "./"
  // becomes ".".
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

// An empty web root stays empty, making the trees the relative "archive", "asset" and
// "index.html"; "/web/" gives root "/web" and "/web/archive" and so on.
Confinement::Confinement(std::string_view web_root)
    : root_(web_root.empty() ? "" : WithoutDoubledSlashes(web_root)),
      archive_(WithoutDoubledSlashes(std::string(web_root) + "archive")),
      asset_(WithoutDoubledSlashes(std::string(web_root) + "asset")),
      index_(WithoutDoubledSlashes(std::string(web_root) + "index.html")) {}

bool Confinement::AllowsWritten(std::string_view path) const {
  // The length-3 view makes the NUL one of the searched characters; any of the three refuses at
  // once.
  if (path.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) return false;
  const std::string clean = WithoutDoubledSlashes(path);
  std::string_view below = clean;
  // There are three root shapes. An empty root admits only relative paths, "/" admits absolute
  // ones, and any other root must be followed by "/".
  if (root_.empty()) {
    if (clean.starts_with('/')) return false;  // relative to the login directory
  } else if (root_ == "/") {
    if (!clean.starts_with('/')) return false;
    below.remove_prefix(1);
  } else {
    // The root itself is not writable; below then starts after root_ and its "/", so "/web/css/a"
    // leaves "css/a".
    if (!IsAtOrBelow(clean, root_) || clean.size() == root_.size()) return false;
    below.remove_prefix(root_.size() + 1);
  }
  // Only the part below the root is searched for dot segments, so a root such as "../www" keeps
  // its own "..".
  return !below.empty() && !HasDotSegment(below);
}

bool Confinement::AllowsChecked(std::string_view path) const {
  if (AllowsWritten(path)) return true;
  // AllowsWritten has already refused these characters below the root; the root itself still needs
  // the test.
  if (path.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) return false;
  const std::string clean = WithoutDoubledSlashes(path);
  // An empty web root is the login directory, which a listing names ".".
  if (root_.empty()) return clean.empty() || clean == ".";
  return clean == root_;
}

bool Confinement::AllowsSurveyed(std::string_view path) const {
  if (path.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) return false;
  const std::string clean = WithoutDoubledSlashes(path);
  if (clean == index_) return true;
  // The web root is the user's choice, ".." and all; below it, no ".." or
  // "." may lead elsewhere.
  for (const std::string& tree : {archive_, asset_}) {
    if (IsAtOrBelow(clean, tree)) return !HasDotSegment(std::string_view(clean).substr(tree.size()));
  }
  return false;
}

GuardedRemote::GuardedRemote(std::unique_ptr<Remote> inner, std::string_view web_root, std::string secret)
    : ForwardingRemote(std::move(inner)), confinement_(web_root), secret_(std::move(secret)) {}

std::optional<Error> GuardedRemote::Refused(const std::string& path) const {
  // Both refusals carry FailureKind::kOutOfBounds and differ only in text, which the tests match
  // exactly.
  if (confinement_.AllowsSurveyed(path)) return std::nullopt;
  return Error{"refused: the path is outside the web root's archive and asset trees", FailureKind::kOutOfBounds};
}

std::optional<Error> GuardedRemote::RefusedWrite(const std::string& path) const {
  if (confinement_.AllowsWritten(path)) return std::nullopt;
  return Error{"refused: the path is outside the web root", FailureKind::kOutOfBounds};
}

Status GuardedRemote::Masked(Status status) const {
  if (status.ok()) return status;
  return Masked(status.failure());
}

Error GuardedRemote::Masked(Error error) const {
  error.text = MaskSecret(error.text, secret_);
  return error;
}

bool GuardedRemote::MakeTreeStart(const std::string& path) {
  if (Refused(path)) return false;
  return inner().MakeTreeStart(path);
}

TreeStart GuardedRemote::OpenTreeStart(const std::string& start) {
  // A start outside the trees is neither made nor listed here; the walk's
  // own listing of it is refused.
  if (Refused(start)) return {};
  TreeStart opened = inner().OpenTreeStart(start);
  if (opened.listing) opened.listing = Guarded(std::move(*opened.listing));
  return opened;
}

Listing GuardedRemote::ListDirectory(const std::string& dir) {
  // Listing only looks: a check of the server may list any directory of the
  // web root, and the web root itself.
  if (!Refused(dir)) return Guarded(inner().ListDirectory(dir));
  // A directory outside the trees but at or below the web root is still listed; anything else gets
  // the survey refusal.
  if (!confinement_.AllowsChecked(dir)) return *Refused(dir);
  // false switches the filter to the write rule: entries below the web root survive, but the root
  // itself and anything outside do not.
  return Guarded(inner().ListDirectory(dir), false);
}

Listing GuardedRemote::Guarded(Listing listing, bool surveyed) const {
  if (!listing) return Masked(listing.failure());
  if (*listing) {
    // Bad entries are dropped in place, so the rest of the listing stays usable.
    std::erase_if(**listing, [&](const RemoteEntry& entry) {
      return surveyed ? !confinement_.AllowsSurveyed(entry.path) : !confinement_.AllowsWritten(entry.path);
    });
  }
  return listing;
}

std::optional<EntryKind> GuardedRemote::KindOf(const std::string& path) {
  if (Refused(path)) return std::nullopt;
  return inner().KindOf(path);
}

bool GuardedRemote::FindRootIndex(const std::string& index_path) {
  if (Refused(index_path)) return false;
  return inner().FindRootIndex(index_path);
}

Result<std::optional<std::string>> GuardedRemote::ReadWholeFile(const std::string& path, std::size_t max_bytes) {
  // A refused read looks like a missing file, success with no content, and the inner remote is
  // never asked.
  if (Refused(path)) return std::optional<std::string>();
  auto read = inner().ReadWholeFile(path, max_bytes);
  if (!read.ok()) return Masked(read.failure());
  return read;
}

Result<std::uint64_t> GuardedRemote::SizeOf(const std::string& path) {
  // Size and digest follow the write rule, so any file below the web root can be compared, not
  // only the trees.
  if (auto refused = RefusedWrite(path)) return *refused;
  auto size = inner().SizeOf(path);
  if (!size) return Masked(size.failure());
  return size;
}

Result<FileDigest> GuardedRemote::DigestOf(const std::string& path, std::size_t max_bytes) {
  if (auto refused = RefusedWrite(path)) return *refused;
  auto digest = inner().DigestOf(path, max_bytes);
  if (!digest) return Masked(digest.failure());
  return digest;
}

Status GuardedRemote::RemoveFile(const std::string& path) {
  // A file that went up under its temporary name is taken away again when
  // it cannot be put in place, wherever the run may write.
  const bool upload_temp = path.ends_with(kUploadSuffix) && confinement_.AllowsWritten(path);
  if (auto refused = Refused(path); refused && !upload_temp) return *refused;
  return Masked(inner().RemoveFile(path));
}

Status GuardedRemote::RemoveDir(const std::string& path) {
  if (auto refused = Refused(path)) return *refused;
  return Masked(inner().RemoveDir(path));
}

Status GuardedRemote::MakeDir(const std::string& path) {
  if (auto refused = RefusedWrite(path)) return *refused;
  return Masked(inner().MakeDir(path));
}

bool GuardedRemote::HasDirectory(const std::string& path) {
  if (RefusedWrite(path)) return false;
  return inner().HasDirectory(path);
}

std::optional<UploadFailure> GuardedRemote::SendFile(const std::string& remote_path, LocalFile& source) {
  // A refusal is reported as a transfer-stage failure with the refusal text, and nothing is sent.
  if (auto refused = RefusedWrite(remote_path)) return UploadFailure{UploadFailure::Stage::kTransfer, refused->text};
  auto failure = inner().SendFile(remote_path, source);
  if (failure) failure->error = MaskSecret(failure->error, secret_);
  return failure;
}

Status GuardedRemote::WriteFile(const std::string& path, std::string_view content) {
  if (auto refused = RefusedWrite(path)) return *refused;
  return Masked(inner().WriteFile(path, content));
}

Status GuardedRemote::Replace(const std::string& from, const std::string& to) {
  // Both ends must be writable; from is checked first, so its refusal wins when both fail.
  if (auto refused = RefusedWrite(from)) return *refused;
  if (auto refused = RefusedWrite(to)) return *refused;
  return Masked(inner().Replace(from, to));
}

std::unique_ptr<Remote> GuardedRemote::OpenLane() {
  std::unique_ptr<Remote> lane = inner().OpenLane();
  if (!lane) return nullptr;
  // The web root string is not kept, so the lane starts with an empty root, then takes this
  // guard's confinement and the same secret.
  auto guarded = std::make_unique<GuardedRemote>(std::move(lane), std::string_view(), secret_);
  guarded->confinement_ = confinement_;
  return guarded;
}

Status GuardedRemote::Close() { return Masked(inner().Close()); }

}  // namespace quill::sync
