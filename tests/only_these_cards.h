#pragma once
// A disk source narrowed to some mount points: tests and benchmarks run
// while other tests' card images are mounted, and must see only their own.

#include <set>
#include <string>
#include <utility>

#include "platform/disk_source.h"

namespace quorvel::testing {

class OnlyTheseCards : public DiskSourceWrapper {
 public:
  OnlyTheseCards(DiskSource* target, std::set<std::string> mount_points)
      : DiskSourceWrapper(target), mount_points_(std::move(mount_points)) {}

  DiskListing list_disks() override {
    DiskListing listing = DiskSourceWrapper::list_disks();
    std::vector<DiskEntry> kept;
    for (auto& disk : listing.disks) {
      bool ours = disk.mount_point && mount_points_.count(*disk.mount_point);
      for (const auto& p : disk.partitions) ours = ours || (p.mount_point && mount_points_.count(*p.mount_point));
      if (ours) kept.push_back(std::move(disk));
    }
    listing.disks = std::move(kept);
    return listing;
  }

 private:
  std::set<std::string> mount_points_;
};

}  // namespace quorvel::testing
