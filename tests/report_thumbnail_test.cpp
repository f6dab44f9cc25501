// Thumbnails of the report's contact sheet, from photos made with the real
// tools: ImageMagick draws them, exiftool embeds a preview and sets the
// orientation.

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "report/thumbnail.h"
#include "test_photos.h"
#include "test_support.h"
#include "utils/child_process.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

void run(const std::vector<std::string>& argv) {
  const ProcessResult r = run_process(argv, std::chrono::seconds(30));
  ASSERT_TRUE(r.outcome == ProcessResult::Outcome::kExited && r.exit_status == 0)
      << argv[0] << ": " << r.output;
}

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
  std::vector<unsigned char> rgb(static_cast<size_t>(d.width) * d.height * 3);
  tjDecompress2(h, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), rgb.data(), d.width, 0,
                d.height, TJPF_RGB, 0);
  tjDestroy(h);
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
      run({"/usr/bin/exiftool", "-q", "-overwrite_original", "-ThumbnailImage<=" + preview.string(), "--",
           path.string()});
    }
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
  for (const Case& c : {Case{"landscape.jpg", 1, 160, 106}, Case{"turned.jpg", 6, 106, 160},
                        Case{"upside_down.jpg", 3, 160, 106}, Case{"left.jpg", 8, 106, 160}}) {
    SCOPED_TRACE(c.name);
    const auto thumb = make_thumbnail(photo(c.name, "1500x1000", "green", "", c.orientation).string());
    ASSERT_TRUE(thumb);
    const Decoded d = decode(*thumb);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    EXPECT_GT(d.centre[1], 90);
  }
}

TEST_F(ThumbnailTest, NothingWithoutAPicture) {
  QUORVEL_REQUIRE_PHOTO_TOOLS();
  const fs::path good = photo("good.jpg", "400x300", "gray");
  std::string bytes = testing::read_file(good);
  testing::write_file(dir_ / "cut.jpg", bytes.substr(0, 40));
  testing::write_bytes(dir_ / "movie.mp4", 100000, 'm');
  testing::write_file(dir_ / "empty.JPG", "");
  for (const char* name : {"cut.jpg", "movie.mp4", "empty.JPG", "missing.jpg"})
    EXPECT_FALSE(make_thumbnail((dir_ / name).string())) << name;
  EXPECT_FALSE(make_thumbnail(dir_.path().string()));  // a folder
  EXPECT_FALSE(shrink_jpeg("not a jpeg", 160));
}

}  // namespace
}  // namespace quorvel
