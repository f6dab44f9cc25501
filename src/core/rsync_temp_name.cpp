/*
 * Works out the stem rsync derives from a file name and tests whether another name is that stem in
 * its temporary form; callers pass the result of the first function to the second.
 */
#include "core/rsync_temp_name.h"

#include <cctype>

namespace quorvel {

namespace {

// rsync keeps the temporary name within NAME_MAX (255): "." + stem + ".XXXXXX".
constexpr size_t kLongestStem = 255 - 1 - 7 - 1;
constexpr size_t kSuffixLength = 6;

bool high_bit(char c) { return (static_cast<unsigned char>(c) & 0x80) != 0; }

}  // namespace

std::string rsync_temp_stem(const std::string& file_name) {
  std::string name = file_name;
  if (!name.empty() && name[0] == '.') name.erase(0, 1);  // no extra leading dot
  if (name.size() > kLongestStem) {
    // Must be read before the resize, which drops this byte.
    const bool cut_inside = high_bit(name[kLongestStem]);
    name.resize(kLongestStem);
    if (cut_inside) {
      while (!name.empty() && high_bit(name.back())) name.pop_back();
    }
  }
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

bool is_rsync_temp_name(const std::string& name, const std::string& stem) {
  // Stem "a.jpg" needs 5 + 2 + 6 = 13 characters, as in ".a.jpg.Ab12Cd"; checking the length first
  // keeps the later indexes in range.
  if (name.size() != stem.size() + 2 + kSuffixLength || name[0] != '.' ||
      name.compare(1, stem.size(), stem) != 0 || name[stem.size() + 1] != '.') {
    return false;
  }
  for (size_t i = stem.size() + 2; i < name.size(); ++i) {
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

}  // namespace quorvel
