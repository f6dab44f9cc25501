#pragma once
// Small JPEG thumbnails of photos for a report's contact sheet. The picture
// comes from the preview a RAW or JPEG file carries (Exiv2's preview
// manager: the smallest JPEG preview that is large enough), or from a JPEG
// file's own image when it carries none; it is decoded at a reduced size
// (libjpeg-turbo scales by 1/2 to 1/8 while it decodes), shrunk to fit the
// box, turned upright by the EXIF orientation and encoded again.
//
// Any thread; holds no state. Nothing here throws: a file that has no
// usable picture gives an absent thumbnail.

#include <optional>
#include <string>

namespace quorvel {

// The thumbnail's longer side, in pixels.
inline constexpr int kThumbnailSize = 160;

// JPEG bytes of a thumbnail of the photo at `path` that fits in a square
// of `box` pixels, or absent.
std::optional<std::string> make_thumbnail(const std::string& path, int box = kThumbnailSize);

// JPEG bytes of `jpeg` decoded at a reduced size and shrunk to fit in
// `box`, turned by the EXIF `orientation` (1 to 8), or absent when it is no
// JPEG that can be decoded (or would decode to an absurd size).
std::optional<std::string> shrink_jpeg(const std::string& jpeg, int box, int orientation = 1);

}  // namespace quorvel
