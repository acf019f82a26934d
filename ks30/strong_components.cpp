// Strongly connected components by Tarjan's algorithm, the depth-first search kept on an explicit
// stack so that deep graphs need no recursion.
#include "kelsparse/onebased.hpp"
#include "ks30/ordering.hpp"

namespace kelsparse {

namespace {

constexpr int kExhausted = -1;  // scan counter of a node whose edges have all been followed
constexpr int kNoNode = 0;

struct Components {
    int N;
    Vec1<const int> ROWIND, COLSTART, COLCOUNT;
    Vec1<int> low;          // lowest stack number reachable; N+1 once the node has its component
    Vec1<int> number;       // stack number while on the stack, then the final position; 0 unvisited
    Vec1<int> predecessor;  // node from which the search reached a node
    Vec1<int> edgesLeft;    // edges of a node not yet followed, minus one (lent by NODEAT)
    Vec1<int> COMPSTART;    // component starts from the front, the stack from the back
    int depth = 0;          // nodes on the stack
    int numbered = 0;       // nodes given their final position
    int NCOMP = 0;

    // Stack slot d lives at COMPSTART(N+1-d): the stack never holds more nodes than are still
    // without a position, so it never reaches the component starts written at the front.
    int& stack(int d) const { return COMPSTART(N + 1 - d); }

    void push(int node) {
        ++depth;
        stack(depth) = node;
        low(node) = depth;
        number(node) = depth;
        edgesLeft(node) = COLCOUNT(node) - 1;
    }

    // Follows the edges of v to the first unvisited node and returns it (kNoNode when none is
    // left); edges to visited nodes lower v's low value on the way.
    int next_unvisited(int v) {
        while (edgesLeft(v) >= 0) {
            const int w = ROWIND(COLSTART(v) + COLCOUNT(v) - 1 - edgesLeft(v));
            --edgesLeft(v);
            if (number(w) == 0) return w;
            if (low(w) < low(v)) low(v) = low(w);
        }
        edgesLeft(v) = kExhausted;
        return kNoNode;
    }

    // v is the root of a component: it and every node above it take the next positions, top first.
    void pop_component(int v) {
        const int first = numbered + 1;
        for (;;) {
            const int node = stack(depth--);
            number(node) = ++numbered;
            low(node) = N + 1;
            if (node == v) break;
        }
        COMPSTART(++NCOMP) = first;  // the popped slots are free by now
    }

    void search_from(int s) {
        push(s);
        predecessor(s) = kNoNode;
        for (int v = s; v != kNoNode;) {
            const int w = next_unvisited(v);
            if (w != kNoNode) {  // go deeper
                predecessor(w) = v;
                push(w);
                v = w;
                continue;
            }
            if (low(v) >= number(v)) pop_component(v);
            const int back = predecessor(v);  // backtrack
            if (back != kNoNode && low(v) < low(back)) low(back) = low(v);
            v = back;
        }
    }
};

}  // namespace

void ks30_strong_components(int N, const int* rowind, int /*NZ*/, const int* colstart, const int* colcount, int* nodeat,
                            int* compstart, int& NCOMP, int* work) {
    Vec1<int> WORK(work);
    Vec1<int> NODEAT(nodeat);
    Components graph{N, rowind, colstart, colcount, WORK, WORK.from(N + 1), WORK.from(2 * N + 1), NODEAT, compstart};
    for (int k = 1; k <= N; ++k) graph.number(k) = 0;
    for (int s = 1; s <= N && graph.numbered < N; ++s) {
        if (graph.number(s) == 0) graph.search_from(s);
    }
    NCOMP = graph.NCOMP;
    for (int k = 1; k <= N; ++k) NODEAT(graph.number(k)) = k;
}

}  // namespace kelsparse
