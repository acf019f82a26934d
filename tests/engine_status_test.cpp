// The words the front ends give the distributed engine's statuses: every status has its own, the
// details of EINFO(3) are read (the host of an unreachable line named from the hosts file, the step
// and the setting of a time-out, the reason of a start that failed), and the engine's own code
// appears only where the engine reported an error of its own. The settings a request gives the
// server's environment, and the orderings by name.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "kelsparse/engine.hpp"
#include "tests/support/temp_directory.hpp"
#include "tools/lib/frontend/engine_session.hpp"
#include "tools/lib/frontend/engine_status.hpp"
#include "tools/lib/frontend/errors.hpp"

namespace kelsparse {
namespace {

using command::engine_status_text;

TEST(EngineStatusText, EveryStatusHasWordsOfItsOwnWithItsDetail) {
    const test::TemporaryWorkingDirectory directory;
    std::ofstream("hosts") << "# the cluster\nnode1 slots=4\n  node2.example slots=8 max_slots=8\n";
    struct Case {
        std::vector<int> einfo;  // EINFO(1..3)
        std::vector<std::string> says;
        std::vector<std::string> saysNot;
    };
    const Case cases[] = {
        {{0, 0, 0}, {"success"}, {}},
        {{kEngineRankDeficient, 0, 0}, {"rank deficient"}, {}},
        {{kEngineBadArgument, 0, 0}, {"out of range"}, {}},
        {{kEngineNoAnalysis, 0, 0}, {"out of order"}, {}},
        {{kEngineUnavailable, 0, 0}, {"no distributed engine"}, {}},
        {{kEngineStartFailed, 0, kStartNoWorkerProgram}, {"could not be started", "KelSparseMumpsWorker"}, {}},
        {{kEngineStartFailed, 0, kStartRootRefused},
         {"as root", "OMPI_ALLOW_RUN_AS_ROOT=1", "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1"},
         {}},
        {{kEngineStartFailed, 0, kStartMpiFailed}, {"MPI or the processes of the job"}, {"OMPI_"}},
        {{kEngineStartFailed, 0, kStartHostsUnreadable}, {"hosts file cannot be read"}, {}},
        {{kEngineJobLost, 0, 0}, {"ended during the call"}, {}},
        {{kEngineFailed, -9, 1234}, {"the engine's own code -9, detail 1234"}, {}},
        // The hosts file's line 3 names node2.example (line 1 is a comment).
        {{kEngineHostUnreachable, 0, 3},
         {"node2.example", "line 3 of hosts", "did not answer", "KELSPARSE_ENGINE_START_SECONDS", "--start-limit"},
         {"node1"}},
        {{kEngineHostUnreachable, 0, 9}, {"the host on line 9 of the hosts file", "did not answer"}, {}},
        {{kEngineHostUnreachable, 0, 0}, {"a host of the hosts file", "did not answer"}, {}},
        {{kEngineTimedOut, 0, kStepStart}, {"starting the job", "KELSPARSE_ENGINE_START_SECONDS", "15 s"}, {}},
        {{kEngineTimedOut, 0, kStepCall}, {"stopped answering during the call", "ended"}, {"START_SECONDS"}},
        {{kEngineTimedOut, 0, kStepEnd}, {"ending the job"}, {"START_SECONDS"}},
        {{kEngineCommunicationFailed, 0, 7}, {"message between the ranks", "error class 7", "ended"}, {}},
        {{kEngineSingular, 0, 0}, {"singular", "rank deficient", "no factors"}, {"own code"}},
        {{kEngineOutOfMemory, 0, 0}, {"memory ran short"}, {"own code"}},
    };
    std::set<std::string> texts;
    for (const Case& c : cases) {
        std::array<int, kEngineInfoLength> einfo{};
        std::copy(c.einfo.begin(), c.einfo.end(), einfo.begin());
        const std::string text = engine_status_text(einfo.data(), "hosts");
        for (const std::string& word : c.says) EXPECT_NE(text.find(word), std::string::npos) << word << " in: " << text;
        for (const std::string& word : c.saysNot) EXPECT_EQ(text.find(word), std::string::npos) << word << " in: " << text;
        EXPECT_EQ(text.find("status "), std::string::npos) << text;  // words, not a bare number
        EXPECT_TRUE(texts.insert(text).second) << "said twice: " << text;
    }
}

TEST(EngineStatusText, HostOnLineReadsTheFirstWordOfThatLine) {
    const test::TemporaryWorkingDirectory directory;
    std::ofstream("hosts") << "alpha slots=2\n\n\tbeta\n";
    EXPECT_EQ(command::host_on_line("hosts", 1), "alpha");
    EXPECT_EQ(command::host_on_line("hosts", 2), "");
    EXPECT_EQ(command::host_on_line("hosts", 3), "beta");
    EXPECT_EQ(command::host_on_line("hosts", 4), "");
    EXPECT_EQ(command::host_on_line("no-such-file", 1), "");
    EXPECT_EQ(command::host_on_line("", 1), "");
}

TEST(EngineStatusText, OrderingsAreNamedFromTheirConstants) {
    const std::pair<int, const char*> names[] = {
        {kOrderingAmd, "AMD"},     {kOrderingGiven, "given"}, {kOrderingAmf, "AMF"},   {kOrderingScotch, "SCOTCH"},
        {kOrderingPord, "PORD"},   {kOrderingMetis, "METIS"}, {kOrderingQamd, "QAMD"}, {kOrderingChosen, "none"},
    };
    for (const auto& [ordering, name] : names) EXPECT_EQ(command::ordering_name(ordering), name) << ordering;
}

// The request's settings go to the server's environment only when given, and a request the
// distributed engine cannot serve as asked is refused as bad usage with the reason.
TEST(EngineRequest, SettingsAndRefusals) {
    command::EngineRequest request;
    request.engine = "mumps";
    EXPECT_TRUE(command::engine_environment(request).empty());
    request.ranks = 2;
    request.hosts = "hosts";
    request.startLimit = 2.5;
    request.interface = "eth1";
    const auto settings = command::engine_environment(request);
    ASSERT_EQ(settings.size(), 2u);
    EXPECT_EQ(settings[0], std::make_pair(std::string("KELSPARSE_ENGINE_START_SECONDS"), std::string("2.5")));
    EXPECT_EQ(settings[1], std::make_pair(std::string("KELSPARSE_ENGINE_INTERFACE"), std::string("eth1")));
    EXPECT_NO_THROW(command::check_engine_request(request, false, false, "--engine"));

    struct Refusal {
        command::EngineRequest request;
        const char* says;
    };
    const Refusal refusals[] = {
        {{"mumps", 1, "hosts", 0.0, ""}, "one rank has none"},
        {{"auto", 0, "hosts", 0.0, ""}, "one rank has none"},
        {{"mumps", 2, "", 0.0, "eth0"}, "give it with a hosts file"},
        {{"mumps", 2, "hosts", 0.0, "a/b"}, "not a network interface name"},
        {{"mumps", 2, "hosts", 0.0, "much-too-long-name0"}, "not a network interface name"},
        {{"mumps", 0, "", -1.0, ""}, "positive number of seconds"},
        {{"native", 0, "", 5.0, ""}, "are the distributed engine's"},
        {{"native", 2, "", 0.0, ""}, "are the distributed engine's"},
    };
    for (const Refusal& r : refusals) {
        try {
            command::check_engine_request(r.request, false, false, "--engine");
            ADD_FAILURE() << "not refused: " << r.says;
        } catch (const command::CommandError& error) {
            EXPECT_EQ(error.kind, command::ErrorKind::Usage);
            EXPECT_NE(std::string(error.what()).find(r.says), std::string::npos) << error.what();
        }
    }
}

}  // namespace
}  // namespace kelsparse
