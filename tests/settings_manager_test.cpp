#include "config/settings_manager.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <future>
#include <optional>

#include "config/broken_settings.h"
#include "config/config.h"
#include "small_stack.h"
#include "test_support.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using quorvel::testing::logged;
using quorvel::testing::read_file;
using quorvel::testing::run_on_small_stack;
using quorvel::testing::SmallTmpfs;
using quorvel::testing::take_log_records;
using quorvel::testing::TempDir;
using quorvel::testing::write_file;
using ::testing::HasSubstr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

const char* const kDefaultFile =
    "{\n"
    "    \"DEFAULT_WORKING_FOLDER\": \"\",\n"
#ifdef __APPLE__
    "    \"DNG_CONVERTER_PATH\": \"/Applications/Adobe DNG Converter.app/Contents/MacOS/Adobe DNG "
    "Converter\",\n"
#else
    "    \"DNG_CONVERTER_PATH\": \"\",\n"  // Linux has no converter of its own
#endif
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
    "    \"ENABLE_CHECKSUM\": true,\n"
    "    \"VERIFY_CARD_REREAD\": false\n"
    "}";

json change_set(std::initializer_list<std::pair<const char*, json>> members) {
  json set = json::object();
  for (const auto& [key, value] : members) set[key] = value;
  return set;
}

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

  // The copies of unreadable files kept beside the settings file.
  std::vector<fs::path> kept_copies() {
    std::vector<fs::path> copies;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(file_.parent_path(), ec))
      if (entry.path().filename().string().rfind("settings.json.broken-", 0) == 0)
        copies.push_back(entry.path());
    return copies;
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

// A file edited by hand: ending lists are read as a save writes them; a
// pattern or suffix a save refuses is kept (the settings window shows it to
// be mended, a run refuses it) and named on the console.
TEST_F(SettingsManagerTest, HandEditedValuesAreNormalisedOrNamedAsASaveWouldRefuseThem) {
  write_file(file_, R"({"TARGET_FOLDER_STRUCTURE": "../esc6/{日期}{後綴}", "RAW_FOLDER_SUFFIX": "/../x_raw",)"
                    R"( "RAW_EXTENSIONS": ["*.CR3 NEF", ".cr3"], "VIDEO_EXTENSIONS": ["MP4，*.mov"]})");
  const std::string console = load();
  EXPECT_EQ(config.RAW_EXTENSIONS.get(), (StringList{".cr3", ".nef", ".cr3"}));
  EXPECT_EQ(config.VIDEO_EXTENSIONS.get(), (StringList{".mp4", ".mov"}));
  EXPECT_EQ(config.TARGET_FOLDER_STRUCTURE.get(), "../esc6/{日期}{後綴}");
  const std::string head = "[設定] 設定檔中的設定無法使用，備份前請在設定視窗中修正: ";
  EXPECT_EQ(console, head + "命名格式不可含有「..」資料夾：資料夾必須建在工作目錄之內。\n" + head +
                         "RAW資料夾後綴不可包含「/」、「\\」或「..」：它是資料夾名稱的一部分。\n");
  // A list with a piece that is no ending stays as written, for the run to name.
  write_file(file_, R"({"IMAGE_EXTENSIONS": ["*.*", ".JPG"]})");
  EXPECT_THAT(load(), HasSubstr("圖片副檔名中的「*.*」不是副檔名（「.」後只可用字母、數字、「_」或「-」）。"));
  EXPECT_EQ(config.IMAGE_EXTENSIONS.get(), (StringList{"*.*", ".JPG"}));
  write_file(file_, R"({"RAW_EXTENSIONS": [".cr3;nef", "..gpr"], "VIDEO_EXTENSIONS": [".mp4|＊.mov"]})");
  EXPECT_THAT(load(), HasSubstr("RAW副檔名中的「..gpr」不是副檔名"));
  EXPECT_EQ(config.RAW_EXTENSIONS.get(), (StringList{".cr3;nef", "..gpr"}));
  EXPECT_EQ(config.VIDEO_EXTENSIONS.get(), (StringList{".mp4", ".mov"}));
}

// A file written before the card re-read setting existed: it loads with the
// setting's default, and the next save adds the setting as a fourteenth key
// after the thirteen, which keep their places.
TEST_F(SettingsManagerTest, AThirteenKeyFileLoadsWithTheRereadDefaultAndSavesFourteenKeys) {
  const std::string fourteen = kDefaultFile;
  const std::string last = ",\n    \"VERIFY_CARD_REREAD\": false";
  const std::string thirteen = std::string(fourteen).replace(fourteen.find(last), last.size(), "");
  ASSERT_EQ(json::parse(thirteen).size(), 13u);
  write_file(file_, thirteen);
  EXPECT_EQ(load(), "");
  EXPECT_FALSE(config.VERIFY_CARD_REREAD.get());
  EXPECT_EQ(read_file(file_), thirteen);  // a load writes nothing

  save(change_set({{"VERIFY_CARD_REREAD", true}}));
  const json saved = json::parse(read_file(file_));
  ASSERT_EQ(saved.size(), 14u);
  EXPECT_EQ(std::prev(saved.end()).key(), "VERIFY_CARD_REREAD");
  EXPECT_TRUE(config.VERIFY_CARD_REREAD.get());
  EXPECT_EQ(read_file(file_), fourteen.substr(0, fourteen.size() - std::string("false\n}").size()) + "true\n}");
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
  // Its bytes cannot be kept, so a save with changes leaves it too.
  EXPECT_THAT(save(change_set({{"AUTO_EJECT", true}})), HasSubstr("Error saving settings: "));
  EXPECT_TRUE(fs::is_fifo(file_));
  EXPECT_EQ(kept_copies().size(), 0u);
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

// The file holds UTF-8 only. A value with other bytes (a converter dropped
// from a folder named in Latin-1) is refused as a whole: nothing written,
// the configuration as it was, and the setting named with the bytes shown
// replaced. Valid text of every length passes.
TEST_F(SettingsManagerTest, ASaveNeverWritesAValueAsDifferentText) {
  struct Case {
    const char* name;
    json change;
    const char* refused;  // the ERROR's part, or nullptr: saved as given
  } cases[] = {
      {"a Latin-1 byte in a path", change_set({{"DNG_CONVERTER_PATH", "/opt/caf\xE9/Adobe DNG Converter"}}),
       "DNG_CONVERTER_PATH 含有無效的 UTF-8 字元，無法儲存: /opt/caf\uFFFD/Adobe DNG Converter"},
      {"a sequence cut short in a list, beside a valid change",
       change_set({{"AUTO_EJECT", true}, {"RAW_EXTENSIONS", json::array({".cr3", ".\xE4\xB8"})}}),
       "RAW_EXTENSIONS 含有無效的 UTF-8 字元，無法儲存: .\uFFFD"},
      {"an encoded surrogate", change_set({{"RAW_FOLDER_SUFFIX", "_\xED\xA0\x80"}}),
       "RAW_FOLDER_SUFFIX 含有無效的 UTF-8 字元，無法儲存: _\uFFFD\uFFFD\uFFFD"},
      {"a setting's own name", change_set({{"NOTE_\xFF", "x"}}), "NOTE_\uFFFD"},
      {"two to four bytes, and U+FFFD itself", change_set({{"DNG_CONVERTER_PATH", "/opt/café/中/📷/\uFFFD"}}),
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config.reset_to_defaults(false);
    const std::string before = "{\"DNG_CONVERTER_PATH\": \"/opt/dng\"}";
    write_file(file_, before);
    load();
    take_log_records();
    CaptureStdout();
    const bool saved = SettingsManager::save_settings(c.change);
    const std::string console = GetCapturedStdout();
    if (!c.refused) {
      EXPECT_TRUE(saved) << console;
      EXPECT_EQ(config.DNG_CONVERTER_PATH.get(), c.change["DNG_CONVERTER_PATH"].get<std::string>());
      continue;
    }
    EXPECT_FALSE(saved);
    EXPECT_THAT(console, HasSubstr("Error saving settings: value of "));
    EXPECT_TRUE(logged(take_log_records(), "ERROR", c.refused));
    EXPECT_EQ(read_file(file_), before);
    EXPECT_EQ(config.DNG_CONVERTER_PATH.get(), "/opt/dng");
    EXPECT_FALSE(config.AUTO_EJECT.get());
    EXPECT_EQ(config.RAW_FOLDER_SUFFIX.get(), "_raw");
  }
}

// A link whose target is not there yet (a dotfiles folder freshly checked
// out) stays a link: the first run and a save create its target, also at
// the end of a chain of relative links. A target in a missing folder, or
// links in a loop, fail the save and leave the links as they were.
TEST_F(SettingsManagerTest, ADanglingLinkGetsItsTargetCreatedAndStaysALink) {
  const fs::path dotfiles = dir_.path() / "dotfiles";
  const fs::path real = dotfiles / "quorvel.json";
  fs::create_directories(file_.parent_path());
  fs::create_directories(dotfiles);
  fs::create_symlink(real, file_);
  EXPECT_THAT(load(), HasSubstr("[設定] 首次執行"));
  EXPECT_TRUE(fs::is_symlink(file_));
  EXPECT_EQ(read_file(real), kDefaultFile);

  fs::remove(real);
  fs::remove(file_);
  fs::create_symlink("../../dotfiles/middle.json", file_);
  fs::create_symlink("quorvel.json", dotfiles / "middle.json");
  EXPECT_EQ(save(change_set({{"AUTO_EJECT", true}})), "");
  EXPECT_TRUE(fs::is_symlink(file_));
  EXPECT_TRUE(fs::is_symlink(dotfiles / "middle.json"));
  EXPECT_EQ(read_file(real), "{\n    \"AUTO_EJECT\": true\n}");
  EXPECT_TRUE(config.AUTO_EJECT.get());

  struct Broken {
    const char* name;
    fs::path link;
  } broken[] = {{"a target in a missing folder", dir_.path() / "gone" / "quorvel.json"}, {"a loop", file_}};
  for (const Broken& b : broken) {
    SCOPED_TRACE(b.name);
    fs::remove(file_);
    fs::create_symlink(b.link, file_);
    EXPECT_THAT(save(change_set({{"ORGANIZE_BY_EXIF", true}})), HasSubstr("Error saving settings: "));
    EXPECT_EQ(fs::read_symlink(file_), b.link);
    EXPECT_FALSE(fs::exists(dir_.path() / "gone"));
    EXPECT_FALSE(config.ORGANIZE_BY_EXIF.get());
  }
}

// A hand edit with a syntax error is kept beside the file, byte for byte and
// with its permissions, before the first save with changes replaces it; the
// WARNING names the copy. The next save finds a readable file and keeps no
// further copy.
TEST_F(SettingsManagerTest, AnUnreadableFileIsKeptBesideItBeforeASaveReplacesIt) {
  for (const std::string& unreadable : kUnreadableFiles) {
    SCOPED_TRACE(unreadable.substr(0, 40));
    config.reset_to_defaults(false);
    std::error_code ignored;
    fs::remove_all(file_.parent_path(), ignored);
    write_file(file_, unreadable);
    fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
    take_log_records();

    const std::string console = save(change_set({{"AUTO_EJECT", true}}));

    EXPECT_EQ(read_file(file_), "{\n    \"AUTO_EJECT\": true\n}");
    EXPECT_TRUE(config.AUTO_EJECT.get());
    const std::vector<fs::path> copies = kept_copies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_file(copies[0]), unreadable);
    EXPECT_EQ(fs::status(copies[0]).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(logged(take_log_records(), "WARNING", copies[0].string()));
    EXPECT_THAT(console, HasSubstr("[WARNING] 無法讀取的設定檔已另存為: " + copies[0].string()));

    save(change_set({{"ORGANIZE_BY_EXIF", true}}));
    EXPECT_EQ(kept_copies().size(), 1u);
  }
}

TEST(BrokenSettingsTest, DatedNamesBesideTheFileNeverReplaceAnEarlierCopy) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 15;
  t.tm_hour = 10;
  t.tm_min = 45;
  t.tm_sec = 0;
  EXPECT_EQ(broken_copy_path("/home/u/.config/Quorvel/settings.json", t),
            fs::path("/home/u/.config/Quorvel/settings.json.broken-20261215-104500"));

  TempDir dir;
  const fs::path file = dir / "settings.json";
  const std::time_t now = std::time(nullptr);
  const fs::path first = keep_broken_settings(file, "one", 0600, now);
  // The same second again, with the next name taken by a dangling link.
  fs::create_symlink(dir / "nowhere", first.string() + "-2");
  const fs::path second = keep_broken_settings(file, "two", 0600, now);
  EXPECT_EQ(second, fs::path(first.string() + "-3"));
  EXPECT_EQ(read_file(first), "one");
  EXPECT_EQ(read_file(second), "two");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

// On a full disk the copy cannot be written: the unreadable file stays as it
// is, and no empty copy is left beside it.
TEST_F(SettingsManagerTest, AnUnreadableFileThatCannotBeKeptIsNotReplaced) {
  if (geteuid() != 0) {
    if (quorvel::testing::must_run_everything()) FAIL() << "mounting a tmpfs needs root";
    GTEST_SKIP() << "mounting a tmpfs needs root";
  }
  const fs::path small = dir_.path() / "small";
  SmallTmpfs full(small, "64k");
  file_ = small / "settings.json";
  SettingsManager::set_settings_file(file_);
  const std::string broken = "{\"AUTO_EJECT\": true,}";
  write_file(file_, broken);
  // Fill the rest of the disk.
  for (int i = 0;; ++i) {
    std::ofstream filler(small / ("filler" + std::to_string(i)), std::ios::binary);
    filler << std::string(4096, 'x');
    filler.flush();
    if (!filler) break;
    ASSERT_LT(i, 1000) << "the tmpfs never filled up";
  }
  take_log_records();

  EXPECT_THAT(save(change_set({{"ORGANIZE_BY_EXIF", true}})), HasSubstr("Error saving settings: "));

  EXPECT_EQ(read_file(file_), broken);
  EXPECT_EQ(kept_copies().size(), 0u);
  EXPECT_FALSE(config.ORGANIZE_BY_EXIF.get());
  EXPECT_FALSE(logged(take_log_records(), "WARNING", "settings.json.broken-"));
}

// Under the usual umask of 022 a fresh file would lose the group's and
// others' write bits: a save keeps every permission bit, also through a
// chain of relative links.
TEST_F(SettingsManagerTest, ASaveKeepsEveryPermissionBitWhateverTheUmask) {
  const mode_t old_umask = ::umask(022);
  struct Case {
    const char* name;
    fs::perms mode;
    bool through_links;
  } cases[] = {
      {"group and others may write",
       fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write |
           fs::perms::others_read | fs::perms::others_write,
       false},
      {"owner only", fs::perms::owner_read | fs::perms::owner_write, false},
      {"a chain of relative links", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(dir_.path() / "nested", ignored);
    fs::create_directories(file_.parent_path());
    fs::path real = file_;
    if (c.through_links) {
      real = file_.parent_path() / "elsewhere" / "real.json";
      fs::create_directories(real.parent_path());
      fs::create_symlink("elsewhere/middle.json", file_);
      fs::create_symlink("real.json", real.parent_path() / "middle.json");
    }
    write_file(real, "{}");
    fs::permissions(real, c.mode);
    save(change_set({{"AUTO_EJECT", true}}));
    EXPECT_EQ(read_file(real), "{\n    \"AUTO_EJECT\": true\n}");
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, c.mode);
    if (c.through_links) {
      EXPECT_TRUE(fs::is_symlink(file_));
      EXPECT_TRUE(fs::is_symlink(real.parent_path() / "middle.json"));
    }
  }
  ::umask(old_umask);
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
  // A relative XDG_CONFIG_HOME never puts the settings into the current folder.
  for (const char* relative : {"relative/config", "./cfg", ".config"}) {
    EXPECT_EQ(settings_file_for(true, "/home/u", relative, "/x"), fs::path("/home/u/.config/Quorvel/settings.json"))
        << relative;
  }
#endif
}

}  // namespace
}  // namespace quorvel
