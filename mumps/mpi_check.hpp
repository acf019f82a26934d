// The one form every MPI call of a rank goes through: the communicators return their errors
// (MPI_ERRORS_RETURN), and a call that fails becomes an MpiFailure that names the call, where it was
// made and MPI's error class. Rank 0 reports it to the server as kEngineCommunicationFailed (with
// the class) and ends; a worker ends. Either way the keeper then ends the job.
#pragma once

#include <stdexcept>
#include <string>

namespace kelsparse::mumps {

class MpiFailure : public std::runtime_error {
public:
    MpiFailure(const std::string& what, int errorClass) : std::runtime_error(what), errorClass_(errorClass) {}
    int errorClass() const { return errorClass_; }

private:
    int errorClass_;
};

// Throws MpiFailure when `result` is not MPI_SUCCESS.
void mpi_check(int result, const char* call, const char* file, int line);

}  // namespace kelsparse::mumps

#define KELSPARSE_MPI(call) ::kelsparse::mumps::mpi_check((call), #call, __FILE__, __LINE__)
