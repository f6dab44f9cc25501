#include "platform/own_executable.h"

#include <algorithm>
#include <system_error>

namespace quorvel {

namespace fs = std::filesystem;

bool lies_within(const fs::path& file, const fs::path& folder) {
  if (file.empty() || folder.empty()) return false;
  std::error_code ec;
  const fs::path real_folder = fs::canonical(folder, ec);
  if (ec) return false;
  const fs::path real_file = fs::weakly_canonical(file, ec);
  if (ec) return false;
  // Component by component: a plain string prefix would take /a/build2 for /a/build.
  auto [folder_end, file_at] =
      std::mismatch(real_folder.begin(), real_folder.end(), real_file.begin(), real_file.end());
  return folder_end == real_folder.end();
}

}  // namespace quorvel
