// Bootstrap estimate of a correlation matrix: the mean of the Pearson correlation matrices
// of resamples (rows drawn with replacement) of a samples x variables matrix.
//
// A resample is described by how often each row is drawn (multinomial counts), so its
// cross products are a weighted Gram matrix: counts (samples x rows) times the per-row
// products (rows x variables pairs), computed as a small register-blocked matrix product.
// Every resample has its own random stream, derived from the seed and its index, and the
// partial sums are added in a fixed order, so the result does not depend on the number
// of threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace tarvik::numeric {

inline constexpr uint64_t kBootstrapSeed = 0x7a3b9c1d5e2f4061ULL;

// SplitMix64: a counter-based stream; one per resample, keyed by the resample's index.
struct SplitMix64 {
    uint64_t state;
    explicit SplitMix64(uint64_t seed, uint64_t stream) : state(seed ^ (0xd1b54a32d192ed03ULL * (stream + 1))) {
        next();
    }
    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Uniform integer in [0, n), without modulo bias (Lemire).
    uint64_t below(uint64_t n) {
        uint64_t low, high = mul(next(), n, low);
        if (low < n) {
            uint64_t threshold = (0 - n) % n;
            while (low < threshold) high = mul(next(), n, low);
        }
        return high;
    }
    // The 128-bit product a * b: high half returned, low half in `low`.
    static uint64_t mul(uint64_t a, uint64_t b, uint64_t& low) {
#if defined(__SIZEOF_INT128__)
        unsigned __int128 m = static_cast<unsigned __int128>(a) * b;
        low = static_cast<uint64_t>(m);
        return static_cast<uint64_t>(m >> 64);
#else
        uint64_t a0 = a & 0xffffffffu, a1 = a >> 32, b0 = b & 0xffffffffu, b1 = b >> 32;
        uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
        uint64_t middle = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
        low = (middle << 32) | (p00 & 0xffffffffu);
        return p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
#endif
    }
};

namespace detail {

constexpr size_t kSamples = 4;  // resamples per block (rows of the count matrix)
constexpr size_t kTile = 8;     // columns of the product matrix per register tile
constexpr size_t kChunk = 16;   // resamples per unit of work, a multiple of kSamples

// acc[s][t] = sum_i w[i][s] * p[i][t] for one tile; p is the tile's (rows x kTile) block.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
__attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
static void tile_product(const double* w, const double* p, size_t rows, double* out) {
    double acc[kSamples][kTile] = {};
    for (size_t i = 0; i < rows; ++i) {
        const double* wi = w + i * kSamples;
        const double* pi = p + i * kTile;
        for (size_t s = 0; s < kSamples; ++s)
            for (size_t t = 0; t < kTile; ++t) acc[s][t] += wi[s] * pi[t];
    }
    for (size_t s = 0; s < kSamples; ++s)
        for (size_t t = 0; t < kTile; ++t) out[s * kTile + t] = acc[s][t];
}

}  // namespace detail

// X: n x k, row-major. out: k x k, row-major. threads: 0 for one per hardware thread.
inline void corr_bootstrap(const double* X, size_t n, size_t k, size_t bootstraps, double* out,
                           unsigned threads = 0, uint64_t seed = kBootstrapSeed) {
    using namespace detail;
    if (k == 0) return;
    const size_t pairs = k * (k + 1) / 2;
    const size_t q = k + pairs;  // column sums, then the upper triangle of cross products
    const size_t tiles = (q + kTile - 1) / kTile;

    // Centre on the column means first: the resample sums then stay small and the
    // covariance formula sum(w x y) - sum(w x) sum(w y) / n loses little to cancellation.
    std::vector<double> mean(k, 0.0);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < k; ++j) mean[j] += X[i * k + j];
    for (size_t j = 0; j < k; ++j) mean[j] /= double(n);

    // Per-row products, stored tile by tile so that each tile's pass reads memory in order.
    std::vector<double> P(tiles * n * kTile, 0.0);
    {
        std::vector<double> row(tiles * kTile, 0.0);
        for (size_t i = 0; i < n; ++i) {
            const double* x = X + i * k;
            size_t c = 0;
            for (size_t j = 0; j < k; ++j) row[c++] = x[j] - mean[j];
            for (size_t j = 0; j < k; ++j)
                for (size_t l = j; l < k; ++l) row[c++] = (x[j] - mean[j]) * (x[l] - mean[l]);
            for (size_t t = 0; t < tiles; ++t)
                std::copy(row.begin() + t * kTile, row.begin() + (t + 1) * kTile, P.begin() + (t * n + i) * kTile);
        }
    }

    const size_t chunks = (bootstraps + kChunk - 1) / kChunk;
    std::vector<double> chunk_sums(chunks * k * k, 0.0);
    std::atomic<size_t> next_chunk{0};
    const double nd = double(n);

    auto worker = [&]() {
        std::vector<double> w(n * kSamples);
        std::vector<double> sums(kSamples * tiles * kTile);
        std::vector<double> block(kSamples * kTile);
        std::vector<double> sd(k);
        for (;;) {
            size_t c = next_chunk.fetch_add(1);
            if (c >= chunks) break;
            double* total = chunk_sums.data() + c * k * k;
            size_t first = c * kChunk, last = std::min(bootstraps, first + kChunk);
            for (size_t b0 = first; b0 < last; b0 += kSamples) {
                size_t used = std::min(kSamples, last - b0);
                std::fill(w.begin(), w.end(), 0.0);
                for (size_t s = 0; s < used; ++s) {
                    SplitMix64 rng(seed, b0 + s);
                    for (size_t r = 0; r < n; ++r) w[rng.below(n) * kSamples + s] += 1.0;
                }
                for (size_t t = 0; t < tiles; ++t) {
                    tile_product(w.data(), P.data() + t * n * kTile, n, block.data());
                    for (size_t s = 0; s < kSamples; ++s)
                        std::copy(block.begin() + s * kTile, block.begin() + (s + 1) * kTile,
                                  sums.begin() + s * tiles * kTile + t * kTile);
                }
                for (size_t s = 0; s < used; ++s) {
                    const double* s1 = sums.data() + s * tiles * kTile;
                    const double* s2 = s1 + k;
                    // Covariances (times n) of the resample, upper triangle in row order.
                    size_t c2 = 0;
                    for (size_t j = 0; j < k; ++j) {
                        double v = s2[c2] - s1[j] * s1[j] / nd;
                        sd[j] = v > 0.0 ? std::sqrt(v) : NAN;  // a constant resample has no correlation
                        c2 += k - j;
                    }
                    c2 = 0;
                    for (size_t j = 0; j < k; ++j) {
                        total[j * k + j] += sd[j] > 0.0 ? 1.0 : double(NAN);
                        ++c2;
                        for (size_t l = j + 1; l < k; ++l, ++c2) {
                            double r = (s2[c2] - s1[j] * s1[l] / nd) / (sd[j] * sd[l]);
                            r = r > 1.0 ? 1.0 : (r < -1.0 ? -1.0 : r);  // NaN passes through
                            total[j * k + l] += r;
                        }
                    }
                }
            }
        }
    };

    unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    size_t nthreads = std::min<size_t>(threads ? threads : hw, chunks);
    if (nthreads <= 1) {
        worker();
    } else {
        std::vector<std::thread> pool;
        pool.reserve(nthreads - 1);
        for (size_t t = 1; t < nthreads; ++t) pool.emplace_back(worker);
        worker();
        for (auto& th : pool) th.join();
    }

    std::fill(out, out + k * k, 0.0);
    for (size_t c = 0; c < chunks; ++c)
        for (size_t j = 0; j < k; ++j)
            for (size_t l = j; l < k; ++l) out[j * k + l] += chunk_sums[c * k * k + j * k + l];
    for (size_t j = 0; j < k; ++j)
        for (size_t l = j; l < k; ++l) {
            out[j * k + l] /= double(bootstraps);
            out[l * k + j] = out[j * k + l];
        }
}

}  // namespace tarvik::numeric
