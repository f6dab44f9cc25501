// Preparing verification reads: afterwards nothing of the files is left in
// the page cache, so a digest reads the media.

#include "core/media_read.h"

#include <gtest/gtest.h>

#include "core/copy_read.h"

#if defined(__linux__)

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "card_image.h"
#include "test_support.h"
#include "utils/integrity_manager.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::CardImage;
using testing::random_bytes;
using testing::read_file;
using testing::TempDir;
using testing::write_bytes;
using testing::write_file;

// How many of the file's pages sit in the page cache.
size_t resident_pages(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size == 0) {
    if (fd >= 0) ::close(fd);
    return 0;
  }
  const size_t length = static_cast<size_t>(st.st_size);
  void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return 0;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> pages((length + page - 1) / page);
  size_t resident = 0;
  if (::mincore(map, length, pages.data()) == 0) {
    for (unsigned char p : pages) resident += p & 1;
  }
  ::munmap(map, length);
  return resident;
}

// Copies just written (still dirty, which no eviction can drop) and card
// files just read, more of them than are held open at once.
TEST(MediaReadTest, ABatchOfFreshCopiesAndTheirCardFilesLeavesThePageCache) {
  TempDir dir;
  struct statfs fs_info {};
  ASSERT_EQ(::statfs(dir.path().c_str(), &fs_info), 0);
  if (fs_info.f_type == TMPFS_MAGIC) GTEST_SKIP() << "a tmpfs keeps its files in the page cache";
  std::vector<std::string> cards, copies;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "IMG_" + std::to_string(1000 + i) + ".JPG";
    write_bytes(dir / "card" / name, 16384, static_cast<char>(i));
    read_file(dir / "card" / name);
    write_bytes(dir / "copy" / name, 16384, static_cast<char>(i));
    cards.push_back((dir / "card" / name).string());
    copies.push_back((dir / "copy" / name).string());
  }
  ASSERT_GT(resident_pages(copies.back()), 0u);
  ASSERT_GT(resident_pages(cards.back()), 0u);
  MediaReadPreparer preparer;
  preparer.prepare_copies(copies);
  std::vector<int> open_cards;
  for (const std::string& card : cards) open_cards.push_back(::open(card.c_str(), O_RDONLY | O_CLOEXEC));
  preparer.prepare_open_files(open_cards);
  for (int fd : open_cards) ::close(fd);
  size_t left = 0;
  for (size_t i = 0; i < cards.size(); ++i) left += resident_pages(cards[i]) + resident_pages(copies[i]);
  EXPECT_EQ(left, 0u);
}

// Each size, read past the cache, gives the digests a cached read gives: no
// byte lost at an odd end or beyond the first read, and what was still
// dirty (just written, nothing synced) is what is read.
void expect_same_digests_as_a_cached_read(const fs::path& folder) {
  const size_t sizes[] = {0, 1, 4095, 4096, size_t(2) << 20, (size_t(2) << 20) + 1, (size_t(5) << 20) + 123};
  for (size_t size : sizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    const fs::path copy = folder / ("copy_" + std::to_string(size));
    write_file(copy, random_bytes(size, static_cast<unsigned>(size)));
    int64_t heard = 0;
    const auto from_medium =
        digest_copy_from_medium(copy.string(), {"md5", "xxh128"}, nullptr, [&](int64_t bytes) { heard += bytes; });
    const auto cached = IntegrityManager::calculate_hashes(copy.string(), {"md5", "xxh128"});
    ASSERT_TRUE(from_medium.has_value());
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(*from_medium, *cached);
    EXPECT_EQ(heard, static_cast<int64_t>(size));
  }
}

TEST(CopyReadTest, AnySizeOnADiskGivesTheDigestsOfItsBytes) {
  TempDir dir;
  expect_same_digests_as_a_cached_read(dir.path());
}

// A FUSE-served exFAT drive (a card or a stick used as the target), whose
// driver may refuse reads past the cache.
TEST(CopyReadTest, AnySizeOnAFuseExfatDriveGivesTheDigestsOfItsBytes) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage drive("QVREAD", 32);
  expect_same_digests_as_a_cached_read(drive.mount_point());
}

// The copy's check reads the disk, not memory: its pages never enter the
// cache, where the kernel would copy every byte on the way.
TEST(CopyReadTest, TheReadOfAPreparedCopyLeavesNothingInThePageCache) {
  TempDir dir;
  struct statfs fs_info {};
  ASSERT_EQ(::statfs(dir.path().c_str(), &fs_info), 0);
  if (fs_info.f_type == TMPFS_MAGIC) GTEST_SKIP() << "a tmpfs keeps its files in the page cache";
  const fs::path copy = dir / "MVI_0001.MP4";
  write_bytes(copy, 6 << 20, 'v');
  MediaReadPreparer().prepare_copies({copy.string()});
  ASSERT_EQ(resident_pages(copy), 0u);
  ASSERT_TRUE(digest_copy_from_medium(copy.string(), {"md5"}, nullptr, {}).has_value());
  EXPECT_EQ(resident_pages(copy), 0u);
}

TEST(CopyReadTest, AMissingCopyIsAbsentSilentlyAndAnUnreadableOneSaysSo) {
  TempDir dir;
  testing::drain_bus();
  EXPECT_FALSE(digest_copy_from_medium((dir / "gone.CR3").string(), {"md5"}, nullptr, {}).has_value());
  EXPECT_TRUE(testing::take_log_records().empty());
  fs::create_directories(dir / "IMG_0001.CR3");
  EXPECT_FALSE(digest_copy_from_medium((dir / "IMG_0001.CR3").string(), {"md5"}, nullptr, {}).has_value());
  EXPECT_TRUE(testing::logged(testing::take_log_records(), "ERROR", "Hash 計算失敗"));
}

}  // namespace
}  // namespace quorvel

#endif
