#include "test_photos.h"

#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "test_support.h"
#include "utils/process_run.h"

namespace quorvel::testing {

namespace fs = std::filesystem;

namespace {

void run_or_throw(const std::vector<std::string>& argv) {
  ProcessResult r = run_process(argv, std::chrono::seconds(30));
  if (r.outcome != ProcessResult::Outcome::kExited || r.exit_status != 0) {
    throw std::runtime_error(argv.front() + " failed: " + r.output + r.error);
  }
}

bool is_jpeg(const fs::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return ext == ".jpg" || ext == ".jpeg";
}

}  // namespace

std::optional<std::string> photo_tools_missing() {
  // ImageMagick by its full path: another `convert` may come first on PATH.
  if (access("/usr/bin/convert", X_OK) != 0) return "/usr/bin/convert (imagemagick) is missing";
  if (access("/usr/bin/exiftool", X_OK) != 0) return "exiftool (libimage-exiftool-perl) is missing";
  return std::nullopt;
}

void make_photo(const fs::path& path, const std::optional<std::string>& model,
                const std::optional<std::string>& capture_date) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  // Drawn and tagged on the local disk, under a neutral name (a RAW ending
  // would confuse ImageMagick), then copied into place in one step: the tools
  // then never work on a FUSE-mounted card image, where they proved flaky
  // while other tests used the same file system.
  TempDir scratch;
  fs::path drawn = scratch.path() / (is_jpeg(path) ? "photo.jpg" : "photo.tif");
  run_or_throw({"/usr/bin/convert", "-size", "8x8", "xc:gray", drawn.string()});
  std::vector<std::string> tag{"/usr/bin/exiftool", "-q", "-overwrite_original"};
  if (model) tag.push_back("-Model=" + *model);
  // Written as is (no conversion), so an unset camera clock (0000:00:00) passes.
  if (capture_date) tag.push_back("-DateTimeOriginal#=" + *capture_date);
  if (tag.size() > 3) {
    tag.push_back("--");
    tag.push_back(drawn.string());
    run_or_throw(tag);
  }
  fs::copy_file(drawn, path, fs::copy_options::overwrite_existing);
}

}  // namespace quorvel::testing
