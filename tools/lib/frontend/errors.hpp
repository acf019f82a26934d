// The error that ends what a front end asked of the solver, with its kind: each kind is one exit
// code of the command and one exception class of the Python module.
#pragma once

#include <stdexcept>
#include <string>

namespace kelsparse::command {

enum class ErrorKind { Failure, Usage, BadInput, ServerUnavailable, NumericalFailure };

// The message is one line, naming the file (and line) or the call that failed.
class CommandError : public std::runtime_error {
public:
    CommandError(ErrorKind errorKind, const std::string& message) : std::runtime_error(message), kind(errorKind) {}
    ErrorKind kind;
};

}  // namespace kelsparse::command
