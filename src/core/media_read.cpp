/*
 * Runs one comparison's two files through a short-lived preparer, the copy first, so it is
 * prepared even when the source cannot be opened.
 */
#include "core/media_read.h"

#include <fcntl.h>
#include <unistd.h>

namespace quorvel {

void prepare_media_read(const std::string& source_path, const std::string& copy_path) {
  MediaReadPreparer preparer;
  preparer.prepare_copies({copy_path});
  const int fd = ::open(source_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  preparer.prepare_open_files({fd});
  ::close(fd);
}

}  // namespace quorvel
