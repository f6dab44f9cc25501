#pragma once
// The three lists of file endings as the settings window shows and reads
// them (one line of endings separated by commas), and as a run takes them.

#include <string>

#include "config/config.h"

namespace quorvel {

// Every ending lower-cased, duplicates dropped, sorted by character code,
// joined with ", ".
std::string ending_display_form(const StringList& endings);

// The entries of `image` whose lower-cased form is not among the lower-cased
// `raw` endings, in their order.
StringList image_only_endings(const StringList& image, const StringList& raw);

// Split at commas ("，" and "、" of a Chinese input method too), semicolons,
// bars and white space (the ideographic space too); a leading "*" or "＊"
// dropped (as in "*.jpg"), a "." put in front where missing, lower-cased
// (ASCII letters only), duplicates dropped, sorted by character code.
// Pieces that are not endings (see unusable_ending_pieces) are left out.
StringList parse_ending_list(const std::string& text);

// A list as the settings file or a script gave it ({"*.CR3 NEF"}) in the
// form a save gives its endings ({".cr3", ".nef"}), in the list's order
// (a list already in that form stays as it is, duplicates too); left as it
// is when a piece is no ending, so that the run's check names it.
StringList normalised_endings(const StringList& endings);

// The pieces of `text` that no file name can end with as meant, as typed:
// anything but letters, digits, "_" and "-" after the dot ("*.*", "a/b",
// the full-width ".ｊｐｇ"), a doubled dot ("..gpr") or a dot at the end
// (".cr3."). The save refuses them.
StringList unusable_ending_pieces(const std::string& text);

}  // namespace quorvel
