// The MUMPS engine: its job, its MUMPS instance, the outcome of each call and the null pivots.
#include "mumps/mumps_engine.hpp"

#include <algorithm>

#include "kelsparse/engine.hpp"
#include "mumps/engine.hpp"
#include "platform/abrupt_exit.hpp"

namespace kelsparse::mumps {
namespace {

std::unique_ptr<service::DistributedEngine> make_engine() {
    return std::make_unique<MumpsEngine>();
}

}  // namespace

void offer_engine() {
    service::offer_distributed_engine(make_engine);
    // A server that ends at once (its client went away during a call) leaves no rank behind.
    platform::on_abrupt_exit([] { Job::instance().endProcessesNow(); });
}

MumpsEngine::MumpsEngine() : job_(Job::instance()) {}

MumpsEngine::~MumpsEngine() {
    endInstance();
    job_.end();
}

void MumpsEngine::endInstance() {
    if (!instance_) return;
    instance_ = false;
    std::vector<std::int64_t> memory;
    job_.run(id_, controls(kMumpsEnd), memory);
}

service::EngineOutcome MumpsEngine::start(int ranks, const std::string& hostsFile) {
    endInstance();
    figures_ = {};
    if (job_.lost()) return {kEngineUnavailable, 0, 0};
    if (!job_.start(ranks, hostsFile)) return {job_.lost() ? kEngineJobLost : kEngineStartFailed, 0, 0};
    std::vector<std::int64_t> memory;
    id_ = DMUMPS_STRUC_C{};
    if (!job_.run(id_, Command{.job = kMumpsInit}, memory)) return {kEngineJobLost, 0, 0};
    instance_ = true;
    std::copy(id_.icntl, id_.icntl + defaults_.size(), defaults_.begin());
    std::copy(id_.cntl, id_.cntl + defaultReals_.size(), defaultReals_.begin());
    if (id_.infog[0] < 0) return {kEngineFailed, id_.infog[0], id_.infog[1]};
    return {};
}

Command MumpsEngine::controls(int job) const {
    Command command{.job = job, .icntl = defaults_, .cntl = defaultReals_};
    command.icntl[0] = -1;  // ICNTL(1..3): no messages
    command.icntl[1] = -1;
    command.icntl[2] = -1;
    command.icntl[3] = 0;
    command.icntl[6] = ordering_;  // ICNTL(7)
    command.icntl[12] = 1;         // ICNTL(13): the root front on one rank, without ScaLAPACK, whose grid
                                   // would span MPI_COMM_WORLD, which a spawned job does not share
    command.icntl[23] = 1;         // ICNTL(24): null pivots are detected and kept out of the factors
    return command;
}

service::EngineOutcome MumpsEngine::run(Command command) {
    if (!instance_) return {job_.lost() ? kEngineJobLost : kEngineUnavailable, 0, 0};
    std::vector<std::int64_t> memory;
    if (!job_.run(id_, command, memory)) {
        instance_ = false;
        return {kEngineJobLost, 0, 0};
    }
    if (!memory.empty()) figures_.memoryPerRank = std::move(memory);
    figures_.lastCode = id_.infog[0];
    if (id_.infog[0] < 0) return {kEngineFailed, id_.infog[0], id_.infog[1]};
    return {0, id_.infog[0], id_.infog[1]};
}

std::vector<int> MumpsEngine::nullPivots() const {
    const auto count = static_cast<std::size_t>(std::max(0, id_.infog[27]));  // INFOG(28)
    std::vector<int> nulls;
    if (id_.pivnul_list != nullptr) nulls.assign(id_.pivnul_list, id_.pivnul_list + count);
    std::sort(nulls.begin(), nulls.end());
    return nulls;
}

}  // namespace kelsparse::mumps
