#pragma once
// The checksum manifest of one card's run: the verified copies with the
// digests taken from the card, in the form md5sum / sha256sum print and
// check, so a backup can be checked years later without this program:
//
//   cd WORKING_FOLDER && md5sum -c checksums/20261215-104500_S123.md5
//
// Any thread; each manifest is written by the thread of its card's group.

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

struct ManifestEntry {
  std::string path;    // absolute, where the copy is now
  std::string digest;  // lowercase hex, of the card's file
};

// One line as md5sum prints it: a name with a backslash, a line feed or a
// carriage return is escaped, and the line then starts with a backslash.
std::string manifest_line(const std::string& digest, const std::string& relative_path);

// The name and digest of a line as md5sum prints it ("DIGEST  NAME", or
// "\\DIGEST  NAME" with the name escaped), or absent when it is none.
std::optional<std::pair<std::string, std::string>> parse_manifest_line(std::string line);

// Follows the moves a re-sort made (old absolute path -> new one).
void follow_moves(std::vector<ManifestEntry>& entries, const std::map<std::string, std::string>& moves);

// "20261215-104500": the run's start, so the manifests sort by time.
std::string manifest_stamp(std::time_t when);

// The name a manifest line gives `path`: relative to the working folder,
// or absent when it lies outside it.
std::optional<std::string> manifest_name(const std::string& working_folder, const std::string& path);

// "{stamp}_{card_name}", the card's part shortened so that a numbered
// manifest name still fits a file name.
std::string manifest_base(const std::string& stamp, const std::string& card_name, const std::string& algo);

// Replaces the manifest at `path` with `text` whole: through a temporary
// file beside it that reaches the disk before it is renamed over. Throws
// std::system_error.
void replace_manifest(const std::string& path, const std::string& text);
// Writes all of `text` to a fresh hidden file "{prefix}XXXXXX" in `folder`
// and flushes it to the disk; gives its path. Throws std::system_error,
// leaving no file behind.
std::string write_synced_temporary(const std::string& folder, const std::string& text,
                                   const std::string& prefix);
// Flushes a folder's entries (a rename into it) to the disk; best effort.
void sync_folder(const std::string& folder);

// Writes `{working_folder}/checksums/{stamp}_{card_name}.{algo}` (a free
// numbered name when taken; a long card name shortened) through a temporary
// file that reaches the disk before it is renamed into place. `card_name`
// must already be a safe folder name. Entries outside the working folder are
// left out (a WARNING). Returns the manifest's path, or absent after an
// ERROR line ("無法寫入校驗清單", with *failed set when given) or when no
// entry is left to list.
std::optional<std::string> write_manifest(const std::string& working_folder, const std::string& stamp,
                                          const std::string& card_name, const std::string& algo,
                                          std::vector<ManifestEntry> entries, bool* failed = nullptr);

}  // namespace quorvel
