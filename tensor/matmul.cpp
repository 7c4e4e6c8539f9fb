#include <algorithm>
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

// Packing memory. Pages fresh from the system cost a fault each on first
// touch, which for mid-sized products takes longer than the arithmetic, so
// each calling thread keeps its workspace for the next product, up to a bound.
constexpr int64_t kKeptDoubles = int64_t{4} << 20;  // 32 MB

class Workspace {
public:
    explicit Workspace(int64_t count) {
        thread_local std::unique_ptr<double[]> kept;
        thread_local int64_t kept_count = 0;
        if (count > kKeptDoubles) {
            own_ = std::make_unique_for_overwrite<double[]>(static_cast<size_t>(count));
            data_ = own_.get();
            return;
        }
        if (count > kept_count) {
            kept.reset();  // give the smaller one back before asking for more
            kept_count = 0;
            kept = std::make_unique_for_overwrite<double[]>(static_cast<size_t>(count));
            kept_count = count;
        }
        data_ = kept.get();
    }
    double* data() const { return data_; }

private:
    std::unique_ptr<double[]> own_;
    double* data_ = nullptr;
};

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

struct Product {
    Tensor a;  // m x k, contiguous
    Tensor res;  // m x n, contiguous, a type with elements
    int64_t m, k, n;
    TileKernel tile;
    const double* b_panels;
};

// Result rows [row_begin, row_end), with this thread's own buffers.
void multiply_rows(const Product& p, int64_t row_begin, int64_t row_end, double* a_block,
                   double* sums) {
    const int64_t mr = p.tile.mr;
    const int64_t nr = p.tile.nr;
    const int64_t ldc = round_up(std::min(kNc, p.n), nr);
    for (int64_t i0 = row_begin; i0 < row_end; i0 += kMc) {
        const int64_t rows = std::min(kMc, row_end - i0);
        for (int64_t j0 = 0; j0 < p.n; j0 += kNc) {
            const int64_t cols = std::min(kNc, p.n - j0);
            for (int64_t k0 = 0; k0 < p.k; k0 += kKc) {
                const int64_t depth = std::min(kKc, p.k - k0);
                visit_dtype(p.a.dtype(), [&](auto tag) {
                    using T = typename decltype(tag)::type;
                    pack_a_block(p.a.data<T>(), p.k, i0, rows, k0, depth, mr, a_block);
                });
                for (int64_t j = 0; j < cols; j += nr) {
                    const double* b = p.b_panels + ((j0 + j) / nr * p.k + k0) * nr;
                    for (int64_t i = 0; i < rows; i += mr) {
                        p.tile.run(depth, a_block + i * depth, b, sums + i * ldc + j, ldc, k0 > 0);
                    }
                }
            }
            visit_dtype(p.res.dtype(), [&](auto tag) {
                using T = typename decltype(tag)::type;
                T* out = p.res.data<T>();
                for (int64_t i = 0; i < rows; ++i) {
                    for (int64_t j = 0; j < cols; ++j) {
                        store(out, (i0 + i) * p.n + j0 + j, sums[i * ldc + j]);
                    }
                }
            });
        }
    }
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

    const TileKernel tile =
        select_tile_kernel(exact_in_double(a_c.dtype()) && exact_in_double(b_c.dtype()));
    const int64_t panels = ceil_div(n, tile.nr);
    const int64_t units = ceil_div(m, tile.mr);  // rows go to threads in whole tiles
    const int64_t most_workers = std::min<int64_t>(omp_get_max_threads(), units);
    const double work = static_cast<double>(m) * static_cast<double>(n) * static_cast<double>(k);
    const double wanted = work / kMinWorkPerThread;  // may be far beyond any int64
    const int64_t workers = wanted >= static_cast<double>(most_workers)
                                ? most_workers
                                : std::max<int64_t>(1, static_cast<int64_t>(wanted));

    // Every buffer is made up front, so that nothing is allocated inside a
    // team, where a failure could not be reported.
    const int64_t b_size = checked_count(panels * tile.nr, k, 0);
    const int64_t block_rows = std::min(kMc, round_up(m, tile.mr));
    const int64_t a_block_size = block_rows * std::min(kKc, k);
    const int64_t sums_size = block_rows * round_up(std::min(kNc, n), tile.nr);
    const Workspace workspace(
        checked_count(workers, a_block_size + sums_size, b_size));
    double* const b_panels = workspace.data();
    double* const a_blocks = b_panels + b_size;
    double* const sums = a_blocks + workers * a_block_size;

    // Packing and multiplying run on teams of the same size: the OpenMP
    // runtime ends the surplus threads of a team when a smaller one starts,
    // and would have to start them again.
    visit_dtype(b_c.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        parallel_for(
            workers,
            [&](int64_t first, int64_t last) {
                for (int64_t w = first; w < last; ++w) {
                    const Share s = share(panels, workers, w);
                    pack_b_panels(b_c.data<T>(), k, n, tile.nr, s.begin, s.end, b_panels);
                }
            },
            1);
    });
    const Product product{a_c, res, m, k, n, tile, b_panels};
    parallel_for(
        workers,
        [&](int64_t first, int64_t last) {
            for (int64_t w = first; w < last; ++w) {
                const Share s = share(units, workers, w);
                multiply_rows(product, s.begin * tile.mr, std::min(m, s.end * tile.mr),
                              a_blocks + w * a_block_size, sums + w * sums_size);
            }
        },
        1);
    return res;
}

}  // namespace tavro
