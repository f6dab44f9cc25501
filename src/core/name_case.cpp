/*
 * Finds out how names already on disk are spelt, so that a path differing only in case can follow
 * them. spell() walks a path part by part against cached folder listings and asks for the case
 * probe only when a part matches in folded form alone. Listings go stale when folders change,
 * until forget() is called.
 */
#include "core/name_case.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <algorithm>
#include <filesystem>

namespace quorvel {

namespace fs = std::filesystem;

// Creates a probe file and looks it up in capitals; the lower-case prefix makes sure the two names
// differ. A folder where no file can be made counts as case-sensitive.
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
  // The cast matters: tolower is undefined for a negative char.
  for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

bool HeldCase::ignores_case() {
  if (!ignores_case_) ignores_case_ = names_ignore_case(root_);
  return *ignores_case_;
}

const std::vector<std::string>& HeldCase::listing(const std::string& folder) {
  auto found = listings_.find(folder);
  if (found != listings_.end()) return found->second;
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(fs::path(root_) / folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  // A folder that cannot be read is remembered as empty.
  return listings_.emplace(folder, std::move(names)).first->second;
}

// The probe's answer is kept; only the names are read anew.
void HeldCase::forget() { listings_.clear(); }

// With `DCIM` on a disk that ignores case, `dcim/New/a.jpg` becomes `DCIM/New/a.jpg`: once `New`
// is not found, the rest is taken as given.
std::string HeldCase::spell(const std::string& relative) {
  if (fs::path(relative).is_absolute()) return relative;
  fs::path spelt;
  bool held = true;  // every part so far exists as spelt
  for (const fs::path& part : fs::path(relative)) {
    const std::string name = part.string();
    if (held && !name.empty() && name != "." && name != "..") {
      const std::vector<std::string>& names = listing(spelt.string());
      if (std::find(names.begin(), names.end(), name) == names.end()) {
        const std::string folded = fold_case(name);
        auto other = std::find_if(names.begin(), names.end(),
                                  [&](const std::string& n) { return fold_case(n) == folded; });
        if (other == names.end() || !ignores_case()) {
          held = false;
        } else {
          spelt /= *other;
          continue;
        }
      }
    }
    spelt /= part;
  }
  return spelt.string();
}

}  // namespace quorvel
