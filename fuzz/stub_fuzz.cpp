// Fuzz target: the server stub's frame decoder and dispatch (server/stub.hpp) on arbitrary request
// bodies, with the real class object over a server module whose monitor is not started, so that
// decoded calls reach an in-process service object and through it the kernels.
//
// Input: request bodies, each a u16 length (little-endian) and that many bytes (the last one cut
// at the end of the input). One ServerStub handles them in order, as one client's connection;
// then the client goes away (the stub is destroyed), and every object and server lock it held must
// have been given back: the module's lock count is 0 again.
//
// Orders: a call whose order lies beyond kMaxOrder but within what the service accepts
// (workspaceBuffersFit) is legal and costs time and memory in proportion to M and N, many seconds
// in this instrumented build; such a request is skipped (not handed to the stub), so that the run
// explores calls instead of waiting on them. Orders beyond the service's limit are handed on: the
// service must refuse them before it allocates anything.
//
// Refinement: KS30CD runs up to ICNTL(9) solves, and when its backward errors are not numbers
// (after a rank-deficient factorization, say) it neither converges nor stalls and runs all of them
// (a finding, docs/fuzzing.md); ICNTL(9) of a KS30CDX request is capped at kMaxRefinementSteps.
//
// Each body is a heap block of exactly its length, handed to handleInPlace: the object works on
// the arrays where they lie in the body, so AddressSanitizer sees a write past the body's end. A
// write from one array into the next stays inside the body; to see those, the target checks after
// each call that the arrays that travel in only, and that the object only reads, are unchanged
// (all "in" arrays but IFIRST and RHS, which the object may use as work space).
//
// The service object writes its log (and the process-id file when one exists) into the current
// directory, and SetConfig may change that directory. Each input runs in a temporary folder with
// one subfolder "sub" (which holds a process-id file); before a SetConfig request reaches the stub
// its directory is confined to these two: every '/' becomes '_' and ".." becomes "__", so that the
// name is a single entry of the current folder (length and embedded NUL bytes stay as sent). After
// each input the target empties the log and process-id files and returns to the directory it was
// started in (where libFuzzer reads and writes its corpus and findings).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.hpp"
#include "protocol/interface_table.hpp"
#include "protocol/wire_codec.hpp"
#include "server/class_factory.hpp"
#include "server/exe_module.hpp"
#include "server/stub.hpp"
#include "service/log/service_log.hpp"

using namespace kelsparse;
using namespace kelsparse::fuzz;

namespace {

constexpr const char* kSubfolder = "sub";
constexpr std::size_t kHeaderBytes = 12;  // object id, interface, slot
constexpr int kMaxOrder = 20000;
constexpr std::int32_t kMaxRefinementSteps = 100;

struct Server {
    int startDirectory = -1;  // where libFuzzer runs
    std::string folder;
    host::CExeModule module;
    host::CClassFactory classObject{module};

    Server() {
        const char* tmp = std::getenv("TMPDIR");
        folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kelsparse-fuzz-stub-XXXXXX";
        if (::mkdtemp(folder.data()) == nullptr) broken_promise("cannot make a temporary folder");
        const std::string sub = folder + "/" + kSubfolder;
        if (::mkdir(sub.c_str(), 0700) != 0) broken_promise("cannot make the subfolder");
        std::FILE* pid = std::fopen((sub + "/" + service::kProcessIdFileName).c_str(), "w");
        if (pid == nullptr) broken_promise("cannot make the process-id file");
        std::fclose(pid);
        startDirectory = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (startDirectory < 0) broken_promise("cannot open the current directory");
    }

    void enter() const {
        if (::chdir(folder.c_str()) != 0) broken_promise("cannot enter the temporary folder");
    }

    // Logs and the process-id file emptied, back to the directory the run started in.
    void leave() const {
        const std::string sub = folder + "/" + kSubfolder + "/";
        ::unlink((folder + "/" + service::kLogFileName).c_str());
        ::unlink((sub + service::kLogFileName).c_str());
        if (::truncate((sub + service::kProcessIdFileName).c_str(), 0) != 0) {
            broken_promise("cannot empty the process-id file");
        }
        if (::fchdir(startDirectory) != 0) broken_promise("cannot return to the start directory");
    }

    ~Server() {
        leave();
        ::close(startDirectory);
        const std::string sub = folder + "/" + kSubfolder;
        ::unlink((sub + "/" + service::kProcessIdFileName).c_str());
        ::rmdir(sub.c_str());
        ::rmdir(folder.c_str());
    }
};

Server& server() {
    static Server instance;
    return instance;
}

std::uint32_t read_u32(const std::byte* p) {
    std::uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// A solver call (M and N its first two arguments) of an order that the service accepts but that is
// larger than kMaxOrder.
bool large_accepted_order(std::span<const std::byte> request) {
    if (request.size() < kHeaderBytes + 2 * sizeof(std::int32_t)) return false;
    const std::uint32_t interface = read_u32(request.data() + 4), slotNumber = read_u32(request.data() + 8);
    if (interface != static_cast<std::uint32_t>(host::InterfaceIndex::KelSparse) ||
        slotNumber <= host::slot::SetConfig) {
        return false;
    }
    const auto m = static_cast<std::int32_t>(read_u32(request.data() + kHeaderBytes));
    const auto n = static_cast<std::int32_t>(read_u32(request.data() + kHeaderBytes + 4));
    return std::max(m, n) > kMaxOrder && workspaceBuffersFit(m, n);
}

// Confines SetConfig's directory to an entry of the current folder (see the top of the file).
void confine_workdir(std::vector<std::byte>& request) {
    if (request.size() < kHeaderBytes + sizeof(std::uint32_t)) return;
    const std::uint32_t interface = read_u32(request.data() + 4), slotNumber = read_u32(request.data() + 8);
    if (interface != static_cast<std::uint32_t>(host::InterfaceIndex::KelSparse) ||
        slotNumber != host::slot::SetConfig) {
        return;
    }
    const std::size_t length = read_u32(request.data() + kHeaderBytes);
    const std::size_t start = kHeaderBytes + sizeof(std::uint32_t);
    if (length > request.size() - start) return;  // the stub refuses it
    std::byte* text = request.data() + start;
    for (std::size_t k = 0; k < length; ++k) {
        if (text[k] == std::byte{'/'}) text[k] = std::byte{'_'};
    }
    if (length == 2 && text[0] == std::byte{'.'} && text[1] == std::byte{'.'}) {
        text[0] = text[1] = std::byte{'_'};
    }
}

// Where the arrays that the object must leave alone lie in a request, read by the interface
// table as the stub reads it; nothing when the request does not decode.
struct ReadOnlyArray {
    std::size_t at, length;
    std::vector<std::byte> before;
};

struct ArrayPlace {
    const host::Parameter* parameter;
    std::size_t at, length;  // bytes
};

// The arrays of a request where they lie; nothing when the request does not decode.
std::vector<ArrayPlace> array_places(std::span<const std::byte> request) {
    host::FrameReader frame(request);
    std::uint32_t objectId = 0, interface = 0, slotNumber = 0;
    if (!frame.get(objectId) || !frame.get(interface) || !frame.get(slotNumber)) return {};
    if (interface >= host::kInterfaceCount) return {};
    const host::MethodDescription* method = host::find_method(static_cast<host::InterfaceIndex>(interface), slotNumber);
    if (method == nullptr) return {};
    std::vector<ArrayPlace> arrays;
    for (const host::Parameter& parameter : method->arguments) {
        std::uint32_t count = 0;
        switch (parameter.type) {
            case host::ArgType::Int:
                if (frame.take(sizeof(std::int32_t)) == nullptr) return {};
                break;
            case host::ArgType::Double:
                if (frame.take(sizeof(double)) == nullptr) return {};
                break;
            case host::ArgType::String:
                if (!frame.get(count) || frame.take(count) == nullptr) return {};
                break;
            case host::ArgType::Guid:
                if (frame.take(sizeof(GUID)) == nullptr) return {};
                break;
            case host::ArgType::Object:
                break;
            case host::ArgType::IntArray:
            case host::ArgType::Int64Array:
            case host::ArgType::DoubleArray: {
                if (!frame.get(count) || !frame.align()) return {};
                const std::size_t length = count * host::entry_size(parameter.type);
                if (count > frame.remaining() / host::entry_size(parameter.type)) return {};
                const std::size_t at = request.size() - frame.remaining();
                frame.take(length);
                arrays.push_back({&parameter, at, length});
                break;
            }
        }
    }
    return arrays;
}

// The arrays that travel in only and that the object only reads (all but IFIRST and RHS, which it
// may use as work space), with their bytes before the call.
std::vector<ReadOnlyArray> read_only_arrays(std::span<const std::byte> request, const std::vector<ArrayPlace>& places) {
    std::vector<ReadOnlyArray> arrays;
    for (const ArrayPlace& place : places) {
        const bool work = place.parameter->name == "IFIRST" || place.parameter->name == "RHS";
        if (place.parameter->direction != host::Direction::In || work || place.length == 0) continue;
        const auto first = request.begin() + static_cast<std::ptrdiff_t>(place.at);
        arrays.push_back({place.at, place.length, {first, first + static_cast<std::ptrdiff_t>(place.length)}});
    }
    return arrays;
}

// Caps ICNTL(9), the most solves of the refinement, in a KS30CDX request.
void cap_refinement(std::span<std::byte> request, const std::vector<ArrayPlace>& places) {
    if (read_u32(request.data() + 8) != host::slot::KS30CDX) return;
    for (const ArrayPlace& place : places) {
        if (place.parameter->name != "ICNTL" || place.length < 9 * sizeof(std::int32_t)) continue;
        std::byte* entry = request.data() + place.at + 8 * sizeof(std::int32_t);
        std::int32_t steps;
        std::memcpy(&steps, entry, sizeof steps);
        steps = std::min(steps, kMaxRefinementSteps);
        std::memcpy(entry, &steps, sizeof steps);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t bytes) {
    open_null_unit();
    Server& s = server();
    s.enter();
    {
        host::ServerStub stub(&s.classObject);
        std::size_t position = 0;
        while (position + 2 <= bytes) {
            const std::size_t length = data[position] | (data[position + 1] << 8);
            position += 2;
            const std::size_t taken = std::min(length, bytes - position);
            std::vector<std::byte> request(taken);  // exactly the body: reads past it are reported
            if (taken > 0) std::memcpy(request.data(), data + position, taken);
            position += taken;
            if (large_accepted_order(request)) continue;
            confine_workdir(request);
            const std::vector<ArrayPlace> places = array_places(request);
            if (!places.empty()) cap_refinement(request, places);
            const std::vector<ReadOnlyArray> readOnly = read_only_arrays(request, places);
            const host::FrameWriter reply = stub.handleInPlace(request);
            if (reply.size() < 8) broken_promise("a reply without status and flag");
            for (const ReadOnlyArray& array : readOnly) {
                if (std::memcmp(request.data() + array.at, array.before.data(), array.length) != 0) {
                    broken_promise("an array the object only reads was changed");
                }
            }
        }
    }
    if (s.module.lockCount() != 0) broken_promise("locks held after the client went away");
    s.leave();
    return 0;
}
