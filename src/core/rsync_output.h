#pragma once
// Reading rsync's merged output, line by line (utils/output_lines.h cuts it):
// telling completion, progress and file-name lines apart.
//
// Pure functions; no shared state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

enum class RsyncLineKind { kCompletion, kProgress, kFileName, kIgnored };

struct RsyncLine {
  RsyncLineKind kind = RsyncLineKind::kIgnored;
  int64_t bytes = 0;  // progress lines: the byte count at the start
};

// The three-way test, in this order: completion (a completion marker and a
// file name already known), progress ("%", "/s" and a leading byte count and
// percentage), file name (anything else that is not a folder, a header or a
// speed). Works on the untrimmed piece.
RsyncLine classify_rsync_line(const std::string& line, bool file_name_known);

// "1,234,567" -> 1234567; anything that is not a plain number gives 0.
int64_t parse_rsync_bytes(const std::string& text);

// The first speed token such as "10.50MB/s" in the line, if any.
std::optional<std::string> find_rsync_speed(const std::string& line);

// rsync prints bytes it cannot show as "\#ooo" (octal); turns a printed
// name back into the file name's bytes.
std::string unescape_rsync_name(const std::string& printed);

// rsync's own message in the line ("rsync: ...", "rsync error: ...",
// "rsync warning: ...", "file has vanished: ..."), kept to explain a failed
// transfer. rsync may print it right after a progress update on the same
// line, so it is looked for after any blank too.
std::optional<std::string> find_rsync_message(const std::string& line);

// Trims blanks, tabs, CR and LF at both ends.
std::string trim_copy(const std::string& text);

}  // namespace quorvel
