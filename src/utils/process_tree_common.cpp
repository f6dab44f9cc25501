#include <signal.h>

#include "utils/process_tree.h"

namespace quorvel {

void kill_descendants(pid_t root) {
  // Freeze level by level: a stopped parent cannot fork new children, so a
  // second listing after the stops finds everything that is left.
  std::vector<pid_t> frozen;
  for (int round = 0; round < 3; ++round) {
    bool found_new = false;
    for (pid_t pid : list_descendants(root)) {
      bool known = false;
      for (pid_t f : frozen) known = known || f == pid;
      if (known) continue;
      ::kill(pid, SIGSTOP);
      frozen.push_back(pid);
      found_new = true;
    }
    if (!found_new) break;
  }
  for (pid_t pid : frozen) ::kill(pid, SIGKILL);
}

}  // namespace quorvel
