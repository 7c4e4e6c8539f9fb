#include <stdexcept>
#include <vector>

#include "bindings.h"
#include "creation.h"
#include "element.h"
#include "py_convert.h"
#include "shape_factory.h"
#include "storage.h"

namespace tavro::python {

namespace {

[[noreturn]] void nested_shape_mismatch() {
    throw std::runtime_error("ValueError: Sarnic shape mismatch in nested lists");
}

// Nesting levels entered as Python counts recursion, so that a list that
// contains itself or absurdly deep nesting raises RecursionError; each is
// left again when the walk leaves it or ends.
class RecursionLevels {
public:
    RecursionLevels() = default;
    ~RecursionLevels() {
        for (; entered_ > 0; --entered_) Py_LeaveRecursiveCall();
    }
    RecursionLevels(const RecursionLevels&) = delete;
    RecursionLevels& operator=(const RecursionLevels&) = delete;

    void enter() {
        if (Py_EnterRecursiveCall(" while reading nested data for a tensor") != 0) {
            throw py::error_already_set();
        }
        ++entered_;
    }
    void leave() {
        Py_LeaveRecursiveCall();
        --entered_;
    }

private:
    int entered_ = 0;
};

// A sequence being read, and the index of its next item.
struct OpenSequence {
    UserObject sequence;
    Py_ssize_t length;
    Py_ssize_t next;
};

// Depth-first walk of nested sequences. The first sequence met at each depth
// fixes that level's size; values are only accepted at the full depth, so any
// accepted data is rectangular and flat_data is in row-major order. The
// sequences being read are kept on a stack of their own, not in C++ frames:
// the C stack a walk takes does not grow with the nesting, whatever limit
// the interpreter puts on recursion.
void flatten_nested_list(const py::object& data, Shape& shape, std::vector<double>& flat_data) {
    RecursionLevels levels;
    std::vector<OpenSequence> open;  // an item's depth is open.size()
    const auto visit = [&](UserObject item) {
        const size_t depth = open.size();
        if (!is_sequence(item) || is_str(item)) {
            if (depth != shape.size()) nested_shape_mismatch();
            flat_data.push_back(to_number(item));
            return;
        }
        levels.enter();
        const Py_ssize_t n = sequence_length(item);
        if (depth < shape.size()) {
            if (shape[depth] != n) nested_shape_mismatch();
        } else {
            if (!flat_data.empty()) nested_shape_mismatch();
            shape.push_back(n);
            // A lazy sequence may claim more elements than memory could ever
            // hold; fail at once rather than filling memory one element at a
            // time.
            double count = 1.0;
            for (int64_t size : shape) count *= static_cast<double>(size);
            check_fits_in_memory(count, sizeof(double));
        }
        open.push_back({std::move(item), n, 0});
    };
    visit(py::reinterpret_borrow<UserObject>(data));
    for (;;) {
        while (!open.empty() && open.back().next == open.back().length) {
            open.pop_back();
            levels.leave();
        }
        if (open.empty()) return;
        OpenSequence& parent = open.back();
        visit(sequence_item(parent.sequence, parent.next++));
    }
}

Tensor tensor_from_data(const py::object& data, const py::object& dtype) {
    Shape shape;
    std::vector<double> flat_data;
    flatten_nested_list(data, shape, flat_data);
    const DType element_type = dtype.is_none() ? DType::Float32 : to_element_type(dtype);
    Tensor t = empty(shape, element_type);
    visit_dtype(element_type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        T* out = t.data<T>();
        const int64_t n = static_cast<int64_t>(t.numel());
        for (int64_t i = 0; i < n; ++i) store(out, i, flat_data[static_cast<size_t>(i)]);
    });
    return t;
}

Tensor full_from_args(const py::object& shape, const py::object& fill_value, DType dtype) {
    Shape sizes = is_shape_sequence(shape) ? sizes_from_sequence(shape) : Shape{to_size(shape)};
    const double value = to_number(fill_value);
    return full(sizes, value, dtype);
}

Tensor eye_from_args(uint64_t n, const py::object& m, DType dtype) {
    const uint64_t columns = m.is_none() ? n : static_cast<uint64_t>(to_size(m));
    return eye(n, columns, dtype);
}

Tensor arange_from_args(double start, const py::object& end, const py::object& step,
                        DType dtype) {
    const double from = end.is_none() ? 0.0 : start;
    const double to = end.is_none() ? start : to_number(end);
    const double by = step.is_none() ? 1.0 : to_number(step);
    return arange(from, to, by, dtype);
}

DType dtype_or(const py::object& dtype, const Tensor& input) {
    return dtype.is_none() ? input.dtype() : to_element_type(dtype);
}

template <Tensor (*factory)(const Tensor&, DType)>
Tensor like_body(const Tensor& input, const py::object& dtype) {
    return factory(input, dtype_or(dtype, input));
}

}  // namespace

void bind_creation_functions(py::module_& m) {
    m.def("empty", &from_shape_args<empty>);
    m.def("zeros", &from_shape_args<zeros>);
    m.def("ones", &from_shape_args<ones>);
    m.def("full", &full_from_args, py::arg("shape"), py::arg("fill_value"),
          py::arg("dtype") = DType::Float32);
    m.def("eye", &eye_from_args, py::arg("n"), py::arg("m") = py::none(),
          py::arg("dtype") = DType::Float32);
    m.def("arange", &arange_from_args, py::arg("start"), py::arg("end") = py::none(),
          py::arg("step") = py::none(), py::arg("dtype") = DType::Float32);
    m.def("tensor", &tensor_from_data, py::arg("data"), py::arg("dtype") = py::none());
    m.def("linspace", &linspace, py::arg("start"), py::arg("end"), py::arg("steps") = 100,
          py::arg("dtype") = DType::Float32);
}

void bind_like_functions(py::module_& m) {
    m.def("empty_like", &like_body<empty_like>, py::arg("input"), py::arg("dtype") = py::none());
    m.def("zeros_like", &like_body<zeros_like>, py::arg("input"), py::arg("dtype") = py::none());
    m.def("ones_like", &like_body<ones_like>, py::arg("input"), py::arg("dtype") = py::none());
    m.def(
        "full_like",
        [](const Tensor& input, double fill_value, const py::object& dtype) {
            return full_like(input, fill_value, dtype_or(dtype, input));
        },
        py::arg("input"), py::arg("fill_value"), py::arg("dtype") = py::none());
}

}  // namespace tavro::python
