#pragma once
// The names rsync gives the file it is receiving: "." + a stem made from the
// file's name + "." + six characters, beside the target. A program killed in
// the middle of a copy leaves such a file behind.
// Pure functions; any thread may call them.

#include <string>

namespace quorvel {

// The stem rsync 3 makes from a file name: one leading "." dropped, cut to
// 246 bytes (a cut inside a UTF-8 character drops all the bytes above 0x7F
// before it), one trailing "." dropped.
std::string rsync_temp_stem(const std::string& file_name);

// Whether `name` is rsync's temporary name for a file whose name gives
// `stem` (see rsync_temp_stem).
bool is_rsync_temp_name(const std::string& name, const std::string& stem);

}  // namespace quorvel
