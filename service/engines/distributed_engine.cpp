// The distributed engine the server program offers.
#include "service/engines/distributed_engine.hpp"

namespace kelsparse::service {
namespace {

DistributedEngineMaker offeredMaker = nullptr;  // set once at start-up, read on the main thread

}  // namespace

void offer_distributed_engine(DistributedEngineMaker maker) {
    offeredMaker = maker;
}

std::unique_ptr<DistributedEngine> make_distributed_engine() {
    return offeredMaker != nullptr ? offeredMaker() : nullptr;
}

}  // namespace kelsparse::service
