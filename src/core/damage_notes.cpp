/*
 * Decides whether a copy whose content differs from its source is reported, and remembers what was
 * reported. name_damaged_copy first asks the manifests, then searches the note file in the target
 * root, and only then appends a line and logs the error. The note file is the only state kept
 * between calls.
 */
#include "core/damage_notes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "core/rsync_output.h"
#include "utils/text_utils.h"
#include "utils/logger.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// Search and append both build their line here; changing the format would leave old notes
// unmatched and their copies reported again.
std::string note_line(const std::string& name, const std::string& digest) { return digest + "\t" + name; }

std::string note_path(const std::string& target_root) { return (fs::path(target_root) / kDamageNoteName).string(); }

}  // namespace

bool damage_named_before(const std::string& target_root, const std::string& name, const std::string& digest) {
  // With no note file yet, the first getline fails and the answer is false.
  std::ifstream in(note_path(target_root), std::ios::binary);
  const std::string wanted = note_line(name, digest);
  for (std::string line; std::getline(in, line);) {
    if (line == wanted) return true;
  }
  return false;
}

void note_damage_named(const std::string& target_root, const std::string& name, const std::string& digest) {
  // O_NOFOLLOW makes the open fail if the note's name is a symlink, so nothing is written through
  // it.
  const int fd = ::open(note_path(target_root).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  const std::string text = note_line(name, digest) + "\n";
  ssize_t n;
  do {
    n = ::write(fd, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  ::close(fd);
}

void name_damaged_copy(const std::string& target_root, const std::string& name, const std::string& source_digest,
                       const std::string& copy_digest, const DamageCheck& check) {
  const std::string path = (fs::path(target_root) / name).string();
  // A manifest match returns before the note is read or written.
  if (check.listed && check.listed->lists_as_it_is(path, check.algo, copy_digest)) {
    logger.varnick_debug("CORE", "another file of the same name, size and second; the one there matches its manifest: " +
                             drop_invalid_utf8(path));
    return;
  }
  if (damage_named_before(target_root, name, copy_digest)) return;
  note_damage_named(target_root, name, copy_digest);
  const char* source = check.against_working_copy ? "工作資料夾" : "卡片";
  logger.error(std::string("目的地的同名檔案與") + source + "檔案大小和時間相同，內容卻不同 (可能已損壞)，未當作備份: " +
               drop_invalid_utf8(path) + " (" + source + ": " + source_digest + ", 目的地: " + copy_digest + ")");
}

}  // namespace quorvel
