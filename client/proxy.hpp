// The client side of a connection to one server process: the connection itself, and the proxies
// that stand for the server's objects (its class object and its service object).
//
// A proxy counts its references locally; the server counts the references the client holds
// (one per successful QueryInterface or CreateInstance). When a proxy's last reference goes, it
// gives all of its server references back in one Release and the proxy is freed. When the last
// proxy of a connection goes, the connection closes, and the server releases anything left.
//
// Calls on one connection are made one at a time. Once the server is gone (a broken connection),
// the call in progress and every later call return RPC_E_DISCONNECTED. With a call time limit, a
// call that has not ended within it returns RPC_E_TIMEOUT and the server process is ended, so that
// every later call returns RPC_E_DISCONNECTED.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>

#include "protocol/wire_codec.hpp"
#include "kelsparse/engine.hpp"
#include "kelsparse/service.hpp"
#include "platform/frame_socket.hpp"
#include "platform/shared_region.hpp"

namespace kelsparse::host {

class ObjectProxy;

// Memory of the client's that its server has mapped too (KelSparseSharedAlloc), by its start: the
// identifier the server knows it by, and the region.
struct PlacedRegion {
    std::uint32_t id;
    std::shared_ptr<platform::SharedRegion> region;
};
using PlacedRegions = std::map<const std::byte*, PlacedRegion>;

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

// Stands for one object of the server; answers for every interface the server object has.
class ObjectProxy final : public IClassFactory,
                          public IKelSparse,
                          public IKelSparseWorkSpaceExt,
                          public IKelSparseEngine {
public:
    ObjectProxy(std::shared_ptr<ClientConnection> connection, std::uint32_t objectId);

    // A server reference handed to this proxy (by a QueryInterface or a creation).
    void addServerReference() { ++serverReferences_; }
    const std::shared_ptr<ClientConnection>& connection() { return connection_; }
    // The interface pointer for `iid` on this proxy (no reference added); null when unknown.
    void* interfacePointer(const IID& iid);

    // IUnknown
    HRESULT QueryInterface(const IID& iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IClassFactory
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override;
    HRESULT LockServer(int lock) override;

    // IKelSparse
    HRESULT SetConfig(std::string_view workdir, double oFrac, double ratio, int LA) override;
    HRESULT KS30ADX(int M, int N, int NE, int JOB, int LA, const double* A, const int* IRN, const int* JCN,
                    const int* KEEP, const double* CNTL, const int* ICNTL, const int* IW, int* INFO,
                    double* RINFO) override;
    HRESULT KS30BDX(int M, int N, int NE, int JOB, const double* A, const double* CNTL, const int* ICNTL, int* INFO,
                    double* RINFO) override;
    HRESULT KS30CDX(int M, int N, int TRANS, int JOB, const double* CNTL, const int* ICNTL, double* RHS, double* ERR,
                    int* INFO, double* X) override;
    HRESULT KS21ADX(int M, int N, int* RANK, int* ROWS, int* COLS) override;
    HRESULT KS20ADX(int M, int N, int NE, int LA, const double* A, const int* IRN, const int* JCN, int* IQ,
                    const double* CNTL, const int* ICNTL, int* IP, int* NP, int* IFIRST, int* INFO,
                    double* RINFO) override;
    HRESULT KS20BDX(int M, int N, int NE, int JOB, const double* AA, const int* IRNA, const int* IPTRA,
                    const double* CNTL, const int* ICNTL, int* IP, const int* IQ, int NP, int* INFO,
                    double* RINFO) override;
    HRESULT KS20CDX(int M, int N, const int* ICNTL, const int* IQ, int NP, int TRANS, const double* B, int* INFO,
                    double* X) override;
    HRESULT KS20_PIVX(int M, int N, int NP, int* NZPVT, double* PIVOTS) override;
    HRESULT KS21BDX(int M, int N, const int* IQ, int NP, int* RANK, int* ROWS, int* COLS) override;

    // IKelSparseWorkSpaceExt
    HRESULT SetWorkSpace(int flag, int count, int limit, double factor) override;
    HRESULT GetWorkSpace(int* flag, int* count, int* limit, double* factor) override;

    // IKelSparseEngine
    HRESULT SelectEngine(int KIND, int RANKS, std::string_view HOSTS, int* EINFO) override;
    HRESULT EngineAnalyse(int M, int N, int NE, const double* A, const int* IRN, const int* JCN, const int* ECNTL,
                          int* EINFO) override;
    HRESULT EngineFactorize(int JOB, int NE, const double* A, int* EINFO) override;
    HRESULT EngineSolve(int N, int TRANS, int NRHS, int JOB, const double* RHS, double* X, double* ERR,
                        int* EINFO) override;
    HRESULT EngineRank(int N, int* RANK, int* NULLS, int* EINFO) override;
    HRESULT EngineStatistics(int NRANKS, std::int64_t* ESTAT, double* RSTAT, std::int64_t* MEMORY, int* EINFO) override;

private:
    ~ObjectProxy() = default;
    template <std::size_t Count>
    HRESULT call(InterfaceIndex interface, std::uint32_t slot, std::array<ArgumentSlot, Count> arguments) {
        return connection_->invoke(objectId_, interface, slot, arguments);
    }
    // A new object reference from the server (QueryInterface, CreateInstance) as an interface pointer.
    HRESULT takeObject(HRESULT result, std::uint32_t objectId, const IID& iid, void** object);

    std::shared_ptr<ClientConnection> connection_;
    std::uint32_t objectId_;
    std::atomic<std::uint32_t> references_{0};        // local references of the client
    std::atomic<std::uint32_t> serverReferences_{0};  // references the server counts for this client
};

// The class object of a server just started on `socket` (as process `processId`): a proxy holding
// the one server reference that the server's hello grants.
ObjectProxy* connect_class_object(int socket, int serverPid, int processId);

}  // namespace kelsparse::host
