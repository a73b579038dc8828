/*
 * Tests ParseListing on MLSD, Unix LIST and DOS LIST text by turning each result into one compact
 * string through Show and comparing it whole, so the order, kind, name and size of every entry are
 * checked in one assertion. The cases show which lines drop out (dot entries, unknown lines, names
 * that are not plain), that a size which does not parse leaves the entry without a size instead of
 * dropping it, and where the entry limit lies.
 */
#include "sync/ftp/listing.h"

#include "sync/limits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quill::sync::ftp {
namespace {

// Each entry becomes "kind:name=size|", and a failed parse becomes "error: " plus its text; the
// "=size" part appears only when the entry has a size, so "file:too large|" means the line was
// kept but its size was not.
std::string Show(const Result<std::vector<ListedEntry>>& listing) {
  if (!listing) return "error: " + listing.error();
  std::string out;
  for (const auto& entry : *listing) {
    const char* kind = entry.kind == ListedKind::kFile        ? "file"
                       : entry.kind == ListedKind::kDirectory ? "dir"
                       : entry.kind == ListedKind::kLink      ? "link"
                                                              : "other";
    out += std::string(kind) + ":" + entry.name;
    if (entry.size) out += "=" + std::to_string(*entry.size);
    out += "|";
  }
  return out;
}

// The expected string shows that "." and ".." drop whatever their type fact says. Fact names and
// values match without regard to case (Type=File). Both symlink spellings become links, an unknown
// OS type and a line without a type become "other", and only the one blank after the facts
// separates, so " leading blank" keeps its blank. A line with no name drops, and a size above
// 18446744073709551615, signed, with a unit or empty leaves the size unset.
TEST(ListingTest, ReadsMlsdFactsOfEachServer) {
  const std::string listing =
      "type=cdir;sizd=4096;modify=20261215040000; .\r\n"
      "type=pdir;sizd=4096; ..\r\n"
      "type=file;size=12;modify=20261215040000;perm=r; a b.txt\r\n"
      "type=dir;perm=el;unique=801e33; sub dir\r\n"
      "Type=File;Size=1; UPPER.TXT\r\n"
      "type=OS.unix=symlink;size=5; proftpd-link\r\n"
      "type=OS.unix=slink:/target;size=5; pure-link\r\n"
      "type=OS.unix=blkdev; device\r\n"
      "size=3; no type\r\n"
      "type=dir; .\r\n"
      "type=file;size=3;  leading blank\r\n"
      "type=file;size=3;\r\n"
      "type=file;size=18446744073709551615; largest\r\n"
      "type=file;size=18446744073709551616; too large\r\n"
      "type=file;size=-1; negative\r\n"
      "type=file;size=+1; signed\r\n"
      "type=file;size=12k; unit\r\n"
      "type=file;size=; empty size\r\n";
  EXPECT_EQ(Show(ParseListing(listing, ListingFormat::kMlsd)),
            "file:a b.txt=12|dir:sub dir|file:UPPER.TXT=1|link:proftpd-link=5|link:pure-link=5|other:device|"
            "other:no type=3|file: leading blank=3|file:largest=18446744073709551615|file:too large|file:negative|"
            "file:signed|file:unit|file:empty size|");
}

// The "total" line, "." and ".." and the garbage line drop, and the fifo is kept as "other". A
// link keeps its own size 5 and its name ends before " -> ". The name starts after the first time
// column, so a second date stays in it. One owner column is enough, LF-only line ends work, and a
// 20-digit size that cannot fit leaves the size empty.
TEST(ListingTest, ReadsUnixListings) {
  const std::string listing =
      "total 16\r\n"
      "drwxr-xr-x    2 1000       1000         4096 Dec 15 04:00 .\r\n"
      "drwxr-xr-x    3 1000       1000         4096 Dec 15 04:00 ..\r\n"
      "-rw-r--r--    1 ftp      ftp            12 Dec 15 04:00 a b.txt\r\n"
      "drwxr-xr-x    2 ftp      ftp          4096 Jan  3  2025 sub\r\n"
      "lrwxrwxrwx    1 ftp      ftp             5 Dec 15 04:00 link -> a b.txt\r\n"
      "-rw-r--r--    1 owner    5 Dec 15 04:00 no group column\r\n"
      "-rw-r--r--    1 ftp ftp 7 Feb 29 23:59 Ünïcødé 100%#.txt\r\n"
      "-rw-r--r--    1 ftp ftp 7 Mar  1 12:00 Dec 15 04:00 odd name\r\n"
      "prw-r--r--    1 ftp ftp 0 Mar  1 12:00 fifo\r\n"
      "garbage line\n"
      "-rw-r--r--    1 ftp ftp 7 Mar  1 12:00 unix line end\n"
      "-rw-r--r--    1 ftp ftp 99999999999999999999 Mar  1 12:00 too large\r\n";
  EXPECT_EQ(Show(ParseListing(listing, ListingFormat::kList)),
            "file:a b.txt=12|dir:sub=4096|link:link=5|file:no group column=5|file:Ünïcødé 100%#.txt=7|"
            "file:Dec 15 04:00 odd name=7|other:fifo=0|file:unix line end=7|file:too large|");
}

// A <DIR> line gives a directory without a size. Years come with two or four digits and times with
// or without AM/PM. "." drops, and the <JUNCTION> line drops as naming no file or directory.
TEST(ListingTest, ReadsDosListings) {
  const std::string listing =
      "12-15-26  04:00AM       <DIR>          sub dir\r\n"
      "12-15-26  04:01PM                   12 a b.txt\r\n"
      "01-02-2027  11:30          1024 four digit year.bin\r\n"
      "12-15-26  04:00AM       <DIR>          .\r\n"
      "12-15-26  04:00AM       <JUNCTION>     odd\r\n";
  EXPECT_EQ(Show(ParseListing(listing, ListingFormat::kList)),
            "dir:sub dir|file:a b.txt=12|file:four digit year.bin=1024|");
}

TEST(ListingTest, DropsNamesThatLeaveTheirDirectoryOrSplitALine) {
  // The same hostile names in each format; only "ok" survives.
  const std::vector<std::string> names = {"../../etc/passwd-victim",
                                          "../../../srv",
                                          "/etc/abs-victim",
                                          "a/b",
                                          "./",
                                          "..\\win",
                                          "a\rb",
                                          std::string("nul\0x", 5),
                                          "ok"};
  // Each name goes into a directory line of all three formats, so a name must drop in every
  // parser, not just one; only "ok" may come out, and the Unix form carries its 4096 size.
  std::string mlsd;
  std::string unix_list;
  std::string dos_list;
  for (const auto& name : names) {
    mlsd += "type=dir; " + name + "\r\n";
    unix_list += "drwxr-xr-x 2 ftp ftp 4096 Dec 15 04:00 " + name + "\r\n";
    dos_list += "12-15-26  04:00AM       <DIR>          " + name + "\r\n";
  }
  EXPECT_EQ(Show(ParseListing(mlsd, ListingFormat::kMlsd)), "dir:ok|");
  EXPECT_EQ(Show(ParseListing(unix_list, ListingFormat::kList)), "dir:ok=4096|");
  EXPECT_EQ(Show(ParseListing(dos_list, ListingFormat::kList)), "dir:ok|");
}

// The error text fixes the limit at 200000 entries as this test expects it.
TEST(ListingTest, RefusesAListingBeyondItsEntryLimit) {
  std::string listing;
  // i runs from 0 to kMaxListingEntries inclusive, so this builds one line more than the limit.
  for (std::size_t i = 0; i <= kMaxListingEntries; ++i) listing += "type=file; f" + std::to_string(i) + "\n";
  EXPECT_EQ(Show(ParseListing(listing, ListingFormat::kMlsd)), "error: the listing holds more than 200000 entries");
  // Cutting from the last "type=" to the end removes exactly the last line, leaving
  // kMaxListingEntries entries, which must pass: the bound refuses only more than the limit.
  listing.erase(listing.rfind("type="));
  EXPECT_TRUE(ParseListing(listing, ListingFormat::kMlsd).ok());
}

}  // namespace
}  // namespace quill::sync::ftp
