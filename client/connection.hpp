// The client's side of a connection to one server process: the calls its proxies make, one at a
// time, through the call channel, the shared region or the connection itself.
//
// Once the server is gone (a broken connection), the call in progress and every later call return
// RPC_E_DISCONNECTED. With a call time limit, a call that has not ended within it returns
// RPC_E_TIMEOUT and the server process is ended, so that every later call returns
// RPC_E_DISCONNECTED.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>

#include "client/marshalling.hpp"
#include "platform/frame_socket.hpp"
#include "platform/shared_region.hpp"
#include "platform/spin.hpp"
#include "protocol/interface_table.hpp"
#include "protocol/wire_codec.hpp"

namespace kelsparse::host {

class ObjectProxy;

class ClientConnection : public std::enable_shared_from_this<ClientConnection> {
public:
    // `processId`: the server process this client started (-1: none), ended when a call times out.
    ClientConnection(int socket, int serverPid, int processId)
        : socket_(socket), serverPid_(serverPid), processId_(processId) {}

    // One call: marshals `arguments` by the table, waits for the reply and writes the in/out
    // arguments back. Returns the method's HRESULT, or the runtime's failure code.
    HRESULT invoke(std::uint32_t objectId, InterfaceIndex interface, std::uint32_t slot,
                   std::span<ArgumentSlot> arguments);

    // The proxy of `objectId`, made when there is none; the caller adds its server reference.
    ObjectProxy* proxyFor(std::uint32_t objectId);
    void forget(std::uint32_t objectId);

    int serverPid() const { return serverPid_; }

    // The time every later call may take at most (0 or less: no limit).
    void setCallTimeLimit(std::chrono::nanoseconds limit) { callTimeLimit_.store(limit.count()); }

    // Offers `region` to the server as memory whose arrays of doubles it uses where they lie; S_OK
    // when the server mapped it (calls then name it instead of copying), its refusal otherwise.
    HRESULT place(const std::shared_ptr<platform::SharedRegion>& region, std::uint32_t& id);
    // The client has freed the placed region `id`.
    void unplace(std::uint32_t id);

private:
    // Copies the request into the shared region, made or enlarged (and sent to the server) first
    // when it is too small; false when the request goes through the connection instead.
    bool placeInRegion(const FrameWriter& request);
    // The wait for the replies of one method: each method has its own, since a short call (a
    // solve) and a long one (a factorization) call for different waits.
    struct ReplyWait {
        std::chrono::nanoseconds last{};  // how long the last call took: the next is expected to take as long
        platform::SpinPolicy spin;        // whether to look for the reply before sleeping
    };
    // Sends the request (in the region, or in the frame) and receives the reply frame.
    bool exchange(bool shared, const FrameWriter& request, platform::FrameBytes& reply, ReplyWait& wait);
    // The call channel, made and sent to the server at the first call; false when there is none
    // (the server could not map it, or the system had no memory file to give).
    bool openChannel();
    // Posts the request in the channel and takes the reply from there.
    bool exchangeThroughChannel(const FrameWriter& request, platform::FrameBytes& reply, ReplyWait& wait);
    // Sleeps on the connection until the reply `number` is in the channel or (with a limit) the
    // limit has passed; false when the connection ended.
    bool sleepUntilReplied(std::uint64_t number, std::optional<std::chrono::microseconds> limit);
    // Receives the next frame other than a reply-ready frame (one that came when the client was
    // already awake says nothing more).
    platform::FrameStatus receiveFrame(std::uint32_t& kind, platform::FrameBytes& body);
    // Offers a memory file (`descriptor`) with a frame of `kind` and returns the server's answer, a
    // reply that did not run; RPC_E_DISCONNECTED or RPC_E_SERVERFAULT (the connection then ends)
    // when there is none.
    HRESULT offer(std::uint32_t kind, const FrameWriter& body, int descriptor);
    // The connection ends: the server broke the protocol, or is gone (or, when the call's time
    // limit has passed, is ended: RPC_E_TIMEOUT).
    HRESULT serverFault();
    HRESULT disconnected();
    // The deadline of the call that starts now, for every wait on the socket until the next call.
    void startCallClock();

    std::mutex callMutex_;  // one call at a time
    platform::FrameSocket socket_;
    int serverPid_;
    int processId_;
    std::atomic<std::chrono::nanoseconds::rep> callTimeLimit_{0};
    bool broken_ = false;
    std::unique_ptr<platform::SharedRegion> channel_;  // the call channel
    bool channelTried_ = false;
    std::uint64_t posted_ = 0;                                  // requests posted in the channel
    std::unique_ptr<platform::SharedRegion> region_;            // the arrays of calls too large for the channel
    bool regionUnavailable_ = false;                            // the server could not map one
    std::map<const MethodDescription*, ReplyWait> replyWaits_;  // by the method of the interface table
    // The methods that have sent a request too large for the channel: only their later ones go
    // through the region (see invoke).
    std::set<const MethodDescription*> largeRequestsSent_;
    PlacedRegions placed_;  // the client's memory the server has mapped
    std::uint32_t lastPlacedId_ = 0;
    std::mutex proxiesMutex_;
    std::map<std::uint32_t, ObjectProxy*> proxies_;
};

}  // namespace kelsparse::host
