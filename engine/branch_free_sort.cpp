// Branch-free merging and sorting of doubles.
#include "engine/branch_free_sort.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// Batcher's odd-even merge sort for n = 2^m values, as a list of
// compare-exchange pairs built at compile time.
struct exchange_pair {
    uint8_t i, j;
};

constexpr size_t batcher_size(int n) {
    size_t c = 0;
    for (int p = 1; p < n; p *= 2)
        for (int k = p; k >= 1; k /= 2)
            for (int j = k % p; j + k < n; j += 2 * k)
                for (int i = 0; i < std::min(k, n - j - k); ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p)) ++c;
    return c;
}

template <int N>
constexpr std::array<exchange_pair, batcher_size(N)> batcher_pairs() {
    std::array<exchange_pair, batcher_size(N)> out{};
    size_t c = 0;
    for (int p = 1; p < N; p *= 2)
        for (int k = p; k >= 1; k /= 2)
            for (int j = k % p; j + k < N; j += 2 * k)
                for (int i = 0; i < std::min(k, N - j - k); ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p))
                        out[c++] = exchange_pair{static_cast<uint8_t>(i + j), static_cast<uint8_t>(i + j + k)};
    return out;
}

constexpr int GROUP = 16;  // values sorted by the network before merging
constexpr std::array<exchange_pair, batcher_size(GROUP)> group_network = batcher_pairs<GROUP>();

// Sorts GROUP values in place: the network unrolled into min/max pairs, whose
// independent exchanges keep the processor busy where a merge would wait.
template <size_t... I>
inline void sort_group(double *x, std::index_sequence<I...>) {
    auto exchange = [x](int i, int j) {
        const double lo = std::min(x[i], x[j]), hi = std::max(x[i], x[j]);
        x[i] = lo;
        x[j] = hi;
    };
    (exchange(group_network[I].i, group_network[I].j), ...);
}

}  // namespace

size_t sort_scratch_size(size_t len) { return len + 2 * (len / GROUP) + 2 * GROUP; }

void merge_lists(const sorted_list *a, const sorted_list *b, double *const *out, int count) {
    // One end of one merge: the next values of both lists, and where the
    // output goes. Front ends step up, back ends step down.
    struct end {
        const double *x, *y;
        double *o;
    };
    size_t total[2] = {0, 0}, steps[2] = {0, 0};
    end fr[2], bk[2];
    for (int k = 0; k < count; ++k) {
        total[k] = a[k].n + b[k].n;
        steps[k] = total[k] / 2;  // steps of each end; an odd total leaves one for the front
        fr[k] = end{a[k].v, b[k].v, out[k]};
        bk[k] = end{a[k].v + a[k].n - 1, b[k].v + b[k].n - 1, out[k] + total[k] - 1};
    }
    auto front = [](end &e) {
        const double x = *e.x, y = *e.y;
        const size_t take_y = y < x;
        *e.o++ = std::min(x, y);
        e.x += take_y ^ 1;
        e.y += take_y;
    };
    auto back = [](end &e) {
        const double x = *e.x, y = *e.y;
        const size_t take_y = x < y;
        *e.o-- = std::max(x, y);
        e.x -= take_y ^ 1;
        e.y -= take_y;
    };
    size_t t = 0;
    if (count > 1) {
        end f0 = fr[0], b0 = bk[0], f1 = fr[1], b1 = bk[1];
        const size_t both = std::min(steps[0], steps[1]);
        for (; t < both; ++t) {
            front(f0);
            back(b0);
            front(f1);
            back(b1);
        }
        fr[0] = f0, bk[0] = b0, fr[1] = f1, bk[1] = b1;
    }
    for (int k = 0; k < count; ++k) {
        end f = fr[k], e = bk[k];
        for (size_t u = t; u < steps[k]; ++u) {
            front(f);
            back(e);
        }
        if (total[k] % 2 == 1) front(f);
    }
}


void sort_run(double *v, size_t len, double *a, double *b) {
    size_t count = (len + GROUP - 1) / GROUP;  // sorted pieces
    // Piece q of nominal length m sits at buf + q * (m + 2) + 1, between guards.
    for (size_t g = 0; g < count; ++g) {
        double *x = a + g * (GROUP + 2) + 1;
        const size_t base = g * GROUP, have = std::min<size_t>(GROUP, len - base);
        for (size_t t = 0; t < static_cast<size_t>(GROUP); ++t) x[t] = t < have ? v[base + t] : INF;
        sort_group(x, std::make_index_sequence<group_network.size()>{});
        x[-1] = -INF;
        x[have] = INF;
    }
    for (size_t m = GROUP; count > 1; m *= 2) {
        const size_t pairs = (count + 1) / 2;
        static const double empty_guards[2] = {-INF, INF};
        auto piece = [&](size_t q) {
            if (q >= count) return sorted_list{empty_guards + 1, 0};
            return sorted_list{a + q * (m + 2) + 1, std::min(m, len - q * m)};
        };
        for (size_t q = 0; q < pairs; q += 2) {
            const int merges = q + 1 < pairs ? 2 : 1;
            sorted_list xs[2] = {piece(2 * q), piece(2 * q + 2)}, ys[2] = {piece(2 * q + 1), piece(2 * q + 3)};
            double *outs[2] = {b + q * (2 * m + 2) + 1, b + (q + 1) * (2 * m + 2) + 1};
            merge_lists(xs, ys, outs, merges);
            for (int k = 0; k < merges; ++k) {
                outs[k][-1] = -INF;
                outs[k][xs[k].n + ys[k].n] = INF;
            }
        }
        std::swap(a, b);
        count = pairs;
    }
    std::memcpy(v, a + 1, len * sizeof(double));
}

