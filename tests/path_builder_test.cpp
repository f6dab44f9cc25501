/*
 * Checks how a date, the serials of a card and a folder pattern become the two target folders,
 * first as text and then on disk. The text tests call the static helpers directly: cleaning a
 * name, picking a camera model out of the serials, and filling in the pattern. The fixture tests
 * run the whole path through construct_target_dirs in a temporary folder or on a mounted image.
 * They share the global config, so a test sets its pattern first and then calls naming() to read
 * it.
 */
#include "utils/path_builder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "card_image.h"
#include "config/config.h"
#include "test_support.h"

namespace quorvel {
namespace {

using quorvel::testing::TempDir;
using quorvel::testing::write_file;
namespace fs = std::filesystem;

class PathBuilderTest : public ::testing::Test {
 protected:
  // The config outlives each test, so a pattern set in one would otherwise reach the next.
  // Resetting on both sides also shields tests outside this fixture.
  void SetUp() override { config.reset_to_defaults(false); }
  void TearDown() override { config.reset_to_defaults(false); }
  TempDir work;
  std::string w() const { return work.path().string(); }
  // The folder naming as the configuration gives it now.
  static PathBuilder::FolderNaming naming() {
    // The values go in by position: pattern, raw suffix, video suffix. Swapping the last two would
    // still compile and exchange the folders' names.
    return {config.TARGET_FOLDER_STRUCTURE.get(), config.RAW_FOLDER_SUFFIX.get(), config.VIDEO_FOLDER_SUFFIX.get()};
  }
};

// Replacement goes byte by byte, so "\xFF\xFE" gives two dashes. Dots and spaces become dashes
// only at the end: "R5 . ." gives "R5----", while ".hidden" keeps its dot. The limit is 255 bytes:
// 254 letters plus the three-byte "中" make 257, and the whole character is dropped, leaving 254.
// The NUL case passes a length because a plain literal would end at the NUL.
TEST(PathBuilderNamesTest, SafeFolderName) {
  const struct {
    std::string text;
    std::string name;
  } cases[] = {
      {"EOS-R5", "EOS-R5"},
      {"20260212_103000_Z-9_42", "20260212_103000_Z-9_42"},
      {"a/b", "a-b"},
      {"../../etc", "..-..-etc"},
      {"/abs", "-abs"},
      {"a\\b", "a-b"},
      {std::string("a\0b", 3), "a-b"},
      {"tab\there\nnl\x7f", "tab-here-nl-"},
      {"", "NA"},
      {".", "NA"},
      {"..", "NA"},
      {"...", "---"},
      {".hidden", ".hidden"},
      // What exFAT and NTFS forbid (exiftool shows an unprintable byte as ?).
      {"EOS?R5: \"a\" <b> |*", "EOS-R5- -a- -b- --"},
      {"Inc. ", "Inc--"},
      {"R5 . .", "R5----"},
      {"相機 {x} 'q' -n", "相機 {x} 'q' -n"},
      {"bad\xFF\xFEutf8", "bad--utf8"},
      {std::string(300, 'a'), std::string(255, 'a')},
      {std::string(254, 'a') + "中", std::string(254, 'a')},  // never half a character
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathBuilder::safe_folder_name(c.text), c.name) << c.text;
  }
}

// The model is the third field between underscores. Serials with fewer than three fields are
// passed over, so they neither count as a second model nor hide the one found; "Multi-Cam" is left
// for when no serial yields a model.
TEST(PathBuilderNamesTest, CameraModelValue) {
  const struct {
    std::vector<std::string> serials;
    std::string model;
  } cases[] = {
      {{"20260212_1030_A_1", "20260213_0900_A_77"}, "A"},
      {{"20260212_1030_A_1", "20260212_1030_B_2"}, "Multiple"},
      {{"20260212_1030_A_1", "", "short_x"}, "A"},
      {{}, "Multi-Cam"},
      {{"", ""}, "Multi-Cam"},
      {{"HANDWRITTEN", "a_b"}, "Multi-Cam"},
      {{"x_y_NA_3"}, "NA"},
      {{"x_y__3"}, ""},  // an empty third field is still a model; the folder rule makes it NA
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathBuilder::camera_model_value(c.serials), c.model);
  }
}

// The model goes in before the date, which is why a model of "{DATE}" ends up as "20260212". It is
// cleaned on its own, before its length is cut to fit the 255 bytes of a folder name: "_raw" takes
// 4, leaving 251, and two models with a dash between them share 250, so 125 each.
TEST(PathBuilderNamesTest, ResolveFolderReplacesInOrder) {
  const struct {
    std::string pattern;
    std::string model;
    std::string resolved;
  } cases[] = {
      {"{日期}{後綴}", "M", "20260212_raw"},
      {"{日期}/{相機型號}{後綴}", "M", "20260212/M_raw"},
      {"{DATE}-{SUFFIX}-{DATE}", "M", "20260212-_raw-20260212"},
      {"{日期}{日期}", "M", "2026021220260212"},
      {"{other}{日期}", "M", "{other}20260212"},
      // Text inserted earlier is seen by later steps.
      {"{相機型號}", "{DATE}", "20260212"},
      // The user's pattern keeps its levels; the card's model gets none.
      {"../{日期}/x", "M", "../20260212/x"},
      {"{相機型號}{後綴}", "../../etc", "..-..-etc_raw"},
      {"{相機型號}{後綴}", "..", "NA_raw"},
      {"{相機型號}", "", "NA"},
      // A long model leaves room for the suffix.
      {"{日期}/{相機型號}{後綴}", std::string(300, 'M'), "20260212/" + std::string(251, 'M') + "_raw"},
      {"{相機型號}-{相機型號}{後綴}", std::string(300, 'M'),
       std::string(125, 'M') + "-" + std::string(125, 'M') + "_raw"},
      {"{相機型號}{後綴}", std::string(100, 'M'), std::string(100, 'M') + "_raw"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathBuilder::resolve_folder(c.pattern, "20260212", "_raw", c.model), c.resolved)
        << c.pattern << " / " << c.model;
  }
}

TEST_F(PathBuilderTest, DefaultPatternMakesBothFoldersInTheWorkingFolder) {
  auto [raw, video] = PathBuilder::construct_target_dirs("20260212", {}, w(), naming());
  EXPECT_EQ(raw, (work / "20260212_raw").string());
  EXPECT_EQ(video, (work / "20260212_Video").string());
  EXPECT_TRUE(fs::is_directory(raw));
  EXPECT_TRUE(fs::is_directory(video));
  // A second call leaves them (and what is in them) as they are.
  write_file(fs::path(raw) / "kept.jpg", "x");
  // Existing folders are the normal case for a later call with the same date, so they must neither
  // throw nor be emptied.
  auto again = PathBuilder::construct_target_dirs("20260212", {}, w(), naming());
  EXPECT_EQ(again.first, raw);
  EXPECT_TRUE(fs::exists(fs::path(raw) / "kept.jpg"));
}

TEST_F(PathBuilderTest, NestedPatternWithCameraModel) {
  config.TARGET_FOLDER_STRUCTURE.set("{日期}/{相機型號}{後綴}");
  auto [raw, video] =
      PathBuilder::construct_target_dirs("20260212", {"20260212_1030_M_1", "", "20260212_1100_M_9"}, w(), naming());
  EXPECT_EQ(raw, (work / "20260212" / "M_raw").string());
  EXPECT_EQ(video, (work / "20260212" / "M_Video").string());
  EXPECT_TRUE(fs::is_directory(raw) && fs::is_directory(video));
}

TEST_F(PathBuilderTest, ACardsModelNeverLeavesTheWorkingFolder) {
  config.TARGET_FOLDER_STRUCTURE.set("{日期}/{相機型號}{後綴}");
  // The third field here is "../../../evil". Its slashes turn into dashes, so it stays a single
  // folder name below the date.
  auto [raw, video] = PathBuilder::construct_target_dirs("20260212", {"d_t_../../../evil_1"}, w(), naming());
  EXPECT_EQ(raw, (work / "20260212" / "..-..-..-evil_raw").string());
  EXPECT_EQ(fs::path(video).parent_path(), work / "20260212");
  EXPECT_FALSE(fs::exists(work.path().parent_path() / "evil_raw"));
}

// On the file system of most backup drives (exFAT), the folders of a card
// with an odd camera model are made like any others.
TEST_F(PathBuilderTest, OddCameraModelsMakeFoldersOnExfat) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  testing::CardImage drive("QVS TARGET7", 16);
  config.TARGET_FOLDER_STRUCTURE.set("{日期}/{相機型號}{後綴}");
  // Hides the fixture's w(), so the folders are made on the mounted image and not in the temporary
  // folder.
  const std::string w = drive.mount_point().string();
  // One model is too long, one is full of forbidden characters and ends in a dot, and one has
  // bytes that are not valid UTF-8. None holds an underscore, which would cut the third field
  // short.
  for (const std::string& model :
       {std::string(300, 'M'), std::string("EOS?R5:\"x\"<y>|*."), std::string(100, '\xE4') + "OS"}) {
    // Declared outside the macro, whose statement has a scope of its own, so the checks below can
    // still read the result.
    std::pair<std::string, std::string> dirs;
    ASSERT_NO_THROW(dirs =
                        PathBuilder::construct_target_dirs("20260212", {"20260212_1030_" + model + "_1"}, w, naming()))
        << model;
    EXPECT_TRUE(fs::is_directory(dirs.first)) << dirs.first;
    EXPECT_TRUE(fs::is_directory(dirs.second)) << dirs.second;
    // Cutting the finished name instead of the model would lose the suffix of the 300-letter model
    // and give both folders the same name.
    EXPECT_NE(dirs.first, dirs.second);
    EXPECT_EQ(fs::path(dirs.first).parent_path(), drive.mount_point() / "20260212");
  }
}

// With no suffix in the pattern both paths come out equal, so the folder made for one must be
// accepted for the other.
TEST_F(PathBuilderTest, PatternWithoutSuffixGivesOneFolder) {
  config.TARGET_FOLDER_STRUCTURE.set("{DATE}");
  auto [raw, video] = PathBuilder::construct_target_dirs("20260212", {}, w(), naming());
  EXPECT_EQ(raw, video);
  EXPECT_TRUE(fs::is_directory(raw));
}

TEST_F(PathBuilderTest, AbsolutePatternReplacesTheWorkingFolder) {
  TempDir elsewhere;
  // Joining an absolute path to a folder with std::filesystem drops the folder, so the pattern
  // alone decides the place.
  config.TARGET_FOLDER_STRUCTURE.set(elsewhere.path().string() + "/{日期}{後綴}");
  auto [raw, video] = PathBuilder::construct_target_dirs("20260212", {}, w(), naming());
  EXPECT_EQ(raw, (elsewhere / "20260212_raw").string());
  EXPECT_TRUE(fs::is_directory(video));
}

// A plain file holding the folder's name must surface as an exception, or the caller would get a
// path it cannot put files in.
TEST_F(PathBuilderTest, AFileInTheWayThrows) {
  write_file(work / "20260212_raw", "not a folder");
  EXPECT_THROW(PathBuilder::construct_target_dirs("20260212", {}, w(), naming()), fs::filesystem_error);
}

}  // namespace
}  // namespace quorvel
