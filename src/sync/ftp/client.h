// An FTP client for one session: one control connection, passive data
// connections (EPSV, else PASV), binary type, and every wait bounded. With
// StartTls (explicit FTPS) the control and every data connection speak TLS.
// Each wait is bounded by the silence limit, each request as a whole by
// RequestDeadline. Once the control connection is lost (a 421, the server
// closing it, a silent server) every later request fails with the same error
// text. The password never appears in an error text, whatever the server
// repeats.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sync/ftp/listing.h"
#include "sync/ftp/reply.h"
#include "sync/ftp/tls.h"
#include "sync/remote.h"
#include "sync/request_deadline.h"
#include "sync/tcp_connect.h"

namespace quill::sync::ftp {

using Duration = std::chrono::steady_clock::duration;

struct Timeouts {
  Duration connect = kConnectLimit;        // reaching the server and its greeting
  Duration silence = kRemoteSilenceLimit;  // any later wait for the server
};

// The two directions of a transfer.
enum class Direction { kDownload, kUpload };

// What a login learns of the server that holds for every session of one user
// on it: later sessions of a run take it from here instead of asking again,
// which spares each of them a round trip before its first request. Shared
// by the sessions of a run, on their own threads.
class KnownLogin {
 public:
  struct Facts {
    std::string login_dir;                          // empty without a usable answer to PWD
    bool mlsd = false;                              // FEAT offers MLSD
    DigestMethod digest = DigestMethod::kReadBack;  // FEAT offers HASH with MD5, or XMD5
  };
  std::optional<Facts> Get() const;
  // The first session's answers stand.
  void Learn(Facts facts);

  // Whether the server reads and acts on a command that comes while a
  // transfer of this direction is under way, before that transfer ends;
  // nothing until a session found out. The first answer stands, except
  // that a server once found acting early is never taken for one that
  // waits again.
  std::optional<bool> ReadsDuringTransfers(Direction direction) const;
  void LearnReadsDuringTransfers(Direction direction, bool reads);
  // Whether the server does not know EPSV (then no request goes out early).
  bool EpsvUnknown() const;
  void LearnEpsvUnknown();

 private:
  mutable std::mutex mutex_;
  std::optional<Facts> facts_;
  std::optional<bool> reads_during_[2];
  bool epsv_unknown_ = false;
};

// Fills buffer with the next bytes to store; 0 at the end.
using ByteSource = std::function<Result<std::size_t>(char* buffer, std::size_t size)>;
// Takes the bytes of a download as they arrive, with their offset in the
// file; a download tried again starts again at offset 0.
using ByteSink = std::function<void(std::uint64_t offset, std::string_view bytes)>;

class Client {
 public:
  explicit Client(Timeouts timeouts = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Connects and reads the server's greeting, which must be 220. With a
  // user, its USER command goes out as soon as the connection is made: the
  // server reads it once it has greeted, and the login waits for one round
  // trip less. Not before TLS, which must come first.
  Status Connect(const std::string& host, const std::string& port, const std::string* user = nullptr);
  // AUTH TLS and the handshake, then the certificate check: it fails unless
  // the certificate is trusted for the host or pinned. There is no fallback
  // to clear text. Called after Connect, before anything secret is sent.
  Status StartTls(const TlsPolicy& policy);
  // PBSZ 0 and PROT P after the login, so that data connections are
  // encrypted too; each resumes the control connection's TLS session.
  Status ProtectData();
  // USER/PASS, then learns the login directory and the listing command and
  // sets binary type; with known, takes what an earlier session learnt and
  // sets binary type only before its first file transfer.
  Status Login(const std::string& user, const std::string& password, KnownLogin* known = nullptr);

  // Sends "verb path" (path relative to the login directory unless it starts
  // with "/") and returns the server's reply.
  Result<Reply> PathCommand(std::string_view verb, const std::string& path);
  // The same, failing with "NNN text" unless the reply has exactly this code.
  Status ExpectPathCommand(std::string_view verb, const std::string& path, int code);

  // RNFR from and RNTO to, sent together to spare a round trip: after a
  // refused RNFR the server refuses the RNTO as out of sequence, so nothing
  // is renamed then. The RNTO's reply once the RNFR was taken, else the
  // RNFR's refusal as the error.
  Result<Reply> Rename(const std::string& from, const std::string& to);

  // CWD path: succeeds only when path is a directory the user may enter.
  Status EnterDirectory(const std::string& dir);
  // The entries of a directory, in the server's order.
  Result<std::vector<ListedEntry>> ListDirectory(const std::string& dir);
  // MKD path, and the listing of dir asked for in the same flight: the
  // listing waits for no answer to the MKD. made tells whether the MKD was
  // answered 257.
  Result<std::vector<ListedEntry>> MakeAndList(const std::string& path, const std::string& dir, bool& made);
  // The whole content of a file, nothing when the server says there is none.
  // Fails when the transfer breaks off or brings more than max_bytes: only a
  // closing 226/250 and an orderly end of the data connection make it whole.
  Result<std::optional<std::string>> Retrieve(const std::string& path, std::size_t max_bytes);
  // The same, handing the content to sink as it arrives: false when the
  // server says there is no such file.
  Result<bool> RetrieveInto(const std::string& path, std::size_t max_bytes, const ByteSink& sink);
  // The file's MD5 as the server computes it, with the command FEAT offered
  // (digest_method()); in lower-case hex. Nothing once the server turns out
  // to compute none after all (it refuses MD5 for HASH, does not know the
  // command, or answers without an MD5): the caller reads the file back.
  Result<std::optional<std::string>> Digest(const std::string& path);
  // Stores what source yields, once the server has said to go ahead;
  // succeeds only on the server's confirmation.
  Status Store(const std::string& path, const ByteSource& source);

  // SIZE path, in binary type: the file's size in bytes.
  Result<std::uint64_t> Size(const std::string& path);

  // QUIT; an error unless the server says goodbye with 221.
  Status Quit();

  // What the session's next operation sends first: a file to path, or the
  // listing of the directory path. The commands that start it may then go
  // out before the operation at hand has its last answers:
  // - with the rename that ends an upload, the next upload's EPSV and STOR
  //   (no transfer is under way then, so any server takes them in order);
  // - on a server known to read no command while a transfer is under way,
  //   the next upload's EPSV as soon as the last upload's data connection is
  //   closed, and the next listing's EPSV, CWD and MLSD with the listing at
  //   hand.
  // The first transfer of each direction finds out how the server reads
  // (a NOOP during it: answered before the transfer ends, or after). A
  // session whose replies then come out of step is given up, as a lost
  // connection is, and the run sends nothing early during transfers any
  // more. A hint that proves wrong costs the commands sent for it: a STOR
  // sent early is ended empty and its file removed.
  struct Next {
    bool store = false;
    std::string path;
  };
  void ExpectNext(std::optional<Next> next) { next_ = std::move(next); }
  // Tests: commands go out early during transfers without finding out first
  // whether the server waits for the transfer's end.
  void AssumeServerWaitsForTransfers() { assume_waits_ = true; }
  // Whether commands may go out early during a transfer of this direction.
  bool SendsDuringTransfers(Direction direction) const;

  bool uses_mlsd() const { return mlsd_; }
  // The digest command the server offers; kReadBack for none.
  DigestMethod digest_method() const { return digest_; }
  // How long the questions after the login took to be answered: one round
  // trip, with next to no work for the server; nothing when none was asked.
  std::optional<Duration> login_round_trip() const { return login_round_trip_; }
  // Whether the control connection is gone (lost, or closed by QUIT).
  bool lost() const { return lost_.has_value(); }
  // Whether it was given up because the server kept a request past the
  // silence limit or the whole-request bound.
  bool lost_on_time_bound() const { return lost_on_time_bound_; }

  // Data connections over TLS so far, and how many resumed the session.
  struct TlsCounts {
    int handshakes = 0;
    int resumed = 0;
  };
  TlsCounts tls_counts() const { return tls_counts_; }
  // Measurements only: full handshakes on data connections (servers that
  // insist on resumption refuse them).
  void set_tls_resumption(bool on) { resume_tls_ = on; }

 private:
  template <class Initiate>
  asio::error_code Wait(Duration limit, const std::function<void()>& cancel, Initiate initiate,
                        std::size_t* transferred = nullptr);

  // Every request starts its own whole-request bound.
  void BeginRequest();
  // The wait for the next step of the request, and the error once it passed.
  Duration WaitLimit() const;
  std::string WaitError() const;

  Status Alive() const;
  // Whether the server has closed the control connection already, seen
  // without waiting; the session is then lost.
  bool ClosedByServer();
  Status Fail(std::string error);             // the control connection is lost for good
  Status FailOnTimeBound(std::string error);  // the same, for a wait that passed its bound
  Status SendLine(std::string_view line);
  // Several commands in one write; their replies come back in order.
  Status SendLines(const std::vector<std::string>& lines);
  // Waiting longer than limit fails with timeout_text, or with WaitError()
  // when it is empty.
  Result<std::string> ReadLine(Duration limit, const std::string& timeout_text);
  Result<Reply> ReadReply(Duration limit, const std::string& timeout_text = "");
  Result<Reply> ReadReply() { return ReadReply(WaitLimit()); }
  Result<Reply> Command(std::string_view line);
  Status ReturnToLoginDir(const std::string& path);
  // PASV and the data connection it announces (its address ignored).
  Result<Channel> OpenPassiveData();
  Result<Channel> ConnectData(unsigned short port);
  // The TLS handshake of a data connection, resuming the control session.
  Status SecureData(Channel& data);
  // Checks a path argument and, for a relative one, goes back to the login
  // directory first.
  Status PreparePath(const std::string& path);
  // A command sent ahead of a transfer in its flight, and its reply.
  struct Lead {
    std::string command;
    std::optional<Reply> reply;
  };
  // The answer to a passive request, with the data connection it announced.
  struct Passive {
    std::optional<Channel> data;
    std::optional<std::string> unconnected;  // why the announced connection failed
    bool unknown = false;                    // the server does not know EPSV
    std::optional<Error> refused;            // any other refusal
  };
  // The next operation's transfer, as far as it went out before its turn.
  struct Ahead {
    Next what;
    std::string line;            // the transfer command
    bool passive_first = false;  // its EPSV went out before the requests of the operation at hand
    std::optional<Passive> passive;
    bool started = false;  // the CWD and the transfer command went out too
  };
  // Opens a data connection and sends the transfer command, after a CWD to
  // directory when one is given, and after lead; the preliminary reply then
  // means the transfer is under way. A refusal of the command itself leaves
  // its code in refused.
  Result<Channel> StartTransfer(const std::string& line, const std::string* directory = nullptr, int* refused = nullptr,
                                Lead* lead = nullptr);
  // Reads the replies of a transfer's flight ([lead] EPSV [CWD directory]
  // line), sent already, and makes the data connection; passive when the
  // EPSV's reply was read already.
  Result<Channel> AwaitStart(const std::string& line, const std::string* directory, int* refused, Lead* lead,
                             std::optional<Passive> passive);
  Result<Passive> ReadPassive(const std::string& line);
  // The transfer that went out ahead, as the operation at hand; the next
  // one's commands go out early if they may.
  Result<Channel> ContinueAhead(int* refused);
  // Ends what went out ahead so that the session is in step again: a
  // started transfer is ended at once (a file stored so is removed).
  Status CancelAhead();
  // Reads what went out ahead and is not taken up, before a request of its
  // own.
  Status Settle();
  // The early commands for next, when they may go out now: during a transfer
  // of this direction (during), or between transfers.
  bool MaySendAhead(const Next& next, std::optional<Direction> during) const;
  std::vector<std::string> ListingCommands(const std::string& dir) const;
  // A transfer's preliminary reply: a probe's answer that comes first is
  // taken as such.
  Result<Reply> ReadPreliminaryReply();
  // The reply that closes a transfer, told from the answer of a command sent
  // during it, which may come first. Out of step, the session is given up.
  Result<Reply> ReadClosingReply();
  Status OutOfStep(const Reply& reply);
  void LearnProbe(bool reads);
  // The answer to a passive request and the connection it announces.
  Result<Passive> PassiveFrom(const Reply& epsv, const std::string& line);
  std::optional<bool> ReadsDuring(Direction direction) const;
  void LearnReadsDuring(Direction direction, bool reads);
  // ListDirectory, with lead sent ahead of the listing.
  Result<std::vector<ListedEntry>> ListAfter(const std::string& dir, Lead* lead);
  // The same over PASV, for a server that does not know EPSV; one step at a
  // time.
  Result<Channel> StartOverPassive(const std::string& line, int* refused);
  // TYPE I, unless it was taken already.
  Status EnsureBinary();
  // CWD dir, the path checked already.
  Status Enter(const std::string& dir);
  // Ends our side of a download's data connection (see half_close_downloads_).
  void EndOursOfDownload(Channel& data, const std::string& line);
  // After a failed download: whether to try it once more with our side left
  // open, as for every later one (only when it was ended).
  bool DownloadsWithoutHalfClose();
  // Gives up a data connection whose start failed; returns the server's
  // reason when it gives one, else why.
  Status AbandonTransfer(Channel& data, const Status& why);
  // Reads a transfer to its end and the reply that closes it; what names
  // the content in the error beyond max_bytes. With a sink the content goes
  // there as it arrives instead of into the result.
  Result<std::string> Receive(Channel& data, std::size_t max_bytes, std::string_view what,
                              const ByteSink* sink = nullptr);
  Result<std::optional<std::string>> RetrieveTo(const std::string& path, std::size_t max_bytes, const ByteSink* sink);
  // Breaks off a transfer and reads the server's reply: its own words when
  // it gives a refusal, else why.
  Status BrokenTransfer(Channel& data, const std::string& why);
  // Closes the data connection and reads the reply that ends the transfer.
  // After an upload over TLS the end is announced first (close_notify).
  // With send_ahead, the next upload's EPSV may go out before the reply.
  Result<Reply> FinishTransfer(Channel& data, bool sent = false, bool send_ahead = false);
  // Waits until the control connection has bytes to read, or limit has
  // passed; either way the session goes on.
  void AwaitControlBytes(Duration limit);
  void EndSecureUpload(Channel& data);
  Status WriteAll(Channel& data, const char* bytes, std::size_t size);

  Timeouts timeouts_;
  KnownLogin* known_ = nullptr;
  asio::io_context io_;
  std::unique_ptr<asio::ssl::context> tls_context_;  // set by StartTls; outlives every connection
  Channel control_;
  std::string tls_host_;
  std::string tls_fingerprint_;  // the control connection's certificate
  bool protect_data_ = false;    // PROT P accepted: data connections speak TLS
  bool resume_tls_ = true;
  TlsCounts tls_counts_;
  asio::ip::address peer_;
  unsigned short peer_port_ = 0;
  std::string received_;                     // control bytes read but not yet used
  std::unique_ptr<char[]> transfer_buffer_;  // what an upload reads from its source
  std::optional<std::string> lost_;
  bool lost_on_time_bound_ = false;
  std::optional<RequestDeadline> request_;
  std::string secret_;  // masked in every text the server sends
  std::string login_dir_;
  bool in_login_dir_ = true;
  bool epsv_refused_ = false;
  // Downloads end our side of their data connection at once, until one
  // fails: a server might take that for the end of the transfer.
  bool half_close_downloads_ = true;
  bool half_closed_ = false;  // the download under way ended our side
  bool mlsd_ = false;
  DigestMethod digest_ = DigestMethod::kReadBack;
  bool hash_md5_ = false;  // OPTS HASH MD5 taken on this session
  std::optional<Duration> login_round_trip_;
  bool binary_ = false;     // TYPE I taken
  bool user_sent_ = false;  // USER went out with the connection
  // Sending ahead (see ExpectNext).
  std::optional<Next> next_;
  std::optional<Ahead> ahead_;
  // The first command that went out during the transfer under way, whose
  // answer may come before the transfer's closing reply: a probe (NOOP), or
  // the passive request of the next transfer.
  enum class Early { kNone, kProbe, kPassive };
  Early during_ = Early::kNone;
  bool assume_waits_ = false;
  std::optional<bool> reads_during_[2];
  // The direction of the transfer a probe went out with.
  std::optional<Direction> probe_;
};

// Refuses a path that would break the command line it is sent in.
Status CheckCommandArgument(std::string_view argument);

}  // namespace quill::sync::ftp
