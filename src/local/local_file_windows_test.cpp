// Windows' devices are names in every directory (NUL, CON, COM1): opening one
// as a release file would read nothing or wait forever.
#include <gtest/gtest.h>

#include "local/local_file.h"

namespace quill {
namespace {

TEST(LocalFileWindowsTest, RefusesADevice) {
  auto file = LocalFile::Open("NUL");
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error(), "open NUL: not a regular file but a character device");
}

}  // namespace
}  // namespace quill
