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

namespace tarvik::numeric::johnson {

enum class Family { su, sb, sl };

// The normal side is aX * log(arg) + bX in every family; arg is the part before the logarithm.
inline double arg_of(Family f, double y, double aY, double bY) {
    if (f == Family::sl) return y - bY;
    double yn = (y - bY) / aY;
    if (f == Family::su) return yn + std::sqrt(1.0 + yn * yn);
    return yn / (1.0 - yn);
}

inline void y2x(Family f, double aX, double bX, double aY, double bY, const double* y, double* out, size_t n) {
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

inline void x2y(Family f, double aX, double bX, double aY, double bY, const double* x, double* out, size_t n) {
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

// Values at ascending ranks `ranks[0..k)` of v[0..m) (no NaN), written to out. v is reordered.
inline void select_ranks(double* v, size_t m, const size_t* ranks, size_t k, double* out, int depth = 0) {
    if (k == 0) return;
    if (m <= 64) {
        std::sort(v, v + m);
        for (size_t j = 0; j < k; ++j) out[j] = v[ranks[j]];
        return;
    }
    if (m <= 512 || depth > 3) {
        // Successive nth_element on shrinking ranges.
        size_t lo = 0;
        for (size_t j = 0; j < k; ++j) {
            std::nth_element(v + lo, v + ranks[j], v + m);
            out[j] = v[ranks[j]];
            lo = ranks[j];
        }
        return;
    }
    double mn = INFINITY, mx = -INFINITY;
    for (size_t i = 0; i < m; ++i) {
        double x = v[i];
        if (std::isfinite(x)) {
            mn = std::min(mn, x);
            mx = std::max(mx, x);
        }
    }
    double half = mx * 0.5 - mn * 0.5;
    if (!(half > 0) || !std::isnormal(half)) {
        select_ranks(v, m, ranks, k, out, 99);
        return;
    }
    size_t B = std::clamp<size_t>(m / 8, 16, 8192);
    double scale = double(B) / half;
    double hmn = mn * 0.5;
    auto bucket = [&](double x) -> size_t {
        double t = (x * 0.5 - hmn) * scale;
        if (!(t > 0)) return 0;
        if (t >= double(B)) return B - 1;
        return size_t(t);
    };
    std::vector<uint32_t> counts(B + 1, 0);
    for (size_t i = 0; i < m; ++i) counts[bucket(v[i])]++;
    // Cumulative starts.
    std::vector<size_t> start(B + 1, 0);
    for (size_t b = 0; b < B; ++b) start[b + 1] = start[b] + counts[b];
    // Buckets holding a wanted rank, each gathered once.
    std::vector<size_t> rank_bucket(k);
    std::vector<int32_t> slot(B, -1);
    std::vector<size_t> wanted;
    for (size_t j = 0, b = 0; j < k; ++j) {
        while (start[b + 1] <= ranks[j]) ++b;
        rank_bucket[j] = b;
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
        int32_t s = slot[bucket(v[i])];
        if (s >= 0) gathered[fill[s]++] = v[i];
    }
    for (size_t j = 0; j < k;) {
        size_t b = rank_bucket[j];
        size_t e = j;
        std::vector<size_t> local;
        while (e < k && rank_bucket[e] == b) local.push_back(ranks[e++] - start[b]);
        size_t w = size_t(slot[b]);
        select_ranks(gathered.data() + offset[w], counts[b], local.data(), local.size(), out + j, depth + 1);
        j = e;
    }
}

}  // namespace detail

// Values at the given ascending ranks of y in numpy's sort order (NaN last). Returns the
// number of NaN values in y.
inline size_t order_statistics(const double* y, size_t n, const size_t* ranks, size_t k, double* out) {
    std::vector<double> v;
    v.reserve(n);
    for (size_t i = 0; i < n; ++i)
        if (!std::isnan(y[i])) v.push_back(y[i]);
    size_t m = v.size();
    size_t kk = 0;
    while (kk < k && ranks[kk] < m) ++kk;
    detail::select_ranks(v.data(), m, ranks, kk, out);
    for (size_t j = kk; j < k; ++j) out[j] = NAN;
    return n - m;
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

inline double numpy_lerp(double a, double b, double t) {
    double diff = b - a;
    double r = a + diff * t;
    double alt = b - diff * (1.0 - t);
    return t >= 0.5 ? alt : r;
}

// ---------------------------------------------------------------------------------------------
// Kolmogorov-Smirnov statistic of the kept normal-side values against the standard normal law.
//
// The values are aX * log(arg) + bX with arg from `arg_of`; NaN values (arg NaN or negative)
// are left out. The statistic is max over the sorted kept values x_(i) of (i+1)/N - F(x_(i))
// and F(x_(i)) - i/N, exactly as scipy forms it. Sorting is avoided: the arguments are put into
// buckets by their bit patterns (monotone for non-negative doubles), every bucket's ranks and
// range of F are known, and only the buckets whose bound can reach the largest deviation found
// at bucket edges are evaluated element by element.

using Cdf = double (*)(double, int);

struct ArgSummary {
    size_t kept = 0, zeros = 0, negative = 0;  // negative: log would give NaN from a number below 0
};

// Arguments of all values; NaN where the normal-side value is NaN.
inline ArgSummary compute_args(Family f, double aY, double bY, const double* y, size_t n, double* args) {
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
    ArgSummary s;
    for (size_t i = 0; i < n; ++i) {
        double a = args[i];
        s.zeros += (a == 0.0);
        s.negative += (a < 0.0);
        s.kept += (a >= 0.0);
    }
    return s;
}

struct KsResult {
    double statistic;
    size_t n;
};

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

// Exact contributions of a group of kept normal-side values whose ranks start at `rank0`.
inline void exact_group(std::vector<double>& x, size_t rank0, double N, Cdf cdf, double& best) {
    std::sort(x.begin(), x.end());
    for (size_t j = 0; j < x.size(); ++j) {
        double F = cdf(x[j], 0);
        double i = double(rank0 + j);
        double dplus = (i + 1.0) / N - F;
        double dminus = F - i / N;
        best = std::max(best, std::max(dplus, dminus));
    }
}
}  // namespace detail

// `args` from compute_args (length n); s.kept > 0. aX > 0 and finite parameters are assumed.
inline KsResult ks_statistic(double aX, double bX, const double* args, size_t n, size_t kept, Cdf cdf) {
    using namespace detail;
    const double N = double(kept);
    // Bucket range: arguments whose normal-side value lies within [-6, 6]; outside, the end
    // buckets take the rest.
    double lo = std::exp((-6.0 - bX) / aX), hi = std::exp((6.0 - bX) / aX);
    if (!(lo > 0) || !std::isfinite(lo)) lo = 2.2250738585072014e-308;
    if (!std::isfinite(hi)) hi = 1.7976931348623157e308;
    if (!(hi > lo)) hi = lo * 2;
    // Buckets per octave so that a bucket near the centre holds a few values.
    double per_octave = aX * 0.6931471805599453 * N / 24.0;
    int k = int(std::ceil(std::log2(std::max(per_octave, 1.0))));
    k = std::clamp(k, 0, 52);
    int shift = 52 - k;
    uint64_t base = bits_of(lo) >> shift;
    uint64_t top = bits_of(hi) >> shift;
    size_t NB = size_t(top - base) + 3;  // + end buckets
    if (NB > 4 * size_t(kept) + 64) {
        // Too fine for the range: coarsen.
        while (NB > 4 * size_t(kept) + 64 && shift < 63) {
            ++shift;
            base = bits_of(lo) >> shift;
            top = bits_of(hi) >> shift;
            NB = size_t(top - base) + 3;
        }
    }
    auto bucket = [&](uint64_t u) -> size_t {
        uint64_t b = u >> shift;
        if (b < base) return 0;
        if (b > top) return NB - 1;
        return size_t(b - base) + 1;
    };
    // Lower edge (argument) of bucket j; bucket 0 starts at 0, the end bucket ends at +inf.
    auto edge_arg = [&](size_t j) -> double {
        if (j == 0) return 0.0;
        if (j >= NB) return INFINITY;
        uint64_t u = (base + (j - 1)) << shift;
        return u >= 0x7FF0000000000000ull ? INFINITY : from_bits(u);
    };
    std::vector<uint32_t> count(NB, 0);
    for (size_t i = 0; i < n; ++i) {
        double a = args[i];
        if (a >= 0.0) count[bucket(bits_of(a))]++;
    }
    std::vector<size_t> cum(NB + 1, 0);
    for (size_t j = 0; j < NB; ++j) cum[j + 1] = cum[j] + count[j];

    std::vector<double> Fe(NB + 1, NAN);
    double L = 0.0;  // a lower bound of the statistic, from deviations at bucket edges
    auto edgeF = [&](size_t j) -> double {
        double& f = Fe[j];
        if (std::isnan(f)) {
            if (j == 0) f = 0.0;
            else if (j >= NB) f = 1.0;
            else f = cdf(ks_value(aX, bX, edge_arg(j)), 0);
            double c = double(cum[j]) / N;
            L = std::max(L, std::max(c - f, f - c));
        }
        return f;
    };
    auto bound = [&](size_t j0, size_t j1) -> double {  // buckets [j0, j1)
        double a = double(cum[j0]), b = double(cum[j1]);
        return std::max(b / N - edgeF(j0), edgeF(j1) - a / N);
    };
    // Levels of groups of 16 buckets: refine only groups that can reach L.
    std::vector<std::pair<size_t, size_t>> nodes, next;
    size_t group = 1;
    while (group * 16 < NB) group *= 16;
    for (size_t j = 0; j < NB; j += group) nodes.push_back({j, std::min(NB, j + group)});
    std::vector<char> candidate(NB, 0);
    while (!nodes.empty()) {
        std::vector<double> u(nodes.size());
        for (size_t i = 0; i < nodes.size(); ++i)
            u[i] = cum[nodes[i].second] == cum[nodes[i].first] ? -1.0 : bound(nodes[i].first, nodes[i].second);
        next.clear();
        size_t sub = group / 16;
        for (size_t i = 0; i < nodes.size(); ++i) {
            if (u[i] < L) continue;
            auto [j0, j1] = nodes[i];
            if (j1 - j0 == 1) {
                candidate[j0] = 1;
                continue;
            }
            for (size_t j = j0; j < j1; j += sub) next.push_back({j, std::min(j1, j + sub)});
        }
        nodes.swap(next);
        group = sub;
        if (group == 0) break;
    }
    // Gather the candidate buckets' values and evaluate them.
    std::vector<int32_t> slot(NB, -1);
    std::vector<size_t> which;
    for (size_t j = 0; j < NB; ++j)
        if (candidate[j] && count[j] > 0) {
            slot[j] = int32_t(which.size());
            which.push_back(j);
        }
    std::vector<std::vector<double>> vals(which.size());
    for (size_t w = 0; w < which.size(); ++w) vals[w].reserve(count[which[w]]);
    if (!which.empty())
        for (size_t i = 0; i < n; ++i) {
            double a = args[i];
            if (a >= 0.0) {
                int32_t s = slot[bucket(bits_of(a))];
                if (s >= 0) vals[s].push_back(ks_value(aX, bX, a));
            }
        }
    double best = 0.0;
    bool any = false;
    for (size_t w = 0; w < which.size(); ++w) {
        detail::exact_group(vals[w], cum[which[w]], N, cdf, best);
        any = true;
    }
    (void)any;
    return {best, kept};
}

}  // namespace tarvik::numeric::johnson
