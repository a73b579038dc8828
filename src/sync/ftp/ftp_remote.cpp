#include "sync/ftp/ftp_remote.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/md5.h"
#include "sync/remote_path.h"
#include "sync/tree_walk.h"

namespace quill::sync {

namespace {

constexpr std::string_view kSchemePrefix = "ftp://";

}  // namespace

namespace {

Connection Connect(const ConnectParams& params, const ftp::Timeouts& timeouts, ftp::KnownLogin* known);

}  // namespace

Connection ConnectFtp(const ConnectParams& params) { return Connect(params, ftp::Timeouts{}, nullptr); }

Connection ConnectFtp(const ConnectParams& params, const ftp::Timeouts& timeouts) {
  return Connect(params, timeouts, nullptr);
}

Connection ConnectFtp(const ConnectParams& params, ftp::KnownLogin& known) {
  return Connect(params, ftp::Timeouts{}, &known);
}

namespace {

Connection Connect(const ConnectParams& params, const ftp::Timeouts& timeouts, ftp::KnownLogin* known) {
  std::string host = params.host;
  if (host.compare(0, kSchemePrefix.size(), kSchemePrefix) == 0) host.erase(0, kSchemePrefix.size());

  // A port beyond 65535 would wrap round to another service, which would
  // then be sent the credentials.
  if (params.port < 1 || params.port > 65535) {
    return {nullptr,
            ConnectFailure{FatalCause::kConnectFtp, "port " + std::to_string(params.port) + " is outside 1-65535"}};
  }
  auto client = std::make_unique<ftp::Client>(timeouts);
  if (auto connected = client->Connect(host, std::to_string(params.port), params.tls ? nullptr : &params.username);
      !connected) {
    return {nullptr, ConnectFailure{FatalCause::kConnectFtp, connected.error()}};
  }
  if (params.tls) {
    // The certificate is settled before the password leaves.
    auto secured = client->StartTls(ftp::TlsPolicy{host, params.tls_fingerprint, params.profile_file});
    if (!secured) {
      // A certificate that is not trusted is no fault of the host or port.
      const bool certificate = secured.kind() == FailureKind::kDenied;
      return {nullptr,
              ConnectFailure{certificate ? FatalCause::kCertificate : FatalCause::kConnectFtp, secured.error()}};
    }
  }
  if (auto logged_in = client->Login(params.username, params.password, known); !logged_in) {
    // Only a refused user name or password is a matter of the login; a
    // server that goes away (421) or refuses a question after it is not.
    const bool refused = logged_in.kind() == FailureKind::kDenied || logged_in.kind() == FailureKind::kOutOfBounds;
    return {nullptr, ConnectFailure{refused ? FatalCause::kLoginFtp : FatalCause::kConnectFtp, logged_in.error()}};
  }
  if (params.tls) {
    if (auto protected_data = client->ProtectData(); !protected_data) {
      return {nullptr, ConnectFailure{FatalCause::kConnectFtp, protected_data.error()}};
    }
  }
  const std::optional<ftp::Duration> round_trip = client->login_round_trip();
  return {std::make_unique<FtpRemote>(std::move(client)), std::nullopt, round_trip};
}

}  // namespace

FtpRemote::FtpRemote(std::unique_ptr<ftp::Client> client) : client_(std::move(client)) {}

bool FtpRemote::MakeTreeStart(const std::string& path) {
  auto reply = client_->PathCommand("MKD", path);
  return reply && reply->code == 257;
}

TreeStart FtpRemote::OpenTreeStart(const std::string& start) {
  TreeStart opened;
  const std::string dir = ListedForm(walk_rules(), start);
  auto listing = client_->MakeAndList(start, dir, opened.made);
  // A start made just now is empty: its listing says nothing new.
  if (!opened.made) opened.listing = Listed(dir, std::move(listing));
  return opened;
}

Listing FtpRemote::ListDirectory(const std::string& dir) { return Listed(dir, client_->ListDirectory(dir)); }

Listing FtpRemote::Listed(const std::string& dir, Result<std::vector<ftp::ListedEntry>> listing) const {
  if (!listing) {
    // Only the server's word that the directory is not there means it holds
    // nothing: any other failure is reported, kind and all.
    if (!listing.IsNotFound()) return listing.failure();
    return std::optional<std::vector<RemoteEntry>>();
  }
  std::vector<RemoteEntry> entries;
  entries.reserve(listing->size());
  for (const ftp::ListedEntry& entry : *listing) {
    if (entry.kind == ftp::ListedKind::kFile) {
      entries.push_back({JoinPath(dir, entry.name), EntryKind::kFile, entry.size});
    }
    if (entry.kind == ftp::ListedKind::kDirectory) {
      entries.push_back({JoinPath(dir, entry.name), EntryKind::kDirectory});
    }
  }
  return std::optional<std::vector<RemoteEntry>>(std::move(entries));
}

std::optional<EntryKind> FtpRemote::KindOf(const std::string& path) {
  if (HasDirectory(path)) return EntryKind::kDirectory;
  return std::nullopt;
}

bool FtpRemote::FindRootIndex(const std::string& index_path) {
  // With an empty web root the walk starts at "/" and every path it yields
  // begins with "/": a bare "index.html" is never among them.
  auto slash = index_path.rfind('/');
  if (slash == std::string::npos) return false;
  auto listing = client_->ListDirectory(index_path.substr(0, slash + 1));
  if (!listing) return false;
  const std::string_view name = std::string_view(index_path).substr(slash + 1);
  return std::any_of(listing->begin(), listing->end(), [&](const ftp::ListedEntry& entry) {
    return entry.kind == ftp::ListedKind::kFile && entry.name == name;
  });
}

Result<std::optional<std::string>> FtpRemote::ReadWholeFile(const std::string& path, std::size_t max_bytes) {
  return client_->Retrieve(path, max_bytes);
}

Result<std::uint64_t> FtpRemote::SizeOf(const std::string& path) { return client_->Size(path); }

Result<FileDigest> FtpRemote::DigestOf(const std::string& path, std::size_t max_bytes) {
  const DigestMethod offered = client_->digest_method();
  auto told = client_->Digest(path);
  if (!told) return told.failure();
  if (told->has_value()) return FileDigest{std::move(**told), offered};
  Md5 md5;
  auto read = client_->RetrieveInto(path, max_bytes, [&md5](std::uint64_t offset, std::string_view bytes) {
    if (offset == 0) md5 = Md5();  // a download tried again starts over
    md5.Update(bytes);
  });
  if (!read) return read.failure();
  if (!*read) return Error{"no such file", FailureKind::kNotFound};
  return ReadBackDigest(md5);
}

Status FtpRemote::RemoveFile(const std::string& path) { return client_->ExpectPathCommand("DELE", path, 250); }

Status FtpRemote::RemoveDir(const std::string& path) { return client_->ExpectPathCommand("RMD", path, 250); }

Status FtpRemote::MakeDir(const std::string& path) { return client_->ExpectPathCommand("MKD", path, 257); }

bool FtpRemote::HasDirectory(const std::string& path) { return client_->EnterDirectory(path).ok(); }

std::optional<UploadFailure> FtpRemote::SendFile(const std::string& remote_path, LocalFile& source) {
  auto stored =
      client_->Store(remote_path, [&source](char* buffer, std::size_t size) { return source.Read(buffer, size); });
  if (stored) return std::nullopt;
  return UploadFailure{UploadFailure::Stage::kTransfer, stored.error(), stored.kind()};
}

Status FtpRemote::WriteFile(const std::string& path, std::string_view content) {
  return client_->Store(path, [&content](char* buffer, std::size_t size) -> Result<std::size_t> {
    std::size_t n = std::min(size, content.size());
    std::memcpy(buffer, content.data(), n);
    content.remove_prefix(n);
    return n;
  });
}

Status FtpRemote::Replace(const std::string& from, const std::string& to) {
  if (auto ok = ftp::CheckCommandArgument(to); !ok) return ok;
  auto renamed = client_->Rename(from, to);
  if (!renamed) return renamed.failure();  // no such source: nothing to make room for
  if (renamed->code == 250) return Status::Ok();
  const Status refused = renamed->Failure();
  // Some servers will not rename over an existing file: make room, then
  // rename again. The source is known to exist, so nothing is lost for good.
  if (!client_->ExpectPathCommand("DELE", to, 250)) return refused;
  auto again = client_->Rename(from, to);
  if (!again) return again.failure();
  if (again->code != 250) return again->Failure();
  return Status::Ok();
}

Status FtpRemote::Close() { return client_->Quit(); }

}  // namespace quill::sync
