// What the settings window shows and saves, apart from the window: the
// ending lists, the change set, a dropped converter path and application
// bundle, and the automatic search for the converter.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "config/config.h"
#include "gui/converter_drop.h"
#include "gui/converter_search.h"
#include "config/setting_endings.h"
#include "gui/settings_checks.h"
#include "gui/settings_form.h"
#include "test_support.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

// Each row compares the whole result, so order and duplicates count as well as content. A text is
// cut at its separators, a piece loses its leading stars, its ASCII letters go to lower case, and
// a dot is put in front where none was typed. The first row has five pieces: CR3, .NEF, a blank
// one, arw and .cr3. The blank one yields nothing, and the first and last meet as .cr3, which
// leaves three endings in sorted order.
TEST(SettingEndingsTest, AFieldIsParsedIntoASortedListOfLowerCaseEndings) {
  const struct {
    const char* text;
    StringList endings;
  } cases[] = {
      {"CR3 , .NEF, , arw , .cr3", {".arw", ".cr3", ".nef"}},
      {"", {}},
      {" , ,, ", {}},
      {".JPG,jpg, .jpg", {".jpg"}},
      {".Z, .a, B", {".a", ".b", ".z"}},
      {"tar.gz, ..dng", {".tar.gz"}},
      {"\t.mov\n", {".mov"}},
      // A Chinese input method's comma and blank.
      {"mp4，mov\xE3\x80\x80, \xE3\x80\x80ts", {".mov", ".mp4", ".ts"}},
      // Only ASCII letters change case; other characters stay as typed.
      {"ÉXT, 影片", {".Éxt", ".影片"}},
      // Blanks alone separate, as do the enumeration comma and patterns of a
      // file manager.
      {".cr3 .nef .arw", {".arw", ".cr3", ".nef"}},
      {"*.jpg", {".jpg"}},
      {"*.JPG、*.HEIF、**hif", {".heif", ".hif", ".jpg"}},
      {"cr3,nef\tarw\nCR3", {".arw", ".cr3", ".nef"}},
      {"*, ., *.", {}},
      // Semicolons and bars separate too, half- or full-width, and an input
      // method's full-width star is dropped like "*".
      {".cr3;nef|.ARW", {".arw", ".cr3", ".nef"}},
      {"cr3；nef｜＊.orf, ＊＊raf", {".cr3", ".nef", ".orf", ".raf"}},
      // What no name ends with is left out (and refused at save).
      {"*.*, .mp4, a/b, ?.mov", {".mp4"}},
      {"..gpr, .cr3., .mov", {".mov"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ending_list(c.text), c.endings) << c.text;
  // The same text as in the table, seen from the other side: parsing keeps .mp4 and silently drops
  // the rest, while this call returns the dropped pieces as typed and in typed order, so that a
  // refusal can quote them.
  EXPECT_EQ(unusable_ending_pieces("*.*, .mp4, a/b, ?.mov"), (StringList{"*.*", "a/b", "?.mov"}));
  // A leading star of either width, an inner dot, an underscore, a hyphen and letters outside
  // ASCII are all usable, so none of these seven pieces is reported.
  EXPECT_EQ(unusable_ending_pieces(".cr3 *.nef ＊.orf tar.gz .raw_1 .x-y 影片"), StringList{});
  // Doubled or trailing dots match only names no camera writes; full-width
  // letters ("ｊｐｇ") never match a camera's "JPG".
  EXPECT_EQ(unusable_ending_pieces("..gpr cr3. .a..b .c#d .jpg! .ｊｐｇ ＊.＊ .「mov」 .x\xFF"),
            (StringList{"..gpr", "cr3.", ".a..b", ".c#d", ".jpg!", ".ｊｐｇ", "＊.＊", ".「mov」", ".x\xFF"}));
}

// What a save refuses: each problem named, in the order of the fields.
TEST(SettingsChecksTest, EmptyListsAndPatternsThatNameNoFolderInsideTheWorkingFolder) {
  // The configuration is shared by the tests of this program and the form is filled from it, so it
  // is reset before the form is taken.
  config.reset_to_defaults(false);
  const SettingsForm defaults = current_settings_form();
  EXPECT_EQ(settings_form_problems(defaults), std::vector<std::string>{});
  // Tail shared by the messages about unknown variables and unpaired braces. The names are matched
  // with their case: {DATE} is accepted below, {date} is not.
  const std::string known = "可用的變數：{日期}、{相機型號}、{後綴}、{DATE}、{SUFFIX}";
  const struct {
    const char* pattern;
    std::string problem;  // "" when it is accepted
  } patterns[] = {
      {"{日期}{後綴}", ""},
      {"{日期}/{相機型號}{後綴}", ""},
      {"Backups/{DATE}_{SUFFIX}", ""},
      {"{日期} 婚禮{後綴}", ""},
      {"", "命名格式不可為空（預設為{日期}{後綴}）。"},
      {"  ", "命名格式不可為空（預設為{日期}{後綴}）。"},
      {"{年}/{日期}", "命名格式中的{年}不是可用的變數。" + known},
      {"{date}{後綴}", "命名格式中的{date}不是可用的變數。" + known},
      {"{日期}/{相型型號}", "命名格式中的{相型型號}不是可用的變數。" + known},
      {"{日期{後綴}", "命名格式中有不成對的大括號「{」。" + known},
      {"{日期}}", "命名格式中有不成對的大括號「}」。" + known},
      {"../{日期}{後綴}", "命名格式不可含有「..」資料夾：資料夾必須建在工作目錄之內。"},
      {"{日期}/./{後綴}", "命名格式不可含有「.」資料夾：資料夾必須建在工作目錄之內。"},
      {"/tmp/{日期}{後綴}", "命名格式不可以「/」開頭：資料夾必須建在工作目錄之內。"},
      {"{日期}//{後綴}", "命名格式中有空的資料夾名稱（「//」或結尾的「/」）。"},
      {"{日期}{後綴}/", "命名格式中有空的資料夾名稱（「//」或結尾的「/」）。"},
  };
  // Each row changes one field in a fresh copy of the accepted defaults, so whatever is reported
  // comes from the pattern. Comparing the complete list also proves that one bad pattern gives one
  // message, not a chain of follow-up complaints.
  for (const auto& p : patterns) {
    SettingsForm form = defaults;
    form.structure = p.pattern;
    const auto problems = settings_form_problems(form);
    // An accepted pattern must give a list with no entries. A list holding one empty text would
    // not be equal to it, hence the two different expected vectors.
    EXPECT_EQ(problems, p.problem.empty() ? std::vector<std::string>{} : std::vector<std::string>{p.problem})
        << p.pattern;
  }

  // Three lists fail at once, each in its own way: blanks only, one bad piece beside a good one,
  // and separators only. The good "jpg" does not excuse "*.*", and "，、" parses to no ending at
  // all, so it counts as empty.
  SettingsForm form = defaults;
  form.raw_endings = " ";
  form.image_endings = "*.*, jpg";
  form.video_endings = "，、";
  EXPECT_EQ(settings_form_problems(form), (std::vector<std::string>{"RAW副檔名不可為空：清單外的檔案不會被備份。",
                                                                     "圖片副檔名中的「*.*」不是副檔名（「.」後只可用字母、數字、「_」或「-」）。",
                                                                     "影片副檔名不可為空：清單外的檔案不會被備份。"}));

  // A suffix names part of one folder: it never leads to another.
  const struct {
    // An empty suffix is accepted, unlike an empty pattern or ending list: the folder then simply
    // gets no addition to its name.
    std::string suffix;
    bool accepted;
  } suffixes[] = {{"_raw", true}, {"", true}, {" 影片", true}, {"/../../escape", false},
                  {"_raw/sub", false}, {"..", false}, {"a\\b", false}};
  // The same suffix goes into two fields, so a refused one must be reported twice, once per field,
  // with the RAW field first.
  for (const auto& s : suffixes) {
    SettingsForm with = defaults;
    with.raw_suffix = s.suffix;
    with.video_suffix = s.suffix;
    const auto problems = settings_form_problems(with);
    EXPECT_EQ(problems.empty(), s.accepted) << s.suffix;
    if (!s.accepted) {
      // Stops the test when the count is wrong, because the next line reads the first element and
      // would reach past the end of an empty list.
      ASSERT_EQ(problems.size(), 2u) << s.suffix;
      EXPECT_EQ(problems[0], "RAW資料夾後綴不可包含「/」、「\\」或「..」：它是資料夾名稱的一部分。");
    }
  }
}

// The form holds each list as one text, sorted and joined with a comma and a blank. The image
// field shows four endings although a save also writes the RAW endings into the image list.
TEST(SettingEndingsTest, DisplayFormsOfTheDefaultsAndOfMixedLists) {
  config.reset_to_defaults(false);
  const SettingsForm form = current_settings_form();
  EXPECT_EQ(form.raw_endings, ".arw, .cr2, .cr3, .nef, .raw");
  EXPECT_EQ(form.image_endings, ".gif, .jpeg, .jpg, .png");
  EXPECT_EQ(form.video_endings, ".avi, .mov, .mp4, .mts, .mxf, .ts");

  // Case is folded before duplicates are removed: .NEF and .nef become one entry, and .Arw sorts
  // ahead of it as .arw.
  EXPECT_EQ(ending_display_form({".NEF", ".nef", ".Arw"}), ".arw, .nef");
  EXPECT_EQ(ending_display_form({}), "");
  // An image ending that is also a RAW ending, in any case, shows only as RAW.
  EXPECT_EQ(image_only_endings({".JPG", ".NEF", ".png"}, {".nef"}), (StringList{".JPG", ".png"}));
}

// The key order can be tested because ordered_json keeps the order of insertion; the library's
// plain json type would sort the keys by name.
TEST(SettingsFormTest, TheChangeSetHasTheFourteenKeysInOrder) {
  config.reset_to_defaults(false);
  SettingsForm form = current_settings_form();
  // Saving the defaults unchanged.
  nlohmann::ordered_json data = settings_change_set(form);
  std::vector<std::string> keys;
  for (const auto& [key, value] : data.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"DEFAULT_WORKING_FOLDER", "DNG_CONVERTER_PATH",
                                            "RAW_FOLDER_SUFFIX", "DNG_FOLDER_SUFFIX", "VIDEO_FOLDER_SUFFIX",
                                            "TARGET_FOLDER_STRUCTURE", "COPY_GUARD_ENABLED", "AUTO_EJECT",
                                            "ORGANIZE_BY_EXIF", "RAW_EXTENSIONS", "IMAGE_EXTENSIONS",
                                            "VIDEO_EXTENSIONS", "ENABLE_CHECKSUM", "VERIFY_CARD_REREAD"}));
  EXPECT_EQ(data["VERIFY_CARD_REREAD"], false);
  EXPECT_EQ(data["RAW_EXTENSIONS"], nlohmann::ordered_json({".arw", ".cr2", ".cr3", ".nef", ".raw"}));
  // The saved image list is the image field's endings followed by the RAW field's, each part
  // sorted by itself: four and five make nine here.
  EXPECT_EQ(data["IMAGE_EXTENSIONS"], nlohmann::ordered_json({".gif", ".jpeg", ".jpg", ".png", ".arw", ".cr2",
                                                              ".cr3", ".nef", ".raw"}));
  EXPECT_EQ(data["TARGET_FOLDER_STRUCTURE"], "{日期}{後綴}");
  EXPECT_EQ(data["ENABLE_CHECKSUM"], true);

  // Texts exactly as typed; an ending in both fields stays in both lists.
  form.work_folder = " /Volumes/Work {x} ";
  form.raw_endings = ".cr3";
  // The field is parsed to .cr3 and .jpg, then the RAW list, now just .cr3, is appended without
  // removing duplicates. That is why .cr3 stands at both ends of the expected array.
  form.image_endings = "JPG, CR3";
  form.video_endings = "";
  data = settings_change_set(form);
  EXPECT_EQ(data["DEFAULT_WORKING_FOLDER"], " /Volumes/Work {x} ");
  EXPECT_EQ(data["IMAGE_EXTENSIONS"], nlohmann::ordered_json({".cr3", ".jpg", ".cr3"}));
  // An emptied field becomes an empty array, neither null nor a missing key. The change set does
  // not refuse it; that is the task of settings_form_problems, which has to run first.
  EXPECT_EQ(data["VIDEO_EXTENSIONS"], nlohmann::ordered_json::array());
}

// Tcl puts braces around a list element that contains blanks, so a path may arrive wrapped. A pair
// is removed only when it encloses the whole text, and blanks are trimmed inside it as well. A
// lone brace or a pair within the path belongs to the name and stays.
TEST(ConverterDropTest, DroppedTextLosesTkdndsBracesAndSurroundingBlanks) {
  const std::pair<const char*, const char*> cases[] = {
      {"{/Applications/Adobe DNG Converter.app}", "/Applications/Adobe DNG Converter.app"},
      {"{ /opt/conv }", "/opt/conv"},
      {"  /usr/local/bin/conv\r\n", "/usr/local/bin/conv"},
      {"{}", ""},
      {"{", "{"},
      {"/a/{b}", "/a/{b}"},
  };
  for (const auto& [text, path] : cases) EXPECT_EQ(dropped_text_path(text), path) << text;
  EXPECT_TRUE(is_file_drop_type("text/uri-list"));
  EXPECT_TRUE(is_file_drop_type("DND_Files"));
  EXPECT_FALSE(is_file_drop_type("text/plain;charset=utf-8"));
}

// Whatever cannot be resolved comes back unchanged, so the field then shows what was dropped. A
// path counts as a bundle when it ends in exactly ".app": a trailing slash or capitals prevent it.
TEST(ConverterDropTest, ADroppedBundleBecomesTheProgramInsideIt) {
  TempDir dir;
  const fs::path adobe = dir / "Adobe DNG Converter.app";
  write_file(adobe / "Contents" / "MacOS" / "Adobe DNG Converter", "#!/bin/sh\n");
  // The program need not be named after its bundle: here "Converter 2" must be found inside
  // Renamed.app.
  write_file(dir / "Renamed.app" / "Contents" / "MacOS" / "Converter 2", "#!/bin/sh\n");
  write_file(dir / "Twice.app.app" / "Contents" / "MacOS" / "Twice", "#!/bin/sh\n");
  // One bundle has the program folder but nothing in it, the next lacks even the folder. Neither
  // may produce a path to a program that does not exist.
  fs::create_directories(dir / "Empty.app" / "Contents" / "MacOS");
  fs::create_directories(dir / "Bare.app");
  fs::create_directories(dir / "Upper.APP" / "Contents" / "MacOS");
  // This bundle is complete, so its unchanged result can come only from the capital ending and not
  // from a missing program.
  write_file(dir / "Upper.APP" / "Contents" / "MacOS" / "Upper", "");
  const std::string d = dir.path().string();
  const std::pair<std::string, std::string> cases[] = {
      {adobe.string(), (adobe / "Contents" / "MacOS" / "Adobe DNG Converter").string()},
      {d + "/Renamed.app", d + "/Renamed.app/Contents/MacOS/Converter 2"},
      {d + "/Twice.app.app", d + "/Twice.app.app/Contents/MacOS/Twice"},
      {adobe.string() + "/", adobe.string() + "/"},
      {d + "/Empty.app", d + "/Empty.app"},
      {d + "/Bare.app", d + "/Bare.app"},
      {d + "/Upper.APP", d + "/Upper.APP"},
      {"/usr/bin/converter", "/usr/bin/converter"},
      {"", ""},
  };
  for (const auto& [dropped, field] : cases) EXPECT_EQ(resolve_app_bundle(dropped), field) << dropped;
}

// Gives each test its own empty folders for the home folder and the search path, so that the
// search can find just what the test puts there.
class ConverterSearchTest : public ::testing::Test {
 protected:
  // The system-wide candidate is a fixed path that no argument can redirect. With a real program
  // there, the expected "nothing found" results could not occur, so the test body is skipped.
  void SetUp() override {
    if (fs::exists(dng_converter_bundle_candidates("")[0]))
      GTEST_SKIP() << "a real converter is installed under /Applications";
  }
  // Second candidate, the one below the given home folder. It is the path of the program inside
  // the bundle, not of the bundle.
  fs::path program_in_home() { return dng_converter_bundle_candidates(home_.path().string()).at(1); }
  TempDir home_;
  TempDir bin_;
};

TEST_F(ConverterSearchTest, TheUsersApplicationsFolderIsSearchedAfterTheSystemOne) {
  EXPECT_EQ(dng_converter_bundle_candidates("/home/u"),
            (std::vector<std::string>{
                "/Applications/Adobe DNG Converter.app/Contents/MacOS/Adobe DNG Converter",
                "/home/u/Applications/Adobe DNG Converter.app/Contents/MacOS/Adobe DNG Converter"}));
  EXPECT_EQ(find_dng_converter(home_.path().string(), bin_.path().string()), std::nullopt);
  // A folder of that name is no converter.
  fs::create_directories(program_in_home());
  EXPECT_EQ(find_dng_converter(home_.path().string(), ""), std::nullopt);
  // The folder has to go first: a file cannot be written at a path that a folder occupies.
  fs::remove(program_in_home());
  write_file(program_in_home(), "#!/bin/sh\n");
  // The bundle's program counts although nobody made it executable. A program on the search path
  // is held to more, as the next test shows.
  EXPECT_EQ(find_dng_converter(home_.path().string(), ""), program_in_home().string());
}

#ifndef __APPLE__
TEST_F(ConverterSearchTest, OnLinuxAProgramByTheConvertersNameOnThePathCounts) {
  const fs::path wrapper = bin_ / "adobe-dng-converter";
  write_file(wrapper, "#!/bin/sh\n");
  // The first entry does not exist, so the search must pass over it and go on to the second.
  const std::string path = "/nonexistent:" + bin_.path().string();
  EXPECT_EQ(find_dng_converter("", path), std::nullopt) << "not executable";
  ::chmod(wrapper.c_str(), 0755);
  EXPECT_EQ(find_dng_converter("", path), wrapper.string());
  // The bundle in the home folder comes first.
  write_file(program_in_home(), "");
  EXPECT_EQ(find_dng_converter(home_.path().string(), path), program_in_home().string());

  // An empty entry would mean the current folder: never searched.
  const fs::path cwd = fs::current_path();
  // The current folder now holds an executable wrapper. The path tested next has an empty entry at
  // each end; if either were read as the current folder, the wrapper would be found.
  fs::current_path(bin_.path());
  EXPECT_EQ(find_dng_converter("", ":/nonexistent:"), std::nullopt);
  // The current folder belongs to the whole process, so it is put back for the tests that follow.
  fs::current_path(cwd);
}
#endif

}  // namespace
}  // namespace quorvel::testing
