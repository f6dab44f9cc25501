#include "core/placed_copies.h"

#include <sys/stat.h>

#include <filesystem>

#include "core/transfer_plan.h"
#include "utils/file_utils.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

constexpr int kMostNumberedNames = 10000;

}  // namespace

std::optional<std::string> unnumbered_name(const std::string& placed) {
  const fs::path path(placed);
  const std::string stem = path.stem().string();
  const size_t mark = stem.rfind('_');
  if (mark == std::string::npos || mark == 0 || mark + 1 == stem.size()) return std::nullopt;
  const std::string digits = stem.substr(mark + 1);
  if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const int number = std::stoi(digits);
  const std::string listed =
      (path.parent_path() / (stem.substr(0, mark) + path.extension().string())).string();
  // "IMG_01.JPG" or "IMG_0.JPG" is no name the copier gives.
  if (number < 1 || number >= kMostNumberedNames || numbered_name(listed, number) != placed)
    return std::nullopt;
  return listed;
}

std::map<std::string, std::string> listed_names_of(const std::vector<std::string>& placed,
                                                   const std::set<std::string>& listed) {
  // A listed file with a copy under its own name or an unlisted numbered one.
  std::set<std::string> placed_elsewhere;
  for (const std::string& name : placed) {
    if (listed.count(name)) placed_elsewhere.insert(name);
    auto original = unnumbered_name(name);
    if (original && !listed.count(name)) placed_elsewhere.insert(*original);
  }
  // A listed name that is also a numbered name of another listed file whose
  // copy is nowhere else may be either file's copy: it is told by neither.
  auto ambiguous = [&](const std::string& name) {
    auto original = unnumbered_name(name);
    return original && listed.count(*original) && !placed_elsewhere.count(*original);
  };
  std::map<std::string, std::string> found;
  std::set<std::string> given;
  for (const std::string& name : placed) {
    if (listed.count(name) && !ambiguous(name) && given.insert(name).second) found[name] = name;
  }
  for (const std::string& name : placed) {
    if (found.count(name) || (listed.count(name) && ambiguous(name))) continue;
    auto original = unnumbered_name(name);
    if (original && listed.count(*original) && given.insert(*original).second) found[name] = *original;
  }
  return found;
}

std::string find_kept_copy(const std::string& source_file, const std::string& target_root,
                           const std::string& relative) {
  struct stat source {};
  const bool sized = ::stat(source_file.c_str(), &source) == 0;
  std::vector<std::string> same_size;
  for (int n = 0; n < kMostNumberedNames; ++n) {
    const std::string name = n == 0 ? relative : numbered_name(relative, n);
    const std::string candidate = (fs::path(target_root) / name).string();
    struct stat copy {};
    if (::lstat(candidate.c_str(), &copy) != 0) break;  // the names after a free one were never given
    if (!S_ISREG(copy.st_mode)) continue;
    if (is_complete_in_target(source_file, candidate)) return candidate;
    if (sized && copy.st_size == source.st_size) same_size.push_back(candidate);
  }
  // The transfer found the same bytes under another time: only a file of
  // the same size can be it, and only among several are the bytes read.
  if (same_size.size() == 1) return same_size.front();
  for (const std::string& candidate : same_size) {
    if (same_bytes(source_file, candidate)) return candidate;
  }
  return (fs::path(target_root) / relative).string();
}

}  // namespace quorvel
