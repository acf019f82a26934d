#include "client/proxy.hpp"

#include <cstring>
#include <new>
#include <optional>

#include "protocol/call_channel.hpp"
#include "platform/server_start.hpp"
#include "platform/spin.hpp"

namespace kelsparse::host {
namespace {

using S = ArgumentSlot;

// The values of the client's arguments as the length rules read them.
class SlotValues final : public ArgumentValues {
public:
    SlotValues(const MethodDescription& method, std::span<const ArgumentSlot> arguments)
        : method_(method), arguments_(arguments) {}

    std::int64_t scalar(std::string_view name) const override {
        const int i = argument_index(method_, name);
        if (i < 0 || method_.arguments[i].type != ArgType::Int) return 0;
        const ArgumentSlot& argument = arguments_[i];
        if (method_.arguments[i].direction == Direction::In) return argument.integer;
        return argument.pointer != nullptr ? *static_cast<const int*>(argument.pointer) : 0;
    }

    std::optional<std::int64_t> entry(std::string_view name, std::int64_t index) const override {
        const int i = argument_index(method_, name);
        if (i < 0 || method_.arguments[i].type != ArgType::IntArray || index < 1) return std::nullopt;
        const auto* entries = static_cast<const int*>(arguments_[i].pointer);
        if (entries == nullptr) return std::nullopt;
        return entries[index - 1];
    }

private:
    const MethodDescription& method_;
    std::span<const ArgumentSlot> arguments_;
};

template <class T>
HRESULT putScalar(FrameWriter& frame, const Parameter& parameter, const ArgumentSlot& argument, T inValue) {
    if (parameter.direction == Direction::In) {
        frame.put(inValue);
        return S_OK;
    }
    if (argument.pointer == nullptr) return E_POINTER;
    frame.put(*static_cast<const T*>(argument.pointer));
    return S_OK;
}

// Where an array's entries lie in memory the server has mapped: the region's identifier (0: in
// none) and the offset of the entries in it.
struct Placement {
    std::uint32_t id = 0;
    std::uint64_t offset = 0;
};

Placement placement_of(const PlacedRegions& placed, const void* entries, std::size_t bytes) {
    const auto* start = static_cast<const std::byte*>(entries);
    auto region = placed.upper_bound(start);
    if (region == placed.begin()) return {};
    --region;
    const std::size_t offset = static_cast<std::size_t>(start - region->first);
    const std::size_t size = region->second.region->size();
    if (offset % alignof(double) != 0 || offset > size || bytes > size - offset) return {};
    return {region->second.id, offset};
}

// What a request says of one array argument: its entry count, where its entries start in the body,
// and whether they stay in a placed region instead.
struct ArrayArgument {
    std::uint32_t count = 0;
    std::size_t offset = 0;
    bool inPlace = false;
};

// The request body of one call, and what it says of each array argument in `arrays`. Without
// `placed` (the server has no placed region) the request says nothing of where arrays are.
HRESULT encodeRequest(const MethodDescription& method, std::span<const ArgumentSlot> arguments, FrameWriter& frame,
                      const PlacedRegions* placed, std::vector<ArrayArgument>& arrays) {
    const SlotValues values(method, arguments);
    arrays.assign(arguments.size(), {});
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const Parameter& parameter = method.arguments[i];
        const ArgumentSlot& argument = arguments[i];
        HRESULT status = S_OK;
        switch (parameter.type) {
            case ArgType::Int:
                status =
                    putScalar<std::int32_t>(frame, parameter, argument, static_cast<std::int32_t>(argument.integer));
                break;
            case ArgType::Double:
                status = putScalar<double>(frame, parameter, argument, argument.real);
                break;
            case ArgType::String:
                if (argument.text.size() > platform::kMaxFrameBody) return E_INVALIDARG;
                frame.put(static_cast<std::uint32_t>(argument.text.size()));
                frame.putBytes(argument.text.data(), argument.text.size());
                break;
            case ArgType::Guid:
                if (argument.guid == nullptr) return E_POINTER;
                frame.put(*argument.guid);
                break;
            case ArgType::Object:
                if (argument.pointer == nullptr) return E_POINTER;
                break;
            case ArgType::IntArray:
            case ArgType::Int64Array:
            case ArgType::DoubleArray: {
                const std::int64_t count = parameter.length(values);
                if (count > static_cast<std::int64_t>(platform::kMaxFrameBody / entry_size(parameter.type))) {
                    return E_INVALIDARG;  // more than one frame can carry
                }
                if (count > 0 && argument.pointer == nullptr) return E_POINTER;
                ArrayArgument& array = arrays[i];
                array.count = static_cast<std::uint32_t>(count);
                frame.put(array.count);
                const std::size_t bytes = array.count * entry_size(parameter.type);
                if (placed != nullptr && parameter.type == ArgType::DoubleArray) {
                    const Placement where = placement_of(*placed, argument.pointer, bytes);
                    frame.put(where.id);
                    if (where.id != 0) {
                        frame.put(where.offset);
                        array.inPlace = true;
                        break;
                    }
                }
                frame.putArrayRef(argument.pointer, bytes);  // sent from where it is
                array.offset = frame.size() - bytes;
                break;
            }
        }
        if (status != S_OK) return status;
    }
    return frame.size() <= platform::kMaxFrameBody ? S_OK : E_INVALIDARG;
}

// Writes the in/out arguments of a reply back into the client's variables; false when the reply
// does not have the shape the table gives it. The entries of its arrays are in the reply, or, with
// `request`, where they were in the request (in the channel or the shared region); those in place
// are already in the client's own placed memory.
bool decodeReply(const MethodDescription& method, std::span<ArgumentSlot> arguments,
                 const std::vector<ArrayArgument>& arrays, FrameReader& reply, const std::byte* request) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const Parameter& parameter = method.arguments[i];
        if (parameter.direction != Direction::InOut) continue;
        void* to = arguments[i].pointer;
        switch (parameter.type) {
            case ArgType::Int:
                if (!reply.getBytes(to, sizeof(std::int32_t))) return false;
                break;
            case ArgType::Double:
                if (!reply.getBytes(to, sizeof(double))) return false;
                break;
            case ArgType::Object:
                if (!reply.getBytes(to, sizeof(std::uint32_t))) return false;
                break;
            case ArgType::IntArray:
            case ArgType::Int64Array:
            case ArgType::DoubleArray: {
                std::uint32_t count = 0;
                if (!reply.get(count) || count != arrays[i].count) return false;
                const std::size_t bytes = count * entry_size(parameter.type);
                if (arrays[i].inPlace) break;  // the server wrote them where the client has them
                if (request != nullptr) {
                    if (bytes > 0) std::memcpy(to, request + arrays[i].offset, bytes);
                } else if (!reply.align() || !reply.getBytes(to, bytes)) {
                    return false;
                }
                break;
            }
            case ArgType::String:
            case ArgType::Guid:
                return false;  // in only
        }
    }
    return reply.atEnd();
}

}  // namespace

HRESULT ClientConnection::invoke(std::uint32_t objectId, InterfaceIndex interface, std::uint32_t slot,
                                 std::span<ArgumentSlot> arguments) {
    const MethodDescription* method = find_method(interface, slot);
    if (method == nullptr || method->arguments.size() != arguments.size()) return RPC_E_INVALIDMETHOD;
    std::lock_guard<std::mutex> guard(callMutex_);
    startCallClock();
    const bool placing = !placed_.empty();
    FrameWriter request;
    request.put(objectId);
    request.put(static_cast<std::uint32_t>(interface));
    request.put(placing ? slot | kPlacedArrays : slot);
    std::vector<ArrayArgument> arrays;
    if (const HRESULT status = encodeRequest(*method, arguments, request, placing ? &placed_ : nullptr, arrays);
        status != S_OK) {
        return status;
    }
    if (broken_) return RPC_E_DISCONNECTED;
    platform::FrameBytes reply;
    const bool channel = request.size() <= kChannelRequestBytes && openChannel();
    // A region pays when a method sends large arrays again and again (refactorizations and solves
    // in a loop): its pages are touched once. A fresh region's first touch costs more than the
    // frame through the connection (both processes fault on each of its pages), so a region is
    // made or grown only for a method's second large request; one that is there already serves.
    const bool large = !channel && request.size() >= kSharedRequestBytes;
    const bool repeated = large && !largeRequestsSent_.insert(method).second;
    const bool regionFits = region_ != nullptr && region_->size() >= request.size();
    bool shared = large && (repeated || regionFits) && placeInRegion(request);
    for (;;) {
        ReplyWait& wait = replyWaits_[method];
        const bool exchanged =
            channel ? exchangeThroughChannel(request, reply, wait) : exchange(shared, request, reply, wait);
        if (broken_ || !exchanged) return disconnected();
        FrameReader reader(reply);
        std::int32_t result = 0;
        std::uint32_t ran = 0;
        // The arrays of a request in the channel or the region stay there: the reply has only their counts.
        const std::byte* requestEntries = channel  ? channel_->data() + kChannelRequestAt
                                          : shared ? region_->data()
                                                   : nullptr;
        if (!reader.get(result) || !reader.get(ran) || (ran == 0 && !reader.atEnd()) ||
            (ran != 0 && !decodeReply(*method, arguments, arrays, reader, requestEntries))) {
            return serverFault();
        }
        if (!shared || ran != 0 || result != E_OUTOFMEMORY) return result;
        // The server could not map the region: this and later calls go through the connection.
        region_.reset();
        regionUnavailable_ = true;
        shared = false;
    }
}

bool ClientConnection::placeInRegion(const FrameWriter& request) {
    if (regionUnavailable_) return false;
    const std::size_t size = request.size();
    if (region_ == nullptr || region_->size() < size) {
        std::size_t wanted = kSmallestSharedRegion;
        while (wanted < size) wanted *= 2;
        std::unique_ptr<platform::SharedRegion> larger = platform::SharedRegion::create(wanted);
        if (larger == nullptr) return false;  // through the connection, as small calls go
        region_.reset();
        FrameWriter announcement;
        announcement.put(static_cast<std::uint64_t>(larger->size()));
        if (!socket_.send(kRegionFrame, announcement.body, larger->descriptor())) {
            broken_ = true;
            return false;
        }
        region_ = std::move(larger);
    }
    request.copyTo(region_->data());
    return true;
}

bool ClientConnection::exchange(bool shared, const FrameWriter& request, platform::FrameBytes& reply, ReplyWait& wait) {
    const auto start = std::chrono::steady_clock::now();
    bool sent;
    if (shared) {
        FrameWriter location;
        location.put(static_cast<std::uint64_t>(request.size()));
        sent = socket_.send(kSharedRequestFrame, location.body);
    } else {
        sent = socket_.send(kRequestFrame, request.pieces());
    }
    if (sent && wait.spin.shouldSpin()) {
        wait.spin.record(socket_.awaitReadable(platform::reply_wait_plan(wait.last)));
    }
    std::uint32_t kind = 0;
    const bool received = sent && receiveFrame(kind, reply) == platform::FrameStatus::Received;
    wait.last = std::chrono::steady_clock::now() - start;
    return received && kind == kReplyFrame;
}

platform::FrameStatus ClientConnection::receiveFrame(std::uint32_t& kind, platform::FrameBytes& body) {
    platform::FrameStatus status;
    do {
        status = socket_.receive(kind, body);
    } while (status == platform::FrameStatus::Received && kind == kReplyReadyFrame);
    return status;
}

bool ClientConnection::openChannel() {
    if (channel_ != nullptr) return true;
    if (channelTried_) return false;
    channelTried_ = true;
    std::unique_ptr<platform::SharedRegion> channel = platform::SharedRegion::create(kChannelBytes);
    if (channel == nullptr || channel->size() != kChannelBytes) return false;
    new (channel->data()) ChannelControl{};  // the control block starts at zero
    FrameWriter announcement;
    announcement.put(static_cast<std::uint64_t>(kChannelBytes));
    if (offer(kChannelFrame, announcement, channel->descriptor()) != S_OK) return false;  // calls go without it
    channel_ = std::move(channel);
    return true;
}

HRESULT ClientConnection::offer(std::uint32_t kind, const FrameWriter& body, int descriptor) {
    platform::FrameBytes reply;
    std::uint32_t replyKind = 0;
    if (!socket_.send(kind, body.body, descriptor) ||
        receiveFrame(replyKind, reply) != platform::FrameStatus::Received || replyKind != kReplyFrame) {
        return disconnected();
    }
    FrameReader reader(reply);
    std::int32_t answer = 0;
    std::uint32_t ran = 0;
    if (!reader.get(answer) || !reader.get(ran) || ran != 0 || !reader.atEnd()) return serverFault();
    return answer;
}

bool ClientConnection::exchangeThroughChannel(const FrameWriter& request, platform::FrameBytes& reply,
                                              ReplyWait& wait) {
    const auto start = std::chrono::steady_clock::now();
    ChannelControl& control = channel_control(channel_->data());
    request.copyTo(channel_->data() + kChannelRequestAt);
    control.requestLength.store(request.size());
    const std::uint64_t number = ++posted_;
    control.requestCount.store(number);
    if (control.serverAsleep.load() != 0 && !socket_.send(kWakeFrame, std::span<const std::byte>())) return false;

    const auto replied = [&] { return control.replyCount.load() == number; };
    bool alive = true;
    if (wait.spin.shouldSpin()) {
        const platform::WaitPlan plan = platform::reply_wait_plan(wait.last);
        if (plan.sleep.count() > 0) alive = sleepUntilReplied(number, plan.sleep);
        if (alive) wait.spin.record(replied() || platform::spin_until(plan.spin, replied));
    }
    while (alive && !replied()) alive = sleepUntilReplied(number, std::nullopt);
    wait.last = std::chrono::steady_clock::now() - start;
    const std::uint64_t length = control.replyLength.load();
    if (!alive || length > kChannelReplyBytes) return false;
    const std::byte* from = channel_->data() + kChannelReplyAt;
    reply.assign(from, from + length);
    return true;
}

bool ClientConnection::sleepUntilReplied(std::uint64_t number, std::optional<std::chrono::microseconds> limit) {
    ChannelControl& control = channel_control(channel_->data());
    control.clientAsleep.store(1);
    bool alive = true;
    if (control.replyCount.load() != number && (!limit || socket_.awaitReadable({*limit, {}}))) {
        std::uint32_t kind = 0;
        platform::FrameBytes ready;
        alive = socket_.receive(kind, ready) == platform::FrameStatus::Received && kind == kReplyReadyFrame;
    }
    control.clientAsleep.store(0);
    return alive;
}

HRESULT ClientConnection::place(const std::shared_ptr<platform::SharedRegion>& region, std::uint32_t& id) {
    std::lock_guard<std::mutex> guard(callMutex_);
    if (broken_) return RPC_E_DISCONNECTED;
    startCallClock();
    FrameWriter announcement;
    announcement.put(++lastPlacedId_);
    announcement.put(static_cast<std::uint64_t>(region->size()));
    if (const HRESULT answer = offer(kPlacedRegionFrame, announcement, region->descriptor()); answer != S_OK) {
        return answer;
    }
    id = lastPlacedId_;
    placed_[region->data()] = PlacedRegion{id, region};
    return S_OK;
}

void ClientConnection::unplace(std::uint32_t id) {
    std::lock_guard<std::mutex> guard(callMutex_);
    for (auto it = placed_.begin(); it != placed_.end(); ++it) {
        if (it->second.id != id) continue;
        placed_.erase(it);
        FrameWriter gone;
        gone.put(id);
        if (!broken_ && !socket_.send(kPlacedRegionGoneFrame, gone.body)) broken_ = true;
        return;
    }
}

HRESULT ClientConnection::serverFault() {
    broken_ = true;  // a server that does not speak the protocol is not talked to again
    socket_.shutdown();
    return RPC_E_SERVERFAULT;
}

HRESULT ClientConnection::disconnected() {
    broken_ = true;
    socket_.shutdown();
    if (!socket_.deadlinePassed()) return RPC_E_DISCONNECTED;
    // A server that does not answer in time is ended: nothing of it is left, and no later call waits.
    if (processId_ > 0) platform::end_server_process(processId_);
    processId_ = -1;
    return RPC_E_TIMEOUT;
}

void ClientConnection::startCallClock() {
    const std::chrono::nanoseconds limit(callTimeLimit_.load());
    socket_.setDeadline(limit.count() > 0 ? std::make_optional(platform::FrameSocket::Clock::now() + limit)
                                          : std::nullopt);
}

ObjectProxy* ClientConnection::proxyFor(std::uint32_t objectId) {
    std::lock_guard<std::mutex> guard(proxiesMutex_);
    ObjectProxy*& proxy = proxies_[objectId];
    if (proxy == nullptr) proxy = new ObjectProxy(shared_from_this(), objectId);
    return proxy;
}

void ClientConnection::forget(std::uint32_t objectId) {
    std::lock_guard<std::mutex> guard(proxiesMutex_);
    proxies_.erase(objectId);
}

ObjectProxy::ObjectProxy(std::shared_ptr<ClientConnection> connection, std::uint32_t objectId)
    : connection_(std::move(connection)), objectId_(objectId) {}

void* ObjectProxy::interfacePointer(const IID& iid) {
    if (iid == IID_IUnknown) return static_cast<IUnknown*>(static_cast<IKelSparse*>(this));
    if (iid == IID_IClassFactory) return static_cast<IClassFactory*>(this);
    if (iid == IID_IKelSparse) return static_cast<IKelSparse*>(this);
    if (iid == IID_IKelSparseWorkSpaceExt) return static_cast<IKelSparseWorkSpaceExt*>(this);
    if (iid == IID_IKelSparseEngine) return static_cast<IKelSparseEngine*>(this);
    return nullptr;
}

HRESULT ObjectProxy::takeObject(HRESULT result, std::uint32_t objectId, const IID& iid, void** object) {
    if (!succeeded(result)) return result;
    ObjectProxy* proxy = connection_->proxyFor(objectId);
    proxy->addServerReference();
    void* pointer = proxy->interfacePointer(iid);
    proxy->AddRef();
    if (pointer == nullptr) {  // an interface this runtime cannot stand for: give the reference back
        proxy->Release();
        return E_NOINTERFACE;
    }
    *object = pointer;
    return S_OK;
}

HRESULT ObjectProxy::QueryInterface(const IID& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (find_interface(iid) == nullptr) return E_NOINTERFACE;
    std::uint32_t objectId = 0;
    const HRESULT result =
        call(InterfaceIndex::Unknown, slot::QueryInterface, std::array{S::in(iid), S::inOut(&objectId)});
    return takeObject(result, objectId, iid, object);
}

ULONG ObjectProxy::AddRef() {
    return ++references_;
}

ULONG ObjectProxy::Release() {
    const ULONG left = --references_;
    if (left == 0) {
        const auto given = static_cast<int>(serverReferences_.exchange(0));
        if (given > 0) call(InterfaceIndex::Unknown, slot::Release, std::array{S::in(given)});
        connection_->forget(objectId_);
        delete this;
    }
    return left;
}

HRESULT ObjectProxy::CreateInstance(IUnknown* outer, const IID& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    std::uint32_t objectId = 0;
    const HRESULT result = call(InterfaceIndex::ClassFactory, slot::CreateInstance,
                                std::array{S::in(outer != nullptr ? 1 : 0), S::in(iid), S::inOut(&objectId)});
    return takeObject(result, objectId, iid, object);
}

HRESULT ObjectProxy::LockServer(int lock) {
    return call(InterfaceIndex::ClassFactory, slot::LockServer, std::array{S::in(lock)});
}

HRESULT ObjectProxy::SetConfig(std::string_view workdir, double oFrac, double ratio, int LA) {
    return call(InterfaceIndex::KelSparse, slot::SetConfig,
                std::array{S::in(workdir), S::in(oFrac), S::in(ratio), S::in(LA)});
}

HRESULT ObjectProxy::KS30ADX(int M, int N, int NE, int JOB, int LA, const double* A, const int* IRN, const int* JCN,
                             const int* KEEP, const double* CNTL, const int* ICNTL, const int* IW, int* INFO,
                             double* RINFO) {
    return call(
        InterfaceIndex::KelSparse, slot::KS30ADX,
        std::array{S::in(M), S::in(N), S::in(NE), S::in(JOB), S::in(LA), S::array(A), S::array(IRN), S::array(JCN),
                   S::array(KEEP), S::array(CNTL), S::array(ICNTL), S::array(IW), S::inOut(INFO), S::inOut(RINFO)});
}

HRESULT ObjectProxy::KS30BDX(int M, int N, int NE, int JOB, const double* A, const double* CNTL, const int* ICNTL,
                             int* INFO, double* RINFO) {
    return call(InterfaceIndex::KelSparse, slot::KS30BDX,
                std::array{S::in(M), S::in(N), S::in(NE), S::in(JOB), S::array(A), S::array(CNTL), S::array(ICNTL),
                           S::inOut(INFO), S::inOut(RINFO)});
}

HRESULT ObjectProxy::KS30CDX(int M, int N, int TRANS, int JOB, const double* CNTL, const int* ICNTL, double* RHS,
                             double* ERR, int* INFO, double* X) {
    return call(InterfaceIndex::KelSparse, slot::KS30CDX,
                std::array{S::in(M), S::in(N), S::in(TRANS), S::in(JOB), S::array(CNTL), S::array(ICNTL), S::array(RHS),
                           S::inOut(ERR), S::inOut(INFO), S::inOut(X)});
}

HRESULT ObjectProxy::KS21ADX(int M, int N, int* RANK, int* ROWS, int* COLS) {
    return call(InterfaceIndex::KelSparse, slot::KS21ADX,
                std::array{S::in(M), S::in(N), S::inOut(RANK), S::inOut(ROWS), S::inOut(COLS)});
}

HRESULT ObjectProxy::KS20ADX(int M, int N, int NE, int LA, const double* A, const int* IRN, const int* JCN, int* IQ,
                             const double* CNTL, const int* ICNTL, int* IP, int* NP, int* IFIRST, int* INFO,
                             double* RINFO) {
    return call(InterfaceIndex::KelSparse, slot::KS20ADX,
                std::array{S::in(M), S::in(N), S::in(NE), S::in(LA), S::array(A), S::array(IRN), S::array(JCN),
                           S::inOut(IQ), S::array(CNTL), S::array(ICNTL), S::inOut(IP), S::inOut(NP), S::array(IFIRST),
                           S::inOut(INFO), S::inOut(RINFO)});
}

HRESULT ObjectProxy::KS20BDX(int M, int N, int NE, int JOB, const double* AA, const int* IRNA, const int* IPTRA,
                             const double* CNTL, const int* ICNTL, int* IP, const int* IQ, int NP, int* INFO,
                             double* RINFO) {
    return call(InterfaceIndex::KelSparse, slot::KS20BDX,
                std::array{S::in(M), S::in(N), S::in(NE), S::in(JOB), S::array(AA), S::array(IRNA), S::array(IPTRA),
                           S::array(CNTL), S::array(ICNTL), S::inOut(IP), S::array(IQ), S::in(NP), S::inOut(INFO),
                           S::inOut(RINFO)});
}

HRESULT ObjectProxy::KS20CDX(int M, int N, const int* ICNTL, const int* IQ, int NP, int TRANS, const double* B,
                             int* INFO, double* X) {
    return call(InterfaceIndex::KelSparse, slot::KS20CDX,
                std::array{S::in(M), S::in(N), S::array(ICNTL), S::array(IQ), S::in(NP), S::in(TRANS), S::array(B),
                           S::inOut(INFO), S::inOut(X)});
}

HRESULT ObjectProxy::KS20_PIVX(int M, int N, int NP, int* NZPVT, double* PIVOTS) {
    return call(InterfaceIndex::KelSparse, slot::KS20_PIVX,
                std::array{S::in(M), S::in(N), S::in(NP), S::inOut(NZPVT), S::inOut(PIVOTS)});
}

HRESULT ObjectProxy::KS21BDX(int M, int N, const int* IQ, int NP, int* RANK, int* ROWS, int* COLS) {
    return call(
        InterfaceIndex::KelSparse, slot::KS21BDX,
        std::array{S::in(M), S::in(N), S::array(IQ), S::in(NP), S::inOut(RANK), S::inOut(ROWS), S::inOut(COLS)});
}

HRESULT ObjectProxy::SetWorkSpace(int flag, int count, int limit, double factor) {
    return call(InterfaceIndex::WorkSpaceExt, slot::SetWorkSpace,
                std::array{S::in(flag), S::in(count), S::in(limit), S::in(factor)});
}

HRESULT ObjectProxy::GetWorkSpace(int* flag, int* count, int* limit, double* factor) {
    return call(InterfaceIndex::WorkSpaceExt, slot::GetWorkSpace,
                std::array{S::inOut(flag), S::inOut(count), S::inOut(limit), S::inOut(factor)});
}

HRESULT ObjectProxy::SelectEngine(int KIND, int RANKS, std::string_view HOSTS, int* EINFO) {
    return call(InterfaceIndex::Engine, slot::SelectEngine,
                std::array{S::in(KIND), S::in(RANKS), S::in(HOSTS), S::inOut(EINFO)});
}

HRESULT ObjectProxy::EngineAnalyse(int M, int N, int NE, const double* A, const int* IRN, const int* JCN,
                                   const int* ECNTL, int* EINFO) {
    return call(InterfaceIndex::Engine, slot::EngineAnalyse,
                std::array{S::in(M), S::in(N), S::in(NE), S::array(A), S::array(IRN), S::array(JCN), S::array(ECNTL),
                           S::inOut(EINFO)});
}

HRESULT ObjectProxy::EngineFactorize(int JOB, int NE, const double* A, int* EINFO) {
    return call(InterfaceIndex::Engine, slot::EngineFactorize,
                std::array{S::in(JOB), S::in(NE), S::array(A), S::inOut(EINFO)});
}

HRESULT ObjectProxy::EngineSolve(int N, int TRANS, int NRHS, int JOB, const double* RHS, double* X, double* ERR,
                                 int* EINFO) {
    return call(InterfaceIndex::Engine, slot::EngineSolve,
                std::array{S::in(N), S::in(TRANS), S::in(NRHS), S::in(JOB), S::array(RHS), S::inOut(X), S::inOut(ERR),
                           S::inOut(EINFO)});
}

HRESULT ObjectProxy::EngineRank(int N, int* RANK, int* NULLS, int* EINFO) {
    return call(InterfaceIndex::Engine, slot::EngineRank,
                std::array{S::in(N), S::inOut(RANK), S::inOut(NULLS), S::inOut(EINFO)});
}

HRESULT ObjectProxy::EngineStatistics(int NRANKS, std::int64_t* ESTAT, double* RSTAT, std::int64_t* MEMORY,
                                      int* EINFO) {
    return call(InterfaceIndex::Engine, slot::EngineStatistics,
                std::array{S::in(NRANKS), S::inOut(ESTAT), S::inOut(RSTAT), S::inOut(MEMORY), S::inOut(EINFO)});
}

ObjectProxy* connect_class_object(int socket, int serverPid, int processId) {
    auto connection = std::make_shared<ClientConnection>(socket, serverPid, processId);
    ObjectProxy* proxy = connection->proxyFor(0);
    proxy->addServerReference();
    proxy->AddRef();
    return proxy;
}

}  // namespace kelsparse::host
