// The processes below a process, read from /proc: what the keeper of a job ends, and where the
// server finds the launcher's connections to hosts that have not answered. No MPI here.
#pragma once

#include <string>
#include <vector>

namespace kelsparse::mumps {

// Every running process below `pid` (its children, theirs, ...), zombies included.
std::vector<int> descendants_of(int pid);
// The command name of `pid` ("" when it has gone) and its arguments (empty when it has gone).
std::string command_name(int pid);
std::vector<std::string> command_arguments(int pid);
// A descriptor of process `pid` that polls readable once it has ended (a pidfd, close-on-exec);
// -1 when it has gone.
int process_handle(int pid);
// Whether `pid` has ended (gone, or a zombie not yet reaped).
bool process_ended(int pid);

// What the TCP connections of process `pid` have received from their peers: Nothing (it holds at
// least one and none has received a byte), Something (one has), or Unknown (it holds none, or they
// cannot be read: the kernel lacks pidfd_getfd or refuses it, or the process has gone).
enum class TcpHeard { Nothing, Something, Unknown };
TcpHeard tcp_heard(int pid);

}  // namespace kelsparse::mumps
