/*
 * Builds numbered variants of a file name and offers them in turn to the caller's test, which
 * alone decides whether a name will do.
 */
#include "utils/numbered_name.h"

#include <filesystem>

namespace quorvel {

namespace fs = std::filesystem;

std::string numbered_name(const std::string& name, int n) {
  if (n == 0) return name;
  const fs::path path(name);
  return (path.parent_path() / (path.stem().string() + "_" + std::to_string(n) + path.extension().string()))
      .string();
}

std::optional<std::string> first_numbered_name(const std::string& name, Numbering numbering,
                                           const std::function<bool(const std::string&)>& take) {
  for (int tried = 0; tried < numbering.most; ++tried) {
    // The plain name uses up one try: with first 1 and most 3, a.JPG, a_1.JPG and a_2.JPG are
    // offered.
    const std::string candidate = numbered_name(name, tried == 0 ? 0 : numbering.first + tried - 1);
    if (take(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace quorvel
