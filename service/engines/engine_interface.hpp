// IKelSparseEngine of the service object: a part of CCoKelSparse that shares its identity and
// reference count, and serves each call with the engine the client chose: the object's own KS30
// methods (native) or the distributed engine the process offers (distributed_engine.hpp).
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "kelsparse/engine.hpp"
#include "kelsparse/ks30.hpp"
#include "service/engines/distributed_engine.hpp"

namespace kelsparse::service {

class EngineInterface final : public IKelSparseEngine {
public:
    // `owner` answers QueryInterface, AddRef and Release; `solver` runs the native engine.
    EngineInterface(IUnknown& owner, IKelSparse& solver) : owner_(owner), solver_(solver) {}
    EngineInterface(const EngineInterface&) = delete;
    EngineInterface& operator=(const EngineInterface&) = delete;
    ~EngineInterface() = default;

    HRESULT QueryInterface(const IID& iid, void** object) override { return owner_.QueryInterface(iid, object); }
    ULONG AddRef() override { return owner_.AddRef(); }
    ULONG Release() override { return owner_.Release(); }

    KELSPARSE_IKELSPARSEENGINE_METHODS(KELSPARSE_OVERRIDE_METHOD)

private:
    // How far the chosen engine has come with the current matrix.
    enum class Stage { None, Analysed, Factorized };

    // EINFO of a call: the outcome and which engine served it.
    void report(const EngineOutcome& outcome, int* EINFO) const;
    bool distributed() const { return kind_ == kEngineMumps; }

    EngineOutcome nativeAnalyse(int N, int NE, const double* A, const int* IRN, const int* JCN);
    EngineOutcome nativeFactorize(int JOB, const double* A);
    EngineOutcome nativeSolve(bool transposed, int NRHS, int JOB, int steps, const double* RHS, double* X, double* ERR);

    IUnknown& owner_;
    IKelSparse& solver_;
    int kind_ = kEngineNative;
    std::unique_ptr<DistributedEngine> engine_;  // while the distributed engine is chosen
    Stage stage_ = Stage::None;
    int order_ = 0;
    int entries_ = 0;
    int refinementSteps_ = 0;
    int extraMemoryPercent_ = 0;
    EngineOutcome last_{};
    // The native engine's arrays between calls.
    std::array<double, kCntlLength> cntl_{};
    std::array<int, kIcntlLength> icntl_{};
    std::array<int, kKs30InfoLength> info_{};
    std::array<double, kRinfoLength> rinfo_{};
    std::int64_t nativeFactorEntries_ = 0;
    std::int64_t nativeEstimate_ = 0;
};

}  // namespace kelsparse::service
