// KelSparseExe: the server process. The command line is the argument vector joined with blanks.
#include "mumps/engine.hpp"
#include "server/command_line.hpp"
#include "server/process_entry.hpp"

int main(int argc, char** argv) {
    kelsparse::mumps::offer_engine();  // started only when a client chooses it
    return kelsparse::host::process_entry(kelsparse::host::join_command_line(argc, argv));
}
