// An FTP client for one session: one control connection, passive data
// connections (EPSV, else PASV), binary type, and every wait bounded.
// Once the control connection is lost (a 421, the server closing it, a
// silent server) every later request fails with the same error text.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sync/ftp/listing.h"
#include "sync/ftp/reply.h"
#include "sync/remote.h"

namespace quill::sync::ftp {

using Duration = std::chrono::steady_clock::duration;

struct Timeouts {
  Duration connect = std::chrono::seconds(30);  // reaching the server and its greeting
  Duration silence = kRemoteSilenceLimit;       // any later wait for the server
};

// Fills buffer with the next bytes to store; 0 at the end.
using ByteSource = std::function<Result<std::size_t>(char* buffer, std::size_t size)>;

class Client {
 public:
  explicit Client(Timeouts timeouts = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Connects and reads the server's greeting, which must be 220.
  Status Connect(const std::string& host, const std::string& port);
  // USER/PASS, then learns the login directory and the listing command and
  // sets binary type.
  Status Login(const std::string& user, const std::string& password);

  // Sends "verb path" (path relative to the login directory unless it starts
  // with "/") and returns the server's reply.
  Result<Reply> PathCommand(std::string_view verb, const std::string& path);
  // The same, failing with "NNN text" unless the reply has exactly this code.
  Status ExpectPathCommand(std::string_view verb, const std::string& path, int code);

  // CWD path: succeeds only when path is a directory the user may enter.
  Status EnterDirectory(const std::string& dir);
  // The entries of a directory, in the server's order.
  Result<std::vector<ListedEntry>> ListDirectory(const std::string& dir);
  // The whole content of a file; fails only when the transfer cannot start.
  Result<std::string> Retrieve(const std::string& path);
  // Stores what source yields; succeeds only on the server's confirmation.
  Status Store(const std::string& path, const ByteSource& source);

  // QUIT; an error unless the server says goodbye with 221.
  Status Quit();

  bool uses_mlsd() const { return mlsd_; }

 private:
  template <class Initiate>
  asio::error_code Wait(Duration limit, const std::function<void()>& cancel, Initiate initiate,
                        std::size_t* transferred = nullptr);

  Status Alive() const;
  Status Fail(std::string error);  // the control connection is lost for good
  Status SendLine(std::string_view line);
  // Waiting longer than limit fails with timeout_text, or with a text that
  // names the limit when it is empty.
  Result<std::string> ReadLine(Duration limit, const std::string& timeout_text);
  Result<Reply> ReadReply(Duration limit, const std::string& timeout_text = "");
  Result<Reply> Command(std::string_view line);
  Status ReturnToLoginDir(const std::string& path);
  Result<asio::ip::tcp::socket> OpenData();
  Result<asio::ip::tcp::socket> ConnectData(unsigned short port);
  // Checks a path argument and, for a relative one, goes back to the login
  // directory first.
  Status PreparePath(const std::string& path);
  // Opens a data connection and sends the transfer command; the preliminary
  // reply then means the transfer is under way.
  Result<asio::ip::tcp::socket> StartTransfer(const std::string& line);
  Status StoreSmall(const std::string& line, const char* bytes, std::size_t size);
  Status ReadToEnd(asio::ip::tcp::socket& data, std::string& out);
  // Closes the data connection and reads the reply that ends the transfer.
  Result<Reply> FinishTransfer(asio::ip::tcp::socket& data);
  Status WriteAll(asio::ip::tcp::socket& data, const char* bytes, std::size_t size);

  Timeouts timeouts_;
  asio::io_context io_;
  asio::ip::tcp::socket control_;
  asio::ip::address peer_;
  std::string received_;  // control bytes read but not yet used
  std::optional<std::string> lost_;
  std::string login_dir_;
  bool in_login_dir_ = true;
  bool epsv_refused_ = false;
  bool mlsd_ = false;
};

// Refuses a path that would break the command line it is sent in.
Status CheckCommandArgument(std::string_view argument);

}  // namespace quill::sync::ftp
