// Johnson system kernels on spans of doubles: the three families' maps, numpy-compatible
// percentiles (linear interpolation, NaN sorted last) and the one-sample Kolmogorov-Smirnov
// statistic against the standard normal law.
//
// Every element-wise map performs the same IEEE operations, in the same order, as the numpy
// expression it stands for, so the callers can compare the hardware floating-point flags with
// numpy's error settings afterwards.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

// Hot loops are also compiled for AVX2 where the toolchain can pick the variant at load time;
// the operations and their rounding are the same in every variant (no contraction into FMA).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define TARVIK_SIMD_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TARVIK_SIMD_CLONES
#endif

namespace tarvik::numeric::johnson {

enum class Family { su, sb, sl };

inline void y2x(Family f, double aX, double bX, double aY, double bY, const double* __restrict y,
                double* __restrict out, size_t n) {
    switch (f) {
        case Family::su:
            for (size_t i = 0; i < n; ++i) {
                double yn = (y[i] - bY) / aY;
                out[i] = aX * std::log(yn + std::sqrt(1.0 + yn * yn)) + bX;
            }
            break;
        case Family::sb:
            for (size_t i = 0; i < n; ++i) {
                double yn = (y[i] - bY) / aY;
                out[i] = aX * std::log(yn / (1.0 - yn)) + bX;
            }
            break;
        case Family::sl:
            for (size_t i = 0; i < n; ++i) out[i] = aX * std::log(y[i] - bY) + bX;
            break;
    }
}

inline void x2y(Family f, double aX, double bX, double aY, double bY, const double* __restrict x,
                double* __restrict out, size_t n) {
    switch (f) {
        case Family::su:
            for (size_t i = 0; i < n; ++i) out[i] = bY + aY * std::sinh((x[i] - bX) / aX);
            break;
        case Family::sb:
            for (size_t i = 0; i < n; ++i) out[i] = bY + aY / (1.0 + std::exp(-(x[i] - bX) / aX));
            break;
        case Family::sl:
            for (size_t i = 0; i < n; ++i) out[i] = bY + std::exp((x[i] - bX) / aX);
            break;
    }
}

// ---------------------------------------------------------------------------------------------
// Order statistics

namespace detail {

TARVIK_SIMD_CLONES inline size_t count_nan(const double* __restrict y, size_t n) {
    int64_t c = 0;
    for (size_t i = 0; i < n; ++i) c -= int64_t(y[i] != y[i] ? -1 : 0);
    return size_t(c);
}

// Bucket t = clamp((y/2 - hmn) * scale + 1, 0, top) of every value, monotone in the value.
TARVIK_SIMD_CLONES inline void linear_buckets(const double* __restrict y, size_t m, double hmn, double scale,
                                              double top, int32_t* __restrict idx) {
    for (size_t i = 0; i < m; ++i) {
        double t = (y[i] * 0.5 - hmn) * scale + 1.0;
        t = t > 0.0 ? t : 0.0;
        t = t < top ? t : top;
        idx[i] = int32_t(t);
    }
}

// Values at ascending ranks `ranks[0..k)` of y[0..m) (no NaN), written to out. Linear buckets
// between the finite extremes locate the wanted ranks; only their buckets are gathered and
// searched, recursively while they are large.
inline void select_ranks(const double* __restrict y, size_t m, const size_t* ranks, size_t k, double* out,
                         int depth = 0) {
    if (k == 0) return;
    if (m <= 512 || depth > 3) {
        std::vector<double> v(y, y + m);
        if (m <= 64) {
            std::sort(v.begin(), v.end());
            for (size_t j = 0; j < k; ++j) out[j] = v[ranks[j]];
            return;
        }
        size_t lo = 0;  // successive nth_element on shrinking ranges
        for (size_t j = 0; j < k; ++j) {
            std::nth_element(v.begin() + lo, v.begin() + ranks[j], v.end());
            out[j] = v[ranks[j]];
            lo = ranks[j];
        }
        return;
    }
    // The bucket range from a strided sample; values outside it fall into the end buckets.
    double mn = INFINITY, mx = -INFINITY;
    const size_t stride = std::max<size_t>(1, m / 256);
    for (size_t i = 0; i < m; i += stride) {
        double x = y[i];
        bool finite = std::fabs(x) < INFINITY;
        mn = finite && x < mn ? x : mn;
        mx = finite && x > mx ? x : mx;
    }
    double half = mx * 0.5 - mn * 0.5;
    if (!(half > 0) || !std::isnormal(half)) {
        select_ranks(y, m, ranks, k, out, 99);
        return;
    }
    const size_t B = std::clamp<size_t>(m / 8, 16, 8192);
    const double scale = double(B - 2) / half, hmn = mn * 0.5, top = double(B) - 0.5;
    std::vector<int32_t> idx(m);
    linear_buckets(y, m, hmn, scale, top, idx.data());
    std::vector<uint32_t> counts(B, 0);
    for (size_t i = 0; i < m; ++i) counts[idx[i]]++;
    // Buckets holding a wanted rank, each gathered once.
    std::vector<size_t> rank_bucket(k), rank_base(k);
    std::vector<int32_t> slot(B, -1);
    std::vector<size_t> wanted;
    size_t below = 0, b = 0;
    for (size_t j = 0; j < k; ++j) {
        while (below + counts[b] <= ranks[j]) below += counts[b++];
        rank_bucket[j] = b;
        rank_base[j] = below;
        if (slot[b] < 0) {
            slot[b] = int32_t(wanted.size());
            wanted.push_back(b);
        }
    }
    std::vector<size_t> offset(wanted.size() + 1, 0);
    for (size_t w = 0; w < wanted.size(); ++w) offset[w + 1] = offset[w] + counts[wanted[w]];
    std::vector<double> gathered(offset.back());
    std::vector<size_t> fill(offset.begin(), offset.end() - 1);
    for (size_t i = 0; i < m; ++i) {
        int32_t s = slot[idx[i]];
        if (s >= 0) gathered[fill[s]++] = y[i];
    }
    std::vector<size_t> local;
    for (size_t j = 0; j < k;) {
        size_t bj = rank_bucket[j], e = j;
        local.clear();
        while (e < k && rank_bucket[e] == bj) local.push_back(ranks[e++] - rank_base[j]);
        size_t w = size_t(slot[bj]);
        select_ranks(gathered.data() + offset[w], counts[bj], local.data(), local.size(), out + j, depth + 1);
        j = e;
    }
}

}  // namespace detail

// Values at the given ascending ranks of y in numpy's sort order (NaN last). Returns the
// number of NaN values in y.
inline size_t order_statistics(const double* __restrict y, size_t n, const size_t* ranks, size_t k, double* out) {
    size_t nans = detail::count_nan(y, n);
    std::vector<double> v;
    const double* src = y;
    if (nans) {
        v.reserve(n - nans);
        for (size_t i = 0; i < n; ++i)
            if (y[i] == y[i]) v.push_back(y[i]);
        src = v.data();
    }
    size_t m = n - nans, kk = 0;
    while (kk < k && ranks[kk] < m) ++kk;
    detail::select_ranks(src, m, ranks, kk, out);
    for (size_t j = kk; j < k; ++j) out[j] = NAN;
    return nans;
}

// numpy's percentile with linear interpolation at q (already divided by 100), for n >= 1
// values: the two neighbouring ranks and the weight, then the interpolation.
struct PercentilePlan {
    size_t lower, upper;
    double gamma;
};

inline PercentilePlan percentile_plan(size_t n, double q) {
    double vi = double(n - 1) * q;
    if (vi >= double(n - 1)) return {n - 1, n - 1, vi - (-1.0)};
    if (vi < 0) return {0, 0, vi - 0.0};
    double prev = std::floor(vi);
    return {size_t(prev), size_t(prev) + 1, vi - prev};
}

// A numpy float64 scalar raised to the power 2: numpy calls the C library's pow, which can
// differ from x * x in the last bit (numpy's arrays square by x * x). The exponent is read
// through a volatile so that the compiler cannot turn the call into that multiplication.
inline double scalar_square(double x) {
    volatile double two = 2.0;
    return std::pow(x, two);
}

// numpy's interpolation forms both a + diff * t and diff * (1 - t) at every point, and its
// warnings come from their floating-point flags: both are stored through volatiles so that the
// compiler computes them whichever one is returned (a -inf lower neighbour with t >= 0.5
// raises "invalid" in the add whose result is not used).
inline double numpy_lerp(double a, double b, double t) {
    double diff = b - a;
    volatile double r = a + diff * t;
    volatile double alt = b - diff * (1.0 - t);
    return t >= 0.5 ? alt : r;
}

// ---------------------------------------------------------------------------------------------
// Kolmogorov-Smirnov statistic against the standard normal law. The normal-side values are
// aX * log(arg) + bX in every family; NaN values (arg NaN or below 0) are left out.

using Cdf = double (*)(double, int);  // scipy's ndtr through its C interface
// The signature text of that interface (the name of the capsule that carries the pointer).
inline constexpr const char* kCdfSignature = "double (double, int __pyx_skip_dispatch)";

// Arguments of all values (NaN where the normal-side value is NaN), the same operations as
// numpy's expression up to its logarithm.
TARVIK_SIMD_CLONES inline void compute_args(Family f, double aY, double bY, const double* __restrict y, size_t n,
                         double* __restrict args) {
    switch (f) {
        case Family::su:
            for (size_t i = 0; i < n; ++i) {
                double yn = (y[i] - bY) / aY;
                args[i] = yn + std::sqrt(1.0 + yn * yn);
            }
            break;
        case Family::sb:
            for (size_t i = 0; i < n; ++i) {
                double yn = (y[i] - bY) / aY;
                args[i] = yn / (1.0 - yn);
            }
            break;
        case Family::sl:
            for (size_t i = 0; i < n; ++i) args[i] = y[i] - bY;
            break;
    }
}

inline double ks_value(double aX, double bX, double arg) { return aX * std::log(arg) + bX; }

namespace detail {
inline uint64_t bits_of(double a) {
    uint64_t u;
    a = a + 0.0;  // -0.0 -> +0.0
    std::memcpy(&u, &a, sizeof u);
    return u;
}
inline double from_bits(uint64_t u) {
    double a;
    std::memcpy(&a, &u, sizeof a);
    return a;
}

// Bucket of every argument by the top bits of its bit pattern, `dropped` for the arguments
// whose logarithm is NaN; returns the number of the others.
TARVIK_SIMD_CLONES inline size_t bucket_indexes(const double* __restrict args, size_t n, int shift, int64_t first,
                                                int64_t last, uint32_t dropped, uint32_t* __restrict out) {
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        double a = args[i];
        int64_t t = int64_t(bits_of(a) >> shift) - first;
        t = std::min(std::max(t, int64_t(0)), last);
        uint32_t keep = a >= 0.0;
        uint32_t mask = 0u - keep;
        out[i] = (uint32_t(t) & mask) | (dropped & ~mask);
        kept += keep;
    }
    return kept;
}

// Contributions of the kept normal-side values x of one bucket, whose ranks start at `rank0`
// and whose distribution function is at most Fhi. Sorted, they are taken in runs of four:
// the first value of every run is evaluated, and the other three only when the run's bound
// can exceed the best value so far.
inline void exact_group(std::vector<double>& x, size_t rank0, double N, double Fhi, Cdf cdf, double& best) {
    std::sort(x.begin(), x.end());
    const size_t m = x.size();
    auto take = [&](size_t j, double F) {
        double i = double(rank0 + j);
        double dplus = (i + 1.0) / N - F;
        double dminus = F - i / N;
        best = std::max(best, std::max(dplus, dminus));
    };
    constexpr size_t G = 4;
    if (m <= 2 * G) {
        for (size_t j = 0; j < m; ++j) take(j, cdf(x[j], 0));
        return;
    }
    const size_t runs = (m + G - 1) / G;
    std::vector<double> first(runs);
    for (size_t g = 0; g < runs; ++g) take(g * G, first[g] = cdf(x[g * G], 0));
    for (size_t g = 0; g < runs; ++g) {
        size_t j0 = g * G + 1, j1 = std::min(m, g * G + G);
        if (j0 >= j1) continue;
        double up = g + 1 < runs ? first[g + 1] : Fhi;
        double bound = std::max(double(rank0 + j1) / N - first[g], up - double(rank0 + j0) / N);
        if (bound > best)
            for (size_t j = j0; j < j1; ++j) take(j, cdf(x[j], 0));
    }
}
}  // namespace detail

// Buckets of arguments by the top bits of their bit patterns (monotone for non-negative
// doubles), over the arguments whose normal-side value lies within [-6, 6], with one end bucket
// on either side; about one bucket per eight values.
struct Buckets {
    static constexpr uint32_t dropped = 0xFFFFFFFFu;
    int shift = 0;
    uint64_t base = 0, top = 0;
    size_t NB = 0;
    std::vector<uint32_t> idx, count;
    size_t kept = 0, zeros = 0, negative = 0;  // negative: log gives NaN from a number below 0

    Buckets(double aX, double bX, size_t n) {
        using detail::bits_of;
        double lo = std::exp((-6.0 - bX) / aX), hi = std::exp((6.0 - bX) / aX);
        if (!(lo > 0) || !std::isfinite(lo)) lo = 2.2250738585072014e-308;
        if (!std::isfinite(hi)) hi = 1.7976931348623157e308;
        if (!(hi > lo)) hi = lo * 2;
        const double target = std::clamp(double(n) / 8.0, 64.0, 16384.0);
        double per_octave = target * aX * 0.6931471805599453 / 12.0;
        int k = std::clamp(int(std::ceil(std::log2(std::max(per_octave, 1.0)))), 0, 52);
        shift = 52 - k;
        for (;;) {
            base = bits_of(lo) >> shift;
            top = bits_of(hi) >> shift;
            NB = size_t(top - base) + 3;
            if (NB <= 2 * size_t(target) + 64 || shift >= 63) break;
            ++shift;
        }
    }
    // Lower edge (argument) of bucket j; bucket 0 starts at 0, the last one ends at +inf.
    double edge(size_t j) const {
        if (j == 0) return 0.0;
        if (j >= NB) return INFINITY;
        uint64_t u = (base + (j - 1)) << shift;
        return u >= 0x7FF0000000000000ull ? INFINITY : detail::from_bits(u);
    }
    void fill(const double* __restrict args, size_t n) {
        idx.resize(n);
        count.assign(NB, 0);
        size_t z = 0, neg = 0;
        for (size_t i = 0; i < n; ++i) {
            z += (args[i] == 0.0);
            neg += (args[i] < 0.0);
        }
        zeros = z, negative = neg;
        kept = detail::bucket_indexes(args, n, shift, int64_t(base) - 1, int64_t(NB) - 1, dropped, idx.data());
        uint32_t* __restrict cnt = count.data();
        for (size_t i = 0; i < n; ++i) {
            uint32_t b = idx[i];
            if (b != dropped) cnt[b]++;
        }
    }
};

struct KsResult {
    double statistic;
    size_t n;
};

// Kolmogorov-Smirnov statistic of the kept normal-side values aX * log(arg) + bX against the
// standard normal law: max over the sorted kept values x_(i) of (i+1)/N - F(x_(i)) and
// F(x_(i)) - i/N, as scipy forms it. No sort: every bucket's ranks and range of F are known, so
// groups of buckets are refined only while their bound can reach the largest deviation seen at
// a bucket edge (a lower bound of the statistic), and only the remaining buckets are evaluated
// element by element. aX > 0, finite parameters and bk.kept > 0 are assumed.
inline KsResult ks_statistic(double aX, double bX, const double* args, size_t n, const Buckets& bk, Cdf cdf) {
    const size_t NB = bk.NB;
    const double N = double(bk.kept);
    std::vector<size_t> cum(NB + 1, 0);
    for (size_t j = 0; j < NB; ++j) cum[j + 1] = cum[j] + bk.count[j];
    std::vector<double> Fe(NB + 1, NAN);
    double L = 0.0;
    auto edgeF = [&](size_t j) -> double {
        double& f = Fe[j];
        if (std::isnan(f)) {
            if (j == 0) f = 0.0;
            else if (j >= NB) f = 1.0;
            else f = cdf(ks_value(aX, bX, bk.edge(j)), 0);
            double c = double(cum[j]) / N;
            L = std::max(L, std::max(c - f, f - c));
        }
        return f;
    };
    auto bound = [&](size_t j0, size_t j1) -> double {  // buckets [j0, j1)
        if (cum[j1] == cum[j0]) return -1.0;
        double a = double(cum[j0]), b = double(cum[j1]);
        return std::max(b / N - edgeF(j0), edgeF(j1) - a / N);
    };
    constexpr size_t G = 8;
    std::vector<std::pair<size_t, size_t>> nodes, next;
    std::vector<double> u;
    size_t group = 1;
    while (group * G < NB) group *= G;
    for (size_t j = 0; j < NB; j += group) nodes.push_back({j, std::min(NB, j + group)});
    std::vector<int32_t> slot(NB, -1);
    std::vector<size_t> which;
    std::vector<double> leaf_bound;
    while (!nodes.empty()) {
        u.resize(nodes.size());
        for (size_t i = 0; i < nodes.size(); ++i) u[i] = bound(nodes[i].first, nodes[i].second);
        next.clear();
        size_t sub = std::max<size_t>(group / G, 1);
        for (size_t i = 0; i < nodes.size(); ++i) {
            if (u[i] < L) continue;
            auto [j0, j1] = nodes[i];
            if (j1 - j0 == 1) {
                slot[j0] = int32_t(which.size());
                which.push_back(j0);
                leaf_bound.push_back(u[i]);
                continue;
            }
            for (size_t j = j0; j < j1; j += sub) next.push_back({j, std::min(j1, j + sub)});
        }
        nodes.swap(next);
        group = sub;
    }
    std::vector<std::vector<double>> vals(which.size());
    for (size_t w = 0; w < which.size(); ++w) vals[w].reserve(bk.count[which[w]]);
    if (!which.empty())
        for (size_t i = 0; i < n; ++i) {
            uint32_t b = bk.idx[i];
            if (b != Buckets::dropped && slot[b] >= 0) vals[slot[b]].push_back(ks_value(aX, bX, args[i]));
        }
    // Highest bounds first: once the exact maximum reaches a bucket's bound, that bucket and
    // all after it cannot exceed it.
    std::vector<size_t> order(which.size());
    for (size_t w = 0; w < order.size(); ++w) order[w] = w;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return leaf_bound[a] > leaf_bound[b]; });
    double best = 0.0;
    for (size_t w : order) {
        if (leaf_bound[w] <= best) break;
        detail::exact_group(vals[w], cum[which[w]], N, edgeF(which[w] + 1), cdf, best);
    }
    return {best, bk.kept};
}

}  // namespace tarvik::numeric::johnson
