#pragma once
// A run's report as one self-contained HTML page that opens from a USB disk
// on any computer: inline style, thumbnails embedded as data, no script and
// no outside file. Failures come first, then the cards at a glance, the
// settings, the NAS copies, the warnings, and each card in detail with its
// contact sheet.
//
// Every text that comes from outside (names, labels, serials, log lines) is
// escaped, and bytes that are not UTF-8 show as U+FFFD.
//
// Any thread; holds no state.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/run_report.h"

namespace quorvel {

// JPEG bytes of a copy's thumbnail, or absent (make_thumbnail in use; tests
// and benchmarks pass their own).
using ThumbnailMaker = std::function<std::optional<std::string>(const std::string& path)>;

// At most this many tiles in a card's contact sheet; the rest are counted.
inline constexpr size_t kSheetLimit = 300;
// At most this many failed files named per card; the rest are counted.
inline constexpr size_t kFailedListLimit = 500;

std::string report_html(const RunReport& report, const ThumbnailMaker& thumbnail);
// The copies whose thumbnails the contact sheets show, in page order.
std::vector<std::string> sheet_photos(const RunReport& report);

// `text` safe in HTML text and in a quoted attribute: & < > " ' escaped,
// invalid UTF-8 replaced by U+FFFD.
std::string html_escape(std::string_view text);
// Standard base64 with padding.
std::string base64(std::string_view bytes);

}  // namespace quorvel
