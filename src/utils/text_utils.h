#pragma once
// Small text helpers for outside programs' output: UTF-8 checks and trimming.
// Pure functions; any thread may call them.

#include <string>
#include <string_view>

namespace quorvel {

// The one UTF-8 decoder. The length of the well-formed character at the
// start of `text` (no overlong forms, no surrogates, nothing above
// U+10FFFF), or 0 when `text` starts ill-formed; then `broken` is the length
// of the ill-formed part there (at least 1: the longest start of a
// character, as Unicode counts one replacement). `text` is not empty.
size_t utf8_char_length(std::string_view text, size_t& broken);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);
// The bytes with every ill-formed part replaced by `replacement` (U+FFFD
// unless given; an empty one drops them).
std::string to_valid_utf8(std::string_view bytes, std::string_view replacement = "\xEF\xBF\xBD");
// The bytes of `raw` that form valid UTF-8; every ill-formed part is dropped.
std::string drop_invalid_utf8(std::string_view raw);
// A-Z lowered; every other byte (other UTF-8 characters) as it is.
std::string ascii_lower(std::string text);
// Without leading and trailing blanks, tabs and line breaks.
std::string trim_whitespace(std::string_view text);
// At most max_bytes of well-formed UTF-8 text, never cut inside a character.
std::string truncate_utf8(std::string_view text, size_t max_bytes);

}  // namespace quorvel
