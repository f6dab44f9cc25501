/*
 * Gives the macOS default converter path, without checking that it exists.
 */
#include "config/config.h"

namespace quorvel {

std::string default_dng_converter_path() {
  return "/Applications/Adobe DNG Converter.app/Contents/MacOS/Adobe DNG Converter";
}

}  // namespace quorvel
