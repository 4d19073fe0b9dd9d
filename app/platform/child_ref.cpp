/*
 * Sends SIGKILL to one child or to its whole process group.
 */
#include "platform/child_ref.h"

#include <csignal>

namespace cvt::platform {

void kill_process(pid_t pid) {
    if (pid > 0) ::kill(pid, SIGKILL);
}

void kill_process_tree(pid_t pid) {
    // A pid of 0 would make kill() signal the editor's own group.
    if (pid <= 0) return;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

}  // namespace cvt::platform
