// Thumbnails of the report's contact sheet, from photos made with the real
// tools: ImageMagick draws them, exiftool embeds a preview and sets the
// orientation.

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "report/thumbnail.h"
#include "report/thumbnail_batch.h"
#include "test_photos.h"
#include "test_support.h"
#include "utils/process_run.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A failed ASSERT leaves this function but not its caller: the test is marked as failed and still
// goes on with whatever file the tool left.
void run(const std::vector<std::string>& argv) {
  const ProcessResult r = run_process(argv, std::chrono::seconds(30));
  ASSERT_TRUE(r.outcome == ProcessResult::Outcome::kExited && r.exit_status == 0)
      << argv[0] << ": " << r.output;
}

// The middle pixel is enough to tell which picture a thumbnail came from, as the test pictures
// have one colour each; the bytes are in the order red, green, blue.
struct Decoded {
  int width = 0, height = 0;
  unsigned char centre[3] = {0, 0, 0};
};

Decoded decode(const std::string& jpeg) {
  Decoded d;
  tjhandle h = tjInitDecompress();
  int sub = 0, space = 0;
  tjDecompressHeader3(h, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), &d.width,
                      &d.height, &sub, &space);
  // The header has to be read first, as its width and height size this buffer. The pitch of 0
  // below means rows of width * 3 bytes without padding, which the index of the centre relies on.
  std::vector<unsigned char> rgb(static_cast<size_t>(d.width) * d.height * 3);
  tjDecompress2(h, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), rgb.data(), d.width, 0,
                d.height, TJPF_RGB, 0);
  tjDestroy(h);
  // For 160x120 this is row 60, column 80: (60 * 160 + 80) * 3 = byte 29040.
  std::copy_n(&rgb[(static_cast<size_t>(d.height / 2) * d.width + d.width / 2) * 3], 3, d.centre);
  return d;
}

class ThumbnailTest : public ::testing::Test {
 protected:
  // A photo of one colour, optionally carrying a preview of another.
  fs::path photo(const std::string& name, const std::string& size, const std::string& colour,
                 const std::string& preview_colour = "", int orientation = 1) {
    const fs::path path = dir_ / name;
    run({"/usr/bin/convert", "-size", size, "xc:" + colour, path.string()});
    if (!preview_colour.empty()) {
      const fs::path preview = dir_ / ("preview_" + name);
      run({"/usr/bin/convert", "-size", "160x120", "xc:" + preview_colour, preview.string()});
      // With "<=" exiftool fills the tag from the content of the named file; a plain "=" would
      // store the path as text. "-overwrite_original" keeps it from leaving a backup beside the
      // photo.
      run({"/usr/bin/exiftool", "-q", "-overwrite_original", "-ThumbnailImage<=" + preview.string(), "--",
           path.string()});
    }
    // Orientation 1 is upright already and needs no tag. The "#" makes exiftool take the bare
    // number instead of its wording for the turn.
    if (orientation != 1)
      run({"/usr/bin/exiftool", "-q", "-overwrite_original", "-Orientation#=" + std::to_string(orientation),
           "--", path.string()});
    return path;
  }
  TempDir dir_;
};

TEST_F(ThumbnailTest, ComesFromTheEmbeddedPreviewWhenThereIsOne) {
  QUORVEL_REQUIRE_PHOTO_TOOLS();
  const auto thumb = make_thumbnail(photo("with.jpg", "1200x800", "red", "blue").string());
  ASSERT_TRUE(thumb);
  const Decoded d = decode(*thumb);
  EXPECT_EQ(d.width, 160);
  // The height tells the source too: the preview is 4:3, while the 3:2 photo would shrink to
  // 160x106.
  EXPECT_EQ(d.height, 120);
  EXPECT_GT(d.centre[2], 200);  // blue: the preview, not the photo
  EXPECT_LT(d.centre[0], 60);
}

TEST_F(ThumbnailTest, AJpegWithoutPreviewIsShrunkAndTurnedUpright) {
  QUORVEL_REQUIRE_PHOTO_TOOLS();
  struct Case {
    const char* name;
    int orientation;
    int width, height;
  };
  // 1500x1000 shrunk to 160 wide is 106.67 high, expected as 106, so the fraction is cut off.
  // Orientations 6 and 8 are quarter turns and swap the sides; 3 is a half turn and keeps them.
  for (const Case& c : {Case{"landscape.jpg", 1, 160, 106}, Case{"turned.jpg", 6, 106, 160},
                        Case{"upside_down.jpg", 3, 160, 106}, Case{"left.jpg", 8, 106, 160}}) {
    SCOPED_TRACE(c.name);
    const auto thumb = make_thumbnail(photo(c.name, "1500x1000", "green", "", c.orientation).string());
    ASSERT_TRUE(thumb);
    const Decoded d = decode(*thumb);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    // ImageMagick's "green" is 0,128,0, not full green, hence the low bound.
    EXPECT_GT(d.centre[1], 90);
  }
}

// A large camera-sized JPEG whose only picture is the main one (no EXIF
// thumbnail, no preview): decoded at 1/8 and shrunk to the box.
TEST_F(ThumbnailTest, ALargeJpegWithoutPreviewGetsAThumbnailOfTheBox) {
  QUORVEL_REQUIRE_PHOTO_TOOLS();
  const fs::path path = dir_ / "large.JPG";
  // The noise keeps the JPEG from compressing to almost nothing, as a plain colour would.
  // "-attenuate" has to stand before "+noise" to act on it.
  run({"/usr/bin/convert", "-size", "4000x3000", "xc:orange", "-attenuate", "0.3", "+noise", "Gaussian",
       "-quality", "90", path.string()});
  const auto thumb = make_thumbnail(path.string());
  ASSERT_TRUE(thumb);
  const Decoded d = decode(*thumb);
  EXPECT_EQ(d.width, 160);
  EXPECT_EQ(d.height, 120);
  EXPECT_GT(d.centre[0], 150);  // orange: the photo's own picture
  EXPECT_LT(d.centre[2], 140);
  // The bare pixels would take 160 * 120 * 3 = 57,600 bytes.
  EXPECT_LT(thumb->size(), 20000u);
}

// The report makes its thumbnails ahead, on several threads, each path
// once, and leaves out what is not begun when its time is up.
TEST(ThumbnailBatchTest, EachPathOnceInTimeAndWhatIsLeftCounted) {
  // Five entries but four different paths: a.JPG comes twice.
  const std::vector<std::string> paths = {"a.JPG", "b.JPG", "a.JPG", "none.JPG", "c.JPG"};
  std::mutex mutex;
  // A multiset, so that a path asked for twice would show up as two entries.
  std::multiset<std::string> asked;
  const ThumbnailFn fake = [&](const std::string& path) -> std::optional<std::string> {
    // make_thumbnails calls this from several threads at once, and they share asked.
    std::lock_guard<std::mutex> guard(mutex);
    asked.insert(path);
    if (path == "none.JPG") return std::nullopt;
    return "jpeg of " + path;
  };
  for (const unsigned threads : {1u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    asked.clear();
    const ThumbnailBatch batch = make_thumbnails(paths, threads, std::chrono::minutes(1), fake);
    EXPECT_EQ(asked, (std::multiset<std::string>{"a.JPG", "b.JPG", "c.JPG", "none.JPG"}));
    ASSERT_EQ(batch.made.size(), 4u);
    EXPECT_EQ(batch.made.at("a.JPG"), "jpeg of a.JPG");
    // A photo that gives no picture still has its entry, an empty one, and does not count as left.
    EXPECT_EQ(batch.made.at("none.JPG"), std::nullopt);
    EXPECT_EQ(batch.left, 0u);
  }
  // With no time at all nothing is begun, and left counts different paths: 4, not 5.
  const ThumbnailBatch late = make_thumbnails(paths, 2, std::chrono::seconds(0), fake);
  EXPECT_TRUE(late.made.empty());
  EXPECT_EQ(late.left, 4u);
}

TEST_F(ThumbnailTest, NothingWithoutAPicture) {
  QUORVEL_REQUIRE_PHOTO_TOOLS();
  const fs::path good = photo("good.jpg", "400x300", "gray");
  std::string bytes = testing::read_file(good);
  // Forty bytes begin like a JPEG but hold no whole picture.
  testing::write_file(dir_ / "cut.jpg", bytes.substr(0, 40));
  testing::write_bytes(dir_ / "movie.mp4", 100000, 'm');
  testing::write_file(dir_ / "empty.JPG", "");
  // missing.jpg is never written, so a path to nothing is covered as well.
  for (const char* name : {"cut.jpg", "movie.mp4", "empty.JPG", "missing.jpg"})
    EXPECT_FALSE(make_thumbnail((dir_ / name).string())) << name;
  EXPECT_FALSE(make_thumbnail(dir_.path().string()));  // a folder
  EXPECT_FALSE(shrink_jpeg("not a jpeg", 160));
}

}  // namespace
}  // namespace quorvel
