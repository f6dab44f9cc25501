// The card-image fixture itself: mounted where promised, files survive a
// remount, read-only mounts refuse writes, and nothing stays mounted.

#include "card_image.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "test_photos.h"
#include "test_support.h"
#include "utils/process_run.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

bool listed_in_mountinfo(const std::string& needle) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(needle) != std::string::npos) return true;
  }
  return false;
}

TEST(CardImageTest, MountsRemountsReadOnlyAndCleansUp) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  std::string loop;
  fs::path image;
  {
    CardImage card("QV FIXTURE");
    loop = card.loop_device();
    image = card.image();
    EXPECT_EQ(card.mount_point(), fs::path("/media/QV FIXTURE"));
    EXPECT_TRUE(listed_in_mountinfo("/media/QV\\040FIXTURE"));
    write_file(card.mount_point() / "DCIM" / "100CANON" / "A.MP4", "video");

    card.mount(/*read_only=*/true);
    EXPECT_EQ(read_file(card.mount_point() / "DCIM" / "100CANON" / "A.MP4"), "video");
    EXPECT_NE(access(card.mount_point().c_str(), W_OK), 0) << "read-only mount accepts writes";

    card.unmount();
    EXPECT_FALSE(card.mounted());
    EXPECT_FALSE(listed_in_mountinfo("/media/QV\\040FIXTURE"));
    card.mount();
  }
  EXPECT_FALSE(listed_in_mountinfo("/media/QV\\040FIXTURE"));
  EXPECT_FALSE(fs::exists("/media/QV FIXTURE"));
  ASSERT_FALSE(loop.empty());
  // The loop device was detached. Tests running beside this one may attach
  // the same device again at once, so only our image must be gone from it.
  std::string name = fs::path(loop).filename().string();
  std::ifstream backing("/sys/block/" + name + "/loop/backing_file");
  std::string backing_file;
  std::getline(backing, backing_file);
  EXPECT_NE(backing_file, image.string());
}

TEST(TestPhotosTest, JpegAndTiffRawCarryTheirTags) {
  QUORVEL_REQUIRE_PHOTO_TOOLS();
  TempDir dir;
  make_photo(dir / "IMG_0001.JPG", "Canon EOS R5", "2026:02:12 10:22:01");
  make_photo(dir / "DSC_0001.NEF", "NIKON Z 6", "2025:12:31 23:59:59");
  for (auto [name, want] : {std::pair{"IMG_0001.JPG", "Canon EOS R5"}, {"DSC_0001.NEF", "NIKON Z 6"}}) {
    ProcessResult r =
        run_process({"/usr/bin/exiftool", "-s3", "-Model", (dir / name).string()}, std::chrono::seconds(30));
    EXPECT_EQ(r.output, std::string(want) + "\n") << name;
  }
}

}  // namespace
}  // namespace quorvel::testing
