/*
 * Converts Python arguments into the sizes, bounds, numbers, dtypes and shapes the tensor
 * functions take; casts, lengths, items and iteration steps are made through calling_python.
 * Sequences are read by index, iterables through their iterator, and parse_shape_args builds a
 * shape from either several ints or one sequence.
 */
#include "py_convert.h"

#include "py_results.h"

namespace tavro::python {

bool is_sequence(py::handle obj) { return PySequence_Check(obj.ptr()) == 1; }

bool is_str(py::handle obj) { return PyUnicode_Check(obj.ptr()); }

// An isinstance() that fails may look up the object's __class__.
bool is_dtype_value(py::handle obj) {
    return calling_python([&] { return py::isinstance<DType>(obj); });
}

int64_t to_size(py::handle obj) {
    return static_cast<int64_t>(calling_python([&] { return py::cast<uint64_t>(obj); }));
}

int64_t to_bound(py::handle obj) {
    return calling_python([&] { return py::cast<int64_t>(obj); });
}

double to_number(py::handle obj) {
    return calling_python([&] { return py::cast<double>(obj); });
}

DType to_element_type(py::handle obj) {
    return calling_python([&] { return py::cast<DType>(obj); });
}

Py_ssize_t sequence_length(py::handle seq) {
    const Py_ssize_t n = calling_python([&] { return PySequence_Size(seq.ptr()); });
    // PySequence_Size returns -1 with the Python error set, for example when __len__ raises.
    if (n < 0) throw py::error_already_set();
    return n;
}

UserObject sequence_item(py::handle seq, Py_ssize_t i) {
    return made<UserObject>(calling_python([&] { return PySequence_GetItem(seq.ptr(), i); }));
}

Shape bounds_from_iterable(py::handle iterable) {
    const auto iterator =
        made<UserObject>(calling_python([&] { return PyObject_GetIter(iterable.ptr()); }));
    Shape values;
    for (;;) {
        const auto item = py::reinterpret_steal<UserObject>(
            calling_python([&] { return PyIter_Next(iterator.ptr()); }));
        // PyIter_Next returns null both when the iterator is exhausted and when it raised, so the
        // loop stops either way and the check after it tells the two apart.
        if (!item) break;
        values.push_back(to_bound(item));
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    return values;
}

Shape sizes_from_sequence(py::handle seq) {
    // No room is reserved for the length the sequence claims: it may claim
    // more items than it yields, and its own error must end the call.
    const Py_ssize_t n = sequence_length(seq);
    Shape shape;
    for (Py_ssize_t i = 0; i < n; ++i) shape.push_back(to_size(sequence_item(seq, i)));
    return shape;
}

std::pair<Shape, DType> parse_shape_args(const py::args& args, DType dtype) {
    size_t count = args.size();
    // The trailing dtype is taken off before the shape is read: for (2, 3, dtype) the count drops
    // from 3 to 2 and the shape is {2, 3}; for ((2, 3), dtype) it drops to 1 and the single
    // sequence gives {2, 3}.
    if (count > 0 && is_dtype_value(args[count - 1])) {
        dtype = to_element_type(args[count - 1]);
        --count;
    }
    if (count == 1 && is_shape_sequence(args[0])) return {sizes_from_sequence(args[0]), dtype};
    Shape shape;
    shape.reserve(count);
    for (size_t i = 0; i < count; ++i) shape.push_back(to_size(args[i]));
    return {shape, dtype};
}

DType dtype_keyword(const py::kwargs& kwargs, DType fallback) {
    if (kwargs.contains("dtype")) return to_element_type(kwargs["dtype"]);
    return fallback;
}

}  // namespace tavro::python
