/*
 * Works out the resource folder, from the executable's place in a packaged build and from the
 * build-time source path otherwise, then looks for the icon there and hands it to Tk. Lookup
 * errors end in an empty path or a fallback instead of an exception.
 */
#include "gui/window_icon.h"

#include <unistd.h>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include <cstdint>
#include <string>
#include <system_error>

#include "config/config.h"
#include "utils/logger.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// The running program's own file; empty when it cannot be told.
fs::path executable_path() {
  std::error_code ec;
#if defined(__APPLE__)
  // macOS has no /proc: ask the loader.
  uint32_t size = 0;
  // Called without a buffer, this only stores the needed length in size; the second call fills a
  // buffer of that length.
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
  fs::path exe = fs::canonical(fs::path(buffer.c_str()), ec);
#else
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
#endif
  return ec ? fs::path() : exe;
}

fs::path executable_dir() {
  const fs::path exe = executable_path();
  std::error_code ec;
  // With no known executable path the current folder stands in for its folder.
  return exe.empty() ? fs::current_path(ec) : exe.parent_path();
}

}  // namespace

fs::path resource_root() {
  if (!is_packaged_build()) return fs::path(QUORVEL_SOURCE_DIR);
#if defined(__APPLE__)
  // The bundle's Contents/MacOS/quorvel -> Contents/Resources.
  return executable_dir().parent_path() / "Resources";
#else
  // For /usr/bin/quorvel this gives /usr/share/quorvel.
  return executable_dir().parent_path() / "share" / "quorvel";
#endif
}

std::optional<fs::path> find_icon_file(const fs::path& resource_root, const fs::path& gui_source_dir) {
  const fs::path relative = fs::path("src") / "resources" / "icon.png";
  for (const fs::path& base : {resource_root, gui_source_dir}) {
    std::error_code ec;
    // The error_code overload makes an unreadable folder count as not found, so the next base is
    // still tried.
    if (fs::is_regular_file(base / relative, ec)) return base / relative;
  }
  return std::nullopt;
}

void set_window_icon(tk::Interp& interp) {
  const fs::path root = resource_root();
  std::optional<fs::path> icon = find_icon_file(root, root / "src" / "gui");
  if (!icon) return;
  try {
    // Tk answers with the name of the new image, which wm iconphoto needs.
    const std::string image = interp.call({"image", "create", "photo", "-file", icon->string()});
    interp.call({"wm", "iconphoto", ".", image});
  } catch (const std::exception& e) {
    logger.log(std::string("Failed to set window icon: ") + e.what(), "DEBUG");
  }
}

}  // namespace quorvel
