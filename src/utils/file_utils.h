#pragma once
// File selection on a card and the speed texts of rsync.
// No state; any thread may call these.

#include <string>
#include <vector>

namespace quorvel {

// The media files under source_dir whose lower-cased names end with one of
// `extensions` (given lower-case, with the dot), skipping names that begin
// with "." (rsync's default filter never copies them; "._" companions are
// among them). Walks top-down into every folder, hidden ones too; folder
// links are not followed. A folder that cannot be listed, or whose listing
// fails part-way, gives an ERROR line naming it and is added to
// `unreadable_folders` (may be null): the caller must fail the card after
// copying what could be read. With an empty target_dir every match is
// listed; otherwise only files missing from target_dir or newer there by
// whole seconds (a target whose time cannot be read throws
// std::filesystem::filesystem_error). A source_dir that does not exist gives
// an empty list without a message. `blank_or_dot_ends` (may be null) gets
// the files left out because blanks or dots follow their ending
// ("IMG_0001.JPG.").
std::vector<std::string> find_files_to_copy(const std::string& source_dir, const std::string& target_dir,
                                            const std::vector<std::string>& extensions,
                                            std::vector<std::string>* unreadable_folders = nullptr,
                                            std::vector<std::string>* hidden_files = nullptr,
                                            std::vector<std::string>* blank_or_dot_ends = nullptr);

// Whether target_file already holds a complete copy of source_file: a
// regular file (not a link) of the same size and the same modification time
// in whole seconds. The transfer skips such a file; anything else under that
// name is a different file. False when either cannot be read.
bool is_complete_in_target(const std::string& source_file, const std::string& target_file);

// A speed text as rsync prints it ("10.50MB/s", "512.00kB/s", a bare number)
// in MB/s. Never fails: bad input gives 0.0 (one ERROR line when the number
// before the unit cannot be read).
double parse_speed(const std::string& speed_str);

}  // namespace quorvel
