/*
 * Supplies macOS's `open` command as the default program for opening web addresses.
 */
#include "gui/site_opener.h"

namespace quorvel {

const char* default_site_opener() { return "open"; }

}  // namespace quorvel
