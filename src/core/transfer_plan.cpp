#include "core/transfer_plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <memory>
#include <optional>
#include <set>

#include "core/damage_notes.h"
#include "core/media_read.h"
#include "core/name_case.h"
#include "core/rsync_temp_name.h"
#include "utils/file_utils.h"
#include "utils/integrity_manager.h"
#include "utils/logger.h"
#include "utils/numbered_name.h"
#include "utils/text_utils.h"
#include "utils/unique_fd.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

constexpr int kMostNumberedNames = 10000;
constexpr size_t kProofRead = size_t(1) << 20;
constexpr int64_t kSlackUnits = 8;

// Reads up to n bytes, fewer only at the end of the file; -1 on an error.
ssize_t read_full(int fd, char* buffer, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t got = ::read(fd, buffer + done, n - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

std::string relative_entry(const std::string& file, const std::string& source_root) {
  fs::path relative = fs::path(file).lexically_relative(source_root);
  return relative.empty() || *relative.begin() == ".." ? file : relative.string();
}

bool same_bytes(const std::string& a, const std::string& b) {
  prepare_media_read(a, b);
  const UniqueFd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
  const UniqueFd fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
  bool same = fa.valid() && fb.valid();
  constexpr size_t kChunk = size_t(1) << 20;
  std::unique_ptr<char[]> ba(new char[kChunk]), bb(new char[kChunk]);
  while (same) {
    const ssize_t na = read_full(fa.get(), ba.get(), kChunk);
    const ssize_t nb = read_full(fb.get(), bb.get(), kChunk);
    same = na >= 0 && na == nb && std::memcmp(ba.get(), bb.get(), static_cast<size_t>(na)) == 0;
    if (na <= 0) break;
  }
  return same;
}

namespace {

// How the plan looks at a target file that has the card file's size.
struct Proof {
  bool read_bytes = true;                // false: the size alone counts (an estimate)
  const std::atomic<bool>* stop = nullptr;
  std::string algo = "md5";
  std::optional<std::string> card_digest;  // read once per file, when first needed
  bool card_read = false;
  DamageCheck damage;  // how a copy of other bytes is judged
};

// Whether `name` in the target holds this card file: its bytes, read from
// its medium, give the card file's digest, read from the card's. Size and
// time prove nothing: another photo of the same name, size and second, or an
// earlier copy that rotted, has both; such a copy is named in an ERROR the
// first time it is met.
bool holds_the_file(PlannedFile& file, const std::string& target_root, const std::string& name, Proof& proof,
                    HeldCase* held_case) {
  const std::string candidate = (fs::path(target_root) / name).string();
  struct stat st {};
  if (::lstat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != file.size) return false;
  if (!proof.read_bytes) return true;
  prepare_media_read(file.source_path, candidate);
  if (!proof.card_read) {
    proof.card_read = true;
    proof.card_digest = IntegrityManager::calculate_hash(file.source_path, proof.algo, kProofRead, proof.stop);
  }
  if (!proof.card_digest) return false;
  const auto copy = IntegrityManager::calculate_hash(candidate, proof.algo, kProofRead, proof.stop);
  if (copy && *copy == *proof.card_digest) {
    file.digest = *proof.card_digest;
    return true;
  }
  // Only a copy under the file's own spelling: on a target that compares
  // names without case, img_0001.jpg met as IMG_0001.JPG is another photo.
  const bool own_name = !held_case || held_case->spell(name) == name;
  if (copy && st.st_mtime == file.mtime && own_name) {
    name_damaged_copy(target_root, name, *proof.card_digest, *copy, proof.damage);
  }
  return false;
}

// Where this file belongs in the target: under its own name or a numbered
// one that already holds it, or else the first free name. Names are looked
// up in the target's file system, which compares them as it does (without
// case on exFAT).
void place_in_plan(PlannedFile& file, const std::string& target_root, Proof proof, HeldCase* held_case) {
  const auto placed = first_numbered_name(file.relative, Numbering{.most = kMostNumberedNames}, [&](const std::string& name) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(fs::path(target_root) / name, ec))) {
      file.state = PlannedFile::State::kToCopy;
      file.target_name = name;
      return true;
    }
    if (file.size < 0 || !holds_the_file(file, target_root, name, proof, held_case)) return false;
    file.state = PlannedFile::State::kComplete;
    file.target_name = held_case ? held_case->spell(name) : name;
    return true;
  });
  if (placed) return;
  file.state = PlannedFile::State::kToCopy;  // placing it will find no free name and say so
  file.target_name = file.relative;
}


// What to do with one listed file, by looking at it and at the target.
PlannedFile plan_file(const std::string& path, const std::string& source_root, const std::string& target_root,
                      const Proof& proof, HeldCase* held_case = nullptr) {
  PlannedFile file;
  file.source_path = path;
  file.relative = relative_entry(path, source_root);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    file.size = static_cast<int64_t>(st.st_size);
    file.mtime = st.st_mtime;
    file.change_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  }
  // rsync reads the list line by line and takes CR as a line end too: such
  // a name would reach rsync as two other names.
  if (file.relative.find_first_of("\r\n") != std::string::npos) {
    file.state = PlannedFile::State::kRefused;
  } else {
    place_in_plan(file, target_root, proof, held_case);
  }
  return file;
}

}  // namespace

TransferPlan plan_transfer(const std::string& source_root, const std::string& target_root,
                           const std::vector<std::string>& file_list, const std::string& algo,
                           const std::atomic<bool>* stop, DamageCheck damage) {
  TransferPlan plan;
  Proof proof;
  proof.algo = algo;
  proof.stop = stop;
  damage.algo = algo;
  proof.damage = damage;
  HeldCase held_case(target_root);
  for (const std::string& path : file_list) {
    PlannedFile file = plan_file(path, source_root, target_root, proof, &held_case);
    if (file.state == PlannedFile::State::kRefused) {
      logger.error("無法複製名稱含換行字元的檔案: " + drop_invalid_utf8(path));
    }
    if (file.state == PlannedFile::State::kToCopy) {
      // "./" keeps a name that begins with "#" or ";" from being read as a
      // comment line.
      plan.list_text += (fs::path(file.relative).is_absolute() ? "" : "./") + file.relative + "\n";
      ++plan.to_copy;
    }
    plan.files.push_back(std::move(file));
  }
  return plan;
}

int64_t bytes_to_copy(const std::string& source_root, const std::string& target_root,
                      const std::vector<std::string>& file_list, int64_t unit) {
  unit = std::max<int64_t>(unit, 1);
  auto whole_units = [unit](int64_t bytes) { return (bytes + unit - 1) / unit * unit; };
  int64_t total = 0;
  std::set<std::string> folders;
  Proof estimate;
  estimate.read_bytes = false;
  for (const std::string& path : file_list) {
    const PlannedFile file = plan_file(path, source_root, target_root, estimate);
    if (file.state != PlannedFile::State::kToCopy) continue;
    total += whole_units(std::max<int64_t>(file.size, 0));
    folders.insert(fs::path(file.relative).parent_path().string());
  }
  if (total == 0) return 0;
  // Each folder takes a unit of its own, in the target and in the staging
  // folder; the staging folder, its list and the manifest a few more.
  return total + (2 * static_cast<int64_t>(folders.size()) + kSlackUnits) * unit;
}

void remove_rsync_leftovers(const std::string& target_root, const TransferPlan& plan) {
  struct Folder {
    std::set<std::string> stems;
    std::set<std::string> listed;  // names that are themselves listed: never removed
  };
  std::map<fs::path, Folder> folders;
  for (const PlannedFile& file : plan.files) {
    const fs::path target = fs::path(target_root) / file.relative;
    Folder& folder = folders[target.parent_path()];
    folder.stems.insert(rsync_temp_stem(target.filename().string()));
    folder.listed.insert(target.filename().string());
  }
  for (const auto& [path, folder] : folders) {
    std::error_code ec;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      // "." + stem + "." + six characters
      if (name.size() < 9 || name[0] != '.' || folder.listed.count(name)) continue;
      const std::string stem = name.substr(1, name.size() - 8);
      if (!folder.stems.count(stem) || !is_rsync_temp_name(name, stem)) continue;
      std::error_code type_ec;
      if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
      std::error_code remove_error;
      if (fs::remove(it->path(), remove_error)) {
        logger.warning("已刪除上次中斷留下的暫存檔: " + drop_invalid_utf8(it->path().string()));
      }
    }
  }
}

}  // namespace quorvel
