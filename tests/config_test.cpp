#include "config/config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quorvel {
namespace {

TEST(ConfigTest, DefaultsOfADevelopmentRun) {
  config.reset_to_defaults(false);
  EXPECT_EQ(config.VERSION.get(), "1.6.4");
  EXPECT_EQ(config.TARGET_FOLDER_STRUCTURE.get(), "{日期}{後綴}");
  EXPECT_EQ(config.IMAGE_EXTENSIONS.get(),
            (StringList{".jpg", ".jpeg", ".png", ".gif", ".raw", ".nef", ".cr2", ".cr3", ".arw"}));
  EXPECT_EQ(config.RSYNC_OPTIONS.get(),
            (StringList{"-a", "--progress", "--timeout=30", "--update", "--include=*/", "--exclude=.*"}));
  EXPECT_GE(config.MAX_WORKERS.get(), 1);
  EXPECT_TRUE(config.ENABLE_CHECKSUM.get());
  EXPECT_FALSE(config.status_message("convert_start").empty());
  EXPECT_FALSE(config.status_message("convert_complete").empty());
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

// A reader racing a writer must always see one of the two whole lists.
TEST(ConfigTest, ListReadersNeverSeeATornValue) {
  const StringList a = {".a1", ".a2", ".a3"};
  const StringList b = {".b1", ".b2", ".b3", ".b4", ".b5", ".b6", ".b7"};
  config.RAW_EXTENSIONS.set(a);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      StringList seen = config.RAW_EXTENSIONS.get();
      if (seen != a && seen != b) ++torn;
    }
  });
  for (int i = 0; i < 20000; ++i) config.RAW_EXTENSIONS.set(i % 2 ? a : b);
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  config.reset_to_defaults(false);
}

}  // namespace
}  // namespace quorvel
