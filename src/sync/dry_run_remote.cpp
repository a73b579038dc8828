/*
 * Wraps the session it is given so that lookups, listings, reads and the connection checks go on
 * to that server and come back unchanged. Every request that would change the server returns
 * success, or no upload failure, without reaching it. Close also goes on, so the wrapped session
 * ends as it would in a real run.
 */
#include "sync/dry_run_remote.h"

#include <utility>

namespace quill::sync {

DryRunRemote::DryRunRemote(std::unique_ptr<Remote> server) : server_(std::move(server)) {}

// Returning false says no tree start was made, so a missing start is walked as if it were there
// and nothing is created.
bool DryRunRemote::MakeTreeStart(const std::string&) { return false; }

Listing DryRunRemote::ListDirectory(const std::string& dir) { return server_->ListDirectory(dir); }

std::optional<EntryKind> DryRunRemote::KindOf(const std::string& path) { return server_->KindOf(path); }

bool DryRunRemote::FindRootIndex(const std::string& index_path) { return server_->FindRootIndex(index_path); }

Result<std::optional<std::string>> DryRunRemote::ReadWholeFile(const std::string& path, std::size_t max_bytes) {
  return server_->ReadWholeFile(path, max_bytes);
}

bool DryRunRemote::HasDirectory(const std::string& path) { return server_->HasDirectory(path); }

bool DryRunRemote::ConnectionLost() const { return server_->ConnectionLost(); }

bool DryRunRemote::LostOnTimeBound() const { return server_->LostOnTimeBound(); }

Status DryRunRemote::RemoveFile(const std::string&) { return Status::Ok(); }

Status DryRunRemote::RemoveDir(const std::string&) { return Status::Ok(); }

Status DryRunRemote::MakeDir(const std::string&) { return Status::Ok(); }

std::optional<UploadFailure> DryRunRemote::SendFile(const std::string&, LocalFile&) { return std::nullopt; }

Status DryRunRemote::WriteFile(const std::string&, std::string_view) { return Status::Ok(); }

Status DryRunRemote::Replace(const std::string&, const std::string&) { return Status::Ok(); }

Status DryRunRemote::Close() { return server_->Close(); }

}  // namespace quill::sync
