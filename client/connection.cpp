/*
 * Carries each proxy call to the server one at a time under callMutex_. invoke encodes the
 * request, then sends it through the call channel when it fits, through the shared region for a
 * method's repeated large requests, or as a frame on the socket otherwise, and finally decodes the
 * reply into the arguments. The channel and the region are memory files announced to the server
 * through openChannel and placeInRegion and reused afterwards; place and unplace manage client
 * memory the server maps. Each method keeps a ReplyWait whose last duration drives the choice
 * between spinning and sleeping. Any transport or protocol failure sets broken_ and shuts the
 * socket, after which invoke and place return RPC_E_DISCONNECTED before sending.
 */
#include "client/connection.hpp"

#include <new>
#include <optional>

#include "client/proxy.hpp"
#include "platform/server_start.hpp"
#include "protocol/call_channel.hpp"

namespace kelsparse::host {

HRESULT ClientConnection::invoke(std::uint32_t objectId, InterfaceIndex interface, std::uint32_t slot,
                                 std::span<ArgumentSlot> arguments) {
    const MethodDescription* method = find_method(interface, slot);
    // The method is looked up in the interface table, and the argument count must match it. This
    // is checked before the lock, so a bad call never touches the connection.
    if (method == nullptr || method->arguments.size() != arguments.size()) return RPC_E_INVALIDMETHOD;
    std::lock_guard<std::mutex> guard(callMutex_);
    // The deadline set here covers every socket wait of this call, including announcing a channel
    // or a region.
    startCallClock();
    const bool placing = !placed_.empty();
    FrameWriter request;
    request.put(objectId);
    request.put(static_cast<std::uint32_t>(interface));
    // With placed regions present, the slot carries kPlacedArrays and encode_request receives
    // placed_, so arrays lying in those regions can be named instead of copied.
    request.put(placing ? slot | kPlacedArrays : slot);
    std::vector<ArrayArgument> arrays;
    if (const HRESULT status = encode_request(*method, arguments, request, placing ? &placed_ : nullptr, arrays);
        status != S_OK) {
        return status;
    }
    // Checked after encoding, so a call on a broken connection is still validated but nothing is
    // sent.
    if (broken_) return RPC_E_DISCONNECTED;
    platform::FrameBytes reply;
    // Only small requests use the channel, and openChannel tries to make it just once per
    // connection.
    const bool channel = request.size() <= kChannelRequestBytes && openChannel();
    // A region pays when a method sends large arrays again and again (refactorizations and solves
    // in a loop): its pages are touched once. A fresh region's first touch costs more than the
    // frame through the connection (both processes fault on each of its pages), so a region is
    // made or grown only for a method's second large request; one that is there already serves.
    const bool large = !channel && request.size() >= kSharedRequestBytes;
    // insert's second is false when the method already sent a large request, so a method's first
    // large request goes as a frame and only later ones use the region.
    const bool repeated = large && !largeRequestsSent_.insert(method).second;
    const bool regionFits = region_ != nullptr && region_->size() >= request.size();
    // A region already large enough is used even for a method's first large request. If placing
    // fails, the request goes as a frame.
    bool shared = large && (repeated || regionFits) && placeInRegion(request);
    // Runs at most twice: a second pass happens only when the server could not map the region.
    // That pass resends the same request as a frame.
    for (;;) {
        // The entry is created with a zero last duration at a method's first call.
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
        // A reply is an int32 result and a uint32 ran. A call that did not run (ran = 0) must end
        // there, and any malformed reply ends the connection as a server fault.
        if (!reader.get(result) || !reader.get(ran) || (ran == 0 && !reader.atEnd()) ||
            (ran != 0 && !decode_reply(*method, arguments, arrays, reader, requestEntries))) {
            return serverFault();
        }
        // The region is dropped only for a shared request the server refused to run with
        // E_OUTOFMEMORY; every other outcome is the call's result.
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
        // The old region is released before the larger one is announced; unlike offer, no reply is
        // awaited for the announcement.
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
    // A shared request sends only its size: its bytes are already in the region.
    if (shared) {
        FrameWriter location;
        location.put(static_cast<std::uint64_t>(request.size()));
        sent = socket_.send(kSharedRequestFrame, location.body);
    } else {
        sent = socket_.send(kRequestFrame, request.pieces());
    }
    // Whether to look for the reply before sleeping; the plan comes from the last call's duration,
    // and the outcome is recorded to steer later calls.
    if (sent && wait.spin.shouldSpin()) {
        wait.spin.record(socket_.awaitReadable(platform::reply_wait_plan(wait.last)));
    }
    std::uint32_t kind = 0;
    const bool received = sent && receiveFrame(kind, reply) == platform::FrameStatus::Received;
    // Updated even on failure, so the next wait follows the most recent call.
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
    // The channel's layout assumes exactly kChannelBytes, so any other size is not used.
    if (channel == nullptr || channel->size() != kChannelBytes) return false;
    // The control block is zeroed before the server ever sees the memory.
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
    // The server's answer to an offer is a reply that did not run and carries nothing more;
    // anything else is a server fault.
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
    // The count is stored last, since it is what announces a new request: the bytes and the length
    // must be in place first.
    control.requestCount.store(number);
    // A wake frame is sent only when the server has said it is asleep.
    if (control.serverAsleep.load() != 0 && !socket_.send(kWakeFrame, std::span<const std::byte>())) return false;

    // Each request has its own number, so a reply counts only when replyCount reaches exactly this
    // number.
    const auto replied = [&] { return control.replyCount.load() == number; };
    bool alive = true;
    if (wait.spin.shouldSpin()) {
        const platform::WaitPlan plan = platform::reply_wait_plan(wait.last);
        if (plan.sleep.count() > 0) alive = sleepUntilReplied(number, plan.sleep);
        // The plan first sleeps for plan.sleep, then spins for plan.spin; whether the reply came
        // by then is recorded.
        if (alive) wait.spin.record(replied() || platform::spin_until(plan.spin, replied));
    }
    while (alive && !replied()) alive = sleepUntilReplied(number, std::nullopt);
    wait.last = std::chrono::steady_clock::now() - start;
    const std::uint64_t length = control.replyLength.load();
    // A reply length beyond the reply area is treated as a failed exchange.
    if (!alive || length > kChannelReplyBytes) return false;
    const std::byte* from = channel_->data() + kChannelReplyAt;
    reply.assign(from, from + length);
    return true;
}

bool ClientConnection::sleepUntilReplied(std::uint64_t number, std::optional<std::chrono::microseconds> limit) {
    ChannelControl& control = channel_control(channel_->data());
    // clientAsleep is set before replyCount is checked, so a reply that lands in between is either
    // seen here or announced by a reply-ready frame.
    control.clientAsleep.store(1);
    bool alive = true;
    // With a limit, an await that expires returns alive without reading anything, and the caller
    // goes on to spin.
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
    // Ids start at 1 and increase, and one is used even when the server refuses the region.
    announcement.put(++lastPlacedId_);
    announcement.put(static_cast<std::uint64_t>(region->size()));
    if (const HRESULT answer = offer(kPlacedRegionFrame, announcement, region->descriptor()); answer != S_OK) {
        return answer;
    }
    id = lastPlacedId_;
    // Keyed by the region's address, so encode_request can find arrays that lie inside it.
    placed_[region->data()] = PlacedRegion{id, region};
    return S_OK;
}

void ClientConnection::unplace(std::uint32_t id) {
    std::lock_guard<std::mutex> guard(callMutex_);
    // A linear search by id. An unknown id does nothing, and the server is told only while the
    // connection is intact.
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
    // Only a passed deadline turns a disconnection into a timeout.
    if (!socket_.deadlinePassed()) return RPC_E_DISCONNECTED;
    // A server that does not answer in time is ended: nothing of it is left, and no later call waits.
    if (processId_ > 0) platform::end_server_process(processId_);
    // Set to -1 so the server process is ended at most once.
    processId_ = -1;
    return RPC_E_TIMEOUT;
}

void ClientConnection::startCallClock() {
    // Read atomically, since setCallTimeLimit may run on another thread without callMutex_. A
    // limit of zero or less means no deadline.
    const std::chrono::nanoseconds limit(callTimeLimit_.load());
    socket_.setDeadline(limit.count() > 0 ? std::make_optional(platform::FrameSocket::Clock::now() + limit)
                                          : std::nullopt);
}

ObjectProxy* ClientConnection::proxyFor(std::uint32_t objectId) {
    std::lock_guard<std::mutex> guard(proxiesMutex_);
    ObjectProxy*& proxy = proxies_[objectId];
    // shared_from_this requires the connection to be owned by a shared_ptr; the map keeps a raw
    // pointer until forget removes it.
    if (proxy == nullptr) proxy = new ObjectProxy(shared_from_this(), objectId);
    return proxy;
}

void ClientConnection::forget(std::uint32_t objectId) {
    std::lock_guard<std::mutex> guard(proxiesMutex_);
    proxies_.erase(objectId);
}

}  // namespace kelsparse::host
