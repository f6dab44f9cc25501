#pragma once
// The file endings cameras write their photos and videos in, whatever the
// user's ending lists say. A card holding such a file that no list selects
// must not pass for backed up; a card holding one is a card with media.
// Constant tables; any thread.

#include <string>
#include <vector>

namespace quorvel {

// Lower-case, each with its leading dot.
const std::vector<std::string>& camera_photo_endings();
const std::vector<std::string>& camera_video_endings();
// Both lists, photos first.
const std::vector<std::string>& camera_endings();

// The longest camera ending the file name ends with (compared without
// regard to ASCII case), lower-case; "" when it has none.
std::string camera_ending_of(const std::string& file_name);

// Whether the file name, lower-cased, ends with one of `endings` (given
// lower-case, with the dot).
bool ends_with_ending(const std::string& file_name, const std::vector<std::string>& endings);

}  // namespace quorvel
