/*
 * Checks the working folder and the DNG converter before a run, keeping nothing between calls.
 * Typed text should pass through typed_folder first, since check_working_folder would report
 * "~/Backup" as relative. Each check stops at the first problem it finds, and its answer holds
 * only for that moment.
 */
#include "gui/start_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "utils/program_on_path.h"
#include "utils/text_utils.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

std::string write_failure_reason(int error) {
  switch (error) {
    case EROFS:
      return "唯讀的磁碟";
    case EACCES:
    case EPERM:
      return "沒有寫入權限";
    case ENOSPC:
    case EDQUOT:
      return "磁碟已滿";
    default:
      return std::string("無法寫入: ") + std::strerror(error);
  }
}

// Writes and removes one small file; 0 or the errno of the failure.
int test_write(const std::string& folder) {
  // mkstemp creates a new file, so no existing one is overwritten, and writes the chosen name back
  // into `name`, which unlink then needs.
  std::string name = (fs::path(folder) / ".quorvel-write-test-XXXXXX").string();
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return errno;
  // A full disk may show only here, not on creation. errno is saved before close and unlink can
  // change it.
  const int written = ::write(fd, "x", 1) == 1 ? 0 : errno;
  ::close(fd);
  ::unlink(name.c_str());
  return written;
}

}  // namespace

std::string typed_folder(const std::string& text, const std::string& home) {
  std::string folder = trim_whitespace(text);
  // With home "/Users/me", "~/Backup" becomes "/Users/me/Backup"; "~other/x" stays as typed.
  if (!home.empty() && (folder == "~" || folder.rfind("~/", 0) == 0)) folder = home + folder.substr(1);
  return folder;
}

FolderCheck check_working_folder(const std::string& folder) {
  if (folder.empty()) return {FolderState::kEmpty, ""};
  if (!fs::path(folder).is_absolute()) return {FolderState::kRelative, ""};
  std::error_code ec;
  const fs::file_status status = fs::status(folder, ec);
  if (!fs::exists(status)) {
    fs::path missing = fs::path(folder).lexically_normal();
    // With the trailing slash, parent_path would give the missing folder itself instead of its
    // parent.
    if (!missing.has_filename()) missing = missing.parent_path();  // "…/Backup/"
    const fs::path parent = missing.parent_path();
    return {fs::is_directory(parent, ec) ? FolderState::kMissingParentThere : FolderState::kMissing, ""};
  }
  if (!fs::is_directory(status)) return {FolderState::kNotAFolder, ""};
  if (const int error = test_write(folder)) return {FolderState::kNotWritable, write_failure_reason(error)};
  return {FolderState::kUsable, ""};
}

std::optional<std::string> dng_converter_problem(const std::string& path, const std::string& path_variable) {
  const std::string advice = "\n\n請在「設定」中指定 DNG 轉換器，或關閉 DNG 轉換。";
  // Taken as the run takes it: exactly as set.
  const std::string& program = path;
  if (trim_whitespace(program).empty()) return "DNG 轉換已開啟，但尚未設定 DNG 轉換器。" + advice;
  // A bare name is searched on PATH; anything with a slash is tested as a file path.
  if (program.find('/') == std::string::npos) {
    if (program_on_path(program, path_variable)) return std::nullopt;
    return "在 PATH 中找不到 DNG 轉換器:\n" + program + advice;
  }
  std::error_code ec;
  if (!fs::exists(program, ec)) return "找不到 DNG 轉換器:\n" + program + advice;
  if (!is_executable_file(program)) return "DNG 轉換器無法執行 (不是可執行的檔案):\n" + program + advice;
  return std::nullopt;
}

}  // namespace quorvel
