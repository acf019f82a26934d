// KelSparseExe: the server process. The command line is the argument vector joined with blanks.
#include "host/command_line.hpp"
#include "host/process_entry.hpp"

int main(int argc, char** argv) {
    return kelsparse::host::process_entry(kelsparse::host::join_command_line(argc, argv));
}
