#pragma once

// Python code that the module's own code runs (an __index__, a __len__, a
// __getitem__, an item's __del__) may release the interpreter lock. A daemon
// thread that waits to take it back once the interpreter finalizes is ended
// by CPython 3.10 to 3.13 with pthread_exit, whose forced unwind runs the
// destructors of every C++ frame on the way out: ours and pybind11's release
// Python objects then, with no thread state, and the exiting process
// crashes. Caught at the innermost frame of ours, such a thread is parked
// until the process ends instead, as CPython 3.14 itself does with it. That
// is sound: the thread holds no lock of ours while Python code runs (the
// library below knows nothing of Python), it dropped the interpreter lock
// before it began to exit, and Py_FinalizeEx waits for no daemon thread. Any
// other forced unwind (a pthread_cancel) goes on.

#include <pybind11/pybind11.h>

#include <cxxabi.h>
#include <unistd.h>

namespace tavro::python {

namespace py = pybind11;

// Returns only while the interpreter is not finalizing. A forced unwind
// caught and not rethrown ends the process when its handler exits, so the
// handler never exits: the thread sleeps for good inside it.
inline void park_if_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    const bool finalizing = Py_IsFinalizing();
#else
    const bool finalizing = _Py_IsFinalizing();
#endif
    if (!finalizing) return;
    for (;;) pause();
}

// call(), which may run Python code. A forced unwind has no C++ object: the
// handler's reference is bound to null (and never read), which the
// UndefinedBehaviorSanitizer would report.
template <typename Call>
__attribute__((no_sanitize_undefined)) decltype(auto) calling_python(Call&& call) {
    try {
        return call();
    } catch (abi::__forced_unwind&) {
        park_if_finalizing();
        throw;
    }
}

// An object that Python code handed over (a sequence's item, an iterator),
// whose release may run its __del__: released here, inside calling_python,
// for a forced unwind could not leave a destructor without ending the
// process.
class UserObject : public py::object {
public:
    using py::object::object;
    UserObject(UserObject&&) = default;
    ~UserObject() {
        PyObject* object = release().ptr();
        calling_python([object] { Py_XDECREF(object); });
    }
};

}  // namespace tavro::python
