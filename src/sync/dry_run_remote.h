// A dry run's view of the server: every request that only looks (walks,
// reads, lookups) goes to the server, and every request that would change
// something is answered as done without being sent. The engine runs as
// always, so the dry run shows exactly the lines a run would show, and the
// server ends byte for byte as it was.
#pragma once

#include <memory>

#include "sync/remote.h"

namespace quill::sync {

class DryRunRemote : public ForwardingRemote {
 public:
  explicit DryRunRemote(std::unique_ptr<Remote> server) : ForwardingRemote(std::move(server)) {}

  // A missing tree start is not made; the tree is walked as if it had been
  // there, and a missing directory lists nothing. The start is asked about
  // here, one request after the other, so that no making goes with it.
  bool MakeTreeStart(const std::string&) override { return false; }
  TreeStart OpenTreeStart(const std::string& start) override { return Remote::OpenTreeStart(start); }

  // Not sent: answered as done.
  Status RemoveFile(const std::string&) override { return Status::Ok(); }
  Status RemoveDir(const std::string&) override { return Status::Ok(); }
  Status MakeDir(const std::string&) override { return Status::Ok(); }
  std::optional<UploadFailure> SendFile(const std::string&, LocalFile&) override { return std::nullopt; }
  Status WriteFile(const std::string&, std::string_view) override { return Status::Ok(); }
  Status Replace(const std::string&, const std::string&) override { return Status::Ok(); }

  // A lane would reach the server past this view.
  std::unique_ptr<Remote> OpenLane() override { return nullptr; }
};

}  // namespace quill::sync
