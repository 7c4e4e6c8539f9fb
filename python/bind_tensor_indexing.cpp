#include <optional>
#include <stdexcept>

#include "bindings.h"
#include "calling_python.h"
#include "indexing.h"
#include "py_convert.h"

namespace tavro::python {

namespace {

// The kinds of key and of tuple item, tested in this order. A bool is an int.
bool is_int(py::handle key) { return PyLong_Check(key.ptr()); }
bool is_slice(py::handle key) { return PySlice_Check(key.ptr()); }
bool is_tuple(py::handle key) { return PyTuple_Check(key.ptr()); }

// Picks what a slice selects in the next dimension, resolved by the
// interpreter's own rules; their errors (a step of 0, say) pass unchanged.
void pick_slice(Selection& selection, py::handle slice) {
    Py_ssize_t start = 0;
    Py_ssize_t stop = 0;
    Py_ssize_t step = 0;
    // The bounds' own __index__ runs here.
    if (calling_python([&] { return PySlice_Unpack(slice.ptr(), &start, &stop, &step); }) < 0) {
        throw py::error_already_set();
    }
    const Py_ssize_t count = PySlice_AdjustIndices(selection.next_size(), &start, &stop, step);
    selection.range(start, step, count);
}

// The elements a key selects, for reading and writing alike. Each int or
// slice of a tuple addresses the next dimension; other items are skipped, and
// items after the last dimension are ignored.
Selection select(const Tensor& t, py::handle key) {
    Selection selection(t);
    if (is_int(key) || is_slice(key)) {
        // There is no dimension to address: the same refusal as len().
        if (t.ndim() == 0) throw py::type_error("cannot index a 0-d tensor with an int or a slice");
        if (is_int(key)) {
            selection.index(to_bound(key));
        } else {
            pick_slice(selection, key);
        }
        return selection;
    }
    if (!is_tuple(key)) throw std::invalid_argument("Unsupported index type");
    for (py::handle item : py::reinterpret_borrow<py::tuple>(key)) {
        if (selection.done()) break;
        if (is_int(item)) {
            selection.index(to_bound(item));
        } else if (is_slice(item)) {
            pick_slice(selection, item);
        }
    }
    return selection;
}

Tensor getitem(const Tensor& t, const py::object& key) {
    const Selection selection = select(t, key);
    // A tuple that addresses no dimension gives the tensor itself, sharing its data.
    if (selection.picked() == 0) return t;
    return selection.copy();
}

// The ints of a key that names one element by an index for every dimension
// (or more): an int on a 1-dimensional tensor, or a tuple of ints at least
// as long as the tensor has dimensions. Empty for any other key.
std::optional<Shape> element_indices(const Tensor& t, py::handle key) {
    if (is_int(key)) {
        if (t.ndim() != 1) return std::nullopt;
        return Shape{to_bound(key)};
    }
    if (!is_tuple(key)) return std::nullopt;
    const auto items = py::reinterpret_borrow<py::tuple>(key);
    if (items.size() < t.ndim()) return std::nullopt;
    for (py::handle item : items) {
        if (!is_int(item)) return std::nullopt;
    }
    Shape indices;
    indices.reserve(items.size());
    for (py::handle item : items) indices.push_back(to_bound(item));
    return indices;
}

// Every index is tested and the value converted before the first element is
// written, so a failure leaves the tensor as it was.
void setitem(Tensor& t, const py::object& key, const py::object& value) {
    if (const std::optional<Shape> indices = element_indices(t, key)) {
        Selection element(t);
        for (int64_t i : *indices) element.index(i);
        element.fill(to_number(value));
        return;
    }
    const Selection selection = select(t, key);
    if (calling_python([&] { return py::isinstance<Tensor>(value); })) {
        selection.assign(value.cast<const Tensor&>());
    } else {
        selection.fill(to_number(value));
    }
}

}  // namespace

void bind_tensor_indexing(TensorClass& cls) {
    cls.def("__getitem__", &getitem).def("__setitem__", &setitem);
}

}  // namespace tavro::python
