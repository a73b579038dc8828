// A dry run's view of the server: every request that only looks (walks,
// reads, lookups) goes to the server, and every request that would change
// something is answered as done without being sent. The engine runs as
// always, so the dry run shows exactly the lines a run would show, and the
// server ends byte for byte as it was.
#pragma once

#include <memory>

#include "sync/remote.h"

namespace quill::sync {

class DryRunRemote : public Remote {
 public:
  explicit DryRunRemote(std::unique_ptr<Remote> server);

  // A missing tree start is not made; the tree is walked as if it had been
  // there, and a missing directory lists nothing.
  bool MakeTreeStart(const std::string& path) override;
  WalkRules walk_rules() const override { return server_->walk_rules(); }
  Listing ListDirectory(const std::string& dir) override;
  std::optional<EntryKind> KindOf(const std::string& path) override;
  bool FindRootIndex(const std::string& index_path) override;
  Result<std::optional<std::string>> ReadWholeFile(const std::string& path, std::size_t max_bytes) override;
  bool HasDirectory(const std::string& path) override;
  bool ConnectionLost() const override;
  bool LostOnTimeBound() const override;

  // Not sent: answered as done.
  Status RemoveFile(const std::string& path) override;
  Status RemoveDir(const std::string& path) override;
  Status MakeDir(const std::string& path) override;
  std::optional<UploadFailure> SendFile(const std::string& remote_path, LocalFile& source) override;
  Status WriteFile(const std::string& path, std::string_view content) override;
  Status Replace(const std::string& from, const std::string& to) override;

  // Ending the session changes nothing on the server.
  Status Close() override;

 private:
  std::unique_ptr<Remote> server_;
};

}  // namespace quill::sync
