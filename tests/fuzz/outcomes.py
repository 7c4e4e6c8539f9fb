"""What a call of the surface may end with, and the checks that tell a sound
outcome from a finding.

A call may return, or raise one of the exception types the module documents
(TypeError, ValueError, IndexError, RuntimeError, MemoryError) or the very
exception a hostile argument raised; a call that tries to make a Tensor or a
device without its constructor never returns one (TypeError refuses it), nor
does one that gives an object another of the module's classes, derives a
class from two of them or puts a __new__ on one.
ValueError, IndexError and RuntimeError must also carry one of the module's
own messages, so that a stray standard exception (a std::length_error from a
container, say) cannot pass as an expected failure. Whatever is returned must
be a sound tensor, and the tensors a call was given must be unchanged unless
the call writes and succeeded.
"""

import re

import inputs
import tavro

_LIBRARY_MESSAGES = [
    # Element types, devices, creation, random generation.
    "Unknown device type: .*", "CUDA is not enabled in this build.", "step must be non-zero",
    "number of steps must be greater than 0", "randint requires at least high or \\(low, high\\)",
    "randint requires size parameter", "low must be less than high",
    "rand only supports floating point dtypes", "randn only supports floating point dtypes",
    "ValueError: Sarnic shape mismatch in nested lists",
    # Tensors, element-wise operations, reductions, matrix product.
    "item\\(\\) can only be called for 1-element tensors", "Shape mismatch", "Devices must match",
    "cannot perform max on empty tensor", "cannot perform min on empty tensor",
    "matmul expects 2D tensors", "Matrix inner dimensions must match",
    # Views.
    "Only one dimension can be -1", "Dimension cannot be negative \\(except -1\\)",
    "Shape size must match tensor size", "Invalid shape for view",
    "Dimension out of range for transpose", "t\\(\\) expects a tensor with <= 2 dimensions",
    "dim out of range", "number of dims doesn't match tensor dimension",
    "repeated dim in permute", "invalid start_dim or end_dim",
    # Joining, splitting, selection, indexing.
    "cat expects a non-empty list of tensors", "stack expects a non-empty list of tensors",
    "All tensors must have the same number of dimensions",
    "Sizes of tensors must match except in cat dimension", "chunk expects number of chunks > 0",
    "split expects split_size > 0 for a non-empty dimension",
    "shapes of condition, input, and other must match", "Unsupported index type",
    "index out of range", "too many indices for tensor",
    "value tensor has fewer elements than the selection",
    # The binding library's list conversion (cat, stack) reserves room for the
    # length a sequence claims; a claim no vector can hold is its length_error.
    "vector::reserve",
]
_BINDING_MESSAGES = [
    # The binding layer's refusal of a value a body converts itself.
    "Unable to cast Python instance of type .* to C\\+\\+ type .*",
    # The interpreter's own errors that pass through unchanged.
    "slice step cannot be zero", "maximum recursion depth exceeded.*",
]
KNOWN_MESSAGE = re.compile("|".join(f"(?:{m})" for m in _LIBRARY_MESSAGES + _BINDING_MESSAGES),
                           re.S)

# TypeError carries many texts of the binding layer and of the interpreter;
# these few would mean that the binding itself broke.
BROKEN_TYPE_ERROR = re.compile("Unable to convert function return value|"
                               "Unregistered type|returned NULL without setting an exception")

# Calls that try to make an object without its constructor.
WITHOUT_CONSTRUCTOR = {"Tensor.__new__", "device.__new__", "object.__new__", "copy.copy"}
# Calls that try to give an object another class's value: they return only
# where nothing changed (an object given its own class), and then None.
RESHAPING = {"__class__ =", "class of two", "replaced __new__"}

ELEMENT_SIZES = {0: 4, 1: 8, 2: 4, 3: 8, 4: 1}
# Tensors up to this many elements are read whole to check them.
READ_LIMIT = 4096


def failure_finding(exc):
    """None when exc is a sound failure, else what is wrong with it."""
    if isinstance(exc, inputs.OWN_ERRORS) or isinstance(exc, MemoryError):
        return None
    message = str(exc)
    if type(exc) is TypeError:
        return f"broken TypeError: {message}" if BROKEN_TYPE_ERROR.search(message) else None
    if isinstance(exc, (ValueError, IndexError, RuntimeError)) and \
            type(exc) in (ValueError, IndexError, RuntimeError, RecursionError):
        if KNOWN_MESSAGE.fullmatch(message):
            return None
        return f"{type(exc).__name__} with an unknown message: {message!r}"
    return f"unexpected {type(exc).__name__}: {message!r}"


def _product(sizes):
    n = 1
    for s in sizes:
        n *= s
    return n


def readable(shape):
    """Whether tolist of this shape makes few objects: elements and lists."""
    lists, prefix = 0, 1
    for size in shape[:-1]:
        prefix *= size
        lists += prefix
    return _product(shape) <= READ_LIMIT and lists <= READ_LIMIT


def _nested_shape(value, ndim):
    sizes = []
    for _ in range(ndim):
        sizes.append(len(value))
        value = value[0] if value else None
        if value is None:
            break
    return sizes


def tensor_finding(t):
    """None when t is a sound tensor, else what is wrong with it. Small
    tensors are read whole, so that a view reaching outside its memory is
    read where a sanitizer sees it."""
    shape = t.shape
    if type(shape) is not tuple or any(type(s) is not int or s < 0 for s in shape):
        return f"bad shape {shape!r}"
    if t.ndim != len(shape) or len(t.stride()) != len(shape):
        return f"ndim {t.ndim} or strides {t.stride()} do not match shape {shape}"
    n = _product(shape)
    if t.numel() != n:
        return f"numel {t.numel()} for shape {shape}"
    if t.offset() != 0:
        return f"offset {t.offset()}"
    if t.element_size() != ELEMENT_SIZES.get(int(t.dtype), 0):
        return f"element size {t.element_size()} for {t.dtype}"
    if not readable(shape):
        return None
    values = t.tolist()
    if not shape:
        return None if type(values) is float else f"tolist of a 0-d tensor gave {values!r}"
    seen = _nested_shape(values, len(shape))
    if seen != list(shape[:len(seen)]) or (n and seen != list(shape)):
        return f"tolist has sizes {seen} for shape {shape}"
    copy = t.contiguous()
    if not copy.is_contiguous or repr(copy.tolist()) != repr(values):
        return "contiguous copy differs"
    return None


def result_finding(result, depth=0):
    """None when every tensor in a call's result is sound."""
    if isinstance(result, tavro.Tensor):
        return tensor_finding(result)
    if isinstance(result, (list, tuple)) and depth < 2:
        for item in result[:64]:
            problem = result_finding(item, depth + 1)
            if problem:
                return problem
    return None


def tensors_in(call):
    """The tensors a call is given, its self included, looking a few levels
    into lists and tuples."""
    found = []
    owner = getattr(call.func, "__self__", None)
    pending = [(item, 0) for item in [owner, *call.args, *call.kwargs.values()]]
    while pending:
        item, depth = pending.pop()
        if isinstance(item, tavro.Tensor):
            found.append(item)
        elif type(item) in (list, tuple) and depth < 3:
            pending.extend((x, depth + 1) for x in item[:16])
    return found


def snapshot(tensors):
    """The observable state of small tensors: shape, type and every element,
    with NaNs and zero signs told apart."""
    states = []
    for t in tensors:
        if readable(t.shape):
            values = t.tolist()
            states.append((t.shape, int(t.dtype), repr(values)))
        else:
            states.append((t.shape, int(t.dtype), None))
    return states


def run(call):
    """Runs a call and checks its outcome: (how it ended, finding or None)."""
    given = tensors_in(call)
    before = snapshot(given)
    try:
        result = call()
    except BaseException as exc:  # noqa: BLE001 - every ending is judged
        if not isinstance(exc, Exception):
            raise
        problem = failure_finding(exc)
        if problem is None and snapshot(given) != before:
            problem = f"failed with {type(exc).__name__} but changed its arguments"
        return type(exc).__name__, problem
    if call.target in WITHOUT_CONSTRUCTOR and isinstance(result, (tavro.Tensor, tavro.device)):
        return "ok", "made an object without its constructor"
    if call.target in RESHAPING and result is not None:
        return "ok", f"not refused: gave a {type(result).__name__}"
    problem = result_finding(result)
    if problem is None and not call.mutates and snapshot(given) != before:
        problem = "changed its arguments"
    return "ok", problem
