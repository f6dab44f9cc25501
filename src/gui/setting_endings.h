#pragma once
// The three lists of file endings as the settings window shows and reads
// them: one line of endings separated by commas.

#include <string>

#include "config/config.h"

namespace quorvel {

// Every ending lower-cased, duplicates dropped, sorted by character code,
// joined with ", ".
std::string ending_display_form(const StringList& endings);

// The entries of `image` whose lower-cased form is not among the lower-cased
// `raw` endings, in their order.
StringList image_only_endings(const StringList& image, const StringList& raw);

// Split at every comma (the full-width "，" of a Chinese input method counts
// as one), pieces trimmed of white space and empty ones skipped, a "." put in
// front where missing, lower-cased, duplicates dropped, sorted by character
// code.
StringList parse_ending_list(const std::string& text);

}  // namespace quorvel
