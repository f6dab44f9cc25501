// A card swapped for another of the same label while it waits its turn (more
// cards than workers), on real exFAT card images: the other card is never
// filed under the first one's serial.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>

#include "card_image.h"
#include "config/config.h"
#include "controller_fixture.h"
#include "core/copier.h"
#include "manifest_check.h"
#include "run_records.h"
#include "test_support.h"
#include "utils/card_fingerprint.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::CardImage;
using testing::logged;
using testing::manifests_in;
using testing::read_file;
using testing::write_bytes;
using testing::write_file;

TEST(CardFingerprintTest, AnyFactTheScanKnewMustBeTheSame) {
  CardFingerprint seen;
  seen.serial_state = SerialFile::State::kRead;
  seen.serial = "20260212_101500_Canon-EOS-R5_1";
  seen.device = "sdb1";
  seen.volume_uuid = "1A2B-3C4D";
  seen.content_sample = "00ff00ff00ff00ff";
  struct Case {
    const char* name;
    void (*change)(CardFingerprint&);
    bool differs;
  };
  const Case cases[] = {
      {"the same card", [](CardFingerprint&) {}, false},
      {"another serial", [](CardFingerprint& c) { c.serial = "20260212_101500_Canon-EOS-R5_2"; }, true},
      {"no SN.txt", [](CardFingerprint& c) { c.serial_state = SerialFile::State::kMissing; c.serial.clear(); }, true},
      {"SN.txt unreadable", [](CardFingerprint& c) { c.serial_state = SerialFile::State::kUnreadable; }, true},
      {"another volume", [](CardFingerprint& c) { c.volume_uuid = "5E6F-7A8B"; }, true},
      {"volume no longer told", [](CardFingerprint& c) { c.volume_uuid.reset(); }, true},
      // The same card seated again: only its device is new.
      {"another device", [](CardFingerprint& c) { c.device = "sdc1"; }, false},
      {"other files", [](CardFingerprint& c) { c.content_sample = "1234123412341234"; }, true},
      {"files no longer read", [](CardFingerprint& c) { c.content_sample.reset(); }, true},
  };
  for (const Case& c : cases) {
    CardFingerprint now = seen;
    c.change(now);
    EXPECT_EQ(card_difference(seen, now).has_value(), c.differs) << c.name;
  }
  // What the system could not tell at the scan is not asked for later.
  CardFingerprint untold = seen;
  untold.volume_uuid.reset();
  CardFingerprint now = seen;
  now.volume_uuid = "5E6F-7A8B";
  EXPECT_FALSE(card_difference(untold, now));
  // Where the file system told no identity, the device is all that tells
  // another card of the same SN.txt and files.
  now = untold;
  now.device = "sdc1";
  EXPECT_TRUE(card_difference(untold, now));
  now = seen;
  now.device = "sdc1";
  EXPECT_EQ(card_reseated(seen, now).value_or(""), "sdb1 → sdc1");
  EXPECT_FALSE(card_reseated(seen, seen));
}

// Two write-protected cards of one camera, with the same file names, sizes
// and times, read by a user who may not read their devices (no SN.txt, no
// volume UUID): their files' first bytes still tell them apart, and the
// same card reads the same.
TEST(CardFingerprintTest, CardsThatDifferOnlyInTheirPhotosAreToldApart) {
  testing::TempDir dir;
  auto card = [&](const std::string& name, char seed) {
    for (const char* photo : {"IMG_0001.JPG", "IMG_0002.JPG"}) {
      const fs::path path = dir / name / "DCIM" / "100CANON" / photo;
      write_bytes(path, 4000, seed);
      fs::last_write_time(path, fs::file_time_type());
    }
    return (dir / name).string();
  };
  const std::string a = card("A", 'a'), b = card("B", 'b');
  const CardFingerprint seen = take_card_fingerprint(a);
  ASSERT_TRUE(seen.content_sample);
  EXPECT_FALSE(card_difference(seen, take_card_fingerprint(a)));
  const auto differs = card_difference(seen, take_card_fingerprint(b));
  ASSERT_TRUE(differs);
  EXPECT_EQ(differs->rfind("files ", 0), 0u) << *differs;
}

class CardSwapTest : public testing::ControllerTest {};

// Two cards and one worker: whichever card goes first, the other waits and
// is swapped meanwhile for a card with its label, its SN.txt and its file
// names (only the file system's own serial tells them apart).
TEST_F(CardSwapTest, ACardSwappedWhileItWaitsIsNotBackedUpUnderTheOldSerial) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  const std::string serial[2] = {"20260212_101500_Canon-EOS-R5_1", "20260212_101500_Canon-EOS-R5_2"};
  const std::string label[2] = {"QVSWAP P", "QVSWAP Q"};
  auto fill = [&](const CardImage& card, int which, char seed) {
    write_file(card.mount_point() / "SN.txt", serial[which]);
    write_bytes(card.mount_point() / "DCIM/100CANON/IMG_0001.JPG", 120000, seed);
    write_bytes(card.mount_point() / "DCIM/100CANON/IMG_0002.JPG", 90000, seed + 1);
    write_bytes(card.mount_point() / "PRIVATE/M4ROOT/CLIP/C0001.MP4", 200000, seed + 2);
  };
  // The stand-ins first, put aside, so the real cards then take their places.
  CardImage stand_in_p(label[0]), stand_in_q(label[1]);
  fill(stand_in_p, 0, 'x');
  fill(stand_in_q, 1, 'y');
  stand_in_p.unmount();
  stand_in_q.unmount();
  CardImage p(label[0]), q(label[1]);
  fill(p, 0, 'a');
  fill(q, 1, 'k');
  use_cards({&p, &q});
  config.MAX_WORKERS.set(1);

  CardImage* cards[2] = {&p, &q};
  CardImage* stand_ins[2] = {&stand_in_p, &stand_in_q};
  std::once_flag swapped_once;
  std::atomic<int> swapped{-1};
  std::string swap_error;
  controller_.set_copier_hook([&](Copier& copier) {
    copier.set_before_verify_hook([&](const std::string& target) {
      std::call_once(swapped_once, [&] {
        const int first = target.find(serial[0]) != std::string::npos ? 0 : 1;
        const int waiting = 1 - first;
        try {
          cards[waiting]->unmount();
          stand_ins[waiting]->mount();
          swapped = waiting;
        } catch (const std::exception& e) {
          swap_error = e.what();
        }
      });
    });
  });
  fs::create_directories(work_);
  const auto records = run_backup(work_);
  ASSERT_TRUE(swap_error.empty()) << swap_error;
  ASSERT_NE(swapped.load(), -1);
  const int gone = swapped.load();
  const int kept = 1 - gone;

  EXPECT_EQ(records.final_status(), "發生錯誤");
  EXPECT_TRUE(logged(records.logs, "ERROR", "卡片 " + label[gone] + " 已被更換，此卡未備份"));
  EXPECT_FALSE(logged(records.logs, "ERROR", "卡片 " + label[kept] + " 已被更換"));
  EXPECT_EQ(records.actions(label[gone]).back(), "cancel:error");
  EXPECT_EQ(records.actions(label[kept]).back(), "finish");
  for (const char* folder : {"20260212_raw", "20260212_Video"}) {
    const fs::path serial_folder = work_ / folder / serial[gone];
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(serial_folder, ec); !ec && it != fs::end(it); it.increment(ec)) {
      EXPECT_FALSE(it->is_regular_file()) << it->path();
    }
  }
  const auto manifests = manifests_in(work_);
  ASSERT_EQ(manifests.size(), 1u);
  EXPECT_NE(manifests[0].filename().string().find(serial[kept]), std::string::npos);
  EXPECT_EQ(read_file(manifests[0]).find(serial[gone]), std::string::npos);
  EXPECT_EQ(testing::check_manifest(work_, manifests[0].string()).status, 0);
}

// Two cards and one worker: the waiting card is taken out and seated again
// (on another loop device, as every insert on macOS gets another diskN).
// It is the same card, so it is backed up, not failed as replaced.
TEST_F(CardSwapTest, TheSameCardSeatedAgainWhileItWaitsIsBackedUp) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  const std::string serial[2] = {"20260212_101500_Canon-EOS-R5_3", "20260212_101500_Canon-EOS-R5_4"};
  const std::string label[2] = {"QVSEAT P", "QVSEAT Q"};
  CardImage p(label[0]), q(label[1]);
  CardImage* cards[2] = {&p, &q};
  for (int i = 0; i < 2; ++i) {
    write_file(cards[i]->mount_point() / "SN.txt", serial[i]);
    write_bytes(cards[i]->mount_point() / "DCIM/100CANON/IMG_0001.JPG", 120000, static_cast<char>('a' + i));
    write_bytes(cards[i]->mount_point() / "PRIVATE/M4ROOT/CLIP/C0001.MP4", 200000, static_cast<char>('m' + i));
  }
  use_cards({&p, &q});
  config.MAX_WORKERS.set(1);

  std::once_flag reseated_once;
  std::atomic<int> reseated{-1};
  std::string devices, reseat_error;
  std::unique_ptr<CardImage> holder;  // keeps the freed loop device taken
  controller_.set_copier_hook([&](Copier& copier) {
    copier.set_before_verify_hook([&](const std::string& target) {
      std::call_once(reseated_once, [&] {
        const int waiting = target.find(serial[0]) != std::string::npos ? 1 : 0;
        try {
          const std::string before = cards[waiting]->loop_device();
          cards[waiting]->unmount();
          holder = std::make_unique<CardImage>("QVSEAT H", 8);
          cards[waiting]->mount();
          devices = before + " → " + cards[waiting]->loop_device();
          if (before != cards[waiting]->loop_device()) reseated = waiting;
        } catch (const std::exception& e) {
          reseat_error = e.what();
        }
      });
    });
  });
  fs::create_directories(work_);
  const auto records = run_backup(work_);
  ASSERT_TRUE(reseat_error.empty()) << reseat_error;
  ASSERT_NE(reseated.load(), -1) << "not on another device: " << devices;
  const int again = reseated.load();

  EXPECT_EQ(records.final_status(), "備份完成");
  EXPECT_FALSE(logged(records.logs, "ERROR", "已被更換"));
  EXPECT_TRUE(logged(records.logs, "INFO", "卡片 " + label[again] + " 曾被取出後重新插入"));
  EXPECT_EQ(records.actions(label[again]).back(), "finish");
  const auto manifests = manifests_in(work_);
  ASSERT_EQ(manifests.size(), 2u);
  for (const auto& manifest : manifests) {
    EXPECT_NE(read_file(manifest).find("IMG_0001.JPG"), std::string::npos) << manifest;
    EXPECT_EQ(testing::check_manifest(work_, manifest.string()).status, 0);
  }
}

}  // namespace
}  // namespace quorvel
