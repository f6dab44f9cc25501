#pragma once
// What the Start button checks before a run begins, as plain values: the
// folders as the user typed them, whether the working folder can take a
// backup, and whether the DNG converter can be run. The window turns each
// answer into its own dialog.
// Reads the file system (the working folder check writes one small file and
// removes it); any thread.

#include <optional>
#include <string>

namespace quorvel {

// A folder as typed or pasted: blanks around it trimmed, a leading "~"
// (alone or before "/") made the user's home folder `home`.
std::string typed_folder(const std::string& text, const std::string& home);

enum class FolderState {
  kUsable,
  kEmpty,
  kRelative,            // not a full path: it would depend on where the program was started
  kMissing,             // and so is its parent
  kMissingParentThere,  // the folder can be made
  kNotAFolder,
  kNotWritable,
};
struct FolderCheck {
  FolderState state = FolderState::kUsable;
  std::string reason;  // kNotWritable: why, in the user's words
};

// The working folder's state; "can be written" is a real test write.
FolderCheck check_working_folder(const std::string& folder);

// Why the DNG converter at `path` cannot be run, as the dialog's text naming
// the path, or absent when it can. A path without "/" is looked for on
// `path_variable`, as the run starts it.
std::optional<std::string> dng_converter_problem(const std::string& path, const std::string& path_variable);

}  // namespace quorvel
