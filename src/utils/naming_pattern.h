#pragma once
// Whether a folder naming pattern can name the target folders: a relative
// path inside the working folder made of the known placeholders and text.
// Pure; any thread.

#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// The placeholders the folder naming replaces, as the user types them.
const std::vector<std::string>& naming_placeholders();

// Why `pattern` cannot be used, as a sentence for the user, or absent when it
// can: it is empty (blanks only), holds a "{…}" that is no placeholder (the
// message names the known ones) or an unpaired brace, begins with "/", or has
// an empty folder name ("a//b", a trailing "/") or a "." or ".." one.
std::optional<std::string> naming_pattern_problem(const std::string& pattern);

}  // namespace quorvel
