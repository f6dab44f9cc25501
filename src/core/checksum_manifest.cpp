/*
 * Builds md5sum-style checksum manifests, puts them on disk and reads their lines back. For a new
 * manifest, entries become sorted lines relative to the working folder, the text goes to a flushed
 * temporary file in the checksums folder, and a rename gives it the first free name. Replacing an
 * existing manifest takes the same temporary-file route but renames over the old one. Writing,
 * flushing, renaming and then flushing the folder must keep that order, so that a crash cannot
 * leave a half-written manifest under a final name. The only state shared between calls is the
 * lock held while a name is chosen.
 */
#include "core/checksum_manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "core/file_move.h"
#include "utils/logger.h"
#include "utils/numbered_name.h"
#include "utils/text_utils.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// The digit count is tied to the "_1000." that fitting_base reserves room for; a limit with more
// digits needs a longer reserve there.
constexpr int kMaxNumberedNames = 1000;

}  // namespace

std::string write_synced_temporary(const std::string& folder, const std::string& text,
                                   const std::string& prefix) {
  std::string name = (fs::path(folder) / (prefix + "XXXXXX")).string();
  // mkstemp overwrites the six X's in place, so `name` holds the real path from here on.
  const int fd = ::mkstemp(name.data());
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "mkstemp " + name);
  size_t done = 0;
  int err = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so it is reported as a full disk instead of looping
      // forever.
      err = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // mkstemp creates the file readable by its owner alone; a manifest should be readable by others
  // too.
  if (err == 0 && ::fchmod(fd, 0644) != 0) err = errno;
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  // Closing happens even after a failure, and its own error counts only when no earlier one was
  // recorded.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(name.c_str());
    throw std::system_error(err, std::generic_category(), "write " + name);
  }
  return name;
}

void sync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

namespace {

std::string write_temporary(const fs::path& folder, const std::string& text) {
  return write_synced_temporary(folder.string(), text, ".manifest-");
}

// A file name holds 255 bytes (and exFAT 255 UTF-16 units, never more than
// the bytes): the card's part gives way, cut between characters, so a long
// serial still gets its manifest.
std::string fitting_base(const std::string& stamp, const std::string& card_name, const std::string& extension) {
  // With a 15-byte stamp and "md5" this is 15 + 1 + 6 + 3 = 25, which leaves 230 bytes for the
  // card. A 231-byte card name is cut to 230, or a little less when byte 230 continues a UTF-8
  // character.
  const size_t room_for_rest = stamp.size() + 1 + std::string("_1000.").size() + extension.size();
  std::string card = card_name;
  if (room_for_rest + card.size() > 255) {
    size_t keep = room_for_rest < 255 ? 255 - room_for_rest : 0;
    while (keep > 0 && (static_cast<unsigned char>(card[keep]) & 0xC0) == 0x80) --keep;  // not inside a character
    card.resize(keep);
  }
  return stamp + "_" + card;
}

// Renames the temporary file to the first free name; never replaces a file.
// Where the file system cannot rename without replacing (FUSE), the name is
// looked at first, so two writers in this process take turns.
std::string place_manifest(const std::string& temporary, const fs::path& folder, const std::string& base,
                           const std::string& extension) {
  static std::mutex placing;
  std::lock_guard<std::mutex> lock(placing);
  // Returning false means the name is taken and the next one should be tried. Any other error
  // throws at once, since another name would not cure it.
  auto take = [&](const std::string& name) {
    const std::string wanted = (folder / name).string();
    const int err = rename_no_replace(temporary, wanted);
    if (err != 0 && err != EEXIST) throw std::system_error(err, std::generic_category(), "rename to " + wanted);
    return err == 0;
  };
  const Numbering numbering{.first = 2, .most = kMaxNumberedNames};
  if (auto name = first_numbered_name(base + "." + extension, numbering, take)) return (folder / *name).string();
  throw std::system_error(EEXIST, std::generic_category(), "no free manifest name for " + base);
}

// Works on the spelling alone, without touching the disk or resolving links. "/w/a/" becomes
// "/w/a", because the empty last component would upset the relative paths computed against it.
fs::path working_root(const std::string& working_folder) {
  fs::path root = fs::path(working_folder).lexically_normal();
  if (!root.has_filename()) root = root.parent_path();  // a trailing "/"
  return root;
}

std::string manifest_text(const fs::path& root, const std::vector<ManifestEntry>& entries, size_t& left_out) {
  std::string text;
  std::vector<std::pair<std::string, std::string>> lines;
  for (const ManifestEntry& entry : entries) {
    const fs::path relative = fs::path(entry.path).lexically_normal().lexically_relative(root);
    // Against root "/w", "/w/D/a.jpg" gives "D/a.jpg" and is kept, while "/x/a.jpg" gives
    // "../x/a.jpg" and is counted as left out. The result is empty when no relative path exists,
    // as between an absolute and a relative one.
    if (relative.empty() || *relative.begin() == "..") {
      ++left_out;
      continue;
    }
    lines.emplace_back(relative.string(), entry.digest);
  }
  // Sorting by path makes the text independent of the order in which copies finished.
  std::sort(lines.begin(), lines.end());
  for (const auto& [path, digest] : lines) text += manifest_line(digest, path);
  return text;
}

}  // namespace

// The working folder itself yields ".", so it counts as inside; callers testing for "at or below"
// rely on that.
std::optional<std::string> manifest_name(const std::string& working_folder, const std::string& path) {
  const fs::path relative = fs::path(path).lexically_normal().lexically_relative(working_root(working_folder));
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  return relative.string();
}

std::string manifest_base(const std::string& stamp, const std::string& card_name, const std::string& algo) {
  return fitting_base(stamp, card_name, algo);
}

void replace_manifest(const std::string& path, const std::string& text) {
  const fs::path folder = fs::path(path).parent_path();
  const std::string temporary = write_temporary(folder, text);
  // The temporary file lies in the same folder, so the rename stays within one file system and
  // readers see either the old manifest or the new one whole.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    // Saved first because unlink may overwrite errno.
    const int err = errno;
    ::unlink(temporary.c_str());
    throw std::system_error(err, std::generic_category(), "rename to " + path);
  }
  sync_folder(folder);
}

// "DIGEST  NAME" as md5sum prints it, or "\DIGEST  NAME" with the name's
// backslash, line feed and carriage return escaped; absent when it is not.
std::optional<std::pair<std::string, std::string>> parse_manifest_line(std::string line) {
  const bool escaped = !line.empty() && line[0] == '\\';
  if (escaped) line.erase(0, 1);
  const size_t gap = line.find(' ');
  // Rejects an empty digest, a line without a space and an empty name.
  if (gap == 0 || gap == std::string::npos || gap + 2 >= line.size()) return std::nullopt;
  // The second separator is a space for text mode or "*" for binary mode; both are accepted.
  if (line[gap + 1] != ' ' && line[gap + 1] != '*') return std::nullopt;
  const std::string digest = line.substr(0, gap);
  if (digest.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
  const std::string raw = line.substr(gap + 2);
  if (!escaped) return std::make_pair(raw, digest);
  std::string name;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      name += raw[i];
      continue;
    }
    // A backslash with nothing after it makes the whole line invalid, as does an unknown escape
    // below.
    if (++i == raw.size()) return std::nullopt;
    switch (raw[i]) {
      case '\\': name += '\\'; break;
      case 'n': name += '\n'; break;
      case 'r': name += '\r'; break;
      default: return std::nullopt;
    }
  }
  return std::make_pair(name, digest);
}

std::string manifest_line(const std::string& digest, const std::string& relative_path) {
  std::string name;
  bool escaped = false;
  for (char c : relative_path) {
    switch (c) {
      case '\\': name += "\\\\"; escaped = true; break;
      case '\n': name += "\\n"; escaped = true; break;
      case '\r': name += "\\r"; escaped = true; break;
      default: name += c;
    }
  }
  // The leading backslash tells the reader to unescape: the name a\b is written as \DIGEST  a\\b.
  return (escaped ? "\\" : "") + digest + "  " + name + "\n";
}

// Each entry is looked up once, so chained moves are not followed: with A to B and B to C, an
// entry at A ends at B.
void follow_moves(std::vector<ManifestEntry>& entries, const std::map<std::string, std::string>& moves) {
  // The same path may be spelt with a doubled or trailing separator.
  std::map<std::string, std::string> by_normal_path;
  for (const auto& [from, to] : moves) by_normal_path[fs::path(from).lexically_normal().string()] = to;
  for (ManifestEntry& entry : entries) {
    auto moved = by_normal_path.find(fs::path(entry.path).lexically_normal().string());
    if (moved != by_normal_path.end()) entry.path = moved->second;
  }
}

std::string manifest_stamp(std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

std::optional<std::string> write_manifest(const std::string& working_folder, const std::string& stamp,
                                          const std::string& card_name, const std::string& algo,
                                          std::vector<ManifestEntry> entries, bool* failed) {
  // The spelling only serves to find each copy's path below the working
  // folder; the manifest goes into the folder as given, so that a link on
  // the way resolves as it did for the copies.
  const fs::path root = working_root(working_folder);
  const fs::path folder = fs::path(working_folder) / "checksums";
  size_t left_out = 0;
  const std::string text = manifest_text(root, entries, left_out);
  if (left_out > 0) {
    logger.warning("校驗清單略過工作資料夾以外的檔案: " + std::to_string(left_out) + " 個");
  }
  // Returns before the folder is created and leaves *failed alone, since having nothing to list is
  // no error.
  if (text.empty()) return std::nullopt;  // md5sum -c refuses a manifest without lines
  try {
    fs::create_directories(folder);
    const std::string temporary = write_temporary(folder, text);
    std::string placed;
    try {
      placed = place_manifest(temporary, folder, fitting_base(stamp, card_name, algo), algo);
    } catch (...) {
      ::unlink(temporary.c_str());
      throw;
    }
    sync_folder(folder);
    logger.info("已寫入校驗清單: " + drop_invalid_utf8(placed));
    return placed;
  } catch (const std::exception& e) {
    logger.error("無法寫入校驗清單 (" + card_name + "): " + drop_invalid_utf8(e.what()));
    // Only ever set to true, so the caller must initialise it and can share one flag across
    // several manifests.
    if (failed) *failed = true;
    return std::nullopt;
  }
}

}  // namespace quorvel
