/*
 * Walks down from the given pid by asking the system for each found process's direct children in
 * turn, with no snapshot of the whole process table.
 */
#include <libproc.h>

#include "utils/process_tree.h"

namespace quorvel {

std::vector<pid_t> list_descendants(pid_t pid) {
  std::vector<pid_t> found;
  std::vector<pid_t> todo{pid};
  while (!todo.empty()) {
    pid_t parent = todo.back();
    todo.pop_back();
    pid_t children[256];
    int count = proc_listchildpids(parent, children, sizeof(children));
    for (int i = 0; i < count && i < 256; ++i) {
      found.push_back(children[i]);
      todo.push_back(children[i]);
    }
  }
  return found;
}

}  // namespace quorvel
