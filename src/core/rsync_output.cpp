/*
 * Sorts the pieces of rsync's output into kinds and pulls byte counts, speeds, names and messages
 * out of them. classify_rsync_line takes a piece and hands a progress line's leading figure to
 * parse_rsync_bytes; the remaining readers work on their own text, independent of that result. The
 * patterns are compiled on first use and constant afterwards, so calls leave nothing behind for
 * one another.
 */
#include "core/rsync_output.h"

#include <algorithm>

#include <regex>

#include "utils/text_utils.h"

namespace quorvel {

namespace {

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

bool ends_with(const std::string& text, std::string_view tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool has_completion_marker(const std::string& line) {
  return contains(line, "xfr#") || contains(line, "xfer#") || contains(line, "to-chk=") ||
         contains(line, "to-check=");
}

const std::regex& progress_pattern() {
  static const std::regex pattern(R"(^\s*([\d,]+)\s+(\d+)%)");
  return pattern;
}

const std::regex& speed_pattern() {
  static const std::regex pattern(R"(([\d\.]+\w+/s))");
  return pattern;
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

}  // namespace

std::string trim_copy(const std::string& text) {
  const char* blanks = " \t\r\n\f\v";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

RsyncLine classify_rsync_line(const std::string& line, bool file_name_known) {
  const bool marker = has_completion_marker(line);
  // With no name known yet, a marked line goes on to the progress test: "1,000 100% 1.00MB/s
  // 0:00:00 (xfr#1, to-chk=0/1)" then gives 1000 bytes. The marker still keeps it from being taken
  // for a file name below.
  if (marker && file_name_known) return {RsyncLineKind::kCompletion, 0};
  if (contains(line, "%") && contains(line, "/s")) {
    std::smatch m;
    if (std::regex_search(line, m, progress_pattern())) {
      return {RsyncLineKind::kProgress, parse_rsync_bytes(m[1].str())};
    }
  }
  const std::string trimmed = trim_copy(line);
  if (!marker && !ends_with(trimmed, "/s") && line.rfind("sending incremental", 0) != 0 && !trimmed.empty() &&
      !ends_with(trimmed, "/")) {
    return {RsyncLineKind::kFileName, 0};
  }
  return {RsyncLineKind::kIgnored, 0};
}

int64_t parse_rsync_bytes(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c != ',') digits.push_back(c);
  }
  // Eighteen digits always fit in int64_t, so the loop below cannot overflow; a longer figure
  // gives 0.
  if (digits.empty() || digits.size() > 18) return 0;
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<std::string> find_rsync_speed(const std::string& line) {
  std::smatch m;
  if (std::regex_search(line, m, speed_pattern())) return m[1].str();
  return std::nullopt;
}

std::string unescape_rsync_name(const std::string& printed) {
  std::string out;
  out.reserve(printed.size());
  for (size_t i = 0; i < printed.size(); ++i) {
    // The whole five-character escape must be present, otherwise the backslash is copied as it
    // stands. "\#303" gives 3*64 + 0*8 + 3 = 195, the byte 0xC3; i += 4 and the loop's own step
    // pass over it.
    if (printed[i] == '\\' && i + 4 < printed.size() && printed[i + 1] == '#' && is_octal(printed[i + 2]) &&
        is_octal(printed[i + 3]) && is_octal(printed[i + 4])) {
      int value = (printed[i + 2] - '0') * 64 + (printed[i + 3] - '0') * 8 + (printed[i + 4] - '0');
      out.push_back(static_cast<char>(value & 0xFF));
      i += 4;
    } else {
      out.push_back(printed[i]);
    }
  }
  return out;
}

std::optional<std::string> find_rsync_message(const std::string& line) {
  static const char* const starts[] = {
      "rsync: ", "rsync error: ", "rsync warning: ", "file has vanished: ", "IO error encountered"};
  size_t best = std::string::npos;
  for (const char* start : starts) {
    for (size_t at = line.find(start); at != std::string::npos; at = line.find(start, at + 1)) {
      // A hit inside a word is passed over and the search goes on behind it. The earliest hit of
      // all the starts wins, so the result runs from the first message to the end of the line.
      if (at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t') {
        best = std::min(best, at);
        break;
      }
    }
  }
  if (best == std::string::npos) return std::nullopt;
  return trim_copy(line.substr(best));
}

}  // namespace quorvel
