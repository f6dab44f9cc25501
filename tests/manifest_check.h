#pragma once
// Runs md5sum -c (or sha256sum -c) on a manifest from inside a folder, as a
// user checking a backup would.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace quorvel::testing {

struct ManifestCheck {
  int status = -1;
  std::string output;
};

inline ManifestCheck check_manifest(const std::filesystem::path& folder, const std::string& manifest,
                                    const std::string& tool = "md5sum") {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::close(out[0]);
    if (::chdir(folder.c_str()) != 0) _exit(126);
    ::execlp(tool.c_str(), tool.c_str(), "-c", "--", manifest.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(out[1]);
  ManifestCheck check;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) check.output.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  check.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return check;
}

}  // namespace quorvel::testing
