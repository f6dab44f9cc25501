#pragma once
// Small text helpers for outside programs' output: UTF-8 checks and trimming.
// Pure functions; any thread may call them.

#include <string>
#include <string_view>

namespace quorvel {

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// The bytes with every ill-formed byte replaced by `replacement` (U+FFFD
// unless given).
std::string to_valid_utf8(std::string_view bytes, std::string_view replacement = "\xEF\xBF\xBD");
// Without leading and trailing blanks, tabs and line breaks.
std::string trim_whitespace(std::string_view text);
// At most max_bytes of well-formed UTF-8 text, never cut inside a character.
std::string truncate_utf8(std::string_view text, size_t max_bytes);

}  // namespace quorvel
