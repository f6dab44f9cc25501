#pragma once
// The card-speed mode of backup_bench: a backup against a bare `rsync -a`
// when the card reader, not the disk or the CPU, is the slowest part. Each
// card image sits on a direct-I/O loop device whose reads by the card's FUSE
// driver are held to a reader's speed by the block I/O controller, and the
// page cache is dropped before every run. Prints, per case, the medians of
// both ways, their ratio, the bytes read from the card's device over the
// card's data, and the CPU seconds each way cost (its processes and the
// cards' FUSE drivers): on two cores that CPU, not the card, can set the
// pace. Root only; one thread.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorvel::bench {

struct CardSpeedOptions {
  std::filesystem::path dir;          // a folder of our own on a disk, for the images and copies
  std::vector<int> speeds_mb{100, 300};  // one-card cases, MB/s
  int runs = 3;
  bool one_card = true;    // one card at each speed
  bool two_cards = true;   // two cards at once, each at the first speed
  bool busy_loops = true;  // one card at the first speed, two busy loops beside it
};

// Runs one whole backup of the cards into the target folder and returns its
// seconds; throws when it did not end with success.
using BackupTimer =
    std::function<double(const std::vector<std::filesystem::path>& cards, const std::filesystem::path& target)>;

void run_card_speed(const CardSpeedOptions& options, const BackupTimer& backup,
                    const std::function<void()>& check_interrupted);

}  // namespace quorvel::bench
