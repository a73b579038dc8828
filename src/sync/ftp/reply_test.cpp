/*
 * Tests the reply functions with tables of cases. FeedAll drives a fresh ReplyAssembler and
 * reports how many lines were used, so a case checks both the finished reply and that lines after
 * it were never fed. The remaining tests run the text readers over sample replies, checking values
 * that are accepted and inputs that must be refused.
 */
#include "sync/ftp/reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quill::sync::ftp {
namespace {

// Feeds lines until a reply or an error comes out.
ReplyAssembler::Step FeedAll(const std::vector<std::string>& lines, std::size_t* used = nullptr) {
  // A new assembler on each call keeps the cases from sharing multi-line state.
  ReplyAssembler assembler;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto step = assembler.Feed(lines[i]);
    if (step.reply || step.error) {
      // used counts the line that finished the reply, so 4 means the fifth line was never read.
      if (used != nullptr) *used = i + 1;
      return step;
    }
  }
  // Running out of lines in the middle of a reply gives an empty Step: no reply and no error.
  return {};
}

TEST(ReplyTest, AssemblesSingleAndMultiLineReplies) {
  struct Case {
    std::vector<std::string> lines;
    int code;
    std::string error_text;
    std::size_t used;
  } cases[] = {
      {{"250 Okay"}, 250, "250 Okay", 1},
      {{"200"}, 200, "200", 1},
      {{"550 "}, 550, "550", 1},
      {{"550-Cannot create directory:", " it already exists", "550 End of reason"},
       550,
       "550 Cannot create directory: it already exists End of reason",
       3},
      // Inner lines that look like replies of another code, or the same code
      // with '-', do not end the reply.
      {{"220-Welcome", "220-220 is not the end", "331 not this either", "220 Ready", "250 next"},
       220,
       "220 Welcome 220 is not the end 331 not this either Ready",
       4},
      {{"211-Features:", " MLST type*;size*;", " UTF8", "211 End"}, 211, "211 Features: MLST type*;size*; UTF8 End", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.front());
    std::size_t used = 0;
    auto step = FeedAll(c.lines, &used);
    ASSERT_TRUE(step.reply.has_value());
    EXPECT_EQ(step.reply->code, c.code);
    EXPECT_EQ(step.reply->ErrorText(), c.error_text);
    EXPECT_EQ(used, c.used);
  }
}

TEST(ReplyTest, RefusesLinesThatCannotStartAReply) {
  // Each line fails as the first line of a reply: empty, no digits, two digits, four digits,
  // non-digits, and a letter right after the code.
  for (const char* line : {"", "hello", "25 short", "2500 long", "abc def", "250x"}) {
    SCOPED_TRACE(line);
    auto step = FeedAll({line});
    EXPECT_FALSE(step.reply.has_value());
    EXPECT_TRUE(step.error.has_value());
  }
}

TEST(ReplyTest, ReadsPassivePorts) {
  EXPECT_EQ(ExtendedPassivePort("Entering Extended Passive Mode (|||50123|)"), 50123);
  // The delimiter may be any character, as long as all four are the same.
  EXPECT_EQ(ExtendedPassivePort("Extended Passive mode OK (!!!21!)"), 21);
  // "(||1|)" has only two leading delimiters and "(|||12)" has no closing one; 0 and 70000 are
  // outside the ports.
  for (const char* bad : {"Entering Extended Passive Mode", "(|||0|)", "(|||70000|)", "(||1|)", "(|||12)", "(|||x|)"}) {
    EXPECT_FALSE(ExtendedPassivePort(bad).has_value()) << bad;
  }
  EXPECT_EQ(PassivePort("Entering Passive Mode (10,255,255,1,195,149)"), 195 * 256 + 149);
  // Without parentheses, reading starts at the first digit.
  EXPECT_EQ(PassivePort("Entering Passive Mode 127,0,0,1,4,1"), 4 * 256 + 1);
  // These are refused as five numbers, a number above 255, and port 0.
  for (const char* bad : {"Entering Passive Mode", "(1,2,3,4,5)", "(1,2,3,4,256,1)", "(1,2,3,4,0,0)"}) {
    EXPECT_FALSE(PassivePort(bad).has_value()) << bad;
  }
}

TEST(ReplyTest, ReadsTheLoginDirectoryAndFeatures) {
  EXPECT_EQ(QuotedDirectory("\"/home/web\" is the current directory"), "/home/web");
  EXPECT_EQ(QuotedDirectory("\"/a \"\"quoted\"\" dir\" is current"), "/a \"quoted\" dir");
  EXPECT_EQ(QuotedDirectory("\"/\""), "/");
  EXPECT_EQ(QuotedDirectory("/bare is current"), "/bare");

  EXPECT_TRUE(FeaturesOfferMlsd("Features: EPSV MLST type*;size*; UTF8 End"));
  EXPECT_TRUE(FeaturesOfferMlsd("Extensions supported: mlsd End"));
  // "MLSTX" is a longer word, not MLST.
  EXPECT_FALSE(FeaturesOfferMlsd("Features: EPSV MLSTX MDTM End"));
  EXPECT_FALSE(FeaturesOfferMlsd("Features: UTF8 EPRT EPSV MDTM PASV REST STREAM SIZE TVFS End"));
}

TEST(ReplyTest, ReadsTheDigestCommandOfferedAndItsAnswer) {
  struct Offer {
    std::string feat;
    DigestMethod method;
  };
  const Offer offers[] = {
      {"Features: HASH SHA-1;SHA-256*;MD5 MLST type*; End", DigestMethod::kFtpHash},
      {"Features: hash md5* End", DigestMethod::kFtpHash},
      {"Features: HASH SHA-1;SHA-256* XMD5 End", DigestMethod::kFtpXmd5},  // HASH without MD5
      {"Features: XCRC XMD5 XSHA1 End", DigestMethod::kFtpXmd5},
      {"Features: HASH SHA-1;SHA-256;MD5;CRC32 XMD5 End", DigestMethod::kFtpHash},
      {"Features: HASH End", DigestMethod::kReadBack},
      {"Features: XMD5X MD5 HASHES MD5 End", DigestMethod::kReadBack},
      {"Features: UTF8 EPRT EPSV MDTM PASV REST STREAM SIZE TVFS End", DigestMethod::kReadBack},
  };
  for (const Offer& offer : offers) EXPECT_EQ(FeaturesDigest(offer.feat), offer.method) << offer.feat;

  const std::string md5 = "0123456789abcdef0123456789abcdef";
  struct Answer {
    std::string text;
    DigestMethod method;
    std::optional<std::string> md5;
  };
  const Answer answers[] = {
      {"MD5 0-1234 0123456789ABCDEF0123456789abcdef a file.txt", DigestMethod::kFtpHash, md5},
      {"SHA-256 0-1234 " + md5 + " a file.txt", DigestMethod::kFtpHash, std::nullopt},  // not the one asked for
      {"MD5 0-1234 0123 a file.txt", DigestMethod::kFtpHash, std::nullopt},
      {"MD5", DigestMethod::kFtpHash, std::nullopt},
      {md5, DigestMethod::kFtpXmd5, md5},
      {"\"/a b.txt\" " + md5, DigestMethod::kFtpXmd5, md5},
      {"no digest here", DigestMethod::kFtpXmd5, std::nullopt},
  };
  for (const Answer& answer : answers) {
    EXPECT_EQ(RepliedMd5(answer.text, answer.method), answer.md5) << answer.text;
  }
}

}  // namespace
}  // namespace quill::sync::ftp
