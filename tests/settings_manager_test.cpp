#include "config/settings_manager.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <optional>

#include "config/config.h"
#include "small_stack.h"
#include "test_support.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using quorvel::testing::read_file;
using quorvel::testing::run_on_small_stack;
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

// A member nested `levels` deep, the outer object counting as level 1.
std::string nested_file(int levels) {
  return "{\"DEEP\": " + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

// How an editor on another system may save an ASCII file.
std::string utf16le_with_mark(const std::string& ascii) {
  std::string bytes = "\xff\xfe";
  for (char c : ascii) bytes += std::string{c, '\0'};
  return bytes;
}

// Files a user may leave behind: hand edits, other editors' encodings.
const std::vector<std::string> kUnreadableFiles = {
    "",
    "{",
    "not json",
    "{\"AUTO_EJECT\": tru}",
    "{\"AUTO_EJECT\": true,}",               // trailing comma
    "{\"AUTO_EJECT\": true // on set\n}",    // a comment
    "{\"RAW_FOLDER_SUFFIX\": \"caf\xe9\"}",  // Latin-1
    utf16le_with_mark("{\"AUTO_EJECT\": true}"),
    "{\"AUTO_EJECT\": true, \"N\": 1e400}",  // out of range
    nested_file(SettingsManager::kMaxNesting + 1),
};

TEST_F(SettingsManagerTest, BrokenFilesNeverCrashAndLeaveDefaults) {
  std::vector<std::string> broken = kUnreadableFiles;
  for (const char* not_an_object : {"[1, 2]", "\"text\"", "null"}) broken.push_back(not_an_object);
  for (const std::string& content : broken) {
    config.reset_to_defaults(false);
    write_file(file_, content);
    EXPECT_THAT(load(), HasSubstr("Error loading settings: ")) << content;
    EXPECT_EQ(config.RAW_FOLDER_SUFFIX.get(), "_raw") << content;
    EXPECT_FALSE(config.AUTO_EJECT.get()) << content;
    EXPECT_EQ(read_file(file_), content) << "a load never rewrites the file";
  }
}

// A file nested 100,000 levels deep is refused at the limit, on the stack a
// secondary thread gets, and the save at close leaves it alone.
TEST_F(SettingsManagerTest, NestingIsLimitedBeforeAnythingRecursesOverIt) {
  write_file(file_, nested_file(SettingsManager::kMaxNesting));
  EXPECT_EQ(load(), "");
  EXPECT_EQ(save(json::object()), "") << "a member at the limit is kept and written back";
  EXPECT_EQ(json::parse(read_file(file_)), json::parse(nested_file(SettingsManager::kMaxNesting)));

  const std::string deep = nested_file(100000);
  write_file(file_, deep);
  std::string load_console, save_console;
  run_on_small_stack([&] {
    load_console = load();
    save_console = save(json::object());
  });
  EXPECT_THAT(load_console, HasSubstr("Error loading settings: the file is nested deeper than " +
                                      std::to_string(SettingsManager::kMaxNesting) + " levels"));
  EXPECT_THAT(save_console, HasSubstr("Error saving settings: "));
  EXPECT_EQ(read_file(file_), deep);
}

// A FIFO named like the file would block the start forever in open().
TEST_F(SettingsManagerTest, AFileThatIsNoRegularFileIsRefusedWithoutBlocking) {
  fs::create_directories(file_.parent_path());
  ASSERT_EQ(mkfifo(file_.c_str(), 0600), 0);
  auto loading = std::async(std::launch::async, [&] { return load(); });
  if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Unblock the reader so the test can end.
    close(open(file_.c_str(), O_WRONLY | O_NONBLOCK));
    FAIL() << "the load blocked on a FIFO";
  }
  EXPECT_THAT(loading.get(), HasSubstr("Error loading settings: "));
  EXPECT_THAT(save(json::object()), HasSubstr("Error saving settings: "));
  EXPECT_TRUE(fs::is_fifo(file_));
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

json change_set(std::initializer_list<std::pair<const char*, json>> members) {
  json set = json::object();
  for (const auto& [key, value] : members) set[key] = value;
  return set;
}

TEST_F(SettingsManagerTest, SaveMergesIntoWhatTheFileHolds) {
  struct Case {
    std::string name;
    std::optional<std::string> before;  // nothing: no file
    json change;
    std::string after;
    bool written;  // false: "Error saving settings: " and the file as it was
  };
  std::vector<Case> cases = {
      {"merged in place, unknown members and order kept, new keys appended",
       "{\"VIDEO_EXTENSIONS\": [\".mov\"], \"MY_NOTE\": {\"k\": [1, 2.5]}, \"ORGANIZE_BY_EXIF\": false, "
       "\"AUTO_EJECT\": true}",
       change_set({{"ORGANIZE_BY_EXIF", true}, {"DNG_FOLDER_SUFFIX", "_DNG 中"}}),
       "{\n    \"VIDEO_EXTENSIONS\": [\n        \".mov\"\n    ],\n    \"MY_NOTE\": {\n        \"k\": [\n"
       "            1,\n            2.5\n        ]\n    },\n    \"ORGANIZE_BY_EXIF\": true,\n"
       "    \"AUTO_EJECT\": true,\n    \"DNG_FOLDER_SUFFIX\": \"_DNG 中\"\n}",
       true},
      {"an empty change set rewrites a readable file in the layout",
       "{\"AUTO_EJECT\":true,\"EMPTY\":[],\"OBJ\":{},\"Q\":\"a\\\"b\\\\c\\u0001\"}", json::object(),
       "{\n    \"AUTO_EJECT\": true,\n    \"EMPTY\": [],\n    \"OBJ\": {},\n    \"Q\": "
       "\"a\\\"b\\\\c\\u0001\"\n}",
       true},
      {"a missing file gets the change set", std::nullopt, change_set({{"AUTO_EJECT", true}}),
       "{\n    \"AUTO_EJECT\": true\n}", true},
      {"valid JSON that is no object is never merged into", "[1, 2]", change_set({{"AUTO_EJECT", true}}),
       "[1, 2]", false},
  };
  // With nothing to save, a file that cannot be read stays as it is.
  for (const std::string& unreadable : kUnreadableFiles)
    cases.push_back({"unreadable, empty change set", unreadable, json::object(), unreadable, false});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.before.value_or("(no file)"));
    config.reset_to_defaults(false);
    std::error_code ignored;
    fs::remove(file_, ignored);
    if (c.before) write_file(file_, *c.before);
    CaptureStdout();
    const bool written = SettingsManager::save_settings(c.change);
    const std::string console = GetCapturedStdout();
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(read_file(file_), c.after);
    if (c.written) {
      EXPECT_EQ(console, "");
      // The configuration takes the file as it now stands.
      EXPECT_EQ(config.AUTO_EJECT.get(), json::parse(c.after).value("AUTO_EJECT", false));
    } else {
      EXPECT_THAT(console, HasSubstr("Error saving settings: "));
      EXPECT_FALSE(config.AUTO_EJECT.get()) << "nothing was applied";
    }
    EXPECT_FALSE(fs::exists(file_.string() + ".tmp"));
  }
}

// A settings file kept elsewhere through a link stays linked, its target
// gets the content and keeps its permissions; a link planted at the
// temporary name is never written through.
TEST_F(SettingsManagerTest, ASaveReplacesALinksTargetAndNeverWritesThroughALink) {
  const fs::path real = dir_.path() / "dotfiles" / "quorvel.json";
  write_file(real, "{\"ORGANIZE_BY_EXIF\": false}");
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(file_.parent_path());
  fs::create_symlink(real, file_);
  const fs::path victim = dir_.path() / "victim";
  write_file(victim, "someone else's");
  fs::create_symlink(victim, real.string() + ".tmp");

  save(change_set({{"ORGANIZE_BY_EXIF", true}}));

  EXPECT_TRUE(fs::is_symlink(file_));
  EXPECT_NE(read_file(real).find("\"ORGANIZE_BY_EXIF\": true"), std::string::npos);
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_file(victim), "someone else's");
  EXPECT_FALSE(fs::exists(fs::symlink_status(real.string() + ".tmp")));
}

TEST_F(SettingsManagerTest, AReloadAfterASaveKeepsRunValuesTheFileDoesNotName) {
  write_file(file_, "{\"ORGANIZE_BY_EXIF\": false}");
  load();
  config.DEFAULT_WORKING_FOLDER.set("/run/only");  // set by a backup run, not saved
  EXPECT_EQ(save(change_set({{"ORGANIZE_BY_EXIF", true}})), "");
  EXPECT_TRUE(config.ORGANIZE_BY_EXIF.get());
  EXPECT_EQ(config.DEFAULT_WORKING_FOLDER.get(), "/run/only");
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
