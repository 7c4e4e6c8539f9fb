#include "device_name.h"

#include <stdexcept>

#include "py_results.h"

namespace tavro::python {

Device device_from_name(const std::string& name) {
    try {
        return Device(name);
    } catch (const std::invalid_argument& e) {
        // The binding layer would raise what(), a C string that ends at the
        // first NUL of the name the message ends with; the rest of the name
        // is put back. Bytes that are not UTF-8 (a name may come as bytes)
        // show as \xNN escapes.
        std::string message = e.what();
        const size_t nul = name.find('\0');
        if (nul != std::string::npos) message.append(name, nul, std::string::npos);
        const py::object text = made(PyUnicode_DecodeUTF8(
            message.data(), static_cast<Py_ssize_t>(message.size()), "backslashreplace"));
        PyErr_SetObject(PyExc_ValueError, text.ptr());
        throw py::error_already_set();
    }
}

}  // namespace tavro::python
