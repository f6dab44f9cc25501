#pragma once
// Earlier checksum manifests made true again where a run was killed while
// its EXIF re-sort moved photos: the manifest still names a photo where it
// was copied, while the photo lies in the folder of its own date. Each
// listed path that is gone is looked for where a re-sort puts it
// ({date}{suffix}/{the same path below the raw date folder}, or a numbered
// name beside it), and its line is moved there only when that file has the
// listed digest.
//
// Run thread, before a run copies anything; reads and rewrites the files in
// `{working_folder}/checksums`.

#include <string>

namespace quorvel {

// Rewrites each manifest of `algo` in the working folder whose moved photos
// were found (an INFO line each). A manifest that cannot be rewritten gives
// a WARNING and stays as it was.
void repair_moved_listings(const std::string& working_folder, const std::string& algo,
                           const std::string& raw_suffix);

}  // namespace quorvel
