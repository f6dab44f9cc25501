#pragma once
// Where one transfer's copies are in its target. The copier places a copy
// under its listed name or, when that name holds another file, under a free
// numbered name beside it (IMG_0001_1.JPG), and leaves a file that was
// already complete in the target where it found it. Its result names only
// the verified copies, by where they were placed: these tell which listed
// file each one is, and where the other copies are.
//
// No state; any thread.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvel {

// The listed name `placed` is numbered after (IMG_0001_1.JPG ->
// IMG_0001.JPG), or absent when it carries no number.
std::optional<std::string> unnumbered_name(const std::string& placed);

// Placed name -> the listed name it is a copy of: its own name when that is
// listed, else the name it is numbered after. Each listed name is given to
// one placed name at most; placed names that fit none are left out, and so
// is a listed name that is also the numbered name of another listed file
// with no other copy (IMG_0001_1.JPG may then be either file's copy).
std::map<std::string, std::string> listed_names_of(const std::vector<std::string>& placed,
                                                   const std::set<std::string>& listed);

// The copy of `source_file` (listed as `relative`) that a transfer left in
// `target_root` without naming it: the first of the file's own name and its
// numbered names that has the source's size and whole second, else the one
// of them with its size and bytes (read only when several have its size),
// else its own name.
std::string find_kept_copy(const std::string& source_file, const std::string& target_root,
                           const std::string& relative);

}  // namespace quorvel
