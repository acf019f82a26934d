// Every method of the interface table through a real proxy, connection loop and stub (the server's
// side on a thread of this process, over a socket pair), to an object that records what it received
// and writes every in/out argument: each argument arrives as the client sent it, with the length
// the table gives, and only the in/out ones come back.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "client/proxy.hpp"
#include "platform/frame_socket.hpp"
#include "protocol/interface_table.hpp"
#include "protocol/wire_codec.hpp"
#include "runtime/com_runtime.hpp"
#include "server/connection_loop.hpp"

using namespace kelsparse;
using namespace kelsparse::host;

namespace {

// The entries of every argument in table order, as the length rules read them (a scalar is one entry).
using Entries = std::vector<std::vector<double>>;

class EntryValues final : public ArgumentValues {
public:
    EntryValues(const MethodDescription& method, const Entries& entries) : method_(method), entries_(entries) {}
    std::int64_t scalar(std::string_view name) const override {
        const int i = argument_index(method_, name);
        return i >= 0 && static_cast<std::size_t>(i) < entries_.size() ? static_cast<std::int64_t>(entries_[i][0]) : 0;
    }
    std::optional<std::int64_t> entry(std::string_view name, std::int64_t index) const override {
        const int i = argument_index(method_, name);
        if (i < 0 || static_cast<std::size_t>(i) >= entries_.size() || index < 1 ||
            index > static_cast<std::int64_t>(entries_[i].size())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(entries_[i][index - 1]);
    }

private:
    const MethodDescription& method_;
    const Entries& entries_;
};

// The entries of argument `k` (a value, an in/out scalar or an array of the length its rule gives
// after the arguments before it), appended to `entries`.
template <class P>
void take(const MethodDescription& method, std::size_t k, P value, Entries& entries) {
    if constexpr (std::is_same_v<P, std::string_view>) {
        entries.emplace_back(value.begin(), value.end());
    } else if constexpr (!std::is_pointer_v<P>) {
        entries.push_back({static_cast<double>(value)});
    } else if (!is_array(method.arguments[k].type)) {
        entries.push_back({static_cast<double>(*value)});
    } else {
        const std::int64_t length = method.arguments[k].length(EntryValues(method, entries));
        entries.emplace_back(value, value + length);
    }
}

constexpr double kScalarChange = 1000;

// What the object leaves in argument `k`: in/out scalars grow by kScalarChange, in/out arrays are
// negated over their length, and arrays it may write but that travel in only (work space) are zeroed.
template <class P>
void give(const MethodDescription& method, std::size_t k, P value, const Entries& entries) {
    if constexpr (std::is_pointer_v<P> && !std::is_const_v<std::remove_pointer_t<P>>) {
        const Parameter& parameter = method.arguments[k];
        if (!is_array(parameter.type)) {
            *value += static_cast<std::remove_pointer_t<P>>(kScalarChange);
            return;
        }
        for (std::size_t i = 0; i < entries[k].size(); ++i) {
            value[i] = parameter.direction == Direction::InOut ? -value[i] : 0;
        }
    }
}

struct Received {
    std::string method;
    Entries entries;
};

// The server's object: records every call and writes its outputs.
class RecordingObject final : public IKelSparse, public IKelSparseWorkSpaceExt, public IKelSparseEngine {
public:
    HRESULT QueryInterface(const IID& iid, void** object) override {
        *object = nullptr;
        if (iid == IID_IUnknown || iid == IID_IKelSparse) *object = static_cast<IKelSparse*>(this);
        if (iid == IID_IKelSparseWorkSpaceExt) *object = static_cast<IKelSparseWorkSpaceExt*>(this);
        if (iid == IID_IKelSparseEngine) *object = static_cast<IKelSparseEngine*>(this);
        return *object != nullptr ? S_OK : E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }  // lives as long as the test
    ULONG Release() override { return 1; }

#define RECORD(interface, name, arguments)                                                                        \
    HRESULT name(KELSPARSE_PARAMETERS(arguments)) override {                                                      \
        return record(*find_method(interface_index<interface>, slot::name), KELSPARSE_ARGUMENT_NAMES(arguments)); \
    }
    KELSPARSE_IKELSPARSE_METHODS(RECORD)
    KELSPARSE_IKELSPARSEWORKSPACEEXT_METHODS(RECORD)
    KELSPARSE_IKELSPARSEENGINE_METHODS(RECORD)
#undef RECORD

    std::vector<Received> calls;

private:
    template <class... A>
    HRESULT record(const MethodDescription& method, A... arguments) {
        Received received{std::string(method.name), {}};
        std::size_t k = 0;
        (take(method, k++, arguments, received.entries), ...);
        k = 0;
        (give(method, k++, arguments, received.entries), ...);
        calls.push_back(std::move(received));
        return S_OK;
    }
};

class RecordingFactory final : public IClassFactory {
public:
    explicit RecordingFactory(RecordingObject& object) : object_(object) {}
    HRESULT QueryInterface(const IID& iid, void** object) override {
        *object = iid == IID_IUnknown || iid == IID_IClassFactory ? this : nullptr;
        return *object != nullptr ? S_OK : E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown*, const IID& iid, void** object) override {
        return object_.QueryInterface(iid, object);
    }
    HRESULT LockServer(int) override { return S_OK; }

private:
    RecordingObject& object_;
};

// The client's arguments of one call, made from the table: scalars the length rules read are small
// orders and counts (M and N differ, the permutations are given, the solves are transposed), every
// other entry is distinct.
class CallArguments {
public:
    static constexpr std::size_t kRoom = 64;  // entries of every array, more than any length below

    explicit CallArguments(const MethodDescription& method) : method_(method) {
        const std::map<std::string_view, int> orders{{"M", 3},     {"N", 4},    {"NE", 5},   {"JOB", 2},
                                                     {"TRANS", 1}, {"NRHS", 2}, {"NP", 2},   {"NRANKS", 3},
                                                     {"LA", 60},   {"KIND", 1}, {"RANKS", 2}};
        for (std::size_t k = 0; k < method.arguments.size(); ++k) {
            const Parameter& parameter = method.arguments[k];
            const double first = is_array(parameter.type) ? 100.0 * static_cast<double>(k + 1) : 10.0 + k;
            ints_.emplace_back(kRoom);
            reals_.emplace_back(kRoom);
            wides_.emplace_back(kRoom);
            for (std::size_t i = 0; i < kRoom; ++i) {
                ints_[k][i] = static_cast<int>(first) + static_cast<int>(i);
                reals_[k][i] = first + static_cast<double>(i) + 0.25;
                wides_[k][i] =
                    (std::int64_t{1} << 40) + static_cast<std::int64_t>(first) + static_cast<std::int64_t>(i);
            }
            if (const auto order = orders.find(parameter.name); order != orders.end()) ints_[k][0] = order->second;
            texts_.push_back("text of " + std::string(parameter.name));
        }
    }

    template <class P>
    P as(std::size_t k) {
        using Entry = std::remove_cv_t<std::remove_pointer_t<P>>;
        if constexpr (std::is_same_v<P, int>) {
            return ints_[k][0];
        } else if constexpr (std::is_same_v<P, double>) {
            return reals_[k][0];
        } else if constexpr (std::is_same_v<P, std::string_view>) {
            return texts_[k];
        } else if constexpr (std::is_same_v<Entry, int>) {
            return ints_[k].data();
        } else if constexpr (std::is_same_v<Entry, double>) {
            return reals_[k].data();
        } else {
            return wides_[k].data();
        }
    }

    // The entries of argument `k` (kRoom of an array), as a double each.
    std::vector<double> all(std::size_t k) const {
        const Parameter& parameter = method_.arguments[k];
        if (parameter.type == ArgType::String) return {texts_[k].begin(), texts_[k].end()};
        if (parameter.type == ArgType::Double || parameter.type == ArgType::DoubleArray) return reals_[k];
        if (parameter.type == ArgType::Int64Array) return {wides_[k].begin(), wides_[k].end()};
        return {ints_[k].begin(), ints_[k].end()};
    }

private:
    const MethodDescription& method_;
    std::vector<std::vector<int>> ints_;
    std::vector<std::vector<double>> reals_;
    std::vector<std::vector<std::int64_t>> wides_;
    std::vector<std::string> texts_;
};

// The proxies of the recording object on a connection to a connection loop on its own thread.
class Connection {
public:
    Connection() : factory_(object) {
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        std::promise<std::uint32_t> started;
        server_ = std::thread([this, end = ends[1], &started] {
            started.set_value(GetCurrentThreadId());
            auto served = serve_connection(end, &factory_);
            MSG message;
            while (GetMessage(&message)) DispatchMessage(&message);
        });
        serverThread_ = started.get_future().get();
        platform::FrameSocket socket(ends[0]);
        std::uint32_t kind = 0;
        platform::FrameBytes hello;
        EXPECT_EQ(socket.receive(kind, hello), platform::FrameStatus::Received);
        EXPECT_EQ(kind, kHelloFrame);
        ObjectProxy* classObject = connect_class_object(socket.release(), ::getpid(), -1);
        EXPECT_EQ(classObject->CreateInstance(nullptr, IID_IKelSparse, reinterpret_cast<void**>(&solver)), S_OK);
        classObject->Release();
        EXPECT_EQ(solver->QueryInterface(IID_IKelSparseWorkSpaceExt, reinterpret_cast<void**>(&extension)), S_OK);
        EXPECT_EQ(solver->QueryInterface(IID_IKelSparseEngine, reinterpret_cast<void**>(&engine)), S_OK);
    }
    ~Connection() {
        for (IUnknown* proxy : std::initializer_list<IUnknown*>{engine, extension, solver}) {
            if (proxy != nullptr) proxy->Release();  // the last one closes the connection
        }
        PostThreadMessage(serverThread_, WM_QUIT);
        server_.join();
    }

    RecordingObject object;
    IKelSparse* solver = nullptr;
    IKelSparseWorkSpaceExt* extension = nullptr;
    IKelSparseEngine* engine = nullptr;

private:
    RecordingFactory factory_;
    std::thread server_;
    std::uint32_t serverThread_ = 0;
};

// Each method of the lists called through its proxy with `arguments`, by interface and slot.
using Invoker = std::function<HRESULT(Connection&, CallArguments&)>;
std::map<std::pair<InterfaceIndex, std::uint32_t>, Invoker> invokers() {
    std::map<std::pair<InterfaceIndex, std::uint32_t>, Invoker> all;
    const auto target = [](Connection& c, auto* tag) {
        using Interface = std::remove_pointer_t<decltype(tag)>;
        if constexpr (std::is_same_v<Interface, IKelSparse>) return c.solver;
        if constexpr (std::is_same_v<Interface, IKelSparseWorkSpaceExt>) return c.extension;
        if constexpr (std::is_same_v<Interface, IKelSparseEngine>) return c.engine;
    };
#define INVOKER(interface, name, arguments)                                                     \
    all[{interface_index<interface>, slot::name}] = [target](Connection& c, CallArguments& a) { \
        return call_by_list(target(c, static_cast<interface*>(nullptr)), &interface::name, a);  \
    };
    KELSPARSE_IKELSPARSE_METHODS(INVOKER)
    KELSPARSE_IKELSPARSEWORKSPACEEXT_METHODS(INVOKER)
    KELSPARSE_IKELSPARSEENGINE_METHODS(INVOKER)
#undef INVOKER
    return all;
}

TEST(MethodTable, EveryMethodMakesTheRoundTripTheTableDescribes) {
    Connection connection;
    ASSERT_NE(connection.engine, nullptr);
    const auto invoke = invokers();
    std::size_t methods = 0;
    for (const InterfaceIndex index :
         {InterfaceIndex::KelSparse, InterfaceIndex::WorkSpaceExt, InterfaceIndex::Engine}) {
        for (const MethodDescription& method : interfaces()[static_cast<std::size_t>(index)].methods) {
            if (method.slot <= slot::Release) continue;  // IUnknown's, the runtime's own
            SCOPED_TRACE(std::string(method.name));
            const auto found = invoke.find({index, method.slot});
            ASSERT_NE(found, invoke.end()) << "described but in no method list";
            ++methods;

            CallArguments arguments(method);
            Entries sent;  // what the client sends, by the table's lengths
            for (std::size_t k = 0; k < method.arguments.size(); ++k) {
                std::vector<double> all = arguments.all(k);
                if (is_array(method.arguments[k].type)) {
                    all.resize(method.arguments[k].length(EntryValues(method, sent)));
                } else if (method.arguments[k].type != ArgType::String) {
                    all.resize(1);
                }
                sent.push_back(std::move(all));
            }
            const CallArguments before = arguments;
            ASSERT_EQ(found->second(connection, arguments), S_OK);

            ASSERT_FALSE(connection.object.calls.empty());
            const Received& received = connection.object.calls.back();
            EXPECT_EQ(received.method, method.name);
            EXPECT_EQ(received.entries, sent);
            for (std::size_t k = 0; k < method.arguments.size(); ++k) {
                const Parameter& parameter = method.arguments[k];
                SCOPED_TRACE(std::string(parameter.name));
                std::vector<double> expected = before.all(k);
                if (parameter.direction == Direction::InOut && !is_array(parameter.type)) {
                    expected[0] += kScalarChange;
                } else if (parameter.direction == Direction::InOut) {
                    for (std::size_t i = 0; i < sent[k].size(); ++i) expected[i] = -expected[i];
                }
                EXPECT_EQ(arguments.all(k), expected);  // in arguments and entries past the length unchanged
            }
        }
    }
    EXPECT_EQ(methods, invoke.size()) << "every method of the lists is described";
}

}  // namespace
