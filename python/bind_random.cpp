#include <stdexcept>

#include "bindings.h"
#include "py_convert.h"
#include "shape_factory.h"
#include "random.h"

namespace tavro::python {

namespace {

// randint(high, size), randint(high, k), randint(low, high, size) or
// randint(low, high, k1, k2, ...); a size is any sequence but a str, and
// anything after it is ignored.
Tensor randint_from_args(const py::args& args, const py::kwargs& kwargs) {
    const DType dtype = dtype_keyword(kwargs, DType::Int64);
    const size_t n = args.size();
    if (n == 0) throw std::invalid_argument("randint requires at least high or (low, high)");
    if (n == 1) throw std::invalid_argument("randint requires size parameter");
    if (is_shape_sequence(args[1])) {
        const int64_t high = to_bound(args[0]);
        return randint(0, high, sizes_from_sequence(args[1]), dtype);
    }
    if (n == 2) {
        const int64_t high = to_bound(args[0]);
        return randint(0, high, {to_size(args[1])}, dtype);
    }
    const int64_t low = to_bound(args[0]);
    const int64_t high = to_bound(args[1]);
    if (is_shape_sequence(args[2])) return randint(low, high, sizes_from_sequence(args[2]), dtype);
    Shape shape;
    shape.reserve(n - 2);
    for (size_t i = 2; i < n; ++i) shape.push_back(to_size(args[i]));
    return randint(low, high, shape, dtype);
}

}  // namespace

void bind_manual_seed(py::module_& m) { m.def("manual_seed", &manual_seed, py::arg("seed")); }

void bind_random_functions(py::module_& m) {
    m.def("rand", &from_shape_args<rand>);
    m.def("randn", &from_shape_args<randn>);
    m.def("randint", &randint_from_args);
}

}  // namespace tavro::python
