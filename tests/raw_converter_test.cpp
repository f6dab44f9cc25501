// DNG conversion with a fake converter (no DNG converter exists on Linux).

#include "core/raw_converter.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <stdlib.h>
#include <thread>

#include <filesystem>

#include "config/config.h"
#include "core/copier_registry.h"
#include "test_support.h"
#include "utils/thread_priority.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::logged;
using testing::read_file;
using testing::take_task_records;
using testing::TempDir;
using testing::write_file;

class RawConverterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::drain_bus();
    saved_path_ = config.DNG_CONVERTER_PATH.get();
    saved_dng_suffix_ = config.DNG_FOLDER_SUFFIX.get();
    config.DNG_CONVERTER_PATH.set(QUORVEL_TEST_DIR "/fake_dng_converter");
    setenv("FAKE_DNG_ARGS", (dir_ / "args.txt").c_str(), 1);
    unsetenv("FAKE_DNG_EXIT");
    unsetenv("FAKE_DNG_WRITE");
    unsetenv("FAKE_DNG_HANG");
    unsetenv("FAKE_DNG_SIGNAL");
  }
  void TearDown() override {
    unsetenv("FAKE_DNG_HANG");
    unsetenv("FAKE_DNG_SIGNAL");
    config.DNG_CONVERTER_PATH.set(saved_path_);
    config.DNG_FOLDER_SUFFIX.set(saved_dng_suffix_);
    unsetenv("FAKE_DNG_ARGS");
    unsetenv("FAKE_DNG_EXIT");
    unsetenv("FAKE_DNG_WRITE");
    testing::drain_bus();
  }

  TempDir dir_;
  fs::path work_ = dir_ / "photos_raw";  // its own name holds the RAW suffix
  std::string saved_path_, saved_dng_suffix_;
  // A run into work_ with the configuration as it is now.
  RunSettings settings() const { return RunSettings::from_config(work_.string(), "", true); }
};

TEST_F(RawConverterTest, MirrorsTheFolderTreeInsideTheWorkingFolder) {
  write_file(work_ / "20260212_raw/S/DCIM/100X/IMG_1.CR3", "raw");
  write_file(work_ / "20260212_raw/S/DCIM/100X/img_2.nef", "raw");
  write_file(work_ / "20260212_raw/S/DCIM/100X/IMG_3.JPG", "jpeg");
  write_file(work_ / "20260212_raw/S/TOP.ARW", "raw");
  write_file(work_ / "20260212_raw/S/.Trashes/IMG_9.CR3", "deleted");

  EXPECT_TRUE(process_files((work_ / "20260212_raw/S").string(), settings(), testing::recorded_events()));

  const fs::path dng = work_ / "20260212_dng/S";
  EXPECT_TRUE(fs::exists(dng / "DCIM/100X/IMG_1.dng"));
  EXPECT_TRUE(fs::exists(dng / "DCIM/100X/img_2.dng"));
  EXPECT_FALSE(fs::exists(dng / "DCIM/100X/IMG_3.dng"));
  EXPECT_TRUE(fs::exists(dng / "TOP.dng"));
  EXPECT_FALSE(fs::exists(dng / ".Trashes"));
  EXPECT_FALSE(fs::exists(dir_ / "photos_dng"));
  // One converter run per folder: "-d", the output folder, "-c", the files.
  const std::string args = read_file(dir_ / "args.txt");
  EXPECT_NE(args.find("-d\n" + (dng / "DCIM/100X").string() + "\n-c\n"), std::string::npos) << args;
  EXPECT_NE(args.find("-d\n" + dng.string() + "\n-c\n" + (work_ / "20260212_raw/S/TOP.ARW").string()),
            std::string::npos);
  EXPECT_EQ(args.find("IMG_9"), std::string::npos);

  auto tasks = take_task_records();
  ASSERT_GE(tasks.size(), 2u);
  EXPECT_EQ(tasks.front().action, "register");
  EXPECT_EQ(tasks.front().task_id.rfind("dng_S_", 0), 0u);
  EXPECT_EQ(tasks.front().title, "S - DNG 轉換");
  EXPECT_EQ(tasks.front().total_photos, 3);
  EXPECT_EQ(tasks.back().action, "finish");
  std::vector<std::string> shown;
  for (const auto& t : tasks) {
    if (t.action != "update") continue;
    shown.push_back(t.current_file);
    EXPECT_EQ(t.speed, "Converting...");
    EXPECT_EQ(t.status_text, "正在轉換 DNG");
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"Processing 1/3", "Processing 2/3", "Processing 3/3"}));
  auto records = testing::take_log_records();
  EXPECT_TRUE(logged(records, "INFO", "  > 找到 3 個 RAW 檔案，分佈在 2 個資料夾中。"));
  EXPECT_TRUE(logged(records, "SUCCESS", config.status_message("convert_complete") + " (S)"));
}

TEST_F(RawConverterTest, ErrorLinesAndExitStatusAreReported) {
  write_file(work_ / "20260212_raw/S/IMG_1.CR3", "raw");
  write_file(work_ / "20260212_raw/S/IMG_CORRUPT.CR3", "raw");
  setenv("FAKE_DNG_EXIT", "3", 1);
  int64_t progress = 0;
  EXPECT_EQ(convert_folder_to_dng((work_ / "20260212_raw/S").string(), (work_ / "out").string(),
                                  config.DNG_CONVERTER_PATH.get(), config.RAW_EXTENSIONS.get(),
                                  &testing::recorded_events(), "dng_S_1", &progress, 2),
            DngResult::kFailed);
  EXPECT_EQ(progress, 1);
  auto records = testing::take_log_records();
  EXPECT_TRUE(logged(records, "ERROR", "DNG Converter: Error: cannot read raw data of "));
  EXPECT_TRUE(logged(records, "ERROR", "DNG 轉換失敗 (S) Code: 3"));

  // A converter that is not there fails every folder; the row ends failed
  // and no completion line says otherwise.
  config.DNG_CONVERTER_PATH.set((dir_ / "no such converter").string());
  EXPECT_FALSE(process_files((work_ / "20260212_raw/S").string(), settings(), testing::recorded_events()));
  records = testing::take_log_records();
  EXPECT_TRUE(logged(records, "ERROR", "轉換過程發生錯誤: "));
  EXPECT_TRUE(logged(records, "ERROR", "資料夾轉換失敗: " + (work_ / "20260212_raw/S").string()));
  EXPECT_FALSE(logged(records, "SUCCESS", "(S)"));
  const auto tasks = take_task_records();
  EXPECT_EQ(tasks.back().action, "cancel");
  EXPECT_EQ(tasks.back().reason, "error");
}

// A converter that ends with 0 has converted only the files it made.
TEST_F(RawConverterTest, AConversionThatMadeNoFileFails) {
  write_file(work_ / "20260212_raw/S/IMG_1.CR3", "raw");
  write_file(work_ / "20260212_raw/S/IMG_CORRUPT.CR3", "raw");
  struct Case {
    const char* write;
    const char* missing;
  };
  for (const Case& c : {Case{"none", "2 個 (IMG_1.CR3, IMG_CORRUPT.CR3)"}, Case{"", "1 個 (IMG_CORRUPT.CR3)"}}) {
    SCOPED_TRACE(c.write);
    setenv("FAKE_DNG_WRITE", c.write, 1);
    fs::remove_all(work_ / "20260212_dng");
    EXPECT_FALSE(process_files((work_ / "20260212_raw/S").string(), settings(), testing::recorded_events()));
    const auto records = testing::take_log_records();
    EXPECT_TRUE(logged(records, "ERROR", std::string("DNG 轉換未產生檔案 (S): ") + c.missing));
    EXPECT_FALSE(logged(records, "SUCCESS", config.status_message("convert_complete")));
    testing::drain_bus();
  }
}

// Only a DNG this conversion wrote counts: one an earlier run left, or an
// empty one, is no conversion; and a converter that names an error for a
// file has not converted the folder, whatever files lie there.
TEST_F(RawConverterTest, OnlyThisConversionsFilledDngsCountAndAnErrorLineFails) {
  write_file(work_ / "20260212_raw/S/IMG_1.CR3", "raw");
  const fs::path dng = work_ / "20260212_dng/S/IMG_1.dng";
  struct Case {
    const char* name;
    const char* write;     // FAKE_DNG_WRITE
    const char* earlier;   // what an earlier run left as the DNG, or null
    bool corrupt;          // a second RAW file the converter names an error for
    const char* error;     // the ERROR expected
  } cases[] = {
      {"a stale DNG", "none", "DNG from before", false, "DNG 轉換未產生檔案 (S): 1 個 (IMG_1.CR3)"},
      {"an empty DNG", "none", "", false, "DNG 轉換未產生檔案 (S): 1 個 (IMG_1.CR3)"},
      {"an error line beside a stale DNG", "", "DNG from before", true, "DNG 轉換"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work_ / "20260212_dng");
    fs::remove(work_ / "20260212_raw/S/IMG_CORRUPT.CR3");
    if (c.corrupt) {
      write_file(work_ / "20260212_raw/S/IMG_CORRUPT.CR3", "raw");
      write_file(work_ / "20260212_dng/S/IMG_CORRUPT.dng", "DNG from before");
    }
    if (c.earlier) {
      write_file(dng, c.earlier);
      fs::last_write_time(dng, fs::file_time_type::clock::now() - std::chrono::hours(24));
      if (c.corrupt)
        fs::last_write_time(work_ / "20260212_dng/S/IMG_CORRUPT.dng",
                            fs::file_time_type::clock::now() - std::chrono::hours(24));
    }
    setenv("FAKE_DNG_WRITE", c.write, 1);
    EXPECT_FALSE(process_files((work_ / "20260212_raw/S").string(), settings(), testing::recorded_events()));
    const auto records = testing::take_log_records();
    EXPECT_TRUE(logged(records, "ERROR", c.error));
    EXPECT_FALSE(logged(records, "SUCCESS", config.status_message("convert_complete")));
    testing::drain_bus();
  }
  // The plain case still converts.
  fs::remove(work_ / "20260212_raw/S/IMG_CORRUPT.CR3");
  fs::remove_all(work_ / "20260212_dng");
  setenv("FAKE_DNG_WRITE", "", 1);
  EXPECT_TRUE(process_files((work_ / "20260212_raw/S").string(), settings(), testing::recorded_events()));
  EXPECT_TRUE(logged(testing::take_log_records(), "SUCCESS", config.status_message("convert_complete")));
}

// The DNG folder holds only DNGs the run vouches for: a converter that
// failed, crashed or wrote empty files leaves nothing of that behind, and a
// converter that names an error for one file keeps the others it made.
TEST_F(RawConverterTest, DngsTheRunDoesNotVouchForAreRemoved) {
  write_file(work_ / "20260212_raw/S/IMG_1.CR3", "raw");
  write_file(work_ / "20260212_raw/S/IMG_2.CR3", "raw");
  const fs::path dng = work_ / "20260212_dng/S";
  struct Case {
    const char* name;
    const char* env;  // the fake's setting, and its value
    const char* value;
    const char* error;  // the ERROR expected
    std::vector<std::string> left;
  } cases[] = {
      {"an error status after writing", "FAKE_DNG_EXIT", "3", "DNG 轉換失敗 (S) Code: 3", {}},
      {"a crash", "FAKE_DNG_SIGNAL", "SEGV", "DNG 轉換失敗 (S) 轉換器被訊號 11 終止", {}},
      {"empty files", "FAKE_DNG_WRITE", "empty", "DNG 轉換未產生檔案 (S): 2 個 (IMG_1.CR3, IMG_2.CR3)", {}},
      {"an error line for one file", "FAKE_DNG_WRITE", "", "DNG 轉換未產生檔案 (S): 1 個 (IMG_CORRUPT.CR3)",
       {"IMG_1.dng", "IMG_2.dng"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work_ / "20260212_dng");
    fs::remove(work_ / "20260212_raw/S/IMG_CORRUPT.CR3");
    if (c.left.size()) write_file(work_ / "20260212_raw/S/IMG_CORRUPT.CR3", "raw");
    setenv(c.env, c.value, 1);
    EXPECT_FALSE(process_files((work_ / "20260212_raw/S").string(), settings(), testing::recorded_events()));
    unsetenv(c.env);
    const auto records = testing::take_log_records();
    EXPECT_TRUE(logged(records, "ERROR", c.error));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dng)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(logged(records, "WARNING", "已移除未完成的 DNG 檔案 (S): 2 個 (IMG_1.dng, IMG_2.dng)"), c.left.empty());
    testing::drain_bus();
  }
}

// A stop of the run ends a converter that never returns, and what it began
// to write with it: the row ends stopped, no failure and no completion.
TEST_F(RawConverterTest, AStopEndsAConverterThatNeverReturns) {
  write_file(work_ / "20260212_raw/S/IMG_1.CR3", "raw");
  write_file(work_ / "20260212_raw/S/IMG_2.CR3", "raw");
  const fs::path fifo = dir_ / "hanging";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  setenv("FAKE_DNG_HANG", fifo.c_str(), 1);
  std::atomic<bool> run_stop{false};
  std::atomic<bool> ended{false};
  bool result = false;
  std::thread conversion([&] {
    result = process_files((work_ / "20260212_raw/S").string(), settings(), testing::recorded_events(), &run_stop);
    ended = true;
  });
  {
    std::ifstream hanging(fifo);  // opens once the converter hangs after its first file
    std::string word;
    hanging >> word;
    EXPECT_EQ(word, "hanging");
  }
  EXPECT_TRUE(fs::exists(work_ / "20260212_dng/S/IMG_1.dng"));
  EXPECT_FALSE(ended);
  run_stop = true;  // as a stop of the run does: its signal, then every registered child
  TransferRegistration::stop_all();
  conversion.join();
  EXPECT_TRUE(result);
  const auto records = testing::take_log_records();
  EXPECT_FALSE(logged(records, "ERROR", ""));
  EXPECT_FALSE(logged(records, "SUCCESS", config.status_message("convert_complete")));
  EXPECT_FALSE(fs::exists(work_ / "20260212_dng/S/IMG_1.dng"));
  const auto tasks = take_task_records();
  ASSERT_FALSE(tasks.empty());
  EXPECT_EQ(tasks.back().action, "cancel");
  EXPECT_EQ(tasks.back().reason, "cancelled");

  // A stop asked before the conversion begins starts no converter.
  fs::remove(dir_ / "args.txt");
  EXPECT_TRUE(process_files((work_ / "20260212_raw/S").string(), settings(), testing::recorded_events(), &run_stop));
  EXPECT_FALSE(fs::exists(dir_ / "args.txt"));
}

TEST_F(RawConverterTest, NoRawFilesGivesTheWarningAndTheFirstFilesSeen) {
  write_file(work_ / "20260212_raw/S/DCIM/A.JPG", "jpeg");
  write_file(work_ / "20260212_raw/S/DCIM/B.JPG", "jpeg");
  process_files((work_ / "20260212_raw/S").string(), settings(), testing::recorded_events());
  auto records = testing::take_log_records();
  EXPECT_TRUE(logged(records, "WARNING", "在 'S' 中未找到 RAW 檔案"));
  EXPECT_TRUE(logged(records, "DEBUG", "  [DEBUG] 實際看到的檔案範例:"));
  EXPECT_TRUE(logged(records, "DEBUG", "    - A.JPG"));
  EXPECT_TRUE(logged(records, "DEBUG", "  [DEBUG] 搜尋副檔名: ('.raw', '.nef', '.cr2', '.cr3', '.arw')"));
  EXPECT_TRUE(take_task_records().empty());
}

TEST_F(RawConverterTest, DngDateFolder) {
  EXPECT_EQ(dng_date_folder((work_ / "20260212_raw/S").string(), settings()), (work_ / "20260212_dng").string());
  // Outside the working folder only the date folder's own name changes.
  EXPECT_EQ(dng_date_folder("/elsewhere_raw/20260212_raw/S", settings()), "/elsewhere_raw/20260212_dng");
  config.DNG_FOLDER_SUFFIX.set("_raw");
  EXPECT_EQ(dng_date_folder((work_ / "20260212_raw/S").string(), settings()), (work_ / "20260212_raw").string());
}

#if defined(__linux__)
// The converter fills every core for as long as it runs: it yields to the
// window, below the priority of the thread that started it.
TEST_F(RawConverterTest, TheConverterRunsBelowTheCaller) {
  write_file(work_ / "20260212_raw/S/IMG_1.CR3", "raw");
  setenv("FAKE_DNG_NICE", (dir_ / "nice.txt").c_str(), 1);
  const int ours = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  const int lowered = std::min(ours + kBackgroundNiceSteps, 19);
  ASSERT_LT(ours, lowered) << "this test needs to run below the lowest priority";
  EXPECT_TRUE(process_files((work_ / "20260212_raw/S").string(), settings(), testing::recorded_events()));
  unsetenv("FAKE_DNG_NICE");
  EXPECT_EQ(read_file(dir_ / "nice.txt"), std::to_string(lowered) + "\n");
}
#endif

}  // namespace
}  // namespace quorvel
