#pragma once
// Finding a program as a shell would: by name in the folders of a PATH text.
// No state; any thread.

#include <filesystem>
#include <optional>
#include <string>

namespace quorvel {

// A regular file this process may run.
bool is_executable_file(const std::filesystem::path& program);

// The first folder of `path_variable` (":"-separated; empty parts skipped)
// that holds an executable `name`, joined with it.
std::optional<std::filesystem::path> program_on_path(const std::string& name, const std::string& path_variable);

}  // namespace quorvel
