#pragma once
// What the managed states keep of a running child: enough to end it from
// another thread while its owner waits for it.

#include <sys/types.h>

namespace cvt::platform {

struct ChildRef {
    pid_t pid = 0;  // every child leads its own process group (pgid == pid)
};

// Ends the child alone.
void kill_process(pid_t pid);
// Ends the child and everything it started (its process group).
void kill_process_tree(pid_t pid);

}  // namespace cvt::platform
