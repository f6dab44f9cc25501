/*
 * Cleans each shown name before joining; an empty list gives an empty string, and exactly five
 * names get no ellipsis.
 */
#include "core/log_names.h"

#include "utils/text_utils.h"

namespace quorvel {

std::string name_some(const std::vector<std::string>& names) {
  constexpr size_t kShown = 5;
  std::string text;
  for (size_t i = 0; i < names.size() && i < kShown; ++i) text += (i ? ", " : "") + drop_invalid_utf8(names[i]);
  return names.size() > kShown ? text + ", …" : text;
}

}  // namespace quorvel
