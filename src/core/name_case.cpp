#include "core/name_case.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>

namespace quorvel {

namespace fs = std::filesystem;

bool names_ignore_case(const std::string& folder) {
  std::string probe = (fs::path(folder) / ".quorvel-case-XXXXXX").string();
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return false;
  ::close(fd);
  const fs::path path(probe);
  std::string other = path.filename().string();
  for (char& c : other) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The other name is found only as the probe itself (its random part makes
  // it no one else's); FUSE exFAT gives one file two inode numbers then.
  struct stat found {};
  const bool same = ::stat((path.parent_path() / other).c_str(), &found) == 0;
  ::unlink(probe.c_str());
  return same;
}

std::string fold_case(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

}  // namespace quorvel
