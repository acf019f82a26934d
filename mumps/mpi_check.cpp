/*
 * Turns a failed MPI return code into an MpiFailure whose text names the call and its place and
 * holds MPI's message and error class.
 */
#include "mumps/mpi_check.hpp"

#include <mpi.h>

namespace kelsparse::mumps {

void mpi_check(int result, const char* call, const char* file, int line) {
    if (result == MPI_SUCCESS) return;
    int errorClass = MPI_ERR_UNKNOWN;
    // When the class or the text cannot be had, MPI_ERR_UNKNOWN or an empty text stands in, so the
    // failure is still thrown.
    if (MPI_Error_class(result, &errorClass) != MPI_SUCCESS) errorClass = MPI_ERR_UNKNOWN;
    char text[MPI_MAX_ERROR_STRING] = {};
    int length = 0;
    if (MPI_Error_string(result, text, &length) != MPI_SUCCESS) length = 0;
    throw MpiFailure(std::string(call) + " failed at " + file + ":" + std::to_string(line) + ": " +
                         std::string(text, static_cast<std::size_t>(length)) + " (error class " +
                         std::to_string(errorClass) + ")",
                     errorClass);
}

}  // namespace kelsparse::mumps
