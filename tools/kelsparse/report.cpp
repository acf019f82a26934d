/*
 * Collects a command's results in one JSON document and, unless JSON output was asked for, prints
 * each section and phase as text the moment it is added. section() and phase() both store into
 * document_, with phases kept in order in a "phases" array, and flush standard output after
 * printing. finish() writes any error to standard error; in JSON mode it also fills in phases,
 * exit_code and error and then dumps the whole document. The printers read most keys without a
 * contains() check, so each section must carry the keys its printer reads.
 */
#include "tools/kelsparse/report.hpp"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <vector>

namespace kelsparse::command {
namespace {

// Formats one double with a printf format; 48 characters is ample for the short formats used here,
// and snprintf truncates anything longer.
std::string real(double value, const char* format) {
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Prints a JSON number as a whole number; get<long long> throws nlohmann's type_error for a value
// that is not a number.
std::string integer(const Json& value) {
    return std::to_string(value.get<long long>());
}

// One indented row: the label padded to 22 columns, then the value.
void line(const std::string& label, const std::string& value) {
    std::printf("  %-22s %s\n", label.c_str(), value.c_str());
}

// A list of indices, the first `shown` of them and how many more.
std::string index_list(const Json& list, std::size_t shown) {
    std::string text;
    // Stops at the end of the list or after `shown` items; for example, 25 indices with shown = 20
    // print the first 20 and then " ... (5 more)".
    for (std::size_t k = 0; k < list.size() && k < shown; ++k) {
        if (k > 0) text += ' ';
        text += integer(list[k]);
    }
    if (list.size() > shown) text += " ... (" + std::to_string(list.size() - shown) + " more)";
    // An empty list prints "none" instead of an empty string.
    return list.empty() ? "none" : text;
}

void print_matrix(const Json& m) {
    // A file source shows the path and the matrix name; otherwise "generated KIND SIZE" is shown.
    // The verb after the entry count follows the same test.
    const std::string source = m.contains("file")
                                   ? m["file"].get<std::string>() + " (" + m["name"].get<std::string>() + ")"
                                   : "generated " + m["generated"].get<std::string>();
    std::printf("%-24s %s: %s x %s, %s entries (%s in %.3f s)\n", "matrix", source.c_str(), integer(m["rows"]).c_str(),
                integer(m["columns"]).c_str(), integer(m["entries"]).c_str(), m.contains("file") ? "read" : "generated",
                m["seconds"].get<double>());
}

void print_server(const Json& s) {
    // Only "in-process" selects the in-process line; any other mode is printed as a server process
    // with its start time and registry.
    if (s["mode"] == "in-process") {
        std::printf("%-24s in-process object (--in-process), process %s\n", "solver", integer(s["pid"]).c_str());
    } else {
        std::printf("%-24s KelSparseExe process %s, started in %.3f s, registry %s\n", "server",
                    integer(s["pid"]).c_str(), s["seconds"].get<double>(), s["registry"].get<std::string>().c_str());
    }
    // Both log lines are optional.
    if (s.contains("log")) std::printf("%-24s %s\n", "solver log", s["log"].get<std::string>().c_str());
    if (s.contains("log_note")) std::printf("%-24s %s\n", "", s["log_note"].get<std::string>().c_str());
}

void print_engine(const Json& e) {
    const long long ranks = e["ranks"].get<long long>();
    std::string served = e["engine"].get<std::string>();
    // Only the mumps engine shows its rank count, singular for 1.
    if (served == "mumps") served += " on " + std::to_string(ranks) + (ranks == 1 ? " rank" : " ranks");
    if (e.contains("hosts")) served += " (hosts " + e["hosts"].get<std::string>() + ")";
    // With "auto" the reason for the choice is shown; any other request is marked as asked for.
    if (e["requested"] == "auto") {
        std::printf("%-24s %s (auto: %s)\n", "engine", served.c_str(), e["reason"].get<std::string>().c_str());
    } else {
        std::printf("%-24s %s (asked for)\n", "engine", served.c_str());
    }
}

void print_blocks(const Json& b) {
    std::printf("\nblock structure (%s)\n", b["computed_by"].get<std::string>().c_str());
    line("blocks", integer(b["count"]) + " (" + integer(b["triangular_blocks"]) + " triangular, " +
                       integer(b["general_blocks"]) + " general)");
    line("triangular part", integer(b["triangular_columns"]) + " columns");
    line("general blocks", integer(b["general_columns"]) + " columns, largest " + integer(b["largest_general_order"]));
    line("largest block", integer(b["largest_order"]) + " columns");
    std::string sizes;
    // Each item maps a range label to a block count and is printed as "label: count", with items
    // separated by commas.
    for (const auto& [range, count] : b["orders"].items()) {
        if (!sizes.empty()) sizes += ", ";
        sizes.append(range).append(": ").append(integer(count));
    }
    line("blocks by order", sizes);
    const Json& general = b["general"];
    // With no general blocks the table is skipped.
    if (general.empty()) return;
    constexpr std::size_t kShown = 10;
    // The heading mentions the cut to ten only when there are more than kShown general blocks.
    std::printf(
        "  general blocks%s (sparse: pivots before the full part; full part: rows x columns of its\n"
        "  dense part; factors: entries of L and U, the full part's included; fill: factors per entry):\n",
        general.size() > kShown ? ", the largest 10" : "");
    std::printf("  %8s %10s %8s %10s %8s %11s %12s %7s\n", "block", "first col", "order", "entries", "sparse",
                "full part", "factors", "fill");
    std::vector<const Json*> order;
    for (const Json& block : general) order.push_back(&block);
    // Sorts pointers, so the JSON itself is untouched, by decreasing order. stable_sort keeps
    // blocks of equal order in their listed sequence, so the table shows the largest ten.
    std::stable_sort(order.begin(), order.end(),
                     [](const Json* x, const Json* y) { return (*x)["order"] > (*y)["order"]; });
    for (std::size_t k = 0; k < order.size() && k < kShown; ++k) {
        const Json& block = *order[k];
        const std::string full = integer(block["full_rows"]) + "x" + integer(block["full_columns"]);
        // factor_entries and fill are optional for each block and print as "-" when absent; fill
        // is shown to two decimals.
        std::printf("  %8s %10s %8s %10s %8s %11s %12s %7s\n", integer(block["block"]).c_str(),
                    integer(block["first_column"]).c_str(), integer(block["order"]).c_str(),
                    integer(block["entries"]).c_str(), integer(block["sparse_pivots"]).c_str(), full.c_str(),
                    block.contains("factor_entries") ? integer(block["factor_entries"]).c_str() : "-",
                    block.contains("fill") ? real(block["fill"].get<double>(), "%.2f").c_str() : "-");
    }
}

// Suffix for a program path, depending on whether runnable() accepted it.
std::string found(bool runs) {
    return runs ? "(found)" : "(missing or not executable)";
}

void print_status(const Json& s) {
    // A false registry_exists adds a note that the store file has not been created.
    std::printf("%-24s %s%s\n", "registry", s["registry"].get<std::string>().c_str(),
                s["registry_exists"] == true ? "" : " (no file yet)");
    std::printf("%-24s %s\n", "class", s["class_id"].get<std::string>().c_str());
    if (s["registered"] == true) {
        std::printf("%-24s %s %s\n", "registered server", s["command_line"].get<std::string>().c_str(),
                    found(s["program_runs"] == true).c_str());
        // The program id line is skipped when the ProgID value was empty.
        if (s["prog_id"] != "") std::printf("%-24s %s\n", "program id", s["prog_id"].get<std::string>().c_str());
    } else {
        std::printf("%-24s not registered\n", "registered server");
    }
    std::printf("%-24s %s %s\n", "server beside command", s["server_beside_command"].get<std::string>().c_str(),
                found(s["server_beside_command_runs"] == true).c_str());
}

void print_registration(const Json& r) {
    // Registration and unregistration share this printer; the option string tells them apart, and
    // only a registration shows the command line.
    const bool registered = r["option"] == "-RegServer";
    std::printf("%-24s %s\n", registered ? "registered" : "unregistered", r["server"].get<std::string>().c_str());
    std::printf("%-24s %s\n", "registry", r["registry"].get<std::string>().c_str());
    if (registered && r.contains("command_line")) {
        std::printf("%-24s %s\n", "command line", r["command_line"].get<std::string>().c_str());
    }
}

// Dispatches on the section name; a name without a printer is still stored but prints nothing.
void print_section(const std::string& name, const Json& value) {
    if (name == "matrix") {
        print_matrix(value);
    } else if (name == "server") {
        print_server(value);
    } else if (name == "engine") {
        print_engine(value);
    } else if (name == "system") {
        std::printf("%-24s %s with b = %s, JOB %s\n", "system", value["equation"].get<std::string>().c_str(),
                    value["rhs"].get<std::string>().c_str(), integer(value["job"]).c_str());
    } else if (name == "solution") {
        std::printf("\n%-24s written to %s (the solution of %s)\n", "solution",
                    value["file"].get<std::string>().c_str(), value["of"].get<std::string>().c_str());
    } else if (name == "rank_lists") {
        // rank_lists holds only the path string, not an object.
        std::printf("\n%-24s written to %s\n", "rank lists", value.get<std::string>().c_str());
    } else if (name == "blocks") {
        print_blocks(value);
    } else if (name == "picture") {
        std::printf("\n%-24s written to %s (%s, %s bytes)\n", "picture", value["file"].get<std::string>().c_str(),
                    value["drawing"].get<std::string>().c_str(), integer(value["bytes"]).c_str());
    } else if (name == "status") {
        print_status(value);
    } else if (name == "registration") {
        print_registration(value);
    }
}

// Analysis figures; the dropped-entries line appears only when duplicates or out-of-range entries
// were counted.
void print_analyse(const Json& p) {
    line("structural rank", integer(p["structural_rank"]));
    line("estimated rank", integer(p["estimated_rank"]));
    line("triangular blocks", integer(p["triangular_columns"]) + " columns");
    line("other blocks", integer(p["nontriangular_columns"]) + " columns, " + integer(p["nontriangular_entries"]) +
                             " entries, largest " + integer(p["largest_block_rows"]) + " rows");
    if (p["duplicates"] != 0 || p["out_of_range"] != 0) {
        line("entries dropped",
             integer(p["duplicates"]) + " duplicates summed, " + integer(p["out_of_range"]) + " out of range ignored");
    }
    line("estimated space", "LA = " + integer(p["estimated_storage"]) + " for the factorization");
    line("operations", real(p["operations"].get<double>(), "%.3g"));
}

void print_factorize(const Json& p) {
    line("rank", integer(p["rank"]));
    // storage_per_entry is printed to two decimals, e.g. 3.456 becomes 3.46.
    line("space needed", "LA = " + integer(p["storage"]) + " (" + real(p["storage_per_entry"].get<double>(), "%.2f") +
                             " per matrix entry): the matrix and its factors");
    if (p["dropped"] != 0) line("entries dropped", integer(p["dropped"]));
    line("operations", real(p["operations"].get<double>(), "%.3g"));
}

// The distributed engine's analysis and factorization: its ordering, factors, operations and memory.
void print_engine_phase(const Json& p) {
    // ordering is optional. Estimated factors are shown only while factor_entries is absent, and
    // every line after the return needs factor_entries.
    if (p.contains("ordering")) line("ordering", p["ordering"].get<std::string>());
    if (p.contains("estimated_factor_entries") && !p.contains("factor_entries")) {
        line("estimated factors", integer(p["estimated_factor_entries"]) + " entries");
    }
    if (!p.contains("factor_entries")) return;
    line("rank", integer(p["rank"]) + " (" + integer(p["null_pivots"]) + " null pivots)");
    line("factors", integer(p["factor_entries"]) + " entries (estimated " + integer(p["estimated_factor_entries"]) +
                        "), " + integer(p["delayed_pivots"]) + " delayed pivots");
    line("operations", real(p["operations"].get<double>(), "%.3g"));
    std::string memory;
    // Each rank's memory in bytes is shown in MiB with one decimal, e.g. 3145728 bytes as 3.0,
    // with the ranks separated by commas.
    for (const Json& bytes : p["memory_bytes_per_rank"]) {
        memory += (memory.empty() ? "" : ", ") + real(bytes.get<double>() / (1024.0 * 1024.0), "%.1f");
    }
    line("memory per rank", memory + " MiB");
}

void print_solve(const Json& p) {
    // Each solve figure is optional and printed with %.2e, e.g. 0.000123 as 1.23e-04.
    if (p.contains("backward_errors")) {
        line("backward errors", "ERROR(1) = " + real(p["backward_errors"][0].get<double>(), "%.2e") +
                                    ", ERROR(2) = " + real(p["backward_errors"][1].get<double>(), "%.2e"));
    }
    if (p.contains("forward_error_estimate")) {
        line("forward error estimate", "ERROR(3) = " + real(p["forward_error_estimate"].get<double>(), "%.2e"));
    }
    if (p.contains("scaled_residual")) {
        // The residual's formula names A^T only when the phase marks the transposed system.
        const bool transposed = p.contains("transposed") && p["transposed"] == true;
        line("scaled residual", real(p["scaled_residual"].get<double>(), "%.2e") +
                                    (transposed ? "  (||b - A^T x|| / (||A|| ||x|| + ||b||), infinity norms)"
                                                : "  (||b - A x|| / (||A|| ||x|| + ||b||), infinity norms)"));
    }
    if (p.contains("has_solution")) {
        // has_solution is judged by the backward error unless judged_by names the scaled residual.
        const bool byResidual = p.contains("judged_by") && p["judged_by"] == "scaled_residual";
        line("solution", p["has_solution"] == true
                             ? (byResidual ? "found: the scaled residual is at rounding level"
                                           : "found: the backward error is at rounding level")
                             : "no solution: b is not in the range of the matrix");
    }
}

void print_rank(const Json& p) {
    line("rank", integer(p["rank"]) + " of " + integer(p["rows"]) + " x " + integer(p["columns"]));
    constexpr std::size_t kShown = 20;
    // At most 20 indices of each list are printed; rows and columns with a pivot are not listed
    // here.
    line("rows without pivot", index_list(p["rows_without_pivot"], kShown));
    line("columns without pivot", index_list(p["columns_without_pivot"], kShown));
}

void print_phase(const Json& p) {
    // The title is the phase name and method, followed by JOB and the matrix when present.
    const std::string name = p["phase"];
    std::string title = name + ": " + p["method"].get<std::string>();
    if (p.contains("job")) title += " JOB " + integer(p["job"]);
    if (p.contains("matrix")) title += " on " + p["matrix"].get<std::string>();
    std::printf("\n%s, %s s\n", title.c_str(), real(p["seconds"].get<double>(), "%.3f").c_str());
    // Phases of the mumps engine, except solve, use their own printer.
    const bool engine = p.contains("engine") && p["engine"] == "mumps";
    if (p.contains("status")) {
        line("status", p["status_name"].get<std::string>() + " = " + integer(p["status"]) + ": " +
                           p["status_text"].get<std::string>());
    }
    // A negative status stops after the status line for every phase except solve, whose figures
    // are still printed.
    if (p.contains("status") && p["status"].get<int>() < 0 && name != "solve") return;
    if (engine && name != "solve") {
        print_engine_phase(p);
    } else if (name == "analyse") {
        print_analyse(p);
    } else if (name == "factorize" || name == "refactorize") {
        print_factorize(p);
    } else if (name == "solve") {
        print_solve(p);
    } else if (name == "rank") {
        print_rank(p);
    }
}

}  // namespace

// Every document holds the command name and the build version from the start.
Report::Report(std::string command, bool json, bool hasPhases)
    : command_(std::move(command)), json_(json), hasPhases_(hasPhases) {
    document_["command"] = command_;
    document_["version"] = KELSPARSE_VERSION;
}

// Printing happens before the value is moved into the document; the flush makes each section
// appear as soon as it is added, even when standard output is a pipe.
void Report::section(const std::string& name, Json value) {
    if (!json_) {
        print_section(name, value);
        std::fflush(stdout);
    }
    // A second section under the same name replaces the earlier value.
    document_[name] = std::move(value);
}

void Report::phase(Json phase) {
    if (!json_) {
        print_phase(phase);
        std::fflush(stdout);
    }
    // push_back on an absent key creates the phases array, so it exists once any phase has been
    // added.
    document_["phases"].push_back(std::move(phase));
}

// The error message goes to standard error in both modes, and the exit code passed in is returned
// unchanged.
int Report::finish(int exitCode, const CommandError* error) {
    if (error != nullptr) std::fprintf(stderr, "kelsparse: %s\n", error->what());
    if (json_) {
        // A command with phases gets an empty array even when it failed before its first phase, so
        // the key is always present for it.
        if (hasPhases_ && !document_.contains("phases")) document_["phases"] = Json::array();
        document_["exit_code"] = exitCode;
        if (error != nullptr) {
            document_["error"] = {{"kind", error_kind_name(error->kind)}, {"message", error->what()}};
        } else {
            // error is null on success, so the key is present either way.
            document_["error"] = nullptr;
        }
        // std::endl flushes, so the whole document is written before the exit code is returned.
        std::cout << document_.dump(2) << std::endl;
    }
    return exitCode;
}

}  // namespace kelsparse::command
