#pragma once
// Font definitions of the look, and the mapping of font families that are
// not installed (the macOS families on Linux) to present ones of the same kind.

#include <set>
#include <string>
#include <vector>

namespace quorvel::tk {

// A font by family, size in pixels and weight.
struct FontDef {
  const char* family;
  int size;
  bool bold = false;
};

// Built once from the installed families; read-only afterwards.
class FontMapper {
 public:
  FontMapper() = default;
  explicit FontMapper(const std::vector<std::string>& installed);
  // `wanted` itself when installed; otherwise the first installed family of
  // the same kind (monospaced for monospaced families); otherwise `wanted`,
  // which leaves the choice to Tk.
  std::string family_for(const std::string& wanted) const;

 private:
  std::set<std::string> installed_;  // lower case
};

}  // namespace quorvel::tk
