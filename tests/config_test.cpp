#include "config/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <thread>

namespace quorvel {
namespace {

// The rules that the readers of the defaults rely on, rather than the
// literals themselves (the saved ones are checked byte for byte in the
// first-run settings file).
TEST(ConfigTest, DefaultsKeepTheRulesTheirReadersRelyOn) {
  config.reset_to_defaults(false);
  // Readers test whether a lower-cased file name ends with an entry.
  for (const StringList& list :
       {config.RAW_EXTENSIONS.get(), config.IMAGE_EXTENSIONS.get(), config.VIDEO_EXTENSIONS.get()}) {
    ASSERT_FALSE(list.empty());
    for (const std::string& ending : list) {
      EXPECT_EQ(ending.front(), '.') << ending;
      EXPECT_TRUE(std::none_of(ending.begin(), ending.end(), [](unsigned char c) { return std::isupper(c); }))
          << ending;
    }
  }
  // The photo endings end with every RAW ending, in order.
  const StringList raw = config.RAW_EXTENSIONS.get();
  const StringList image = config.IMAGE_EXTENSIONS.get();
  ASSERT_GT(image.size(), raw.size());
  EXPECT_TRUE(std::equal(raw.rbegin(), raw.rend(), image.rbegin()));
  // rsync must never keep a half-written file under the target's name: no
  // --partial, and no -P alone or in a group of short options.
  for (const std::string& option : config.RSYNC_OPTIONS.get()) {
    EXPECT_NE(option, "--partial");
    if (option.size() > 1 && option[0] == '-' && option[1] != '-')
      EXPECT_EQ(option.find('P'), std::string::npos) << option;
  }
  EXPECT_GE(config.MAX_WORKERS.get(), 1);
  EXPECT_FALSE(config.status_message("convert_start").empty());
  EXPECT_FALSE(config.status_message("convert_complete").empty());
}

TEST(ConfigTest, ResetUndoesWhatARunAndASaveChanged) {
  const Config fresh;
  config.DEFAULT_WORKING_FOLDER.set("/Volumes/RUN");
  config.RAW_EXTENSIONS.set({".x3f"});
  config.AUTO_EJECT.set(!fresh.AUTO_EJECT.get());
  config.reset_to_defaults(false);
  EXPECT_EQ(config.DEFAULT_WORKING_FOLDER.get(), fresh.DEFAULT_WORKING_FOLDER.get());
  EXPECT_EQ(config.RAW_EXTENSIONS.get(), fresh.RAW_EXTENSIONS.get());
  EXPECT_EQ(config.IMAGE_EXTENSIONS.get(), fresh.IMAGE_EXTENSIONS.get()) << "built from the default RAW list";
  EXPECT_EQ(config.AUTO_EJECT.get(), fresh.AUTO_EJECT.get());
}

TEST(ConfigTest, DebugLayersDependOnTheBuild) {
  config.reset_to_defaults(false);
  EXPECT_TRUE(config.debug_layer_on("CORE"));
  EXPECT_TRUE(config.debug_layer_on("RSYNC"));
  EXPECT_FALSE(config.debug_layer_on("DNG"));
  EXPECT_FALSE(config.debug_layer_on("NO_SUCH_LAYER"));

  config.reset_to_defaults(true);
  for (const auto& [layer, on] : config.DEBUG_SETTINGS.get()) EXPECT_FALSE(on) << layer;
  EXPECT_EQ(config.DEBUG_SETTINGS.get().size(), 5u);
  config.reset_to_defaults(false);
}

// A value that notices being copied while it is assigned: what a reader would
// see if a write changed the value it is reading in place. Its assignment is
// slowed down, so such an overlap is found in an ordinary build.
struct Probe {
  Probe() = default;
  explicit Probe(int g) : generation(g) {}
  Probe(const Probe& other) : generation(other.read()) {}
  Probe& operator=(const Probe& other) {
    const int g = other.read();
    busy = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    while (std::chrono::steady_clock::now() < until) {
    }
    generation = g;
    busy = false;
    return *this;
  }
  int read() const {
    if (busy) ++torn_reads;
    return generation;
  }

  int generation = 0;
  std::atomic<bool> busy{false};
  static inline std::atomic<int> torn_reads{0};
};

TEST(ConfigValueTest, ASnapshotKeepsItsValueWholeAcrossWrites) {
  ConfigValue<Probe> value{Probe(1)};
  auto held = value.snapshot();
  value.set(Probe(2));
  EXPECT_EQ(held->generation, 1);
  EXPECT_EQ(value.get().generation, 2);
}

TEST(ConfigValueTest, ReadersRacingAWriterNeverSeeAValueBeingWritten) {
  Probe::torn_reads = 0;
  ConfigValue<Probe> value{Probe(0)};
  std::atomic<bool> done{false};
  std::atomic<int> went_back{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      int last = 0;
      while (!done) {
        const int seen = value.get().generation;
        if (seen < last) ++went_back;
        last = seen;
      }
    });
  }
  for (int i = 1; i <= 3000; ++i) value.set(Probe(i));
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(Probe::torn_reads, 0);
  EXPECT_EQ(went_back, 0);
  EXPECT_EQ(value.get().generation, 3000);
}

}  // namespace
}  // namespace quorvel
