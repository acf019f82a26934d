// The engine the server's clients get with "auto": the choice made from the matrix (and timed
// with the analysis, as a front end makes it before it analyses), the engine it names
// run through the server as its own row does (kelsparse-server or mumps-server); "auto-repeated"
// chooses with kStatedRepeats repetitions stated.
#include "bench/lib/solvers.hpp"
#include "kelsparse/engine.hpp"
#include "tools/lib/frontend/engine_choice.hpp"

namespace kelsparse::bench {
namespace {

command::EngineChoice choice_for(const Problem& problem, int repeats) {
    return command::choose_engine(problem.m(), problem.n(), problem.entries(), problem.matrix.rows.data(),
                                  problem.matrix.cols.data(), command::kEngineStartSeconds, repeats);
}

class AutoServerSolver final : public Solver {
public:
    explicit AutoServerSolver(int repeats) : repeats_(repeats) {}
    std::string name() const override { return repeats_ > 0 ? kAutoRepeatedSolverName : kAutoSolverName; }
    bool accepts(const Problem& /*problem*/) const override { return true; }
    bool can_solve(const Problem& problem) const override { return inner_ != nullptr && inner_->can_solve(problem); }

    void prepare(const Problem& problem) override {
        const command::EngineChoice choice = choice_for(problem, repeats_);
        note(choice.reason);
        chosen_ = choice.kind;
        inner_ = choice.kind == kEngineMumps ? make_mumps_server_solver() : nullptr;
        if (inner_ == nullptr) {
            if (choice.kind == kEngineMumps) note("mumps could not start: native served");
            inner_ = make_server_solver();
        }
        if (inner_ != nullptr) inner_->prepare(problem);
    }
    bool analyse(const Problem& problem) override {
        // as a front end chooses before it analyses
        const command::EngineChoice choice = choice_for(problem, repeats_);
        return inner_ != nullptr && choice.kind == chosen_ && inner_->analyse(problem);
    }
    bool factorize(const std::vector<double>& values) override { return relay(inner_->factorize(values)); }
    bool refactorize(const std::vector<double>& values) override { return relay(inner_->refactorize(values)); }
    bool solve(const std::vector<double>& rhs, std::vector<double>& solution) override {
        return inner_->solve(rhs, solution);
    }
    std::int64_t factor_entries() const override { return inner_->factor_entries(); }

private:
    bool relay(bool done) {
        set_singular(inner_->singular());
        for (const std::string& remark : inner_->notes()) note(remark);
        return done;
    }

    int repeats_;
    std::unique_ptr<Solver> inner_;
    int chosen_ = kEngineNative;
};

}  // namespace

std::unique_ptr<Solver> make_auto_server_solver() {
    return std::make_unique<AutoServerSolver>(0);
}

std::unique_ptr<Solver> make_auto_repeated_server_solver() {
    return std::make_unique<AutoServerSolver>(kStatedRepeats);
}

}  // namespace kelsparse::bench
