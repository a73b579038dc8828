#include "sync/sftp/sftp_error.h"

#include <gtest/gtest.h>

namespace quill::sync {
namespace {

TEST(SftpErrorTest, StatusRepliesBecomeClearWordsOnOneLine) {
  struct Case {
    int status;
    const char* libssh_text;
    const char* text;
  } cases[] = {
      // OpenSSH repeats the code's own words: they are said once.
      {2, "SFTP server: No such file", "No such file"},
      {3, "SFTP server: Permission denied", "Permission denied"},
      {4, "SFTP server: Failure", "Failure"},
      // libssh found out more than the server said.
      {11, "SFTP server: Failure", "File already exists"},
      // A server with something of its own to say keeps it.
      {4, "SFTP server: Directory not empty", "Failure: Directory not empty"},
      {3, "SFTP server: quota exceeded\r\nfor user", "Permission denied: quota exceeded  for user"},
      {99, "SFTP server: odd", "SFTP status 99: odd"},
      // No status reply at all: libssh's own text.
      {0, "Socket error: disconnected", "Socket error: disconnected"},
      {2, "Received message 104 during write!", "Received message 104 during write!"},
      {0, "", "SFTP request failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(SftpFailureText(c.status, c.libssh_text), c.text) << c.libssh_text;
}

TEST(SftpErrorTest, SilenceTextNamesTheLimit) {
  EXPECT_EQ(SilenceText(std::chrono::seconds(120)), "the server did not answer for 120 s; the connection was given up");
  EXPECT_EQ(SilenceText(std::chrono::milliseconds(1500)),
            "the server did not answer for 1500 ms; the connection was given up");
}

}  // namespace
}  // namespace quill::sync
