#pragma once
// File names for a log line: the first few of a list, so that a thousand
// failed files make one readable line.

#include <string>
#include <vector>

namespace quorvel {

// The first five names, joined by ", ", with ", …" when there are more;
// bytes that are not UTF-8 are left out.
std::string name_some(const std::vector<std::string>& names);

}  // namespace quorvel
