/*
 * Checks that camera model and capture date are read from photo files by the right reader, and
 * that date strings become eight-digit day keys. Sample files are built once and shared; each test
 * then asks get_camera_info, or one reader directly, and compares the answer with the tags written
 * at the start. JPEG names go to an in-process reader, RAW names to exiftool with a tag reader as
 * fallback, and other names get no answer. Configuration and the log queue are shared by the whole
 * process, so the fixture resets both around each test.
 */
#include "utils/exif_manager.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "config/config.h"
#include "test_support.h"
#include "utils/process_run.h"

namespace quorvel {
namespace {

using quorvel::testing::drain_bus;
using quorvel::testing::take_log_records;
using quorvel::testing::TempDir;
using quorvel::testing::write_file;
namespace fs = std::filesystem;
using std::chrono::seconds;

// A fatal assertion returns only from this helper, so the caller carries on with its next step
// after a failed command. The message then shows which tool failed and what it printed.
void must_run(const std::vector<std::string>& argv) {
  ProcessResult r = run_process(argv, seconds(60));
  ASSERT_EQ(r.outcome, ProcessResult::Outcome::kExited) << argv[0] << ": " << r.error;
  ASSERT_EQ(r.exit_status, 0) << argv[0] << ": " << r.output;
}

// exiftool refuses to write tags it cannot store as given, such as an empty
// text; Exiv2 writes it.
void set_date_time_original(const fs::path& path, const std::string& value = "") {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  auto image = Exiv2::ImageFactory::open(path.string());
  // The existing tags must be loaded first: the changed set is written back whole, so without this
  // step the tags exiftool wrote would be lost.
  image->readMetadata();
  Exiv2::ExifData exif = image->exifData();
  exif["Exif.Photo.DateTimeOriginal"] = value;
  image->setExifData(exif);
  image->writeMetadata();
#pragma GCC diagnostic pop
}

// Photos made once for the whole suite: pixels by ImageMagick, tags by
// exiftool (and Exiv2 where exiftool will not write), RAW files as TIFFs.
class ExifManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const fs::path& d = dir_->path();
    must_run({"/usr/bin/convert", "-size", "8x8", "xc:gray", (d / "plain.jpg").string()});
    must_run({"/usr/bin/convert", "-size", "8x8", "xc:gray", (d / "plain.tif").string()});

    fs::copy_file(d / "plain.jpg", d / "IMG_0001.JPG");
    // The two dates lie a year apart, so an answer taken from ModifyDate instead of
    // DateTimeOriginal shows at once.
    must_run({"exiftool", "-q", "-overwrite_original", "-Model=Canon EOS R5",
              "-DateTimeOriginal=2026:02:12 10:22:01", "-ModifyDate=2025:01:01 00:00:00",
              (d / "IMG_0001.JPG").string()});

    fs::copy_file(d / "plain.jpg", d / "empty_original.jpeg");
    must_run({"exiftool", "-q", "-overwrite_original", "-ModifyDate=2026:02:02 02:02:02",
              "-CreateDate=2026:03:03 03:03:03", "-DateTimeOriginal=2026:04:04 04:04:04",
              (d / "empty_original.jpeg").string()});
    // Blanks the date exiftool has just written, leaving DateTime in February and CreateDate in
    // March. The month of the answer then tells which tag the reader fell back to.
    set_date_time_original(d / "empty_original.jpeg");

    // RAW stand-ins: tagged as TIFF, then given RAW names.
    fs::copy_file(d / "plain.tif", d / "full.tif");
    must_run({"exiftool", "-q", "-overwrite_original", "-Model=NIKON Z 9",
              "-DateTimeOriginal=2026:02:12 10:22:01", "-ModifyDate=2025:01:01 00:00:00",
              (d / "full.tif").string()});
    fs::rename(d / "full.tif", d / "DSC_0001.NEF");

    fs::copy_file(d / "plain.tif", d / "create.tif");
    // No DateTimeOriginal here: exiftool's answer is the CreateDate in March, the tag reader's the
    // ModifyDate in January, so this file also tells the two readers apart.
    must_run({"exiftool", "-q", "-overwrite_original", "-Model=ILCE-7M4", "-CreateDate=2026:03:03 03:03:03",
              "-ModifyDate=2026:01:01 01:01:01", (d / "create.tif").string()});
    fs::rename(d / "create.tif", d / "DSC_0002.arw");

    fs::copy_file(d / "plain.tif", d / "empty.tif");
    must_run({"exiftool", "-q", "-overwrite_original", "-ModifyDate=2026:05:05 05:05:05",
              "-DateTimeOriginal=2026:06:06 06:06:06", (d / "empty.tif").string()});
    set_date_time_original(d / "empty.tif");
    fs::rename(d / "empty.tif", d / "empty_original.nef");

    // EXIF's own "unknown" date, and a camera clock never set.
    fs::copy_file(d / "plain.jpg", d / "blank_original.jpg");
    must_run({"exiftool", "-q", "-overwrite_original", "-ModifyDate=2026:07:07 07:07:07",
              (d / "blank_original.jpg").string()});
    // The blank value has the full 19 characters of an EXIF date, so a test for empty text alone
    // would let it through.
    set_date_time_original(d / "blank_original.jpg", "    :  :     :  :  ");
    fs::copy_file(d / "plain.jpg", d / "blank_only.jpg");
    must_run({"exiftool", "-q", "-overwrite_original", "-Model=X", (d / "blank_only.jpg").string()});
    set_date_time_original(d / "blank_only.jpg", "    :  :     :  :  ");
    fs::copy_file(d / "plain.tif", d / "zero.tif");
    // The # makes exiftool store the value without converting it, which a blank date needs. With
    // DateTimeOriginal zeroed below, two unusable dates stand before the good ModifyDate.
    must_run({"exiftool", "-q", "-overwrite_original", "-ModifyDate=2026:08:08 08:08:08",
              "-CreateDate#=    :  :     :  :  ", (d / "zero.tif").string()});
    set_date_time_original(d / "zero.tif", "0000:00:00 00:00:00");
    fs::rename(d / "zero.tif", d / "zero_original.nef");

    // Damaged and odd files.
    std::string jpeg = quorvel::testing::read_file(d / "IMG_0001.JPG");
    // Forty bytes keep the JPEG start marker but break off early, so the reader recognises the
    // format and then fails.
    write_file(d / "cut.jpg", jpeg.substr(0, 40));
    write_file(d / "noise.NEF", std::string(3000, '\x5a'));
    write_file(d / "empty.CR3", "");
    write_file(d / "-odd name.nef", std::string(10, 'x'));
    // Both copies still hold the Canon model inside, so getting no answer for them shows that the
    // file name's ending decides, not the content.
    fs::copy_file(d / "IMG_0001.JPG", d / "tagged.png");
    fs::copy_file(d / "IMG_0001.JPG", d / "clip.MP4");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Draining comes after the reset, so records left from building the samples, from an earlier
  // test or from the reset itself are not counted by the test.
  void SetUp() override {
    config.reset_to_defaults(false);
    drain_bus();
  }
  // Some tests change RAW_EXTENSIONS or DEBUG_SETTINGS; without this reset the change would reach
  // other suites in the same process.
  void TearDown() override {
    config.reset_to_defaults(false);
    drain_bus();
  }
  static std::string at(const char* name) { return (dir_->path() / name).string(); }
  // Takes the waiting records, so a second call sees only what was logged since the first. A
  // record of another level fails the test but is still returned.
  static std::vector<std::string> debug_lines() {
    std::vector<std::string> out;
    for (const auto& r : take_log_records()) {
      EXPECT_EQ(r.level, "DEBUG") << r.message;
      out.push_back(r.message);
    }
    return out;
  }

  // Shared by all tests of the suite and set only between suite setup and teardown; a test that
  // adds a file here must remove it again.
  static TempDir* dir_;
};
TempDir* ExifManagerTest::dir_ = nullptr;

// Keeps exiftool off the search path for the life of the object.
class PathWithoutExiftool {
 public:
  PathWithoutExiftool() : saved_(getenv("PATH") ? getenv("PATH") : "") {
    // The environment belongs to the whole process, so no other thread should read it meanwhile.
    // The destructor body restores PATH before the empty directory member is destroyed.
    setenv("PATH", empty_.path().c_str(), 1);
  }
  ~PathWithoutExiftool() { setenv("PATH", saved_.c_str(), 1); }

 private:
  TempDir empty_;
  std::string saved_;
};

// One row of a test table; an answer of nullopt means the reader must give no value, which differs
// from an empty string.
struct Question {
  const char* file;
  const char* info_type;
  std::optional<std::string> answer;
};

TEST_F(ExifManagerTest, AnswersWithTheRealExiftool) {
  const Question cases[] = {
      {"IMG_0001.JPG", "model", "Canon EOS R5"},
      {"IMG_0001.JPG", "capture_date", "2026:02:12 10:22:01"},
      {"empty_original.jpeg", "capture_date", "2026:02:02 02:02:02"},  // DateTime, not CreateDate
      {"empty_original.jpeg", "model", std::nullopt},
      {"plain.jpg", "capture_date", std::nullopt},  // no EXIF at all
      {"DSC_0001.NEF", "model", "NIKON Z 9"},
      {"DSC_0001.NEF", "capture_date", "2026:02:12 10:22:01"},
      {"DSC_0002.arw", "capture_date", "2026:03:03 03:03:03"},  // CreateDate before ModifyDate
      {"empty_original.nef", "capture_date", "2026:05:05 05:05:05"},
      {"blank_original.jpg", "capture_date", "2026:07:07 07:07:07"},  // blank is no date
      {"blank_only.jpg", "capture_date", std::nullopt},
      {"zero_original.nef", "capture_date", "2026:08:08 08:08:08"},
      {"IMG_0001.JPG", "lens", std::nullopt},
      {"tagged.png", "model", std::nullopt},  // not a photo type we read
      {"clip.MP4", "model", std::nullopt},
      {"cut.jpg", "model", std::nullopt},
      {"noise.NEF", "model", std::nullopt},
      {"empty.CR3", "capture_date", std::nullopt},
      {"-odd name.nef", "model", std::nullopt},
      {"missing.NEF", "model", std::nullopt},
      {"missing.jpg", "model", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExifManager::get_camera_info(at(c.file), c.info_type), c.answer)
        << c.file << " " << c.info_type;
  }
}

TEST_F(ExifManagerTest, WithoutExiftoolTheTagReaderAnswersRawFiles) {
  PathWithoutExiftool no_tool;
  const Question cases[] = {
      {"DSC_0001.NEF", "model", "NIKON Z 9"},
      {"DSC_0001.NEF", "capture_date", "2026:02:12 10:22:01"},
      {"DSC_0002.arw", "capture_date", "2026:01:01 01:01:01"},  // the tag reader knows no CreateDate
      {"empty_original.nef", "capture_date", "2026:05:05 05:05:05"},
      {"zero_original.nef", "capture_date", "2026:08:08 08:08:08"},
      {"IMG_0001.JPG", "model", "Canon EOS R5"},
      {"noise.NEF", "capture_date", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExifManager::get_camera_info(at(c.file), c.info_type), c.answer)
        << c.file << " " << c.info_type;
  }
  // Asking the exiftool reader directly proves the tool really is out of reach, so the RAW answers
  // above came from the tag reader.
  EXPECT_FALSE(ExifManager::_extract_with_exiftool(at("DSC_0001.NEF"), "model").has_value());
  // The missing tool itself is never reported; only the damaged file is.
  auto lines = debug_lines();
  ASSERT_EQ(lines.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the library's own error text open.
  EXPECT_EQ(lines[0].rfind("[CORE] EXIF tag reader fallback failed noise.NEF: ", 0), 0u) << lines[0];
}

TEST_F(ExifManagerTest, JpegTestComesBeforeRawExtensions) {
  auto raw = config.RAW_EXTENSIONS.get();
  // The ending now belongs to both kinds, so the result depends on which test comes first:
  // February from the JPEG reader, March from exiftool.
  raw.push_back(".jpeg");
  config.RAW_EXTENSIONS.set(raw);
  // exiftool would answer CreateDate here; the JPEG reader answers DateTime.
  EXPECT_EQ(ExifManager::get_camera_info(at("empty_original.jpeg"), "capture_date"), "2026:02:02 02:02:02");
  EXPECT_EQ(ExifManager::_extract_with_exiftool(at("empty_original.jpeg"), "capture_date"),
            "2026:03:03 03:03:03");
  // Only listed RAW endings go to the readers.
  config.RAW_EXTENSIONS.set({".nef"});
  EXPECT_FALSE(ExifManager::get_camera_info(at("DSC_0002.arw"), "model").has_value());
}

TEST_F(ExifManagerTest, InProcessReadersServeSeveralThreadsAtOnce) {
  // The re-organisation reads from several date groups in parallel.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        // A reader that returns nothing also compares unequal, so failures count as wrong answers.
        // In all, 4 threads make 50 rounds of 2 reads, or 400.
        if (ExifManager::_extract_from_jpeg(at("IMG_0001.JPG"), "model") != "Canon EOS R5") ++wrong;
        if (ExifManager::_extract_with_tag_reader(at("DSC_0001.NEF"), "capture_date") !=
            "2026:02:12 10:22:01") {
          ++wrong;
        }
      }
    });
  }
  // The threads hold references to the counter, so they must all end before it is checked and goes
  // out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

TEST_F(ExifManagerTest, ANameLikeAnOptionIsStillAFileForExiftool) {
  fs::copy_file(at("DSC_0001.NEF"), at("-Model.nef"));
  fs::path saved = fs::current_path();
  // A full path starts with a slash and could never look like an option, so the bare name has to
  // be used from inside the directory. The working directory is process-wide and is put back
  // before anything is checked.
  fs::current_path(dir_->path());
  auto model = ExifManager::_extract_with_exiftool("-Model.nef", "model");
  fs::current_path(saved);
  fs::remove(at("-Model.nef"));
  EXPECT_EQ(model, "NIKON Z 9");
}

TEST_F(ExifManagerTest, FailuresAreLayeredDebugLinesOnly) {
  EXPECT_FALSE(ExifManager::get_camera_info(at("cut.jpg"), "model").has_value());
  auto lines = debug_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[CORE] JPEG EXIF error cut.jpg: ", 0), 0u) << lines[0];

  // Files of other types are not even opened: nothing to report.
  EXPECT_FALSE(ExifManager::get_camera_info(at("no-such.png"), "model").has_value());
  EXPECT_TRUE(debug_lines().empty());

  // With the layer off, nothing at all.
  config.DEBUG_SETTINGS.set({{"CORE", false}});
  EXPECT_FALSE(ExifManager::get_camera_info(at("cut.jpg"), "model").has_value());
  EXPECT_FALSE(ExifManager::get_camera_info(at("noise.NEF"), "model").has_value());
  // Takes the raw records, so a line of any level fails here, from the JPEG path or the RAW path.
  EXPECT_TRUE(take_log_records().empty());
}

// Covers the calendar as well as the layout: 2024 and 2000 are leap years, 1900 is not, being
// divisible by 100 but not by 400. "+2026:02:1" is as long as a proper date, so length alone
// cannot reject it. A time may follow after a space, but not after a T.
TEST(ExifDateKeyTest, FormatDateString) {
  const struct {
    const char* input;
    std::optional<std::string> key;
  } cases[] = {
      {"2026:02:12 10:22:01", "20260212"},
      {"2026-02-12 08:00:00", "20260212"},
      {"2026:02:12", "20260212"},
      {"20260212", "20260212"},
      {"0000:00:00 00:00:00", std::nullopt},
      {"2026:02:29 12:00:00", std::nullopt},
      {"2024:02:29 12:00:00", "20240229"},
      {"2000:02:29", "20000229"},
      {"1900:02:29", std::nullopt},
      {"2026:02:30", std::nullopt},
      {"2026:04:31", std::nullopt},
      {"2026:12:31", "20261231"},
      {"2026:13:01", std::nullopt},
      {"2026:00:10", std::nullopt},
      {"2026:01:00", std::nullopt},
      {"0000:01:01", std::nullopt},
      {"2026-02-12T08:00:00", std::nullopt},
      {" 2026:02:12", std::nullopt},
      {"", std::nullopt},
      {"2026:02:1x", std::nullopt},
      {"+2026:02:1", std::nullopt},
      {"2026:02:123", std::nullopt},
      {"    :  :     :  :  ", std::nullopt},
  };
  for (const auto& c : cases) {
    // The quotes make an empty input or a leading space visible in the failure message.
    EXPECT_EQ(ExifManager::format_date_string(c.input), c.key) << "'" << c.input << "'";
  }
}

}  // namespace
}  // namespace quorvel
