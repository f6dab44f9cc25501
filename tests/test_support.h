#pragma once
// Helpers shared by the tests: temporary folders, files, captured console.

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "recording_events.h"
#include "utils/logger.h"

namespace quorvel::testing {

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& content);
// `size` bytes that are the same for the same seed and look like a photo's:
// no run a file system or rsync could shorten.
std::string random_bytes(size_t size, unsigned seed);
std::string read_file(const std::filesystem::path& path);
// Writes `size` bytes of a pattern that depends on `seed` (folders made as needed).
void write_bytes(const std::filesystem::path& path, size_t size, char seed);
// Flips one bit of the byte at `at` and keeps the file's size and time, as
// a copy that rotted on its disk (or a photo of the next shoot that shares
// name, size and second) looks.
void flip_a_bit(const std::filesystem::path& path, size_t at);
// Every entry below folder whose name starts with "." (rsync's temporary
// files, staging folders), as paths; empty when folder cannot be walked.
std::vector<std::string> hidden_entries(const std::filesystem::path& folder);

// Takes every record off the bus and forgets what the recorder heard (tests
// start from nothing).
void drain_bus();
std::vector<LogRecord> take_log_records();
// The task lines the recorder heard since the last take.
std::vector<TaskRecord> take_task_records();
// True when one of `records` has `level` and a message containing `part`.
bool logged(const std::vector<LogRecord>& records, const std::string& level, const std::string& part);

// True when the test must run although it could skip (CI sets CI=true).
bool must_run_everything();

// Sets (or, with no value, unsets) an environment variable for the object's
// life, then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Builds the German locale de_DE.UTF-8 (decimal comma, "." between
// thousands) into `folder`, for LOCPATH; false when localedef cannot.
bool build_german_locale(const std::filesystem::path& folder);

// A small tmpfs mounted on a folder (created if missing), for a target that
// fills up. Needs root; unmounted when the object goes, also when a test fails.
class SmallTmpfs {
 public:
  SmallTmpfs(const std::filesystem::path& folder, const std::string& size);  // throws on failure
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

 private:
  std::filesystem::path folder_;
};

}  // namespace quorvel::testing

// Skips the test without root (it mounts a SmallTmpfs); fails it under CI=true.
#define QUORVEL_REQUIRE_ROOT_FOR_MOUNTS()                                                            \
  do {                                                                                               \
    if (::geteuid() != 0) {                                                                          \
      if (::quorvel::testing::must_run_everything()) FAIL() << "needs root to mount a small target"; \
      GTEST_SKIP() << "needs root to mount a small tmpfs target";                                    \
    }                                                                                                \
  } while (0)

namespace quorvel::testing {}  // namespace quorvel::testing
