#pragma once
// The rules the settings that place the copies must keep: the naming
// pattern, the three folder suffixes and the three ending lists. The
// settings window refuses to save against them, and a run refuses to start
// against them: a value from the settings file or set by a script gets the
// same rules as one typed into the window. Pure; any thread.

#include <string>
#include <vector>

#include "config/config.h"

namespace quorvel {

// The values as texts: the ending lists as typed (or in display form), the
// image list without the RAW endings.
struct PlacementSettings {
  std::string structure;
  std::string raw_suffix;
  std::string dng_suffix;
  std::string video_suffix;
  std::string raw_endings;
  std::string image_endings;
  std::string video_endings;

  // From the lists as the configuration keeps them (the image list holds
  // the RAW endings too).
  static PlacementSettings of_lists(std::string structure, std::string raw_suffix, std::string dng_suffix,
                                    std::string video_suffix, const StringList& raw, const StringList& image,
                                    const StringList& video);
};

// One sentence per problem, in the order of the settings window's fields;
// empty when the values can be used. An ending list that is empty or holds
// something that is no ending would leave photos on the card; a pattern or
// suffix that leads elsewhere would put the copies outside the working
// folder, where no manifest lists them.
std::vector<std::string> placement_problems(const PlacementSettings& settings);

}  // namespace quorvel
