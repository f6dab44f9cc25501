/*
 * Picks a font family by looking up lower-cased names in the installed set, then trying a fixed
 * list of substitutes in order of preference.
 */
#include "tk/fonts.h"

#include <algorithm>
#include <cctype>

namespace quorvel::tk {

namespace {

std::string lower(std::string text) {
  // The unsigned char parameter matters: tolower is undefined for negative values, which non-ASCII
  // bytes can give.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool is_monospaced_family(const std::string& family) {
  static const char* const kMono[] = {"menlo", "monaco", "courier", "mono", "consolas", "sf mono"};
  const std::string name = lower(family);
  // A match anywhere in the name counts, so "DejaVu Sans Mono" is monospaced through "mono".
  for (const char* m : kMono)
    if (name.find(m) != std::string::npos) return true;
  return false;
}

}  // namespace

FontMapper::FontMapper(const std::vector<std::string>& installed) {
  for (const std::string& family : installed) installed_.insert(lower(family));
}

std::string FontMapper::family_for(const std::string& wanted) const {
  if (installed_.count(lower(wanted))) return wanted;
  {
    static const std::vector<std::string> kSans = {"DejaVu Sans", "Noto Sans", "Liberation Sans", "Helvetica",
                                                   "Arial"};
    static const std::vector<std::string> kMono = {"DejaVu Sans Mono", "Noto Sans Mono", "Liberation Mono",
                                                   "Courier New", "Courier"};
    // With "Menlo" absent and only "Arial" and "Courier New" installed, the answer is "Courier
    // New".
    for (const std::string& candidate : is_monospaced_family(wanted) ? kMono : kSans) {
      if (installed_.count(lower(candidate))) return candidate;
    }
  }
  return wanted;
}

}  // namespace quorvel::tk
