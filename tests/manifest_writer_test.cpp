// A run's manifest written while the run verifies, checked with md5sum.

#include "core/manifest_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "manifest_check.h"
#include "run_records.h"
#include "test_support.h"
#include "utils/integrity_manager.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::line_count;
using testing::manifests_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(ManifestWriterTest, EveryLineReachesTheFileAtOnceAndTheEndFollowsTheMoves) {
  TempDir work;
  std::vector<ManifestEntry> entries;
  // Seventeen entries are added in three steps: one creates the manifest, fifteen bring it to 16
  // lines, and the last is followed by an explicit flush.
  for (int i = 0; i < 17; ++i) {
    const fs::path photo = work / ("20260212_raw/S/DCIM/IMG_" + std::to_string(100 + i) + ".JPG");
    write_file(photo, "photo " + std::to_string(i));
    // Uses calculate_hash's default algorithm, which has to be md5 here, since the writer is set
    // up for md5 and md5sum does the checking.
    entries.push_back({photo.string(), *IntegrityManager::calculate_hash(photo.string())});
  }
  ManifestWriter writer(work.path().string(), "20261215-104500", "S", "md5");
  EXPECT_TRUE(manifests_in(work.path()).empty());  // nothing verified, no manifest
  writer.add(entries[0]);
  auto manifests = manifests_in(work.path());
  ASSERT_EQ(manifests.size(), 1u);
  EXPECT_EQ(manifests[0].filename(), "20261215-104500_S.md5");
  // No flush comes before the count, so it passes only if add itself gets each line into the file.
  for (int i = 1; i < 16; ++i) writer.add(entries[i]);
  EXPECT_EQ(line_count(manifests[0]), 16u);  // what a killed program leaves
  EXPECT_EQ(testing::check_manifest(work.path(), manifests[0].string()).status, 0);
  writer.add(entries[16]);
  writer.flush();
  EXPECT_EQ(line_count(manifests[0]), 17u);

  // The re-sort moved one photo: the manifest lists it where it lies.
  const fs::path moved = work / "20260214_raw/S/DCIM/IMG_100.JPG";
  // The file is really moved before finish is told, because md5sum opens whatever path the
  // manifest lists.
  fs::create_directories(moved.parent_path());
  fs::rename(entries[0].path, moved);
  // Takes pairs of old and new path. The entry is rewritten, not added, so the count stays 17; a
  // leftover old line would make md5sum fail on a missing file.
  writer.finish({{entries[0].path, moved.string()}});
  EXPECT_EQ(line_count(manifests[0]), 17u);
  EXPECT_NE(read_file(manifests[0]).find("20260214_raw/S/DCIM/IMG_100.JPG"), std::string::npos);
  const auto check = testing::check_manifest(work.path(), manifests[0].string());
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_FALSE(writer.failed());
}

}  // namespace
}  // namespace quorvel
