#pragma once
// The automatic search for the DNG converter: the converter's application
// bundle in the system's and the user's Applications folder, and, where the
// platform has no such bundle, a converter program on the search path.
//
// Any thread; reads only the file system.

#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// The program inside the converter's bundle under /Applications, then under
// {home}/Applications (left out when `home` is empty).
std::vector<std::string> dng_converter_bundle_candidates(const std::string& home);

// The first candidate that is an existing regular file; then what
// platform_converter_on_path finds on `path_variable`.
std::optional<std::string> find_dng_converter(const std::string& home, const std::string& path_variable);

// Platform part: on Linux, the first executable regular file named
// "Adobe DNG Converter" or "adobe-dng-converter" in a folder of
// `path_variable` (empty entries, which would mean the current folder, are
// skipped): a wrapper that runs Adobe's converter speaks its command line.
// On macOS nothing: the bundle is the converter's only form there.
std::optional<std::string> platform_converter_on_path(const std::string& path_variable);

// The warning of an automatic search that found nothing: where this
// platform's converter is expected and how to give it.
std::string converter_not_found_text();

// The user's home folder ($HOME, else the password database; "" if unknown).
std::string user_home_folder();

}  // namespace quorvel
