#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "creation.h"
#include "element.h"
#include "matmul_kernels.h"
#include "parallel.h"
#include "tensor.h"
#include "workspace.h"

// The product is computed on packed double panels in cache-sized blocks. Each
// result element is still one double sum over k in ascending order, started
// at zero and converted to the result type once: blocking over k only parks
// the running sum in a double buffer between blocks, and the blocks follow
// each other in ascending k. So the result does not depend on the blocking,
// the tile kernel or the number of threads.

namespace tavro {

namespace {

// Block sizes in elements. A kKc-deep slice of a B panel stays in L1 while a
// kMc x kKc block of A and the kMc x kNc running sums stay in L2.
constexpr int64_t kKc = 256;
constexpr int64_t kMc = 96;    // a multiple of every tile's row count
constexpr int64_t kNc = 1024;  // a multiple of every tile's column count
// Below this many multiply-adds per thread a team costs more than it saves.
constexpr double kMinWorkPerThread = 1 << 19;

int64_t ceil_div(int64_t x, int64_t divisor) { return x / divisor + (x % divisor != 0); }
int64_t round_up(int64_t x, int64_t multiple) { return ceil_div(x, multiple) * multiple; }

// a * b + c, or std::bad_alloc when that does not fit.
int64_t checked_count(int64_t a, int64_t b, int64_t c) {
    int64_t product = 0;
    int64_t total = 0;
    if (__builtin_mul_overflow(a, b, &product) || __builtin_add_overflow(product, c, &total)) {
        throw std::bad_alloc();
    }
    return total;
}

// Part w of count items cut into parts nearly equal, contiguous pieces.
struct Share {
    int64_t begin;
    int64_t end;
};
Share share(int64_t count, int64_t parts, int64_t w) {
    const int64_t base = count / parts;
    const int64_t extra = count % parts;
    const int64_t begin = w * base + std::min(w, extra);
    return {begin, begin + base + (w < extra ? 1 : 0)};
}

bool exact_in_double(DType dtype) { return dtype == DType::Float32 || dtype == DType::Bool; }

// Columns of B (k x n) in panels of nr: panel p holds columns p * nr onward,
// row after row, nr values per row; columns past n are zero.
template <typename T>
void pack_b_panels(const T* b, int64_t k, int64_t n, int64_t nr, int64_t first, int64_t last,
                   double* out) {
    for (int64_t p = first; p < last; ++p) {
        const int64_t j0 = p * nr;
        const int64_t width = std::min(nr, n - j0);
        double* dst = out + p * k * nr;
        for (int64_t kk = 0; kk < k; ++kk, dst += nr) {
            if constexpr (std::is_same_v<T, NoElement>) {
                std::fill(dst, dst + nr, 0.0);
            } else {
                const T* src = b + kk * n + j0;
                for (int64_t j = 0; j < width; ++j) dst[j] = load(src, j);
                std::fill(dst + width, dst + nr, 0.0);
            }
        }
    }
}

// Rows [i0, i0 + rows) and columns [k0, k0 + depth) of A (m x k) in panels of
// mr rows: for each column, a panel holds its mr rows side by side; rows past
// the block are zero.
template <typename T>
void pack_a_block(const T* a, int64_t k, int64_t i0, int64_t rows, int64_t k0, int64_t depth,
                  int64_t mr, double* out) {
    for (int64_t q = 0; q * mr < rows; ++q) {
        double* panel = out + q * depth * mr;
        for (int64_t r = 0; r < mr; ++r) {
            const int64_t i = q * mr + r;
            if constexpr (!std::is_same_v<T, NoElement>) {
                if (i < rows) {
                    const T* src = a + (i0 + i) * k + k0;
                    for (int64_t kk = 0; kk < depth; ++kk) panel[kk * mr + r] = load(src, kk);
                    continue;
                }
            }
            for (int64_t kk = 0; kk < depth; ++kk) panel[kk * mr + r] = 0.0;
        }
    }
}

// Rows [i0, i0 + rows) and columns [j0, j0 + cols) of the result from their
// double sums (rows ldc apart), each converted to the result type once.
void store_sums(const Tensor& res, const double* sums, int64_t ldc, int64_t i0, int64_t rows,
                int64_t j0, int64_t cols) {
    const int64_t n = res.size(1);
    visit_dtype(res.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        T* out = res.data<T>();
        for (int64_t i = 0; i < rows; ++i) {
            for (int64_t j = 0; j < cols; ++j) store(out, (i0 + i) * n + j0 + j, sums[i * ldc + j]);
        }
    });
}

struct Product {
    Tensor a;    // m x k, contiguous
    Tensor b;    // k x n, contiguous
    Tensor res;  // m x n, contiguous, a type with elements
    int64_t m, k, n;
};

// Threads for a product: enough that each has kMinWorkPerThread multiply-adds,
// at most one per piece of work; 1 without a team.
int64_t threads_worth(const Product& p, int64_t pieces) {
    const double work = static_cast<double>(p.m) * static_cast<double>(p.n);
    const double wanted = work * static_cast<double>(p.k) / kMinWorkPerThread;  // maybe > 2^63
    return wanted >= static_cast<double>(pieces) ? pieces
                                                 : std::max<int64_t>(1, static_cast<int64_t>(wanted));
}

// What a multiply-add costs one thread, learnt from the products before (the
// time their threads spent over their multiply-adds), so that a product can
// be judged before it runs: its pieces are cut for the team it gets. Until a
// product has been seen, a rate slow enough that products are taken to be
// worth a team.
class MaddCost {
public:
    double alone_ns(double madds) const { return madds * ns_.load(std::memory_order_relaxed); }
    void learn(double madds, int64_t work_ns) {
        if (madds <= 0.0 || work_ns <= 0) return;
        const double mean = ns_.load(std::memory_order_relaxed);
        ns_.store(mean + (static_cast<double>(work_ns) / madds - mean) / 4,
                  std::memory_order_relaxed);
    }

private:
    std::atomic<double> ns_{0.1};
};

MaddCost tiled_cost;
MaddCost thin_cost;

double madds(const Product& p) {
    return static_cast<double>(p.m) * static_cast<double>(p.n) * static_cast<double>(p.k);
}

// The team for a product that can keep `worth` threads busy, where it pays:
// none for one.
TeamPlan plan_product(const Product& p, int64_t worth, const MaddCost& cost) {
    if (worth <= 1 || omp_in_parallel()) return {};
    TeamPlan plan = plan_team();
    if (plan.threads <= 1 || plan.chosen_by_user) return plan;
    if (!team_pays(plan, cost.alone_ns(madds(p)), static_cast<int>(worth))) return {};
    // Its teams pack, then multiply: neither's work is a share of the whole.
    plan.choice.alone_ns = 0.0;
    return plan;
}

// Result rows [r0, r1) and columns [c0, c1) from B's packed panels, with this
// thread's own buffers; c0 starts a panel.
void multiply_block(const Product& p, const TileKernel& tile, const double* b_panels, int64_t r0,
                    int64_t r1, int64_t c0, int64_t c1, double* a_block, double* sums) {
    const int64_t mr = tile.mr;
    const int64_t nr = tile.nr;
    const int64_t ldc = round_up(std::min(kNc, p.n), nr);
    for (int64_t i0 = r0; i0 < r1; i0 += kMc) {
        const int64_t rows = std::min(kMc, r1 - i0);
        for (int64_t j0 = c0; j0 < c1; j0 += kNc) {
            const int64_t cols = std::min(kNc, c1 - j0);
            for (int64_t k0 = 0; k0 < p.k; k0 += kKc) {
                const int64_t depth = std::min(kKc, p.k - k0);
                visit_dtype(p.a.dtype(), [&](auto tag) {
                    using T = typename decltype(tag)::type;
                    pack_a_block(p.a.data<T>(), p.k, i0, rows, k0, depth, mr, a_block);
                });
                for (int64_t j = 0; j < cols; j += nr) {
                    const double* b = b_panels + ((j0 + j) / nr * p.k + k0) * nr;
                    for (int64_t i = 0; i < rows; i += mr) {
                        tile.run(depth, a_block + i * depth, b, sums + i * ldc + j, ldc, k0 > 0);
                    }
                }
            }
            store_sums(p.res, sums, ldc, i0, rows, j0, cols);
        }
    }
}

// The blocked product: B packed once into panels, then the result cut into
// row groups of whole tiles, and each of those into column groups of whole
// panels when there are fewer row tiles than threads.
void multiply_tiled(const Product& p, const TileKernel& tile) {
    const int64_t units = ceil_div(p.m, tile.mr);
    const int64_t panels = ceil_div(p.n, tile.nr);
    const int64_t worth = threads_worth(p, units * panels);
    const TeamPlan team = plan_product(p, worth, tiled_cost);
    const int64_t threads = std::min<int64_t>(worth, team.threads);
    const int64_t row_groups = std::min(units, threads);
    const int64_t col_groups = std::min(panels, threads / row_groups);
    const int64_t pieces = row_groups * col_groups;

    const int64_t b_size = checked_count(panels * tile.nr, p.k, 0);
    const int64_t block_rows = std::min(kMc, round_up(p.m, tile.mr));
    const int64_t a_block_size = block_rows * std::min(kKc, p.k);
    const int64_t sums_size = block_rows * round_up(std::min(kNc, p.n), tile.nr);
    const Workspace workspace(checked_count(pieces, a_block_size + sums_size, b_size));
    double* const b_panels = workspace.data();
    double* const a_blocks = b_panels + b_size;
    double* const sums = a_blocks + pieces * a_block_size;

    // Packing and multiplying run on the planned team, which may have more
    // threads than pieces: the OpenMP runtime ends the surplus threads of a
    // team when a smaller one starts, and would have to start them again.
    const Tensor b = p.b;
    int64_t work_ns = 0;
    visit_dtype(b.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        work_ns += run_on_team(team, pieces, [&](int64_t first, int64_t last) {
            for (int64_t w = first; w < last; ++w) {
                const Share s = share(panels, pieces, w);
                pack_b_panels(b.data<T>(), p.k, p.n, tile.nr, s.begin, s.end, b_panels);
            }
        });
    });
    work_ns += run_on_team(
        team, pieces,
        [&](int64_t first, int64_t last) {
            for (int64_t w = first; w < last; ++w) {
                const Share rows = share(units, row_groups, w / col_groups);
                const Share cols = share(panels, col_groups, w % col_groups);
                multiply_block(p, tile, b_panels, rows.begin * tile.mr,
                               std::min(p.m, rows.end * tile.mr), cols.begin * tile.nr,
                               std::min(p.n, cols.end * tile.nr), a_blocks + w * a_block_size,
                               sums + w * sums_size);
            }
        });
    tiled_cost.learn(madds(p), work_ns);
}

// Fewer rows than a tile would leave most of every tile padding. Each thread
// takes a range of result columns instead and runs over k once per chunk of
// them, adding a[i][k] * b[k][j] into one double per element: the same
// ordered sums, without packing B.
constexpr int64_t kThinChunk = 256;  // columns whose sums stay in L1
constexpr int64_t kThinColumnsPerThread = 64;

template <typename T>
void multiply_thin_columns(const Product& p, const double* a, const T* b, int64_t c0, int64_t c1,
                           double* sums) {
    for (int64_t j0 = c0; j0 < c1; j0 += kThinChunk) {
        const int64_t cols = std::min(kThinChunk, c1 - j0);
        std::fill(sums, sums + p.m * cols, 0.0);
        // A factor of an element type outside the five reads as 0.0 (load()
        // touches no memory for it), so inf or NaN on the left still gives NaN.
        for (int64_t kk = 0; kk < p.k; ++kk) {
            const int64_t row = kk * p.n + j0;
            for (int64_t i = 0; i < p.m; ++i) {
                const double x = a[i * p.k + kk];
                double* __restrict acc = sums + i * cols;
                for (int64_t j = 0; j < cols; ++j) {
                    const double product = x * load(b, row + j);
                    acc[j] += product;
                }
            }
        }
        store_sums(p.res, sums, cols, 0, p.m, j0, cols);
    }
}

void multiply_thin(const Product& p) {
    const int64_t worth = threads_worth(p, ceil_div(p.n, kThinColumnsPerThread));
    const TeamPlan team = plan_product(p, worth, thin_cost);
    const int64_t threads = std::min<int64_t>(worth, team.threads);
    const int64_t a_size = checked_count(p.m, p.k, 0);
    const int64_t sums_size = p.m * std::min(kThinChunk, p.n);
    const Workspace workspace(checked_count(threads, sums_size, a_size));
    double* const a = workspace.data();
    double* const sums = a + a_size;
    visit_dtype(p.a.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T* src = p.a.data<T>();
        for (int64_t i = 0; i < a_size; ++i) a[i] = load(src, i);
    });
    visit_dtype(p.b.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        thin_cost.learn(madds(p), run_on_team(team, threads, [&](int64_t first, int64_t last) {
            for (int64_t w = first; w < last; ++w) {
                const Share cols = share(p.n, threads, w);
                multiply_thin_columns(p, a, p.b.data<T>(), cols.begin, cols.end,
                                      sums + w * sums_size);
            }
        }));
    });
}

}  // namespace

Tensor Tensor::matmul(const Tensor& other) const {
    if (ndim() != 2 || other.ndim() != 2) throw std::runtime_error("matmul expects 2D tensors");
    if (size(1) != other.size(0)) throw std::runtime_error("Matrix inner dimensions must match");
    const int64_t m = size(0);
    const int64_t k = size(1);
    const int64_t n = other.size(1);
    Tensor res = zeros({m, n}, promote_dtypes(dtype(), other.dtype()));
    // After ensure_contiguous, element (i, j) is at flat index i * cols + j:
    // the only strides it may leave unusual belong to size-1 dimensions.
    const Tensor a_c = ensure_contiguous(*this);
    const Tensor b_c = ensure_contiguous(other);
    // An empty sum is 0, which zeros() already holds; a result type outside
    // the five has no elements to write.
    if (res.numel() == 0 || k == 0 || res.element_size() == 0) return res;

    const Product product{a_c, b_c, res, m, k, n};
    const TileKernel tile =
        select_tile_kernel(exact_in_double(a_c.dtype()) && exact_in_double(b_c.dtype()));
    if (m < tile.mr) {
        multiply_thin(product);
    } else {
        multiply_tiled(product, tile);
    }
    return res;
}

}  // namespace tavro
