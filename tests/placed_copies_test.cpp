// Telling which listed file a placed copy is, and finding the copies a
// transfer left where they were.

#include "core/placed_copies.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_bytes;

TEST(PlacedCopiesTest, UnnumberedNames) {
  const struct {
    const char* placed;
    std::optional<std::string> listed;
  } cases[] = {
      {"IMG_0001_1.JPG", "IMG_0001.JPG"},
      {"DCIM/100CANON/IMG_0001_12.CR3", "DCIM/100CANON/IMG_0001.CR3"},
      {"clip 'a' {b}_2.MP4", "clip 'a' {b}.MP4"},
      {"README_3", "README"},
      {"IMG_0001.JPG", std::nullopt},  // a leading zero: no number the copier gives
      {"IMG_0.JPG", std::nullopt},
      {"IMG_.JPG", std::nullopt},
      {"_1.JPG", std::nullopt},
      {"IMG_99999999999999999999.JPG", std::nullopt},
      {"IMG_1x.JPG", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(unnumbered_name(c.placed), c.listed) << c.placed;
}

TEST(PlacedCopiesTest, EachListedNameGoesToOnePlacedCopyItsOwnNameFirst) {
  const auto found = listed_names_of({"a/IMG_1_1.JPG", "a/IMG_1.JPG", "b/X_2.MP4", "c/Y_1.JPG", "b/X_3.MP4"},
                                     {"a/IMG_1.JPG", "b/X.MP4", "d/Z.JPG"});
  const std::map<std::string, std::string> expected{{"a/IMG_1.JPG", "a/IMG_1.JPG"}, {"b/X_2.MP4", "b/X.MP4"}};
  EXPECT_EQ(found, expected);
}

// IMG_1_1.JPG is listed, and is also the name the copy of IMG_1.JPG takes
// when IMG_1.JPG is another file in the target.
TEST(PlacedCopiesTest, AListedNameThatCouldBeAnotherListedFilesNumberedCopyIsToldOnlyWhenThatOneIsElsewhere) {
  const std::set<std::string> listed{"IMG_1.JPG", "IMG_1_1.JPG"};
  using Found = std::map<std::string, std::string>;
  const struct {
    const char* name;
    std::vector<std::string> placed;
    Found expected;
  } cases[] = {
      {"both under their own names", {"IMG_1_1.JPG", "IMG_1.JPG"},
       Found{{"IMG_1.JPG", "IMG_1.JPG"}, {"IMG_1_1.JPG", "IMG_1_1.JPG"}}},
      {"IMG_1.JPG under another numbered name", {"IMG_1_1.JPG", "IMG_1_2.JPG"},
       Found{{"IMG_1_1.JPG", "IMG_1_1.JPG"}, {"IMG_1_2.JPG", "IMG_1.JPG"}}},
      {"either file's copy", {"IMG_1_1.JPG", "IMG_1_1_1.JPG"}, Found{{"IMG_1_1_1.JPG", "IMG_1_1.JPG"}}},
      {"the only copy", {"IMG_1_1.JPG"}, Found{}},
  };
  for (const auto& c : cases) EXPECT_EQ(listed_names_of(c.placed, listed), c.expected) << c.name;
}

TEST(PlacedCopiesTest, AKeptCopyIsFoundByItsSizeAndTimeUnderItsNameOrANumberedOne) {
  TempDir dir;
  const fs::path card = dir / "card/DCIM/IMG_0001.JPG";
  write_bytes(card, 5000, 'c');
  const auto card_time = fs::last_write_time(card);
  const fs::path target = dir / "target";
  const std::string relative = "DCIM/IMG_0001.JPG";

  // Nothing there at all: its own name, for the transfer to find missing.
  EXPECT_EQ(find_kept_copy(card.string(), target.string(), relative), (target / relative).string());

  // Its own name holds another file of the same size; the copy is numbered.
  write_bytes(target / relative, 5000, 'x');
  fs::last_write_time(target / relative, card_time - std::chrono::hours(2));
  write_bytes(target / "DCIM/IMG_0001_1.JPG", 4000, 'y');
  write_bytes(target / "DCIM/IMG_0001_2.JPG", 5000, 'c');
  fs::last_write_time(target / "DCIM/IMG_0001_2.JPG", card_time);
  EXPECT_EQ(find_kept_copy(card.string(), target.string(), relative),
            (target / "DCIM/IMG_0001_2.JPG").string());

  // The same bytes under another time (exFAT's times move with the time
  // zone): told by the bytes from the other file of its size.
  fs::last_write_time(target / "DCIM/IMG_0001_2.JPG", card_time - std::chrono::hours(1));
  EXPECT_EQ(find_kept_copy(card.string(), target.string(), relative),
            (target / "DCIM/IMG_0001_2.JPG").string());
  // The only file of its size needs no reading.
  fs::remove(target / "DCIM/IMG_0001_1.JPG");
  fs::rename(target / "DCIM/IMG_0001_2.JPG", target / "DCIM/IMG_0001_1.JPG");
  write_bytes(target / relative, 4000, 'x');
  EXPECT_EQ(find_kept_copy(card.string(), target.string(), relative),
            (target / "DCIM/IMG_0001_1.JPG").string());
}

}  // namespace
}  // namespace quorvel
