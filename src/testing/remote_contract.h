// What every Remote promises whatever its protocol, as one table of cases run
// against the in-memory remote (unit tests) and against each real transport
// (integration tests), so that the fake the engine is tested with cannot
// drift from the servers users meet. Where the protocols may differ, the
// transports' own headers say how; the cases hold for all.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "sync/remote.h"

namespace quill::testing {

// A server for one contract case: a session on it, a fresh directory for the
// case, and what only the server's side can do.
class ContractServer {
 public:
  virtual ~ContractServer() = default;

  virtual sync::Remote& remote() = 0;
  // The path of name in the case's directory, as the session names it.
  virtual std::string Path(const std::string& name) const = 0;
  // A symbolic link at name leading to target, both in the case's directory.
  virtual void Link(const std::string& name, const std::string& target) = 0;
  // Takes away the session user's right to list the directory, or to make or
  // store anything in it.
  virtual void DenyListing(const std::string& name) = 0;
  virtual void DenyWriting(const std::string& name) = 0;
  // Whether making a file is a request of its own (SFTP's open), so that a
  // refused create is told apart from a broken transfer.
  virtual bool CreatesFilesSeparately() const = 0;
  // Whether the server shows a link as a link. One that shows it as what it
  // leads to (pyftpdlib's MLSD follows links) leaves a client no way to tell.
  virtual bool ShowsLinks() const { return true; }
};

struct ContractCase {
  const char* name;
  void (*check)(ContractServer& server);
};

const std::vector<ContractCase>& ContractCases();

// Test parameters print as the case's name.
inline void PrintTo(const ContractCase& contract_case, std::ostream* out) { *out << contract_case.name; }

}  // namespace quill::testing
