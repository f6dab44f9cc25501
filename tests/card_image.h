#pragma once
// A camera card for tests: an exFAT image attached to a loop device and
// mounted with the FUSE exFAT driver under /media/<LABEL>, through
// scripts/card-image. Needs root; the object unmounts and detaches in its
// destructor, so a failing test leaves nothing mounted.
//
// Labels must be unique across the whole suite (ctest runs tests in parallel
// processes) and at most 11 characters. A scan made while such a test runs
// sees every mounted card, also the cards of other tests running at that
// moment: filter the listing to your own mount points.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "test_support.h"

namespace quorvel::testing {

class CardImage {
 public:
  // Why card images cannot be made here (not root, a tool or /dev/fuse
  // missing), or absent when they can.
  static std::optional<std::string> unavailable_reason();

  // Creates an empty exFAT image of size_mib MiB (with the cluster size
  // `cluster`, such as "1M", when given) and mounts it read-write. Throws
  // std::runtime_error when that fails (nothing stays mounted then).
  explicit CardImage(const std::string& label, int size_mib = 32, const std::string& cluster = "");
  ~CardImage();
  CardImage(const CardImage&) = delete;
  CardImage& operator=(const CardImage&) = delete;

  // Mounts again (after unmount()), read-only when asked. Throws on failure.
  void mount(bool read_only = false);
  // Unmounts, detaches the loop device and removes the mount folder. Safe to
  // call when not mounted.
  void unmount();
  bool mounted() const { return !loop_device_.empty(); }

  // The card failing as a reader fails, through its FUSE driver. Frozen:
  // every read that reaches the driver waits in the kernel, where no signal
  // ends it, until thawed (a reader that stopped answering). Ended: the
  // mount stays listed and every read of it fails (a card pulled from a
  // reader whose mount stayed). unmount() thaws a frozen driver first.
  void freeze_driver();
  void thaw_driver();
  void end_driver();

  const std::string& label() const { return label_; }
  const std::filesystem::path& mount_point() const { return mount_point_; }
  // "/dev/loopN" while mounted, empty otherwise.
  const std::string& loop_device() const { return loop_device_; }
  const std::filesystem::path& image() const { return image_; }

 private:
  TempDir dir_;
  std::string label_;
  std::filesystem::path image_;
  std::filesystem::path mount_point_;
  std::string loop_device_;
  bool frozen_ = false;
  std::optional<pid_t> find_driver() const;  // the FUSE driver of this mount
  pid_t driver_pid() const;                  // the same; throws when not found
};

}  // namespace quorvel::testing

// Skips the test (with the reason) when card images cannot be made here;
// fails it instead when CI=true, where everything must run.
#define QUORVEL_REQUIRE_CARD_IMAGES()                                             \
  do {                                                                            \
    if (auto quorvel_why = ::quorvel::testing::CardImage::unavailable_reason()) { \
      if (::quorvel::testing::must_run_everything()) {                            \
        FAIL() << "card images needed under CI=true: " << *quorvel_why;           \
      }                                                                           \
      GTEST_SKIP() << "card images not available (" << *quorvel_why << ")";       \
    }                                                                             \
  } while (0)
