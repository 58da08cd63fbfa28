#pragma once

namespace mirel {

// In a child between fork and exec: marks every descriptor above the
// standard streams close-on-exec, so the program started next inherits none
// of ours (a pipe's write end held by it keeps the reader from its end; a
// socket or a folder stays alive with it), whichever library opened it.
// Makes only system calls, as a child of a process with threads must.
void CloseInheritedOnExec();

} // namespace mirel
