// The report of one run. The same fields feed both forms: human-readable text on standard output,
// printed section by section and phase by phase as the run goes, or (--json) one JSON document
// printed at the end. The fields are documented in docs/command.md.
#pragma once

#include <string>

#include "tools/kelsparse/command.hpp"
#include "tools/lib/frontend/json.hpp"

namespace kelsparse::command {

class Report {
public:
    // `hasPhases`: the command runs solver phases, and the document always has "phases".
    Report(std::string command, bool json, bool hasPhases);

    bool json() const { return json_; }

    // A top-level section ("matrix", "server", "system", "solution", "blocks", ...).
    void section(const std::string& name, Json value);
    // One phase, appended to "phases" ("analyse", "factorize", "refactorize", "solve", "rank").
    void phase(Json phase);
    // Ends the report with the run's exit code and its error (null when it succeeded): the error
    // line goes to standard error, and the JSON document (with "exit_code" and "error") is written.
    // Returns the exit code.
    int finish(int exitCode, const CommandError* error);

private:
    std::string command_;
    bool json_;
    bool hasPhases_;
    Json document_;
};

}  // namespace kelsparse::command
