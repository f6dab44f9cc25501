#include "config/settings_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/config.h"
#include "test_support.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using quorvel::testing::read_file;
using quorvel::testing::TempDir;
using quorvel::testing::write_file;
using ::testing::HasSubstr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

const char* const kDefaultFile =
    "{\n"
    "    \"DEFAULT_WORKING_FOLDER\": \"\",\n"
    "    \"DNG_CONVERTER_PATH\": \"/Applications/Adobe DNG Converter.app/Contents/MacOS/Adobe DNG "
    "Converter\",\n"
    "    \"RAW_FOLDER_SUFFIX\": \"_raw\",\n"
    "    \"DNG_FOLDER_SUFFIX\": \"_dng\",\n"
    "    \"VIDEO_FOLDER_SUFFIX\": \"_Video\",\n"
    "    \"TARGET_FOLDER_STRUCTURE\": \"{日期}{後綴}\",\n"
    "    \"COPY_GUARD_ENABLED\": false,\n"
    "    \"AUTO_EJECT\": false,\n"
    "    \"ORGANIZE_BY_EXIF\": false,\n"
    "    \"RAW_EXTENSIONS\": [\n"
    "        \".raw\",\n"
    "        \".nef\",\n"
    "        \".cr2\",\n"
    "        \".cr3\",\n"
    "        \".arw\"\n"
    "    ],\n"
    "    \"IMAGE_EXTENSIONS\": [\n"
    "        \".jpg\",\n"
    "        \".jpeg\",\n"
    "        \".png\",\n"
    "        \".gif\",\n"
    "        \".raw\",\n"
    "        \".nef\",\n"
    "        \".cr2\",\n"
    "        \".cr3\",\n"
    "        \".arw\"\n"
    "    ],\n"
    "    \"VIDEO_EXTENSIONS\": [\n"
    "        \".mp4\",\n"
    "        \".mov\",\n"
    "        \".mxf\",\n"
    "        \".mts\",\n"
    "        \".avi\",\n"
    "        \".ts\"\n"
    "    ],\n"
    "    \"ENABLE_CHECKSUM\": true\n"
    "}";

class SettingsManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config.reset_to_defaults(false);
    file_ = dir_.path() / "nested" / "Quorvel" / "settings.json";
    SettingsManager::set_settings_file(file_);
  }
  void TearDown() override { config.reset_to_defaults(false); }

  // Loads with the console captured; returns what was printed.
  std::string load() {
    CaptureStdout();
    SettingsManager::load_settings();
    return GetCapturedStdout();
  }
  std::string save(const json& data) {
    CaptureStdout();
    SettingsManager::save_settings(data);
    return GetCapturedStdout();
  }

  TempDir dir_;
  fs::path file_;
};

TEST_F(SettingsManagerTest, FirstRunWritesTheDefaultsByteForByte) {
  std::string console = load();
  EXPECT_EQ(console, "[設定] 首次執行，已建立預設設定檔: " + file_.string() + "\n");
  EXPECT_EQ(read_file(file_), kDefaultFile);
  EXPECT_FALSE(fs::exists(file_.string() + ".tmp"));

  // A second start applies the file and writes nothing new.
  EXPECT_EQ(load(), "");
  EXPECT_EQ(read_file(file_), kDefaultFile);
}

TEST_F(SettingsManagerTest, FirstRunThatCannotCreateTheFileKeepsDefaults) {
  if (geteuid() == 0) {
    // root writes anywhere: block the folder with a file instead.
    write_file(dir_.path() / "blocked", "x");
    SettingsManager::set_settings_file(dir_.path() / "blocked" / "settings.json");
  } else {
    fs::create_directories(dir_.path() / "ro");
    fs::permissions(dir_.path() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    SettingsManager::set_settings_file(dir_.path() / "ro" / "sub" / "settings.json");
  }
  EXPECT_THAT(load(), HasSubstr("[設定] 無法建立設定檔: "));
  EXPECT_EQ(config.RAW_FOLDER_SUFFIX.get(), "_raw");
}

TEST_F(SettingsManagerTest, LoadAppliesOnlyWhatTheFileHolds) {
  write_file(file_, R"({"AUTO_EJECT": true, "SOMETHING_ELSE": 3, "RAW_EXTENSIONS": [".dng"]})");
  EXPECT_EQ(load(), "");
  EXPECT_TRUE(config.AUTO_EJECT.get());
  EXPECT_EQ(config.RAW_EXTENSIONS.get(), StringList{".dng"});
  EXPECT_EQ(config.RAW_FOLDER_SUFFIX.get(), "_raw");
  EXPECT_TRUE(config.ENABLE_CHECKSUM.get());
}

TEST_F(SettingsManagerTest, BrokenFilesNeverCrashAndLeaveDefaults) {
  const char* broken[] = {"",
                          "{",
                          "not json",
                          "[1, 2]",
                          "\"text\"",
                          "null",
                          "{\"AUTO_EJECT\": tru}",
                          "{\"RAW_FOLDER_SUFFIX\": \"\xff\xfe\"}"};
  for (const char* content : broken) {
    config.reset_to_defaults(false);
    write_file(file_, content);
    EXPECT_THAT(load(), HasSubstr("Error loading settings: ")) << content;
    EXPECT_EQ(config.RAW_FOLDER_SUFFIX.get(), "_raw") << content;
    EXPECT_FALSE(config.AUTO_EJECT.get()) << content;
    EXPECT_EQ(read_file(file_), content) << "a load never rewrites the file";
  }
}

TEST_F(SettingsManagerTest, WronglyTypedValuesAreSkippedAndLaterKeysStillApply) {
  struct Case {
    const char* file;
    const char* named_key;
    const char* found_type;
  } cases[] = {
      {R"({"COPY_GUARD_ENABLED": "yes", "AUTO_EJECT": true})", "COPY_GUARD_ENABLED", "string"},
      {R"({"RAW_EXTENSIONS": ".nef", "AUTO_EJECT": true})", "RAW_EXTENSIONS", "string"},
      {R"({"RAW_EXTENSIONS": [".nef", 3], "AUTO_EJECT": true})", "RAW_EXTENSIONS", "number"},
      {R"({"DEFAULT_WORKING_FOLDER": null, "AUTO_EJECT": true})", "DEFAULT_WORKING_FOLDER", "null"},
      {R"({"TARGET_FOLDER_STRUCTURE": {"a": 1}, "AUTO_EJECT": true})", "TARGET_FOLDER_STRUCTURE", "object"},
      {R"({"ENABLE_CHECKSUM": 0, "AUTO_EJECT": true})", "ENABLE_CHECKSUM", "number"},
  };
  for (const auto& c : cases) {
    config.reset_to_defaults(false);
    write_file(file_, c.file);
    std::string console = load();
    EXPECT_THAT(console, HasSubstr("Error loading settings: ")) << c.file;
    EXPECT_THAT(console, HasSubstr(c.named_key)) << c.file;
    EXPECT_THAT(console, HasSubstr(c.found_type)) << c.file;
    EXPECT_TRUE(config.AUTO_EJECT.get()) << c.file;
    EXPECT_EQ(config.RAW_EXTENSIONS.get(), (StringList{".raw", ".nef", ".cr2", ".cr3", ".arw"})) << c.file;
    EXPECT_EQ(config.DEFAULT_WORKING_FOLDER.get(), "") << c.file;
    EXPECT_TRUE(config.ENABLE_CHECKSUM.get()) << c.file;
  }
}

TEST_F(SettingsManagerTest, SaveMergesInPlaceAndKeepsUnknownMembers) {
  write_file(file_,
             "{\"VIDEO_EXTENSIONS\": [\".mov\"], \"MY_NOTE\": {\"k\": [1, 2.5]}, "
             "\"ORGANIZE_BY_EXIF\": false, \"AUTO_EJECT\": true}");
  load();
  json change = json::object();
  change["ORGANIZE_BY_EXIF"] = true;
  change["DNG_FOLDER_SUFFIX"] = "_DNG 中";
  EXPECT_EQ(save(change), "");
  EXPECT_EQ(read_file(file_),
            "{\n"
            "    \"VIDEO_EXTENSIONS\": [\n"
            "        \".mov\"\n"
            "    ],\n"
            "    \"MY_NOTE\": {\n"
            "        \"k\": [\n"
            "            1,\n"
            "            2.5\n"
            "        ]\n"
            "    },\n"
            "    \"ORGANIZE_BY_EXIF\": true,\n"
            "    \"AUTO_EJECT\": true,\n"
            "    \"DNG_FOLDER_SUFFIX\": \"_DNG 中\"\n"
            "}");
  EXPECT_TRUE(config.ORGANIZE_BY_EXIF.get());
  EXPECT_EQ(config.DNG_FOLDER_SUFFIX.get(), "_DNG 中");
  EXPECT_EQ(config.VIDEO_EXTENSIONS.get(), StringList{".mov"});
}

TEST_F(SettingsManagerTest, EmptySaveRewritesInLayoutAndDropsRunChanges) {
  write_file(file_, "{\"AUTO_EJECT\":true,\"EMPTY\":[],\"OBJ\":{},\"Q\":\"a\\\"b\\\\c\\u0001\"}");
  load();
  config.DEFAULT_WORKING_FOLDER.set("/run/only");  // set by a backup run, not saved
  save(json::object());
  EXPECT_EQ(read_file(file_),
            "{\n    \"AUTO_EJECT\": true,\n    \"EMPTY\": [],\n    \"OBJ\": {},\n"
            "    \"Q\": \"a\\\"b\\\\c\\u0001\"\n}");
  EXPECT_EQ(config.DEFAULT_WORKING_FOLDER.get(), "/run/only")
      << "the file does not name it, so the reload leaves it";
  EXPECT_TRUE(config.AUTO_EJECT.get());
}

TEST_F(SettingsManagerTest, SaveOverInvalidJsonWritesTheChangeSetAlone) {
  write_file(file_, "{broken");
  save(json::object());
  EXPECT_EQ(read_file(file_), "{}");
  // The file exists, so the next start applies nothing and writes nothing.
  EXPECT_EQ(load(), "");
  EXPECT_EQ(read_file(file_), "{}");
}

TEST_F(SettingsManagerTest, SaveIntoANonObjectFailsAndLeavesTheFile) {
  write_file(file_, "[1, 2]");
  json change = json::object();
  change["AUTO_EJECT"] = true;
  EXPECT_THAT(save(change), HasSubstr("Error saving settings: "));
  EXPECT_EQ(read_file(file_), "[1, 2]");
  EXPECT_FALSE(config.AUTO_EJECT.get());
}

TEST(SettingsFilePlaceTest, DevelopmentAndPackagedPlaces) {
  EXPECT_EQ(settings_file_for(false, "/home/u", "", "/src/tree"),
            fs::path("/src/tree/src/config/settings.json"));
#ifdef __APPLE__
  EXPECT_EQ(settings_file_for(true, "/Users/u", "", "/x"),
            fs::path("/Users/u/Library/Application Support/Quorvel/settings.json"));
#else
  EXPECT_EQ(settings_file_for(true, "/home/u", "", "/x"), fs::path("/home/u/.config/Quorvel/settings.json"));
  EXPECT_EQ(settings_file_for(true, "/home/u", "/xdg", "/x"), fs::path("/xdg/Quorvel/settings.json"));
#endif
}

}  // namespace
}  // namespace quorvel
