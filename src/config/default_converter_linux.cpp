#include "config/config.h"

namespace quorvel {

// Adobe makes no converter for Linux: the user puts a wrapper that runs it
// on the path, and the settings window's search finds it there.
std::string default_dng_converter_path() { return ""; }

}  // namespace quorvel
