// Preparing verification reads: afterwards nothing of the files is left in
// the page cache, so a digest reads the media.

#include "core/media_read.h"

#include <gtest/gtest.h>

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

#include "test_support.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_bytes;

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

}  // namespace
}  // namespace quorvel

#endif
