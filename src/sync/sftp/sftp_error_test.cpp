/*
 * Checks the SFTP error texts. Status replies become the code's words, joined with ": " to
 * whatever else the server said, on one line, and each code maps to a FailureKind. A silence limit
 * is written in whole seconds or, failing that, in milliseconds.
 */
#include "sync/sftp/sftp_error.h"

#include <gtest/gtest.h>

namespace quill::sync {
namespace {

TEST(SftpErrorTest, StatusRepliesBecomeClearWordsOnOneLineAndAKind) {
  struct Case {
    int status;
    const char* message;
    const char* text;
    FailureKind kind;
  } cases[] = {
      // OpenSSH repeats the code's own words: they are said once.
      {2, "No such file", "No such file", FailureKind::kNotFound},
      {10, "", "No such path", FailureKind::kNotFound},
      {3, "Permission denied", "Permission denied", FailureKind::kDenied},
      {4, "Failure", "Failure", FailureKind::kFailed},
      {11, "", "File already exists", FailureKind::kAlreadyExists},
      {7, "", "Connection lost", FailureKind::kConnectionLost},
      {5, "", "Bad message", FailureKind::kProtocol},
      // A server with something of its own to say keeps it.
      {4, "Directory not empty", "Failure: Directory not empty", FailureKind::kFailed},
      {3, "quota exceeded\r\nfor user", "Permission denied: quota exceeded  for user", FailureKind::kDenied},
      {99, "odd", "SFTP status 99: odd", FailureKind::kFailed},
  };
  // The quota case shows OneLine turning "\r\n" into two spaces. Code 99 lies past the 14-entry
  // table, so it is named by its number.
  for (const auto& c : cases) {
    EXPECT_EQ(SftpStatusText(c.status, c.message), c.text) << c.message;
    EXPECT_EQ(KindOfStatus(c.status), c.kind) << c.status;
  }
}

TEST(SftpErrorTest, SilenceTextNamesTheLimit) {
  // 120000 ms divides by 1000 and gives "120 s"; 1500 does not, so it stays "1500 ms".
  EXPECT_EQ(SilenceText(std::chrono::seconds(120)), "the server did not answer for 120 s; the connection was given up");
  EXPECT_EQ(SilenceText(std::chrono::milliseconds(1500)),
            "the server did not answer for 1500 ms; the connection was given up");
}

}  // namespace
}  // namespace quill::sync
