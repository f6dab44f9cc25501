// Card identity on folders standing for mounted volumes: SN.txt read as is,
// serials generated from the photos' EXIF and written safely, the walk's
// rules, serial files that are unreadable, odd or hostile, and overlapping
// builds of one card.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

// Exiv2 0.27 still spells its owning pointers std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include "fake_disk_source.h"
#include "test_photos.h"
#include "test_support.h"
#include "utils/card_notices.h"
#include "utils/hardware_manager.h"
#include "utils/path_builder.h"
#include "utils/volume_manager.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Runs as an ordinary user for its lifetime when the tests run as root, who
// may read any file: only then does an unreadable file stay unreadable. The
// real user changes too, as access() asks about that one; root stays the
// saved user, to come back to.
class AsOrdinaryUser {
 public:
  AsOrdinaryUser() {
    if (geteuid() != 0) return;
    const passwd* nobody = getpwnam("nobody");
    uid_t uid = nobody ? nobody->pw_uid : 65534;
    if (setresuid(uid, uid, 0) == 0) switched_ = true;
  }
  ~AsOrdinaryUser() {
    if (switched_ && setresuid(0, 0, 0) != 0) abort();
  }

 private:
  bool switched_ = false;
};

// Puts a program that logs each of its runs to a file first on PATH, passing
// the call on to the real one, for the life of the object.
class CountedProgram {
 public:
  explicit CountedProgram(const std::string& name) : saved_path_(getenv("PATH") ? getenv("PATH") : "") {
    write_file(dir_ / "bin" / name, "#!/bin/sh\necho run >> '" + (dir_ / "runs").string() +
                                        "'\nexec /usr/bin/" + name + " \"$@\"\n");
    fs::permissions(dir_ / "bin" / name, fs::perms::owner_all);
    setenv("PATH", ((dir_ / "bin").string() + ":" + saved_path_).c_str(), 1);
  }
  ~CountedProgram() { setenv("PATH", saved_path_.c_str(), 1); }
  size_t runs() const {
    std::string log = fs::exists(dir_ / "runs") ? read_file(dir_ / "runs") : "";
    return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
  }

 private:
  testing::TempDir dir_;
  std::string saved_path_;
};

// A stand-in exiftool first on PATH for the life of the object: it runs
// `action` (a shell line) before printing one photo's tags, and logs each run.
class StandInExiftool {
 public:
  explicit StandInExiftool(const std::string& action) : saved_path_(getenv("PATH") ? getenv("PATH") : "") {
    // Open to every user: a test may run it as an ordinary one.
    fs::permissions(dir_.path(), fs::perms::all);
    write_file(dir_ / "exiftool", "#!/bin/sh\necho run >> '" + (dir_ / "runs").string() + "'\n" + action +
                                      "\necho '[{\"Model\":\"Canon EOS R5\","
                                      "\"DateTimeOriginal\":\"2026:02:12 10:22:01\"}]'\n");
    fs::permissions(dir_ / "exiftool", fs::perms::all);
    setenv("PATH", (dir_.path().string() + ":" + saved_path_).c_str(), 1);
  }
  ~StandInExiftool() { setenv("PATH", saved_path_.c_str(), 1); }
  size_t runs() const {
    std::string log = fs::exists(dir_ / "runs") ? read_file(dir_ / "runs") : "";
    return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
  }

 private:
  testing::TempDir dir_;
  std::string saved_path_;
};

std::string today() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[16];
  strftime(buf, sizeof buf, "%Y%m%d", &local);
  return buf;
}

class CardIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::drain_bus();
    HardwareManager::_reset_caches();
  }
  std::string card(const std::string& name) {
    fs::create_directories(dir / name);
    return (dir / name).string();
  }
  std::vector<std::string> messages(const std::string& level) {
    std::vector<std::string> out;
    for (const auto& r : testing::take_log_records()) {
      if (r.level == level) out.push_back(r.message);
    }
    return out;
  }
  void need_photo_tools() {
    QUORVEL_REQUIRE_PHOTO_TOOLS();
  }
  // A JPEG tagged in process, the tags stored byte for byte: many photos
  // without a run of exiftool for each. Drawn once per test.
  void tagged_photo(const fs::path& path, const std::optional<std::string>& model,
                    const std::optional<std::string>& capture) {
    const fs::path blank = dir / "blank.jpg";
    if (!fs::exists(blank)) testing::make_photo(blank, std::nullopt, std::nullopt);
    fs::create_directories(path.parent_path());
    fs::copy_file(blank, path);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    auto image = Exiv2::ImageFactory::open(path.string());
    image->readMetadata();
    Exiv2::ExifData exif = image->exifData();
    if (model) exif["Exif.Image.Model"] = *model;
    if (capture) exif["Exif.Photo.DateTimeOriginal"] = *capture;
    image->setExifData(exif);
    image->writeMetadata();
#pragma GCC diagnostic pop
  }

  testing::FakeDiskSource source;
  ScopedDiskSource scoped{&source};
  testing::TempDir dir;
};

TEST_F(CardIdentityTest, SerialFileIsTheIdentity) {
  struct {
    const char* content;
    const char* sn;
    std::optional<std::string> date;
  } cases[] = {
      {"20260212_102201_Canon-EOS-R5_7", "20260212_102201_Canon-EOS-R5_7", "20260212"},
      {"  20260212_NA_NA_42\r\n", "20260212_NA_NA_42", "20260212"},
      {"20260212", "20260212", "20260212"},
      {"20260230_NA_NA_1", "20260230_NA_NA_1", std::nullopt},  // no 30 February
      {"00000000_000000_NA_3", "00000000_000000_NA_3", std::nullopt},
      {"2026-02-12_080000_NA_5", "2026-02-12_080000_NA_5", std::nullopt},
      {"Jan's card", "Jan's card", std::nullopt},
      {"\xEF\xBB\xBF"
       "20260212_NA_NA_8\n",
       "20260212_NA_NA_8", "20260212"},  // a BOM is no part of it
      {"20260212_NA_NA_\xE4\xB8\xAD", "20260212_NA_NA_\xE4\xB8\xAD", "20260212"},
      {"", "", std::nullopt},
  };
  std::string mp = card("NIKON");
  for (const auto& c : cases) {
    write_file(fs::path(mp) / "SN.txt", c.content);
    auto built = VolumeManager::_build_card(mp, "NIKON", 59.5);
    ASSERT_TRUE(built) << c.content;
    EXPECT_EQ(built->sn, c.sn);
    EXPECT_EQ(built->date, c.date) << c.content;
    EXPECT_TRUE(built->has_media);  // an empty card with SN.txt still counts
    EXPECT_FALSE(built->model);
    EXPECT_EQ(built->volume_name, "NIKON");
    EXPECT_EQ(built->conn_info, "無法識別磁碟");
    EXPECT_EQ(built->port_id, "Unknown");
  }
  EXPECT_EQ(read_file(fs::path(mp) / "SN.txt"), "");  // never rewritten
}

TEST_F(CardIdentityTest, UnreadableSerialFileLeavesOnlyThatCardOut) {
  std::string bad = card("BAD");
  std::string dir_sn = card("DIRSN");
  std::string good = card("GOOD");
  write_file(fs::path(bad) / "SN.txt", std::string("2026\xff\xfe_x"));
  fs::create_directory(fs::path(dir_sn) / "SN.txt");  // passes the access check, cannot be read
  write_file(fs::path(good) / "SN.txt", "20260101_NA_NA_1");

  source.listing.answered = true;
  for (auto [id, mp] : {std::pair{"disk2", bad}, {"disk3", dir_sn}, {"disk4", good}}) {
    DiskEntry d;
    d.device_identifier = id;
    d.mount_point = mp;
    source.listing.disks.push_back(d);
  }
  auto cards = VolumeManager::get_all_cards();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].mount_point, good);
  auto errors = messages("ERROR");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find(bad), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("UTF-8"), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find(dir_sn), std::string::npos) << errors[1];
  EXPECT_EQ(read_file(fs::path(bad) / "SN.txt"), std::string("2026\xff\xfe_x"));  // left alone
}

TEST_F(CardIdentityTest, NewCardGetsSerialFromExifWrittenOnce) {
  need_photo_tools();
  std::string mp = card("EOS_DIGITAL");
  write_file(fs::path(mp) / "DCIM" / "100CANON" / "MVI_0001.MP4", "video");
  testing::make_photo(fs::path(mp) / "DCIM" / "100CANON" / "IMG_0001.JPG", " Canon EOS R5 ",
                      "2026:02:12 10:22:01");

  auto first = VolumeManager::_build_card(mp, "EOS_DIGITAL", 119.1);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->sn);
  EXPECT_TRUE(std::regex_match(*first->sn, std::regex("20260212_102201_Canon-EOS-R5_[0-9]{1,2}")))
      << *first->sn;
  EXPECT_EQ(first->date, "20260212");
  EXPECT_EQ(first->model, " Canon EOS R5 ");
  EXPECT_TRUE(first->has_media);
  EXPECT_EQ(read_file(fs::path(mp) / "SN.txt"), *first->sn);  // no line break
  EXPECT_EQ(messages("INFO"), std::vector<std::string>{"已生成並寫入 SN.txt: " + *first->sn});
  for (const auto& e : fs::directory_iterator(mp)) {
    EXPECT_TRUE(e.path().filename() == "SN.txt" || e.path().filename() == "DCIM") << e.path();
  }

  auto second = VolumeManager::_build_card(mp, "EOS_DIGITAL", 119.1);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->sn, first->sn);
  EXPECT_FALSE(second->model);
}

// A camera clock never set, or EXIF's own blank "unknown" date, is no date:
// the walk goes on to the next photo, and without any date the card gets
// today's, in a serial that reads back with that date.
TEST_F(CardIdentityTest, BlankOrImpossibleCaptureDatesAreNoDates) {
  need_photo_tools();
  std::string mixed = card("BLANKDATE");
  // The files of a folder come before its subfolders.
  tagged_photo(fs::path(mixed) / "A.JPG", "Canon EOS R5", "    :  :     :  :  ");
  tagged_photo(fs::path(mixed) / "B.JPG", std::nullopt, "0000:00:00 00:00:00");
  tagged_photo(fs::path(mixed) / "DCIM" / "C.JPG", "Canon EOS R6", "2026:02:12 10:22:01");
  auto built = VolumeManager::_build_card(mixed);
  ASSERT_TRUE(built && built->sn);
  EXPECT_TRUE(std::regex_match(*built->sn, std::regex("20260212_102201_Canon-EOS-R5_[0-9]{1,2}")))
      << *built->sn;
  EXPECT_EQ(built->date, "20260212");
  EXPECT_TRUE(messages("WARNING").empty());

  std::string zeros = card("ZEROS");
  tagged_photo(fs::path(zeros) / "DCIM" / "IMG_0001.JPG", std::nullopt, "0000:00:00 00:00:00");
  auto z = VolumeManager::_build_card(zeros);
  ASSERT_TRUE(z && z->sn);
  EXPECT_TRUE(std::regex_match(*z->sn, std::regex(today() + "_NA_NA_[0-9]{1,2}"))) << *z->sn;
  EXPECT_EQ(z->date, today());
  EXPECT_EQ(messages("WARNING"), std::vector<std::string>{"警告：未找到有效 EXIF 日期，使用當前日期。"});
  auto again = VolumeManager::_build_card(zeros);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->sn, z->sn);
  EXPECT_EQ(again->date, today());
}

// Whatever bytes a camera puts in its model, the serial made from it is
// valid text that reads back, with the model whole in its third field.
TEST_F(CardIdentityTest, AGeneratedSerialAlwaysReadsBack) {
  need_photo_tools();
  const struct {
    std::string model;
    std::string slug;
  } cases[] = {
      {"Canon \xC4OS R5", "Canon--OS-R5"},  // Latin-1, not UTF-8
      {"EOS_R5", "EOS-R5"},                 // an "_" would add a field
      {"Z 9: \"A/B\" <x>|*?", "Z-9---A-B---x----"},
      {std::string(300, 'M'), std::string(64, 'M')},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string mp = card("CAM" + std::to_string(++n));
    tagged_photo(fs::path(mp) / "DCIM" / "IMG_0001.JPG", c.model, "2026:02:12 10:22:01");
    auto first = VolumeManager::_build_card(mp);
    ASSERT_TRUE(first && first->sn) << c.slug;
    EXPECT_TRUE(std::regex_match(*first->sn, std::regex("20260212_102201_" + c.slug + "_[0-9]{1,2}")))
        << *first->sn;
    EXPECT_EQ(PathBuilder::camera_model_value({*first->sn}), c.slug);
    auto again = VolumeManager::_build_card(mp);
    ASSERT_TRUE(again) << c.slug;
    EXPECT_EQ(again->sn, first->sn);
    EXPECT_EQ(again->date, "20260212");
  }
  EXPECT_TRUE(messages("ERROR").empty());
}

// A FIFO never delivers what its name promises; opening one for reading
// waits for a writer that never comes. Only regular files are opened.
TEST_F(CardIdentityTest, NothingOnACardCanHangTheScan) {
  need_photo_tools();
  std::string photos = card("FIFOPHOTO");
  const fs::path fifo_photo = fs::path(photos) / "IMG_0001.JPG";  // met before the real photo
  ASSERT_EQ(mkfifo(fifo_photo.c_str(), 0644), 0);
  tagged_photo(fs::path(photos) / "DCIM" / "IMG_0002.JPG", "Canon EOS R5", "2026:02:12 10:22:01");
  std::string serial = card("FIFOSN");
  const fs::path fifo_sn = fs::path(serial) / "SN.txt";
  ASSERT_EQ(mkfifo(fifo_sn.c_str(), 0644), 0);
  write_file(fs::path(serial) / "C0001.MP4", "v");
  source.listing.answered = true;
  for (auto [id, mp] : {std::pair{"disk2", photos}, {"disk3", serial}}) {
    DiskEntry d;
    d.device_identifier = id;
    d.mount_point = mp;
    source.listing.disks.push_back(d);
  }

  auto scan = std::async(std::launch::async, [] { return VolumeManager::get_all_cards(); });
  bool hung = scan.wait_for(std::chrono::seconds(10)) != std::future_status::ready;
  // A hung scan is let go by a writer that opens and closes at once.
  while (scan.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    for (const auto& fifo : {fifo_photo, fifo_sn}) {
      int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
    }
  }
  EXPECT_FALSE(hung) << "the scan waited on a FIFO";
  auto cards = scan.get();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].mount_point, photos);
  ASSERT_TRUE(cards[0].sn);
  EXPECT_TRUE(std::regex_match(*cards[0].sn, std::regex("20260212_102201_Canon-EOS-R5_[0-9]{1,2}")))
      << *cards[0].sn;
  auto errors = messages("ERROR");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("讀取 SN.txt 失敗，略過此卡 (" + serial + "): ", 0), 0u) << errors[0];
  EXPECT_TRUE(fs::is_fifo(fifo_sn));  // left as it was
}

// SN.txt holds a short serial. A link (to a device that never ends, or to a
// file elsewhere on the computer) or a huge file is no serial: the card is
// left out, and nothing is read into memory, logged or replaced.
TEST_F(CardIdentityTest, SerialFileMustBeASmallRegularFile) {
  testing::TempDir elsewhere;
  write_file(elsewhere / "notes.txt", "20251224_NA_NA_1");
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"ZERO", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"LINKED", [&](const fs::path& p) { fs::create_symlink(elsewhere / "notes.txt", p); }},
      {"HUGE",
       [](const fs::path& p) {
         write_file(p, "");
         fs::resize_file(p, 100 << 20);  // sparse: costs no disk
       }},
      {"OVER", [](const fs::path& p) { write_file(p, std::string(4097, '1')); }},
  };
  for (const auto& c : cases) {
    std::string mp = card(c.name);
    write_file(fs::path(mp) / "C0001.MP4", "v");
    const fs::path sn = fs::path(mp) / "SN.txt";
    c.make(sn);
    auto before = fs::symlink_status(sn).type();
    EXPECT_FALSE(VolumeManager::_build_card(mp)) << c.name;
    auto records = testing::take_log_records();
    EXPECT_TRUE(testing::logged(records, "ERROR", "讀取 SN.txt 失敗，略過此卡 (" + mp + "): ")) << c.name;
    for (const auto& r : records) EXPECT_EQ(r.message.find("20251224"), std::string::npos) << r.message;
    EXPECT_EQ(fs::symlink_status(sn).type(), before) << c.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(mp), fs::directory_iterator()), 2) << c.name;
  }
  std::string full = card("FULL");
  write_file(fs::path(full) / "SN.txt", std::string(4096, '1'));
  auto built = VolumeManager::_build_card(full);
  ASSERT_TRUE(built && built->sn);
  EXPECT_EQ(built->sn->size(), 4096u);
}

// The serial names the folder of the card's earlier backups: a serial file
// that exists but cannot be read leaves the card out, never replaced.
TEST_F(CardIdentityTest, ASerialFileThatCannotBeReadIsNeverReplaced) {
  std::string mp = card("NOREAD");
  const fs::path sn = fs::path(mp) / "SN.txt";
  write_file(sn, "20250101_NA_NA_1");
  write_file(fs::path(mp) / "C0001.MP4", "v");
  fs::permissions(sn, fs::perms::none);
  fs::permissions(mp, fs::perms::all);
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  std::optional<SDCard> built;
  {
    AsOrdinaryUser user;
    built = VolumeManager::_build_card(mp);
  }
  EXPECT_FALSE(built);
  auto errors = messages("ERROR");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("讀取 SN.txt 失敗，略過此卡 (" + mp + "): ", 0), 0u) << errors[0];
  // Said once while the card stays in, not at every scan.
  {
    AsOrdinaryUser user;
    EXPECT_FALSE(VolumeManager::_build_card(mp));
  }
  EXPECT_TRUE(messages("ERROR").empty());
  EXPECT_EQ(read_file(sn), "20250101_NA_NA_1");
  EXPECT_EQ(std::distance(fs::directory_iterator(mp), fs::directory_iterator()), 2);
}

// A RAW sample costs one run of exiftool for both values, not one per value.
TEST_F(CardIdentityTest, EachSampledPhotoIsReadOnce) {
  need_photo_tools();
  std::string mp = card("ONCE");
  testing::make_photo(fs::path(mp) / "DCIM" / "DSC_0001.NEF", "NIKON Z 9", "2026:02:12 10:22:01");
  CountedProgram exiftool("exiftool");
  auto built = VolumeManager::_build_card(mp);
  ASSERT_TRUE(built && built->sn);
  EXPECT_TRUE(std::regex_match(*built->sn, std::regex("20260212_102201_NIKON-Z-9_[0-9]{1,2}"))) << *built->sn;
  EXPECT_EQ(exiftool.runs(), 1u);
}

// A card whose connection lookup fails with an exception is left out with
// an ERROR line; the cards after it are still listed.
TEST_F(CardIdentityTest, OneCardThatFailsEndsNotTheScan) {
  struct Failing : testing::FakeDiskSource {
    std::string bad;
    std::optional<std::string> device_of_path(const std::string& path) override {
      if (path == bad) throw std::runtime_error("reader vanished");
      return FakeDiskSource::device_of_path(path);
    }
  } failing;
  failing.bad = card("BROKEN");
  std::string good = card("FINE");
  write_file(fs::path(failing.bad) / "SN.txt", "20260101_NA_NA_1");
  write_file(fs::path(good) / "SN.txt", "20260101_NA_NA_2");
  failing.listing.answered = true;
  for (auto [id, mp] : {std::pair{"disk2", failing.bad}, {"disk3", good}}) {
    DiskEntry d;
    d.device_identifier = id;
    d.mount_point = mp;
    failing.listing.disks.push_back(d);
  }
  ScopedDiskSource use(&failing);
  auto cards = VolumeManager::get_all_cards();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].mount_point, good);
  auto errors = messages("ERROR");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find(failing.bad), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("reader vanished"), std::string::npos) << errors[0];
}

TEST_F(CardIdentityTest, WalkRulesAndCardsWithoutPhotos) {
  // Videos only: the whole card is walked, today's date, NA parts.
  std::string videos = card("VIDEOS");
  write_file(fs::path(videos) / "PRIVATE" / "M4ROOT" / "CLIP" / "C0001.MP4", "v");
  auto v = VolumeManager::_build_card(videos);
  ASSERT_TRUE(v && v->sn);
  EXPECT_TRUE(std::regex_match(*v->sn, std::regex(today() + "_NA_NA_[0-9]{1,2}"))) << *v->sn;
  EXPECT_EQ(v->date, today());
  EXPECT_EQ(messages("WARNING"), std::vector<std::string>{"警告：未找到有效 EXIF 日期，使用當前日期。"});

  // Media only inside the excluded folders: no media, nothing written.
  std::string trash = card("TRASHED");
  write_file(fs::path(trash) / ".Trashes" / "501" / "IMG_0001.JPG", "x");
  write_file(fs::path(trash) / ".Spotlight-V100" / "A.MOV", "x");
  write_file(fs::path(trash) / "notes.txt", "x");
  auto t = VolumeManager::_build_card(trash, "TRASHED", 1.0);
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->has_media);
  EXPECT_FALSE(t->sn);
  EXPECT_FALSE(t->date);
  EXPECT_FALSE(fs::exists(fs::path(trash) / "SN.txt"));
  EXPECT_EQ(messages("WARNING"),
            std::vector<std::string>{"警告：在 'TRASHED' 中未找到任何照片或影片，跳過此卡。"});

  // ".trashes" is not excluded; a hidden companion file counts as media.
  std::string lower = card("LOWER");
  write_file(fs::path(lower) / ".trashes" / "._IMG_0001.JPG", "not a jpeg");
  auto l = VolumeManager::_build_card(lower);
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->has_media);
  EXPECT_TRUE(fs::exists(fs::path(lower) / "SN.txt"));

  // A link to a folder full of media is not followed.
  std::string linked = card("LINKED");
  fs::create_directory_symlink(fs::path(videos) / "PRIVATE", fs::path(linked) / "PRIVATE");
  auto k = VolumeManager::_build_card(linked);
  ASSERT_TRUE(k);
  EXPECT_FALSE(k->has_media);
}

TEST_F(CardIdentityTest, SerialFileIsReplacedWholeOrNotAtAll) {
  std::string mp = card("CARD");
  write_file(fs::path(mp) / "SN.txt", "old serial that is longer");
  EXPECT_TRUE(VolumeManager::_write_sn((fs::path(mp) / "SN.txt").string(), "20260212_NA_NA_4"));
  EXPECT_EQ(read_file(fs::path(mp) / "SN.txt"), "20260212_NA_NA_4");
  EXPECT_EQ(std::distance(fs::directory_iterator(mp), fs::directory_iterator()), 1);

  // A link the card holds under the temporary file's name is replaced, not
  // written through: nothing off the card changes.
  testing::TempDir elsewhere;
  write_file(elsewhere / "precious", "keep");
  fs::create_symlink(elsewhere / "precious", fs::path(mp) / (".SN.txt." + std::to_string(getpid()) + ".tmp"));
  EXPECT_TRUE(VolumeManager::_write_sn((fs::path(mp) / "SN.txt").string(), "20260212_NA_NA_5"));
  EXPECT_EQ(read_file(elsewhere / "precious"), "keep");
  EXPECT_FALSE(fs::is_symlink(fs::path(mp) / "SN.txt"));
  EXPECT_EQ(read_file(fs::path(mp) / "SN.txt"), "20260212_NA_NA_5");
  EXPECT_EQ(std::distance(fs::directory_iterator(mp), fs::directory_iterator()), 1);

  testing::drain_bus();
  EXPECT_FALSE(VolumeManager::_write_sn((fs::path(mp) / "gone" / "SN.txt").string(), "x"));
  // One WARNING: no attempt at the file could be made, so none is told of.
  EXPECT_EQ(messages("WARNING"), std::vector<std::string>{"無法開啟資料夾，未寫入 SN.txt: " + mp +
                                                         "/gone: No such file or directory"});
}

TEST_F(CardIdentityTest, OverlappingBuildsOfOneCardAgreeOnItsSerial) {
  std::string mp = card("NEW");
  for (int i = 0; i < 50; ++i) write_file(fs::path(mp) / ("C" + std::to_string(i) + ".MP4"), "v");
  std::vector<std::optional<SDCard>> built(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < built.size(); ++i) {
    threads.emplace_back([&, i] { built[i] = VolumeManager::_build_card(mp); });
  }
  for (auto& t : threads) t.join();
  for (const auto& b : built) {
    ASSERT_TRUE(b && b->sn);
    EXPECT_EQ(*b->sn, read_file(fs::path(mp) / "SN.txt"));
  }
  EXPECT_EQ(messages("INFO").size(), 1u);
}

// The walk of a new card takes seconds. A card pulled meanwhile, or swapped
// for another of the same label mounted at the same path, or one on which
// SN.txt appeared, is not identified this scan, and nothing is written: not
// over the other card's serial, not into the folder the pulled card left.
TEST_F(CardIdentityTest, ACardChangedDuringItsWalkGetsNoSerial) {
  const struct {
    const char* name;
    const char* during_walk;  // in the folder holding card/ and other/
    const char* other_serial;
    std::vector<std::string> left_in_card;
  } cases[] = {
      {"swapped", "mv card cardA && mv other card", "20250101_NA_NA_9", {"SN.txt"}},
      {"pulled", "mv card cardA && mkdir card", nullptr, {}},
      {"serial appeared", "printf 20250101_NA_NA_3 > card/SN.txt", nullptr, {"DCIM", "SN.txt"}},
  };
  for (const auto& c : cases) {
    testing::TempDir reader;
    const std::string mp = (reader / "card").string();
    write_file(reader / "card" / "DCIM" / "IMG_0001.CR3", "raw");
    if (c.other_serial) write_file(reader / "other" / "SN.txt", c.other_serial);
    StandInExiftool exiftool("cd '" + reader.path().string() + "' && " + c.during_walk);
    testing::drain_bus();

    EXPECT_FALSE(VolumeManager::_build_card(mp, "EOS_DIGITAL", 59.5)) << c.name;
    EXPECT_EQ(exiftool.runs(), 1u) << c.name;
    auto errors = messages("ERROR");
    ASSERT_EQ(errors.size(), 1u) << c.name;
    EXPECT_EQ(errors[0].rfind("無法識別此卡，略過 (" + mp + "): ", 0), 0u) << errors[0];
    std::vector<std::string> in_card;
    for (const auto& e : fs::directory_iterator(mp)) in_card.push_back(e.path().filename().string());
    std::sort(in_card.begin(), in_card.end());
    EXPECT_EQ(in_card, c.left_in_card) << c.name;
    if (c.other_serial) {
      EXPECT_EQ(read_file(fs::path(mp) / "SN.txt"), c.other_serial);
    }
    if (fs::exists(reader / "cardA")) {
      EXPECT_FALSE(fs::exists(reader / "cardA" / "SN.txt")) << c.name;
    }
    if (std::string(c.name) == "serial appeared") {
      EXPECT_EQ(read_file(fs::path(mp) / "SN.txt"), "20250101_NA_NA_3");
    }
  }
}

// A locked card keeps its serial when the computer's time zone or daylight
// saving changes: exFAT keeps local times, so every modification time read
// back moves by the change. Neither the number nor the remembered serial
// may depend on it.
TEST_F(CardIdentityTest, ALockedCardsSerialOutlivesATimeZoneChange) {
  std::string mp = card("LOCKED");
  const fs::path photo = fs::path(mp) / "DCIM" / "IMG_0001.CR3";
  write_file(photo, "raw");
  fs::permissions(dir.path(), fs::perms::all);
  fs::permissions(mp, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  StandInExiftool exiftool("");
  auto shift_an_hour = [&] {
    fs::last_write_time(photo, fs::last_write_time(photo) + std::chrono::hours(1));
  };

  // Root may write anywhere; the card is locked only to an ordinary user.
  auto build = [&] {
    AsOrdinaryUser user;
    return VolumeManager::_build_card(mp, "LOCKED", 59.5);
  };
  auto first = build();
  shift_an_hour();
  auto recalled = build();
  EXPECT_EQ(exiftool.runs(), 1u) << "an hour's shift made the card a new one";
  VolumeManager::_forget_generated_serials();  // a new start of the program
  shift_an_hour();
  auto rederived = build();
  ASSERT_TRUE(first && first->sn);
  EXPECT_TRUE(std::regex_match(*first->sn, std::regex("20260212_102201_Canon-EOS-R5_[0-9]{1,2}")))
      << *first->sn;
  ASSERT_TRUE(recalled && rederived);
  EXPECT_EQ(recalled->sn, first->sn);
  EXPECT_EQ(rederived->sn, first->sn);
  EXPECT_EQ(exiftool.runs(), 2u);
  EXPECT_FALSE(fs::exists(fs::path(mp) / "SN.txt"));
}

// The scan meets a locked or empty card every few seconds: its warning is
// said once while it stays inserted, with the lock's cause, and again after
// it was taken out and put back.
TEST_F(CardIdentityTest, ACardsWarningsAreSaidOnceWhileItStaysInserted) {
  QUORVEL_REQUIRE_ROOT_FOR_MOUNTS();
  StandInExiftool exiftool("");
  const std::string locked = card("LOCKED");
  write_file(fs::path(locked) / "DCIM" / "IMG_0001.CR3", "raw");
  fs::permissions(dir.path(), fs::perms::all);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const std::string protected_card = card("PROTECTED");
  testing::SmallTmpfs tmpfs(protected_card, "1m");
  write_file(fs::path(protected_card) / "DCIM" / "IMG_0002.CR3", "raw");
  ASSERT_EQ(::mount("tmpfs", protected_card.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);
  const std::string empty = card("EMPTY");
  auto scan_three_times = [&] {
    for (int i = 0; i < 3; ++i) {
      AsOrdinaryUser user;
      for (const std::string& mp : {locked, protected_card, empty}) VolumeManager::_build_card(mp, "X", 1);
    }
    return messages("WARNING");
  };
  auto count = [](const std::vector<std::string>& lines, const std::string& part) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
  };
  auto warnings = scan_three_times();
  EXPECT_EQ(count(warnings, "沒有寫入 SD 卡 '" + locked + "' 的權限"), 1);
  EXPECT_EQ(count(warnings, "'" + protected_card + "' 是唯讀狀態（防寫開關"), 1);
  EXPECT_EQ(count(warnings, "未找到任何照片或影片"), 1);
  CardNotices::keep_only({locked});  // the other two were taken out
  warnings = scan_three_times();
  EXPECT_EQ(count(warnings, locked), 0);
  EXPECT_EQ(count(warnings, "'" + protected_card + "' 是唯讀狀態"), 1);
  EXPECT_EQ(count(warnings, "未找到任何照片或影片"), 1);
}

TEST(SDCardTest, TextForm) {
  SDCard c;
  c.mount_point = "/Volumes/NIKON";
  c.volume_name = "NIKON";
  c.size_gb = 59.5;
  c.sn = "20260212_NA_NA_4";
  c.date = "20260212";
  c.has_media = true;
  c.conn_info = "SD Card Reader (480 Mb/s)";
  c.port_id = "001";
  EXPECT_EQ(c.to_string(),
            "<SDCard mount='/Volumes/NIKON' name='NIKON' size=59.5GB port='001' sn='20260212_NA_NA_4' "
            "date='20260212' media=True conn='SD Card Reader (480 Mb/s)'>");
}

}  // namespace
}  // namespace quorvel
