#pragma once
// A fixture for tests that run BackupController end to end on card images:
// the scan sees only the given cards, every run is ended and the settings
// and the bus are clean again after each test.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "card_image.h"
#include "config/config.h"
#include "core/backup_controller.h"
#include "only_these_cards.h"
#include "platform/disk_source.h"
#include "run_records.h"
#include "test_support.h"

namespace quorvel::testing {

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config.reset_to_defaults(false);
    drain_bus();
  }
  void TearDown() override {
    controller_.stop_backup();  // a failed assertion must not leave a run going
    controller_.wait_for_run();
    scoped_.reset();
    config.reset_to_defaults(false);
    drain_bus();
  }
  // The scan sees only these cards.
  void use_cards(const std::vector<const CardImage*>& cards) {
    std::set<std::string> mounts;
    for (const auto* c : cards) mounts.insert(c->mount_point().string());
    scoped_.reset();
    only_ = std::make_unique<OnlyTheseCards>(&default_disk_source(), mounts);
    scoped_ = std::make_unique<ScopedDiskSource>(only_.get());
  }
  RunRecords run_backup(const std::filesystem::path& work, bool dng = false) {
    start_run(controller_, work.string(), std::nullopt, dng);
    controller_.wait_for_run();
    return take_records();
  }
  // rsync held to about this many KiB a second, for a copy to stop or pull in.
  void slow_rsync(const std::string& rate_kib) {
    auto options = config.RSYNC_OPTIONS.get();
    options.push_back("--bwlimit=" + rate_kib);
    config.RSYNC_OPTIONS.set(options);
  }

  TempDir dir_;
  std::filesystem::path work_ = dir_ / "work";
  std::unique_ptr<OnlyTheseCards> only_;
  std::unique_ptr<ScopedDiskSource> scoped_;
  BackupController controller_;
};

}  // namespace quorvel::testing
