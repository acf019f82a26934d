/*
 * Turns the engine's status array into one line of English for the reports, error lines and
 * exceptions, and ordering codes into names. engine_status_text switches on the status in
 * einfo[0]. For the statuses that carry detail it hands einfo[2] to a helper: the start-failure
 * reason, the timed-out step, the MPI error class, or the hosts-file line that host_on_line reads
 * back to a host name. Messages about starting a job append start_bound, so they name the setting
 * that can be raised. Unknown codes fall back to their number.
 */
#include "tools/lib/frontend/engine_status.hpp"

#include <fstream>
#include <sstream>

#include "kelsparse/engine.hpp"

namespace kelsparse::command {
namespace {

std::string n(int value) {
    return std::to_string(value);
}

// Uses default stream formatting, so 30.0 prints as "30 s" and 2.5 as "2.5 s".
std::string seconds_text(double seconds) {
    std::ostringstream text;
    text << seconds << " s";
    return text.str();
}

// The setting that bounds the start of a job, reaching every host included.
std::string start_bound() {
    return "KELSPARSE_ENGINE_START_SECONDS (--start-limit, Solver(start_limit=); default " +
           seconds_text(kEngineDefaultStartSeconds) + ")";
}

// The reason is the detail einfo[2] of a failed start; an unknown or absent reason lists every
// cause the known reasons cover.
std::string start_failure(int reason) {
    switch (reason) {
        case kStartNoWorkerProgram:
            return "the worker program KelSparseMumpsWorker is missing beside the server";
        case kStartRootRefused:
            return "as root, MPI starts only with OMPI_ALLOW_RUN_AS_ROOT=1 and OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 in "
                   "the environment of the client that starts the server";
        case kStartMpiFailed:
            return "MPI or the processes of the job could not be started";
        case kStartHostsUnreadable:
            return "the hosts file cannot be read, or names no host";
        default:  // no reason given: the ones it can be
            return "MPI or its ranks could not be started (the worker program, the hosts file; as root MPI needs "
                   "OMPI_ALLOW_RUN_AS_ROOT=1 and OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 in the client's environment)";
    }
}

// The step comes from einfo[2] of a time-out, and only the start step names its setting. An
// unknown step, say 7, reads "step 7 passed its bound".
std::string timed_out_step(int step) {
    switch (step) {
        case kStepStart:
            return "starting the job passed its bound, " + start_bound();
        case kStepCall:
            return "a rank of the job stopped answering during the call, past the server's bound on a phase";
        case kStepEnd:
            return "ending the job passed the server's bound on it";
        default:
            return "step " + n(step) + " passed its bound";
    }
}

std::string unreachable_host(int line, const std::string& hostsFile) {
    const std::string host = line > 0 ? host_on_line(hostsFile, line) : "";
    std::string which;
    if (!host.empty()) {
        which = "the host " + host + " (line " + n(line) + " of " + hostsFile + ")";
    } else if (line > 0) {
        which = "the host on line " + n(line) + " of the hosts file" + (hostsFile.empty() ? "" : " " + hostsFile);
    } else {
        which = "a host of the hosts file";
    }
    return which + " did not answer within the start limit, " + start_bound() +
           ": check that it is up, reachable by ssh without a password and has the worker program; the job has "
           "been ended";
}

}  // namespace

// Reads the file line by line up to the wanted one; an unopened stream or a file with fewer lines
// makes getline fail and gives "". The host is the first whitespace-separated word, so "node2
// slots=4" gives "node2"; a blank line, or one whose first word starts with '#', also gives "".
std::string host_on_line(const std::string& hostsFile, int line) {
    if (hostsFile.empty() || line < 1) return "";
    std::ifstream file(hostsFile);
    std::string text;
    for (int k = 1; k <= line; ++k) {
        if (!std::getline(file, text)) return "";
    }
    std::istringstream words(text);
    std::string host;
    words >> host;
    return host.empty() || host[0] == '#' ? "" : host;
}

// einfo must hold at least three entries: the status, the engine's own code and the detail. An
// unknown status, say 42, gives "status 42".
std::string engine_status_text(const int* einfo, const std::string& hostsFile) {
    switch (einfo[0]) {
        case 0:
            return "success";
        case kEngineRankDeficient:
            return "warning: rank deficient (null pivots were found)";
        case kEngineBadArgument:
            return "an argument is out of range (kind, ranks, order, counts, JOB or TRANS)";
        case kEngineNoAnalysis:
            return "called out of order (factorize before an analysis, solve or rank before a factorization)";
        case kEngineUnavailable:
            return "the server has no distributed engine (or lost it to a rank that ended before)";
        case kEngineStartFailed:
            return "the job could not be started: " + start_failure(einfo[2]);
        case kEngineJobLost:
            return "a process of the job ended during the call: the job has been ended";
        case kEngineFailed:
            return "the engine reported an error (the engine's own code " + n(einfo[1]) + ", detail " + n(einfo[2]) +
                   ")";
        case kEngineHostUnreachable:
            return unreachable_host(einfo[2], hostsFile);
        case kEngineTimedOut:
            return timed_out_step(einfo[2]) + ": the job has been ended";
        case kEngineCommunicationFailed:
            return "a message between the ranks of the job failed (MPI error class " + n(einfo[2]) +
                   "): the job has been ended";
        case kEngineSingular:
            return "the matrix is singular (rank deficient): the engine keeps no factors of it";
        case kEngineOutOfMemory:
            return "working memory ran short, also after the retries with more";
        default:
            return "status " + n(einfo[0]);
    }
}

// Any code outside the known constants is named "none".
std::string ordering_name(std::int64_t ordering) {
    switch (ordering) {
        case kOrderingAmd:
            return "AMD";
        case kOrderingGiven:
            return "given";
        case kOrderingAmf:
            return "AMF";
        case kOrderingScotch:
            return "SCOTCH";
        case kOrderingPord:
            return "PORD";
        case kOrderingMetis:
            return "METIS";
        case kOrderingQamd:
            return "QAMD";
        case kOrderingEngineChoice:
            return "the engine's choice";
        default:
            return "none";
    }
}

}  // namespace kelsparse::command
