#include "sync/ftp/client.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <asio/connect.hpp>
#include <asio/write.hpp>
#include <cstdio>
#include <memory>
#include <system_error>
#include <type_traits>

#include "base/outside_text.h"
#include "sync/limits.h"
#include "sync/tcp_connect.h"

namespace quill::sync::ftp {

namespace {

using asio::ip::tcp;

// Control lines beyond this are not FTP: the connection is given up.
constexpr std::size_t kMaxReplyBytes = 1 << 20;
// Transfers move in large pieces: few system calls, few wake-ups. One
// buffer per session, kept: a run of many small files allocates none each.
constexpr std::size_t kTransferChunk = 256 << 10;
// How long an upload's probe has the server to itself before the data's end
// follows it.
constexpr Duration kProbeLead = std::chrono::milliseconds(50);
constexpr std::size_t kReadChunk = 256 << 10;

std::string SilenceError(Duration limit) { return "the server has not answered for " + DescribeDuration(limit); }

// "500 Unknown command" and its kin: the command itself is not supported.
bool IsRelative(const std::string& path) { return path.empty() || path.front() != '/'; }

std::string TooLarge(std::string_view what, std::size_t max_bytes) {
  return "the " + std::string(what) + " is larger than " + std::to_string(max_bytes) + " bytes";
}

bool ConfirmsTransfer(const Reply& reply) { return reply.code == 226 || reply.code == 250; }

Direction DirectionOf(std::string_view line) {
  return line.rfind("STOR ", 0) == 0 ? Direction::kUpload : Direction::kDownload;
}

std::size_t IndexOf(Direction direction) { return direction == Direction::kDownload ? 0 : 1; }

// Of the transfer commands, only RETR names a path that must be there.
AboutPath AsksAboutPath(std::string_view line) {
  return line.rfind("RETR ", 0) == 0 ? AboutPath::kYes : AboutPath::kNo;
}

}  // namespace

Status CheckCommandArgument(std::string_view argument) {
  if (argument.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return Error{"refused: the path contains a line break or a NUL character", FailureKind::kOutOfBounds};
  }
  return Status::Ok();
}

Client::Client(Timeouts timeouts) : timeouts_(timeouts), control_(io_) {}

Client::~Client() { control_.Close(); }

// Runs one asynchronous operation to its end or until limit has passed; on
// time-out the operation is cancelled and asio::error::timed_out returned.
template <class Initiate>
asio::error_code Client::Wait(Duration limit, const std::function<void()>& cancel, Initiate initiate,
                              std::size_t* transferred) {
  std::optional<asio::error_code> outcome;
  initiate([&outcome, transferred](const asio::error_code& ec, const auto& extra) {
    outcome = ec;
    if constexpr (std::is_convertible_v<std::decay_t<decltype(extra)>, std::size_t>) {
      if (transferred != nullptr) *transferred = extra;
    }
  });
  io_.restart();
  io_.run_for(limit);
  if (outcome) return *outcome;
  cancel();
  io_.restart();
  io_.run();
  return asio::error::timed_out;
}

void Client::BeginRequest() { request_.emplace(timeouts_.silence); }

Duration Client::WaitLimit() const { return request_ ? request_->NextWait(timeouts_.silence) : timeouts_.silence; }

std::string Client::WaitError() const {
  if (request_ && request_->Passed()) return request_->PassedText();
  return SilenceError(timeouts_.silence);
}

bool Client::ClosedByServer() {
  if (lost_) return true;
  // Over TLS the end of the stream cannot be seen without waiting for it.
  if (!received_.empty() || control_.secure()) return false;
  asio::error_code ec;
  control_.tcp().non_blocking(true, ec);
  if (ec) return false;
  char chunk[4096];
  const std::size_t got = control_.tcp().read_some(asio::buffer(chunk), ec);
  asio::error_code ignored;
  control_.tcp().non_blocking(false, ignored);
  if (ec == asio::error::would_block || ec == asio::error::try_again) return false;
  if (!ec) {
    received_.append(chunk, got);
    return false;
  }
  (void)Fail(ec == asio::error::eof ? "the server closed the connection"
                                    : "connection to the server lost: " + ec.message());
  return true;
}

Status Client::Alive() const {
  if (lost_) return Error{*lost_, FailureKind::kConnectionLost};
  return Status::Ok();
}

Status Client::Fail(std::string error) {
  if (!lost_) lost_ = std::move(error);
  ahead_.reset();
  probe_.reset();
  during_ = Early::kNone;
  control_.Close();
  return Error{*lost_, FailureKind::kConnectionLost};
}

Status Client::FailOnTimeBound(std::string error) {
  if (!lost_) lost_on_time_bound_ = true;
  return Fail(std::move(error));
}

Status Client::Connect(const std::string& host, const std::string& port, const std::string* user) {
  const auto deadline = std::chrono::steady_clock::now() + timeouts_.connect;
  auto remaining = [&] { return std::max<Duration>(deadline - std::chrono::steady_clock::now(), Duration(0)); };
  const std::string where = host + ":" + port;
  const std::string timed_out = "connect to " + where + ": no answer within " + DescribeDuration(timeouts_.connect);

  auto reached = ConnectTcp(io_, control_.tcp(), host, port, deadline);
  if (!reached) {
    const TcpFailure& failure = reached.error();
    if (failure.step == TcpFailure::Step::kTimedOut) return Fail(timed_out);
    if (failure.step == TcpFailure::Step::kLookUp) return Fail("look up " + host + ": " + failure.reason);
    return Fail("connect to " + where + ": " + failure.reason);
  }

  asio::error_code ignored;
  control_.tcp().set_option(tcp::no_delay(true), ignored);
  const auto peer = control_.tcp().remote_endpoint(ignored);
  peer_ = peer.address();
  peer_port_ = peer.port();
  if (user != nullptr && CheckCommandArgument(*user).ok()) {
    if (auto sent = SendLine("USER " + *user); !sent) return sent;
    user_sent_ = true;
  }

  for (int preliminary = 0; preliminary < 10; ++preliminary) {
    auto greeting =
        ReadReply(remaining(), "no greeting from " + where + " within " + DescribeDuration(timeouts_.connect));
    if (!greeting) return greeting.failure();
    if (greeting->code == 120) continue;  // "ready in a few minutes": the 220 follows
    if (greeting->code != 220) return Fail(greeting->ErrorText());
    return Status::Ok();
  }
  return Fail("no greeting from " + where);
}

Status Client::StartTls(const TlsPolicy& policy) {
  auto context = MakeClientContext();
  if (!context) return Fail(context.error());
  tls_context_ = std::move(*context);
  auto reply = Command("AUTH TLS");
  if (!reply) return reply.failure();
  if (reply->code != 234) {
    return Fail("the server does not offer TLS (AUTH TLS: " + reply->ErrorText() +
                "); the connection is not continued in clear text");
  }
  if (!received_.empty()) return Fail("the server sent more after agreeing to TLS");

  control_.StartTls(*tls_context_);
  if (auto ready = PrepareHandshake(control_.ssl(), policy.host); !ready) return Fail(ready.error());
  // Every problem with the certificate is collected here and judged after
  // the handshake, so that the message can show the certificate.
  std::string verify_error;
  control_.tls().set_verify_mode(asio::ssl::verify_peer);
  control_.tls().set_verify_callback([&verify_error](bool preverified, asio::ssl::verify_context& context) {
    if (!preverified && verify_error.empty()) {
      verify_error = X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.native_handle()));
    }
    return true;
  });
  auto ec = Wait(
      timeouts_.silence, [&] { control_.Close(); },
      [&](auto handler) {
        control_.tls().async_handshake(asio::ssl::stream_base::client,
                                       [handler](const asio::error_code& e) { handler(e, 0); });
      });
  control_.tls().set_verify_callback([](bool, asio::ssl::verify_context&) { return true; });
  if (ec == asio::error::timed_out) return Fail("TLS handshake: " + SilenceError(timeouts_.silence));
  if (ec) return Fail("TLS handshake: " + ec.message());

  const std::string where = policy.host + ":" + std::to_string(peer_port_);
  tls_fingerprint_ = Sha256Fingerprint(SSL_get0_peer_certificate(control_.ssl()));
  if (tls_fingerprint_.empty()) return Fail("the server at " + where + " showed no certificate");
  if (auto problem = CertificateProblem(policy, where, tls_fingerprint_, verify_error)) {
    Error untrusted = Fail(*problem).failure();
    untrusted.kind = FailureKind::kDenied;
    return untrusted;
  }
  tls_host_ = policy.host;
  return Status::Ok();
}

Status Client::ProtectData() {
  if (!control_.secure()) return Error{"data connections can be protected only on a TLS session"};
  for (const char* command : {"PBSZ 0", "PROT P"}) {
    BeginRequest();
    auto reply = Command(command);
    if (!reply) return reply.failure();
    if (reply->code / 100 != 2) {
      return Error{"the server refused to encrypt data connections (" + std::string(command) + ": " +
                   reply->ErrorText() + ")"};
    }
  }
  protect_data_ = true;
  return Status::Ok();
}

Status Client::SecureData(Channel& data) {
  // The handshake and the close are small writes that each wait for an
  // answer: without this each waits out a delayed acknowledgement.
  asio::error_code ignored;
  data.tcp().set_option(tcp::no_delay(true), ignored);
  AcknowledgeAtOnce(data.tcp());
  data.StartTls(*tls_context_);
  if (auto ready = PrepareHandshake(data.ssl(), tls_host_); !ready) return ready;
  // vsftpd (require_ssl_reuse) and others take a data connection only from
  // the client that holds the control connection's session.
  // The key exchange group the server chose for the control connection goes
  // first, so the server takes the key share offered instead of asking for
  // another one (a round trip per data connection with vsftpd, pure-ftpd).
  if (int group = SSL_get_negotiated_group(control_.ssl()); group != NID_undef) {
    (void)SSL_set1_groups(data.ssl(), &group, 1);
  }
  if (resume_tls_) {
    SSL_SESSION* session = SSL_get1_session(control_.ssl());
    if (session != nullptr) {
      SSL_set_session(data.ssl(), session);
      SSL_SESSION_free(session);
    }
  }
  auto ec = Wait(
      WaitLimit(), [&] { data.Close(); },
      [&](auto handler) {
        data.tls().async_handshake(asio::ssl::stream_base::client,
                                   [handler](const asio::error_code& e) { handler(e, 0); });
      });
  if (ec == asio::error::timed_out)
    return Error{"data connection: TLS handshake: " + WaitError(), FailureKind::kProtocol};
  if (ec) return Error{"data connection: TLS handshake: " + ec.message(), FailureKind::kProtocol};
  ++tls_counts_.handshakes;
  if (SSL_session_reused(data.ssl()) == 1) ++tls_counts_.resumed;
  // The data connection must come from the server whose certificate was
  // checked on the control connection.
  if (Sha256Fingerprint(SSL_get0_peer_certificate(data.ssl())) != tls_fingerprint_) {
    return Error{"data connection: the server showed another certificate than on the control connection",
                 FailureKind::kProtocol};
  }
  return Status::Ok();
}

std::optional<KnownLogin::Facts> KnownLogin::Get() const {
  std::lock_guard lock(mutex_);
  return facts_;
}

void KnownLogin::Learn(Facts facts) {
  std::lock_guard lock(mutex_);
  if (!facts_) facts_ = std::move(facts);
}

std::optional<bool> KnownLogin::ReadsDuringTransfers(Direction direction) const {
  std::lock_guard lock(mutex_);
  return reads_during_[IndexOf(direction)];
}

void KnownLogin::LearnReadsDuringTransfers(Direction direction, bool reads) {
  std::lock_guard lock(mutex_);
  std::optional<bool>& known = reads_during_[IndexOf(direction)];
  if (!known || reads) known = reads;
}

bool KnownLogin::EpsvUnknown() const {
  std::lock_guard lock(mutex_);
  return epsv_unknown_;
}

void KnownLogin::LearnEpsvUnknown() {
  std::lock_guard lock(mutex_);
  epsv_unknown_ = true;
}

Status Client::Login(const std::string& user, const std::string& password, KnownLogin* known) {
  if (auto ok = CheckCommandArgument(user); !ok) return ok;
  if (auto ok = CheckCommandArgument(password); !ok)
    return Error{"refused: the password contains a line break", FailureKind::kOutOfBounds};
  // From here on, whatever the server sends may repeat the password.
  secret_ = password;
  known_ = known;
  BeginRequest();
  auto reply = user_sent_ ? ReadReply() : Command("USER " + user);
  user_sent_ = false;
  if (!reply) return reply.failure();
  if (reply->code == 331) {
    BeginRequest();
    reply = Command("PASS " + password);
    if (!reply) return reply.failure();
  }
  if (reply->code != 230 && reply->code != 202) {
    Error refused = reply->Failure();
    refused.kind = FailureKind::kDenied;
    return refused;
  }
  if (known != nullptr) {
    if (std::optional<KnownLogin::Facts> facts = known->Get()) {
      login_dir_ = std::move(facts->login_dir);
      mlsd_ = facts->mlsd;
      digest_ = facts->digest;
      return Status::Ok();
    }
  }

  // Relative paths are taken from the login directory; listings move away
  // from it and come back. The three questions do not depend on each other:
  // they go out together, and their answers come back in their order.
  BeginRequest();
  const auto asked = std::chrono::steady_clock::now();
  if (auto sent = SendLines({"PWD", "FEAT", "TYPE I"}); !sent) return sent;
  reply = ReadReply();
  if (!reply) return reply.failure();
  login_round_trip_ = std::chrono::steady_clock::now() - asked;
  // The directory goes back to the server in a CWD: one that would break
  // that command line is no login directory.
  if (reply->code == 257) {
    std::string dir = QuotedDirectory(reply->text);
    if (CheckCommandArgument(dir).ok()) login_dir_ = std::move(dir);
  }

  reply = ReadReply();
  if (!reply) return reply.failure();
  mlsd_ = reply->code == 211 && FeaturesOfferMlsd(reply->text);
  if (reply->code == 211) digest_ = FeaturesDigest(reply->text);

  reply = ReadReply();
  if (!reply) return reply.failure();
  if (reply->code != 200) return reply->Failure();
  binary_ = true;
  if (known != nullptr) known->Learn({login_dir_, mlsd_, digest_});
  return Status::Ok();
}

Status Client::EnsureBinary() {
  if (binary_) return Status::Ok();
  auto reply = Command("TYPE I");
  if (!reply) return reply.failure();
  if (reply->code != 200) return reply->Failure();
  binary_ = true;
  return Status::Ok();
}

Status Client::SendLine(std::string_view line) { return SendLines({std::string(line)}); }

Status Client::SendLines(const std::vector<std::string>& lines) {
  if (auto alive = Alive(); !alive) return alive;
  std::string wire;
  for (const std::string& line : lines) {
    wire += line;
    wire += "\r\n";
  }
  auto ec = Wait(
      WaitLimit(), [&] { control_.Close(); },
      [&](auto handler) { asio::async_write(control_, asio::buffer(wire), handler); });
  if (ec == asio::error::timed_out) return FailOnTimeBound(WaitError());
  if (ec) return Fail("connection to the server lost: " + ec.message());
  return Status::Ok();
}

Result<std::string> Client::ReadLine(Duration limit, const std::string& timeout_text) {
  char chunk[8192];
  for (;;) {
    auto end = received_.find('\n');
    if (end != std::string::npos) {
      std::string line = received_.substr(0, end);
      received_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return MaskSecret(line, secret_);
    }
    if (received_.size() > kMaxReplyBytes) return Fail("the server sent an overlong reply").failure();
    std::size_t got = 0;
    auto ec = Wait(
        limit, [&] { control_.Close(); }, [&](auto handler) { control_.async_read_some(asio::buffer(chunk), handler); },
        &got);
    if (request_) request_->Moved(got);
    if (ec == asio::error::timed_out)
      return FailOnTimeBound(timeout_text.empty() ? WaitError() : timeout_text).failure();
    if (ec == asio::error::eof) return Fail("the server closed the connection").failure();
    if (ec) return Fail("connection to the server lost: " + ec.message()).failure();
    received_.append(chunk, got);
  }
}

Result<Reply> Client::ReadReply(Duration limit, const std::string& timeout_text) {
  if (auto alive = Alive(); !alive) return alive.failure();
  ReplyAssembler assembler;
  std::size_t reply_bytes = 0;
  for (;;) {
    // A reply dripped line by line still ends within the request's bound.
    auto line = ReadLine(request_ ? request_->NextWait(limit) : limit, timeout_text);
    if (!line) return line.failure();
    auto step = assembler.Feed(*line);
    if (step.error) return Fail(*step.error).failure();
    if (step.reply) {
      // The password may straddle two lines of a multi-line reply.
      step.reply->text = MaskSecretAcrossJoins(step.reply->text, secret_);
      // 421: the server is closing the session; nothing more will work.
      if (step.reply->code == 421) return Fail(step.reply->ErrorText()).failure();
      return std::move(*step.reply);
    }
    reply_bytes += line->size();
    if (reply_bytes > kMaxReplyBytes) return Fail("the server sent an overlong reply").failure();
  }
}

Result<Reply> Client::Command(std::string_view line) {
  if (auto settled = Settle(); !settled) return settled.failure();
  if (auto sent = SendLine(line); !sent) return sent.failure();
  return ReadReply();
}

std::optional<bool> Client::ReadsDuring(Direction direction) const {
  if (known_ != nullptr) {
    if (std::optional<bool> known = known_->ReadsDuringTransfers(direction)) return known;
  }
  return reads_during_[IndexOf(direction)];
}

void Client::LearnReadsDuring(Direction direction, bool reads) {
  std::optional<bool>& mine = reads_during_[IndexOf(direction)];
  if (!mine || reads) mine = reads;
  if (known_ != nullptr) known_->LearnReadsDuringTransfers(direction, reads);
}

bool Client::SendsDuringTransfers(Direction direction) const {
  if (std::optional<bool> reads = ReadsDuring(direction)) return !*reads;
  return assume_waits_;
}

bool Client::MaySendAhead(const Next& next, std::optional<Direction> during) const {
  if (lost_ || epsv_refused_ || during_ != Early::kNone || (known_ != nullptr && known_->EpsvUnknown())) return false;
  // Relative paths depend on where the session is, which early CWDs change.
  if (IsRelative(next.path) || !CheckCommandArgument(next.path).ok()) return false;
  if (next.store && !binary_) return false;
  return !during || SendsDuringTransfers(*during);
}

std::vector<std::string> Client::ListingCommands(const std::string& dir) const {
  return {"EPSV", "CWD " + dir, mlsd_ ? "MLSD" : "LIST"};
}

Result<Reply> Client::ReadPreliminaryReply() {
  auto reply = ReadReply();
  if (reply && during_ == Early::kProbe && reply->code == 200) {
    // The probe was answered before the transfer began: the server reads on
    // while a transfer waits for its data connection.
    LearnProbe(true);
    reply = ReadReply();
  }
  return reply;
}

void Client::LearnProbe(bool reads) {
  LearnReadsDuring(*probe_, reads);
  probe_.reset();
  during_ = Early::kNone;
}

Result<Reply> Client::ReadClosingReply() {
  auto first = ReadReply();
  if (!first) return first;
  const Early early = during_;
  during_ = Early::kNone;
  if (early == Early::kNone) return first;
  // What the command sent during the transfer gets from a server that waits
  // for the transfer's end: the probe's NOOP 200, the next transfer's EPSV 229.
  const int answered = early == Early::kProbe ? 200 : 229;
  if (ConfirmsTransfer(*first)) {
    if (early == Early::kPassive) return first;  // its reply comes next, read in its turn
    auto probe = ReadReply();
    if (!probe) return probe;
    if (probe->code != answered) return OutOfStep(*probe).failure();
    LearnProbe(false);
    return first;
  }
  if (first->code == answered) {
    if (early == Early::kProbe) {
      LearnProbe(true);
      return ReadReply();
    }
    // The next transfer's EPSV was taken during this one, which then lost its
    // own reply (pyftpdlib drops the transfer under way).
    return OutOfStep(*first).failure();
  }
  if (first->code < 400 || first->code >= 600) return OutOfStep(*first).failure();
  // A refusal: of the transfer, and the early command's answer follows; or
  // of the early command, taken during the transfer, and the transfer's
  // closing reply follows.
  auto second = ReadReply();
  // A server that ends the session after its refusal has said why.
  if (!second) return first;
  if (second->code == answered) {
    if (early == Early::kProbe) {
      LearnProbe(false);
    } else if (auto passive = PassiveFrom(*second, ahead_->line); passive) {
      ahead_->passive = std::move(*passive);
    } else {
      return passive.failure();
    }
    return first;
  }
  if (early == Early::kProbe) {
    LearnProbe(true);
    return second;
  }
  // The server refused the next transfer's EPSV during this one: that
  // transfer never began, and nothing more goes out during a transfer.
  LearnReadsDuring(Direction::kUpload, true);
  LearnReadsDuring(Direction::kDownload, true);
  if (ahead_->started) return OutOfStep(*second).failure();  // what followed the EPSV met a server out of step
  ahead_.reset();
  return second;
}

void Client::AwaitControlBytes(Duration limit) {
  if (!received_.empty()) return;
  // Readiness only, nothing read: a wait given up leaves the control
  // connection, and a TLS layer over it, as it was.
  (void)Wait(
      limit,
      [&] {
        asio::error_code ignored;
        control_.tcp().cancel(ignored);
      },
      [&](auto handler) {
        control_.tcp().async_wait(tcp::socket::wait_read, [handler](const asio::error_code& ec) { handler(ec, 0); });
      });
}

Status Client::OutOfStep(const Reply& reply) {
  // The server acted on a command sent early while a transfer was under way
  // (dropping the transfer's own reply, or the transfer): from now on no
  // session sends any during a transfer. The session is given up, and its
  // request tried again on a new one.
  LearnReadsDuring(Direction::kDownload, true);
  LearnReadsDuring(Direction::kUpload, true);
  return Fail("the server's replies came out of step with the commands sent early (" + reply.ErrorText() + ")");
}

Status Client::Settle() {
  if (ahead_) return CancelAhead();
  return Status::Ok();
}

Status Client::CancelAhead() {
  Ahead ahead = std::move(*ahead_);
  ahead_.reset();
  if (!ahead.started) {
    // Only its EPSV went out: the connection it announced is dropped.
    if (!ahead.passive) {
      auto passive = ReadPassive(ahead.line);
      if (!passive) return passive.failure();
      ahead.passive = std::move(*passive);
    }
    if (ahead.passive->data) ahead.passive->data->Close();
    return Status::Ok();
  }
  const std::string* directory = ahead.what.store ? nullptr : &ahead.what.path;
  auto data = AwaitStart(ahead.line, directory, nullptr, nullptr, std::move(ahead.passive));
  // Refused, or failed before it began: nothing is under way.
  if (!data) return lost_ ? Status(data.failure()) : Status::Ok();
  if (!ahead.what.store) {
    auto listing = Receive(*data, kMaxListingBytes, "listing");
    return !listing && lost_ ? Status(listing.failure()) : Status::Ok();
  }
  // A store under way is ended with nothing sent, and its empty file removed.
  auto done = FinishTransfer(*data, true);
  if (!done) return done.failure();
  auto removed = Command("DELE " + ahead.what.path);
  if (!removed) return removed.failure();
  return Status::Ok();
}

Result<Client::Passive> Client::ReadPassive(const std::string& line) {
  auto epsv = ReadReply();
  if (!epsv) return epsv.failure();
  return PassiveFrom(*epsv, line);
}

Result<Client::Passive> Client::PassiveFrom(const Reply& epsv, const std::string& line) {
  Passive passive;
  if (epsv.code == 229) {
    auto port = ExtendedPassivePort(epsv.text);
    // The command behind it now waits for a connection that cannot be made:
    // the session is out of step for good.
    if (!port) return Fail("unreadable passive reply: " + epsv.ErrorText()).failure();
    auto connected = ConnectData(*port);
    if (connected) {
      passive.data = std::move(*connected);
      EndOursOfDownload(*passive.data, line);
    } else {
      passive.unconnected = connected.error();
    }
  } else if (epsv.code >= 500 && epsv.code <= 504) {
    // Only a server that does not know EPSV is asked with PASV from now on.
    passive.unknown = true;
  } else {
    passive.refused = epsv.Failure();
  }
  return passive;
}

Status Client::ReturnToLoginDir(const std::string& path) {
  if (in_login_dir_ || !IsRelative(path)) return Status::Ok();
  if (login_dir_.empty()) return Error{"the login directory is unknown (no usable answer to PWD)"};
  auto reply = Command("CWD " + login_dir_);
  if (!reply) return reply.failure();
  if (reply->code / 100 != 2) return reply->Failure();
  in_login_dir_ = true;
  return Status::Ok();
}

Result<Reply> Client::PathCommand(std::string_view verb, const std::string& path) {
  if (auto ready = PreparePath(path); !ready) return ready.failure();
  std::string line(verb);
  line += ' ';
  line += path;
  return Command(line);
}

Status Client::ExpectPathCommand(std::string_view verb, const std::string& path, int code) {
  auto reply = PathCommand(verb, path);
  if (!reply) return reply.failure();
  if (reply->code != code) return reply->Failure(verb == "DELE" || verb == "RMD" ? AboutPath::kYes : AboutPath::kNo);
  return Status::Ok();
}

Result<Reply> Client::Rename(const std::string& from, const std::string& to) {
  if (auto ready = PreparePath(from); !ready) return ready.failure();
  if (auto ready = PreparePath(to); !ready) return ready.failure();
  // The rename usually ends an upload, and the next upload's STOR goes with
  // it (no transfer is under way): after an EPSV sent ahead at the last
  // upload's end, or with its own EPSV.
  const bool keep =
      ahead_ && !ahead_->started && ahead_->passive_first && next_ && next_->store && next_->path == ahead_->what.path;
  if (ahead_ && !keep) {
    if (auto cancelled = CancelAhead(); !cancelled) return cancelled.failure();
  }
  std::vector<std::string> flight{"RNFR " + from, "RNTO " + to};
  if (keep) {
    flight.push_back(ahead_->line);
    ahead_->started = true;
  } else if (next_ && next_->store && MaySendAhead(*next_, std::nullopt)) {
    ahead_ = Ahead{*next_, "STOR " + next_->path, false, std::nullopt, true};
    flight.push_back("EPSV");
    flight.push_back(ahead_->line);
  }
  if (auto sent = SendLines(flight); !sent) return sent.failure();
  if (keep) {
    // The EPSV's reply came before the rename's; its connection is made now,
    // while the rename is answered.
    auto passive = ReadPassive(ahead_->line);
    if (!passive) return passive.failure();
    ahead_->passive = std::move(*passive);
  }
  // Both replies are read whatever the first says: the next command's reply
  // must be its own.
  auto marked = ReadReply();
  if (!marked) return marked.failure();
  auto renamed = ReadReply();
  if (!renamed) return renamed.failure();
  if (marked->code != 350) return marked->Failure(AboutPath::kYes);
  return renamed;
}

Result<Channel> Client::ConnectData(unsigned short port) {
  Channel data(io_);
  auto ec = Wait(
      WaitLimit(), [&] { data.Close(); },
      [&](auto handler) {
        data.tcp().async_connect(tcp::endpoint(peer_, port), [handler](const asio::error_code& e) { handler(e, 0); });
      });
  if (ec == asio::error::timed_out) return Error{"data connection: " + WaitError(), FailureKind::kTransient};
  if (ec)
    return Error{"data connection to port " + std::to_string(port) + ": " + ec.message(), FailureKind::kTransient};
  return data;
}

Result<Channel> Client::OpenPassiveData() {
  auto reply = Command("PASV");
  if (!reply) return reply.failure();
  if (reply->code != 227) return reply->Failure();
  auto port = PassivePort(reply->text);
  if (!port) return Error{"unreadable passive reply: " + reply->ErrorText(), FailureKind::kProtocol};
  return ConnectData(*port);
}

Status Client::PreparePath(const std::string& path) {
  BeginRequest();
  if (auto ok = CheckCommandArgument(path); !ok) return ok;
  if (auto alive = Alive(); !alive) return alive;
  return ReturnToLoginDir(path);
}

Result<Channel> Client::StartTransfer(const std::string& line, const std::string* directory, int* refused, Lead* lead) {
  if (auto settled = Settle(); !settled) return settled.failure();
  if (!epsv_refused_ && known_ != nullptr && known_->EpsvUnknown()) epsv_refused_ = true;
  if (epsv_refused_) {
    if (lead != nullptr) {
      auto reply = Command(lead->command);
      if (!reply) return reply.failure();
      lead->reply = std::move(*reply);
    }
    if (directory != nullptr) {
      if (auto entered = Enter(*directory); !entered) return entered.failure();
    }
    return StartOverPassive(line, refused);
  }
  // The passive request, the directory change and the transfer command go
  // out together, and the data connection is made once the passive reply is
  // in: a passive server waits for the connection before it starts the
  // transfer, so the data still goes out only after its go-ahead, and the
  // run waits for one round trip where it waited for three.
  std::vector<std::string> flight;
  if (lead != nullptr) flight.push_back(lead->command);
  flight.push_back("EPSV");
  if (directory != nullptr) flight.push_back("CWD " + *directory);
  flight.push_back(line);
  if (DirectionOf(line) == Direction::kDownload) {
    if (!assume_waits_ && !ReadsDuring(Direction::kDownload)) {
      // Whether the server reads on during a download: it answers this
      // before the transfer's end, or after.
      flight.push_back("NOOP");
      probe_ = Direction::kDownload;
      during_ = Early::kProbe;
    } else if (next_ && !next_->store && MaySendAhead(*next_, Direction::kDownload)) {
      std::vector<std::string> commands = ListingCommands(next_->path);
      ahead_ = Ahead{*next_, commands.back(), false, std::nullopt, true};
      flight.insert(flight.end(), commands.begin(), commands.end());
      during_ = Early::kPassive;
    }
  }
  if (auto sent = SendLines(flight); !sent) return sent.failure();
  if (ahead_) in_login_dir_ = false;
  return AwaitStart(line, directory, refused, lead, std::nullopt);
}

Result<Channel> Client::ContinueAhead(int* refused) {
  Ahead ahead = std::move(*ahead_);
  ahead_.reset();
  // The next listing goes out now, where the server reads it only once this
  // transfer is over.
  if (!ahead.what.store && next_ && !next_->store && MaySendAhead(*next_, Direction::kDownload)) {
    std::vector<std::string> commands = ListingCommands(next_->path);
    if (auto sent = SendLines(commands); !sent) return sent.failure();
    ahead_ = Ahead{*next_, commands.back(), false, std::nullopt, true};
    during_ = Early::kPassive;
    in_login_dir_ = false;
  }
  const std::string* directory = ahead.what.store ? nullptr : &ahead.what.path;
  return AwaitStart(ahead.line, directory, refused, nullptr, std::move(ahead.passive));
}

Result<Channel> Client::AwaitStart(const std::string& line, const std::string* directory, int* refused, Lead* lead,
                                   std::optional<Passive> passive) {
  if (lead != nullptr) {
    auto reply = ReadReply();
    if (!reply) return reply.failure();
    lead->reply = std::move(*reply);
  }
  if (!passive) {
    auto read = ReadPassive(line);
    if (!read) return read.failure();
    passive = std::move(*read);
  }
  std::optional<Channel>& data = passive->data;
  std::optional<Status> failed;  // why the transfer must not go on
  if (directory != nullptr) {
    auto cwd = ReadReply();
    if (!cwd) {
      if (data) data->Close();
      return cwd.failure();
    }
    if (cwd->code / 100 == 2) {
      in_login_dir_ = false;
    } else {
      failed = cwd->Failure(AboutPath::kYes);
    }
  }
  if (passive->refused && !failed) failed = Status(*passive->refused);

  auto reply = ReadPreliminaryReply();
  if (!reply) {
    if (data) data->Close();
    return reply.failure();
  }
  if (reply->Preliminary()) {
    if (!data && passive->unconnected) {
      // The server took the connection and ended it before the connect was
      // seen through: the transfer is over, and its closing reply says why.
      auto closing = ReadClosingReply();
      if (!closing) return closing.failure();
      if (closing->code >= 400) return closing->Failure();
      return Error{*passive->unconnected, FailureKind::kTransient};
    }
    // A transfer with no passive connection is one the server makes to us:
    // never taken.
    if (!data) return Fail("the server began a transfer without a data connection").failure();
    if (failed) {
      // A listing of the directory the session is still in. It is read to
      // its end and dropped: some servers (pyftpdlib) never answer once a
      // transfer is reset.
      (void)Receive(*data, kMaxListingBytes, "listing");
      return failed->failure();
    }
  } else {
    if (data) data->Close();
    if (during_ != Early::kNone) {
      // Only a refusal ends a transfer that never began; anything else is
      // another command's answer. What went out with it is answered next.
      if (reply->code < 400) return OutOfStep(*reply).failure();
      if (during_ == Early::kProbe) {
        auto probe = ReadReply();
        if (!probe) return probe.failure();
        if (probe->code != 200) return OutOfStep(*probe).failure();
        probe_.reset();
      }
      during_ = Early::kNone;
    }
    if (failed) return failed->failure();
    if (passive->unconnected) return Error{*passive->unconnected, FailureKind::kTransient};
    if (passive->unknown) {
      epsv_refused_ = true;
      if (known_ != nullptr) known_->LearnEpsvUnknown();
      // What went out ahead may have moved the session elsewhere.
      if (ahead_) {
        if (auto cancelled = CancelAhead(); !cancelled) return cancelled.failure();
        if (directory != nullptr) {
          if (auto entered = Enter(*directory); !entered) return entered.failure();
        }
      }
      return StartOverPassive(line, refused);
    }
    // A server that refuses and then ends the session (vsftpd's "500 OOPS"
    // once its privileged half is gone) has not refused the request: the
    // session is lost, and the request is tried again on a new one.
    if (ClosedByServer()) return Alive().failure();
    if (refused != nullptr) *refused = reply->code;
    return reply->Failure(AsksAboutPath(line));
  }
  if (protect_data_) {
    if (auto secured = SecureData(*data); !secured) return AbandonTransfer(*data, secured).failure();
  }
  return std::move(*data);
}

Result<Channel> Client::StartOverPassive(const std::string& line, int* refused) {
  auto data = OpenPassiveData();
  if (!data) return data;
  EndOursOfDownload(*data, line);
  auto reply = Command(line);
  if (!reply) {
    data->Close();
    return reply.failure();
  }
  if (!reply->Preliminary()) {
    data->Close();
    if (refused != nullptr) *refused = reply->code;
    return reply->Failure(AsksAboutPath(line));
  }
  if (protect_data_) {
    if (auto secured = SecureData(*data); !secured) return AbandonTransfer(*data, secured).failure();
  }
  return data;
}

// A download needs nothing from us on its data connection. Saying so as soon
// as it is made lets a server that waits for our end before its closing
// reply (vsftpd) send that reply a round trip sooner. A TLS connection is
// kept whole for its handshake and close.
void Client::EndOursOfDownload(Channel& data, const std::string& line) {
  if (!half_close_downloads_ || protect_data_ || line.rfind("STOR ", 0) == 0) return;
  asio::error_code ignored;
  data.tcp().shutdown(tcp::socket::shutdown_send, ignored);
  half_closed_ = true;
}

bool Client::DownloadsWithoutHalfClose() {
  if (!half_closed_ || lost_) return false;
  half_close_downloads_ = false;
  return true;
}

Status Client::AbandonTransfer(Channel& data, const Status& why) {
  data.Abort();
  // The server's closing reply keeps the control connection in step, and its
  // reason says more than ours.
  auto reply = ReadClosingReply();
  if (reply && reply->Preliminary()) reply = ReadReply();
  // A bound passed or a protocol broken stays such; otherwise a connection
  // lost on the way says what happened.
  if (!reply) {
    const bool kept = why.kind() == FailureKind::kOutOfBounds || why.kind() == FailureKind::kProtocol;
    return lost_ && !kept ? Status(reply.failure()) : why;
  }
  if (reply->code / 100 != 2) {
    // A data connection that broke the protocol stays such, whatever the
    // server then says of the transfer.
    Error refused = reply->Failure();
    if (why.kind() == FailureKind::kProtocol) refused.kind = FailureKind::kProtocol;
    return refused;
  }
  return why;
}

Result<std::string> Client::Receive(Channel& data, std::size_t max_bytes, std::string_view what, const ByteSink* sink) {
  // Read in pieces and joined once at the end: a growing string would hold up
  // to three times a large file (the server's log) while it grows. What a
  // sink takes is not kept: its one piece is used again.
  std::vector<std::string> pieces;
  std::size_t used = 0;     // bytes received, whether kept or handed on
  std::size_t in_last = 0;  // bytes kept in the last piece
  std::optional<std::string> broken;
  for (;;) {
    if (used > max_bytes) {
      // An endless transfer: the server is not worth waiting for any more.
      data.Abort();
      Error beyond = Fail(TooLarge(what, max_bytes)).failure();
      beyond.kind = FailureKind::kOutOfBounds;
      return beyond;
    }
    if (pieces.empty() || in_last == pieces.back().size()) {
      // One byte beyond the limit shows that it was passed.
      pieces.emplace_back(std::min(kReadChunk, max_bytes - used + 1), '\0');
      in_last = 0;
    }
    std::string& piece = pieces.back();
    std::size_t got = 0;
    if (data.secure()) AcknowledgeAtOnce(data.tcp());
    auto ec = Wait(
        WaitLimit(), [&] { data.Close(); },
        [&](auto handler) {
          data.async_read_some(asio::buffer(piece.data() + in_last, piece.size() - in_last), handler);
        },
        &got);
    if (sink != nullptr) {
      if (got > 0) (*sink)(used, std::string_view(piece.data(), got));
    } else {
      in_last += got;
    }
    used += got;
    if (request_) request_->Moved(got);
    if (IsEndOfStream(ec)) break;
    if (ec == asio::error::timed_out) {
      // A stall costs one wait: the closing reply is not waited for, and the
      // control connection, now out of step, is given up.
      data.Abort();
      return FailOnTimeBound("data connection: " + WaitError()).failure();
    }
    if (ec) {
      broken = "data connection: " + ec.message();
      break;
    }
  }
  if (broken) return BrokenTransfer(data, *broken).failure();
  auto done = FinishTransfer(data);
  if (!done) return done.failure();
  if (!ConfirmsTransfer(*done)) return done->Failure();
  if (!pieces.empty()) pieces.back().resize(in_last);
  if (pieces.size() == 1) return std::move(pieces.front());
  std::string out;
  out.reserve(used);
  for (std::string& piece : pieces) {
    out += piece;
    std::string().swap(piece);
  }
  return out;
}

Status Client::BrokenTransfer(Channel& data, const std::string& why) {
  data.Abort();
  auto reply = ReadClosingReply();
  if (!reply) return Error{why, reply.kind()};
  if (reply->code >= 400) return reply->Failure();
  return Error{why, FailureKind::kTransient};
}

Status Client::WriteAll(Channel& data, const char* bytes, std::size_t size) {
  while (size > 0) {
    std::size_t sent = 0;
    auto ec = Wait(
        WaitLimit(), [&] { data.Abort(); },
        [&](auto handler) { data.async_write_some(asio::buffer(bytes, size), handler); }, &sent);
    if (request_) request_->Moved(sent);
    if (ec == asio::error::timed_out) return FailOnTimeBound("data connection: " + WaitError()).failure();
    if (ec) return Error{"data connection: " + ec.message(), FailureKind::kTransient};
    bytes += sent;
    size -= sent;
  }
  return Status::Ok();
}

Result<Reply> Client::FinishTransfer(Channel& data, bool sent, bool send_ahead) {
  const bool probe = send_ahead && !assume_waits_ && !ReadsDuring(Direction::kUpload) && !lost_;
  if (probe) {
    // Whether the server reads on during an upload: a NOOP goes out while the
    // data connection is still open, and its end follows only once the server
    // has answered or has had kProbeLead to. A server that reads on answers
    // the NOOP before the transfer's closing reply, one that waits after it.
    // Sent with the end of the data, the NOOP would race it: a server that
    // reads on but sees both at once may take the end first.
    if (auto sent = SendLines({"NOOP"}); !sent) {
      data.Abort();
      return sent.failure();
    }
    probe_ = Direction::kUpload;
    during_ = Early::kProbe;
    AwaitControlBytes(kProbeLead);
  }
  if (sent && data.secure()) EndSecureUpload(data);
  data.Close();
  if (!probe && send_ahead && next_ && next_->store && MaySendAhead(*next_, Direction::kUpload)) {
    // The next upload's passive request goes out now, on a server that reads
    // it only once this transfer is over: its reply comes with this one's.
    if (auto sent = SendLines({"EPSV"}); !sent) return sent.failure();
    ahead_ = Ahead{*next_, "STOR " + next_->path, true, std::nullopt, false};
    during_ = Early::kPassive;
  }
  return ReadClosingReply();
}

// An upload over TLS ends with close_notify, so that the server can tell the
// end of the file from a cut connection. The server's own bytes (TLS 1.3
// session tickets, its close_notify) are read to the end before closing:
// closing with them unread would reset the connection and could cost the
// server the file's last bytes.
void Client::EndSecureUpload(Channel& data) {
  // Only our close_notify is sent; whether the server answers with its own
  // is its affair, the drain below waits for its end of the connection.
  SSL_set_shutdown(data.ssl(), SSL_RECEIVED_SHUTDOWN);
  AcknowledgeAtOnce(data.tcp());
  auto ec = Wait(
      WaitLimit(), [&] { data.Close(); },
      [&](auto handler) { data.tls().async_shutdown([handler](const asio::error_code& e) { handler(e, 0); }); });
  if (ec) return;
  data.tcp().shutdown(tcp::socket::shutdown_send, ec);
  // One bound for the whole drain: a server that trickles bytes cannot
  // stretch it.
  const auto deadline = std::chrono::steady_clock::now() + timeouts_.silence;
  char sink[16 << 10];
  while (!ec) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= Duration(0)) return;
    AcknowledgeAtOnce(data.tcp());
    ec = Wait(
        std::min(left, WaitLimit()), [&] { data.Close(); },
        [&](auto handler) { data.tcp().async_read_some(asio::buffer(sink), handler); });
  }
}

Status Client::EnterDirectory(const std::string& dir) {
  if (auto ready = PreparePath(dir); !ready) return ready;
  return Enter(dir);
}

Status Client::Enter(const std::string& dir) {
  auto cwd = Command("CWD " + dir);
  if (!cwd) return cwd.failure();
  if (cwd->code / 100 != 2) return cwd->Failure(AboutPath::kYes);
  in_login_dir_ = false;
  return Status::Ok();
}

Result<std::vector<ListedEntry>> Client::ListDirectory(const std::string& dir) { return ListAfter(dir, nullptr); }

Result<std::vector<ListedEntry>> Client::MakeAndList(const std::string& path, const std::string& dir, bool& made) {
  made = false;
  // A relative path is made from the login directory, whatever dir is.
  if (auto ready = PreparePath(path); !ready) return ready.failure();
  Lead make{"MKD " + path, std::nullopt};
  auto listing = ListAfter(dir, &make);
  made = make.reply && make.reply->code == 257;
  return listing;
}

Result<std::vector<ListedEntry>> Client::ListAfter(const std::string& dir, Lead* lead) {
  if (auto ready = PreparePath(dir); !ready) return ready.failure();
  for (;;) {
    half_closed_ = false;
    // Listing the current directory without an argument: servers read a
    // "LIST some dir" argument differently (options, globs, spaces).
    int refused = 0;
    const bool sent_ahead =
        lead == nullptr && ahead_ && ahead_->started && !ahead_->what.store && ahead_->what.path == dir;
    auto data = sent_ahead ? ContinueAhead(&refused) : StartTransfer(mlsd_ ? "MLSD" : "LIST", &dir, &refused, lead);
    lead = nullptr;  // sent once, whatever follows
    if (!data && mlsd_ && refused >= 500 && refused <= 504) {
      // FEAT offered MLSD, the server does not know it after all. The
      // directory is entered again: commands sent early may have moved the
      // session.
      mlsd_ = false;
      data = StartTransfer("LIST", &dir);
    }
    if (!data) return data.failure();
    auto listing = Receive(*data, kMaxListingBytes, "listing");
    if (!listing) {
      // A server may take the end of our side for the end of the transfer.
      if (DownloadsWithoutHalfClose()) continue;
      return listing.failure();
    }
    auto entries = ParseListing(*listing, mlsd_ ? ListingFormat::kMlsd : ListingFormat::kList);
    return entries;
  }
}

Result<std::optional<std::string>> Client::Retrieve(const std::string& path, std::size_t max_bytes) {
  return RetrieveTo(path, max_bytes, nullptr);
}

Result<bool> Client::RetrieveInto(const std::string& path, std::size_t max_bytes, const ByteSink& sink) {
  auto retrieved = RetrieveTo(path, max_bytes, &sink);
  if (!retrieved) return retrieved.failure();
  return retrieved->has_value();
}

Result<std::optional<std::string>> Client::RetrieveTo(const std::string& path, std::size_t max_bytes,
                                                      const ByteSink* sink) {
  if (auto ready = PreparePath(path); !ready) return ready.failure();
  if (auto binary = EnsureBinary(); !binary) return binary.failure();
  for (;;) {
    half_closed_ = false;
    // Only the server's word that the file is not there means there is none
    // to read: a busy or failing server is no missing file.
    auto data = StartTransfer("RETR " + path);
    if (data.IsNotFound()) return std::optional<std::string>();
    if (!data) return data.failure();
    auto content = Receive(*data, max_bytes, "file", sink);
    if (!content) {
      if (DownloadsWithoutHalfClose()) continue;
      return content.failure();
    }
    return std::optional<std::string>(std::move(*content));
  }
}

Status Client::Store(const std::string& path, const ByteSource& source) {
  if (auto ready = PreparePath(path); !ready) return ready.failure();
  // The start of the file is read before the server is asked: a local read
  // error then costs no request.
  if (!transfer_buffer_) transfer_buffer_ = std::make_unique<char[]>(kTransferChunk);
  char* const buffer = transfer_buffer_.get();
  auto got = source(buffer, kTransferChunk);
  if (!got) return got.failure();
  std::size_t pending = *got;
  if (auto binary = EnsureBinary(); !binary) return binary;

  // The data goes out only after the server's go-ahead (125/150): bytes and
  // their end arriving before the STOR itself leave some servers waiting
  // for ever.
  const bool sent_ahead = ahead_ && ahead_->started && ahead_->what.store && ahead_->what.path == path;
  auto data = sent_ahead ? ContinueAhead(nullptr) : StartTransfer("STOR " + path);
  if (!data) return data.failure();
  while (pending > 0) {
    if (auto sent = WriteAll(*data, buffer, pending); !sent) {
      if (lost_) {
        data->Abort();
        return sent;
      }
      // The server's own reason, when it gives one, says more than a reset.
      return BrokenTransfer(*data, sent.error());
    }
    got = source(buffer, kTransferChunk);
    if (!got) {
      // The transfer is ended cleanly, not reset: after a reset some servers
      // (pyftpdlib) never answer, and the session would be lost with the
      // file. What arrived is a cut-off file that the caller removes.
      (void)FinishTransfer(*data, true);
      return got.failure();
    }
    pending = *got;
  }
  auto done = FinishTransfer(*data, true, true);
  if (!done) return done.failure();
  if (!ConfirmsTransfer(*done)) return done->Failure();
  return Status::Ok();
}

Result<std::uint64_t> Client::Size(const std::string& path) {
  if (auto ready = PreparePath(path); !ready) return ready.failure();
  if (auto binary = EnsureBinary(); !binary) return binary.failure();
  auto reply = Command("SIZE " + path);
  if (!reply) return reply.failure();
  if (reply->code != 213) return reply->Failure(AboutPath::kYes);
  // Digits only, and few enough to fit: anything else is no size.
  const std::string& digits = reply->text;
  if (digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string::npos) {
    return Error{"unreadable size reply: " + reply->ErrorText(), FailureKind::kProtocol};
  }
  return static_cast<std::uint64_t>(std::stoull(digits));
}

Result<std::optional<std::string>> Client::Digest(const std::string& path) {
  if (digest_ == DigestMethod::kReadBack) return std::optional<std::string>();
  if (auto ready = PreparePath(path); !ready) return ready.failure();
  // Servers compute the digest of the file's bytes as a binary transfer
  // would send them.
  if (auto binary = EnsureBinary(); !binary) return binary.failure();
  const bool hash = digest_ == DigestMethod::kFtpHash;
  // HASH computes the algorithm chosen for the session: MD5 is chosen in
  // the same flight as the first HASH.
  const bool choose = hash && !hash_md5_;
  std::vector<std::string> lines;
  if (choose) lines.push_back("OPTS HASH MD5");
  lines.push_back((hash ? "HASH " : "XMD5 ") + path);
  if (auto sent = SendLines(lines); !sent) return sent.failure();
  std::optional<Reply> chosen;
  if (choose) {
    auto reply = ReadReply();
    if (!reply) return reply.failure();
    chosen = std::move(*reply);
  }
  auto reply = ReadReply();
  if (!reply) return reply.failure();
  if (chosen) {
    if (chosen->code / 100 != 2) {
      // The server offered HASH but computes no MD5: files are read back.
      digest_ = DigestMethod::kReadBack;
      return std::optional<std::string>();
    }
    hash_md5_ = true;
  }
  std::optional<std::string> md5;
  if (reply->code / 100 == 2) md5 = RepliedMd5(reply->text, digest_);
  if (md5) return md5;
  // A command the server offered but does not know, or answers with no MD5,
  // is asked no more: files are read back.
  if (reply->code / 100 == 2 || (reply->code >= 500 && reply->code <= 504)) {
    digest_ = DigestMethod::kReadBack;
    return std::optional<std::string>();
  }
  return reply->Failure(AboutPath::kYes);
}

Status Client::Quit() {
  BeginRequest();
  auto reply = Command("QUIT");
  if (!reply) return reply.failure();
  control_.Close();
  lost_ = "the session is closed";
  if (reply->code != 221) return reply->Failure();
  return Status::Ok();
}

}  // namespace quill::sync::ftp
