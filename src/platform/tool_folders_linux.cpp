/*
 * Names no folders, so put_tool_folders_first returns with PATH untouched.
 */
#include "platform/tool_folders.h"

namespace quorvel {

std::vector<std::string> preferred_tool_folders() { return {}; }

}  // namespace quorvel
