/*
 * Makes MacToolsSource the default source, built on the first call.
 */
#include "platform/disk_source.h"
#include "platform/mac_tools_source.h"

namespace quorvel {

DiskSource& default_disk_source() {
  static MacToolsSource source;
  return source;
}

}  // namespace quorvel
