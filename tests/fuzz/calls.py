"""Random calls of the whole Python surface of tavro.

`make_call(seed, index)` builds call number `index` of a run from nothing but
the two numbers: every call makes its own tensors, so any call can be rebuilt
and replayed alone; `make_call_of` does the same for one target. A call first
gets arguments that fit its target (so that it reaches deep into the
operation), then, often, a few of them are swapped for arbitrary values,
dropped, added or passed by keyword.
"""

import copy
import operator
import re
import reprlib

import inputs as gen
import tavro
from replaced_new import MADE, ReplacedNew, replaced_new

# Every name the module registers on Tensor, read from the class itself so
# that a new registration is fuzzed without a change here.
_INTERNAL = {"__init__", "__doc__", "__module__", "__hash__", "_pybind11_conduit_v1_"}
TENSOR_MEMBERS = [name for name in vars(tavro.Tensor) if name not in _INTERNAL]
PROPERTIES = [name for name in TENSOR_MEMBERS if isinstance(vars(tavro.Tensor)[name], property)]
METHODS = [name for name in TENSOR_MEMBERS if name not in PROPERTIES]
FUNCTIONS = [name for name, v in vars(tavro).items()
             if callable(v) and not isinstance(v, type) and not name.startswith("__")]

# Members that write into the tensor they are called on.
MUTATING = {"add_", "sub_", "mul_", "div_", "fill_", "zero_", "__iadd__", "__isub__",
            "__imul__", "__itruediv__", "__setitem__", "iadd", "isub", "imul", "itruediv"}

_BINARY = {"add", "sub", "mul", "div", "eq", "ne", "lt", "le", "gt", "ge", "add_", "sub_", "mul_",
           "div_", "__add__", "__sub__", "__mul__", "__truediv__", "__eq__", "__ne__", "__lt__",
           "__le__", "__gt__", "__ge__", "__iadd__", "__isub__", "__imul__", "__itruediv__",
           "pow", "__pow__"}
_NUMBER_ONLY = {"__radd__", "__rsub__", "__rmul__", "fill_"}

# Python's own operator syntax, including the hooks the module does not register.
PYTHON_OPERATORS = {
    "+": operator.add, "-": operator.sub, "*": operator.mul, "/": operator.truediv,
    "**": operator.pow, "@": operator.matmul, "//": operator.floordiv, "%": operator.mod,
    "==": operator.eq, "!=": operator.ne, "<": operator.lt, "<=": operator.le,
    ">": operator.gt, ">=": operator.ge, "iadd": operator.iadd, "isub": operator.isub,
    "imul": operator.imul, "itruediv": operator.itruediv, "imatmul": operator.imatmul,
}
UNARY_BUILTINS = {
    "neg": operator.neg, "pos": operator.pos, "abs": abs, "len": len, "bool": bool,
    "hash": hash, "repr": repr, "iter": lambda t: [x for _, x in zip(range(64), t)],
    "float": float, "int": int, "index": operator.index,
}


def parameter_names(func):
    """The named parameters of a bound callable, from its generated signatures."""
    names = []
    for name in re.findall(r"[(,] ?(\w+): ", func.__doc__ or ""):
        if name != "self" and name not in names:
            names.append(name)
    return names


class Call:
    """One call: a target, its callable and its arguments."""

    def __init__(self, target, func, args=(), kwargs=None, mutates=False):
        self.target, self.func, self.args = target, func, tuple(args)
        self.kwargs = kwargs or {}
        self.mutates = mutates

    def __call__(self):
        return self.func(*self.args, **self.kwargs)

    def describe(self):
        shown = reprlib.Repr()
        shown.maxlevel, shown.maxlist, shown.maxtuple, shown.maxother = 3, 6, 6, 60
        shown.repr_Tensor = lambda t, level: describe_tensor(t)
        shown.repr_ReplacedNew = lambda steps, level: repr(steps)
        parts = [shown.repr(a) for a in self.args]
        parts += [f"{k}={shown.repr(v)}" for k, v in self.kwargs.items()]
        owner = getattr(self.func, "__self__", None)
        on = f" on {describe_tensor(owner)}" if isinstance(owner, tavro.Tensor) else ""
        return f"{self.target}({', '.join(parts)}){on}"


def describe_tensor(t):
    try:
        return f"<Tensor {t.shape} {t.dtype} stride={t.stride()}>"
    except Exception as e:  # a broken tensor must not hide the call that made it
        return f"<Tensor ?: {type(e).__name__}>"


# Arguments that fit each target: (args, kwargs) from the random source and,
# for a method, the tensor it is called on.
def _shape_args(r):
    sizes = list(gen.shape(r))
    form = r.random()
    args = [tuple(sizes)] if form < 0.3 else [sizes] if form < 0.4 else sizes
    if r.random() < 0.3:
        args.append(gen.dtype(r))
    kwargs = {"dtype": gen.dtype(r)} if r.random() < 0.3 else {}
    return args, kwargs


def _one_shape(r):
    """A shape as one argument: a tuple, a list or a lone size."""
    sizes = gen.shape(r)
    form = r.random()
    return sizes if form < 0.4 else list(sizes) if form < 0.7 else r.choice(gen.SMALL_SIZES)


def _randint_args(r):
    low = r.choice([-5, 0, 2, -(2**63), 2**62])
    high = low + r.choice([1, 2, 10, 2**40])
    sizes = list(gen.shape(r))
    form = r.random()
    if form < 0.3:
        args = [high, tuple(sizes)]
    elif form < 0.5:
        args = [high, r.choice(gen.SMALL_SIZES)]
    elif form < 0.8:
        args = [low, high, sizes]
    else:
        args = [low, high] + sizes
    kwargs = {"dtype": gen.dtype(r)} if r.random() < 0.4 else {}
    return args, kwargs


def _view_shape(r, t):
    """A shape with t's element count, or one close to it."""
    n = t.numel()
    sizes = []
    while n > 1 and len(sizes) < 4:
        d = r.choice([k for k in (2, 3, 5, n) if n % k == 0])
        sizes.append(d)
        n //= d
    r.shuffle(sizes)
    if sizes and r.random() < 0.3:
        sizes[r.randrange(len(sizes))] = -1
    if r.random() < 0.3:
        sizes.insert(r.randint(0, len(sizes)), r.choice([1, 0, -1, -2]))
    return sizes


def _permutation(r, t):
    dims = list(range(t.ndim))
    r.shuffle(dims)
    if dims and r.random() < 0.2:
        dims[0] = r.choice([dims[-1], -1, t.ndim])
    return dims


def _matrix_partner(r, t):
    if t.ndim == 2 and r.random() < 0.8:
        return gen.tensor(r, (t.shape[1], r.choice(gen.SMALL_SIZES)), gen.dtype(r))
    return gen.tensor(r)


def _setitem_value(r, t):
    how = r.random()
    if how < 0.4:
        return gen.number(r)
    if how < 0.8:
        return gen.tensor(r, gen.shape(r, r.randint(0, 3), huge=False))
    return gen.value(r, t)


FITTING_METHOD_ARGS = {
    "to": lambda r, t: ([r.choice(["cpu", "CPU", "cuda", tavro.device("cpu"), "tpu"])], {}),
    "__getitem__": lambda r, t: ([gen.key(r, t)], {}),
    "__setitem__": lambda r, t: ([gen.key(r, t), _setitem_value(r, t)], {}),
    "view": lambda r, t: (_view_shape(r, t) if r.random() < 0.6 else [_view_shape(r, t)], {}),
    "reshape": lambda r, t: (_view_shape(r, t), {}),
    "transpose": lambda r, t: ([abs(gen.dim(r, t)), abs(gen.dim(r, t))], {}),
    "squeeze": lambda r, t: ([gen.dim(r, t)] if r.random() < 0.6 else [], {}),
    "unsqueeze": lambda r, t: ([r.randint(-t.ndim - 2, t.ndim + 1)], {}),
    "permute": lambda r, t: (_permutation(r, t) if r.random() < 0.6 else [_permutation(r, t)], {}),
    "flatten": lambda r, t: ([gen.dim(r, t), gen.dim(r, t)][:r.randint(0, 2)], {}),
    "clamp": lambda r, t: ([gen.number(r), gen.number(r)][:r.randint(0, 2)], {}),
    "sum": lambda r, t: ([gen.dim(r, t), r.random() < 0.5][:r.randint(0, 2)], {}),
    "mean": lambda r, t: ([gen.dim(r, t), r.random() < 0.5][:r.randint(0, 2)], {}),
    "var": lambda r, t: ([r.random() < 0.5][:r.randint(0, 1)], {}),
    "std": lambda r, t: ([r.random() < 0.5][:r.randint(0, 1)], {}),
    "matmul": lambda r, t: ([_matrix_partner(r, t)], {}),
    "__matmul__": lambda r, t: ([_matrix_partner(r, t)], {}),
}


def _method_args(r, name, t):
    if name in FITTING_METHOD_ARGS:
        return FITTING_METHOD_ARGS[name](r, t)
    if name in _BINARY:
        return [gen.like(r, t) if r.random() < 0.5 else gen.number(r)], {}
    if name in _NUMBER_ONLY:
        return [gen.number(r)], {}
    return [], {}


def _joinable(r):
    """Tensors to join and a dimension: of one shape, of shapes that differ
    only in that dimension, or of any shapes at all."""
    first = gen.tensor(r)
    ndim = first.ndim
    d = r.randint(-ndim - 1, ndim) if r.random() < 0.9 else gen.any_int(r)
    how = r.random()
    items = [first]
    for _ in range(r.randint(0, 3)):
        sizes = list(first.shape)
        if how < 0.4 and -ndim <= d < ndim:
            sizes[d] = r.choice(gen.SMALL_SIZES)
        elif how > 0.85:
            sizes = None
        items.append(gen.tensor(r, sizes, gen.dtype(r)))
    return [items if r.random() < 0.8 else tuple(items), d], {}


def _like_args(r, extra):
    t = gen.tensor(r)
    args = [t] + extra
    if r.random() < 0.5:
        args.append(gen.dtype(r) if r.random() < 0.8 else None)
    return args, {}


def _where_args(r):
    condition = gen.tensor(r)
    return [condition, gen.like(r, condition), gen.like(r, condition)], {}


def _data(r):
    how = r.random()
    if how < 0.7:
        return gen.nested(r, list(gen.shape(r, huge=False)), gen.element)
    if how < 0.8:
        return gen.element(r)
    return gen.value(r)


FITTING_FUNCTION_ARGS = {
    "manual_seed": lambda r: ([gen.any_int(r)], {}),
    "cat": _joinable,
    "stack": _joinable,
    "split": lambda r: ([gen.tensor(r), r.choice([0, 1, 2, 3, 2**63])], {"dim": r.randint(-3, 3)}),
    "chunk": lambda r: ([gen.tensor(r), r.choice([0, 1, 2, 3, 2**64 - 1])], {"dim": r.randint(-3, 3)}),
    "where": _where_args,
    "empty": _shape_args,
    "zeros": _shape_args,
    "ones": _shape_args,
    "rand": _shape_args,
    "randn": _shape_args,
    "randint": _randint_args,
    "full": lambda r: ([_one_shape(r), gen.number(r), gen.dtype(r)], {}),
    "eye": lambda r: ([r.choice(gen.SMALL_SIZES), r.choice(gen.SMALL_SIZES + [None])], {}),
    "arange": lambda r: ([r.choice([-3, 0, 2.5, 5]), r.choice([None, 4, -2, 10.5]),
                          r.choice([None, 1, 0.5, -1, 0, 1e-300])], {"dtype": gen.dtype(r)}),
    "linspace": lambda r: ([gen.number(r), gen.number(r), r.choice(gen.SMALL_SIZES)], {}),
    "tensor": lambda r: ([_data(r)], {"dtype": gen.dtype(r)} if r.random() < 0.5 else {}),
    "empty_like": lambda r: _like_args(r, []),
    "zeros_like": lambda r: _like_args(r, []),
    "ones_like": lambda r: _like_args(r, []),
    "full_like": lambda r: _like_args(r, [gen.number(r)]),
}


def _mutate(r, args, kwargs, names, t):
    """Swap, drop, add or name arguments; most calls this makes are refused."""
    for _ in range(r.choice([1, 1, 2, 3])):
        how = r.random()
        if how < 0.5 and args:
            args[r.randrange(len(args))] = gen.value(r, t)
        elif how < 0.65 and args:
            del args[r.randrange(len(args))]
        elif how < 0.8:
            args.append(gen.value(r, t))
        elif how < 0.95 and names:
            kwargs[r.choice(names)] = gen.value(r, t)
        else:
            kwargs[r.choice(["bogus", "size", "shape", "device", "dtype"])] = gen.value(r, t)


def _module_call(r, name):
    func = getattr(tavro, name)
    args, kwargs = FITTING_FUNCTION_ARGS[name](r) if name in FITTING_FUNCTION_ARGS else ([], {})
    args = list(args)
    if r.random() < 0.35:
        _mutate(r, args, kwargs, parameter_names(func), None)
    return Call(f"tavro.{name}", func, args, kwargs, mutates=name == "manual_seed")


# The tensor a method is called on, where most shapes would only be refused.
FITTING_SELF = {
    "matmul": lambda r: gen.tensor(r, gen.shape(r, 2)),
    "__matmul__": lambda r: gen.tensor(r, gen.shape(r, 2)),
    "item": lambda r: gen.tensor(r, (1,) * r.randint(0, 3)),
}


def _method_call(r, name):
    t = FITTING_SELF[name](r) if name in FITTING_SELF and r.random() < 0.7 else gen.tensor(r)
    args, kwargs = _method_args(r, name, t)
    args = list(args)
    if r.random() < 0.35:
        _mutate(r, args, kwargs, parameter_names(getattr(tavro.Tensor, name)), t)
    return Call(f"Tensor.{name}", getattr(t, name), args, kwargs, mutates=name in MUTATING)


def _property_read(r, name):
    return Call(f"Tensor.{name}", getattr, [gen.tensor(r), name])


def _python_operator(r, symbol):
    t = gen.tensor(r)
    if symbol in ("@", "imatmul"):
        other = _matrix_partner(r, t)
    else:
        other = gen.like(r, t) if r.random() < 0.4 else gen.number(r) if r.random() < 0.6 \
            else gen.value(r, t)
    operands = [t, other] if r.random() < 0.7 else [other, t]
    return Call(f"op {symbol}", PYTHON_OPERATORS[symbol], operands, mutates=symbol in MUTATING)


def _builtin_call(r, name):
    return Call(name, UNARY_BUILTINS[name], [gen.tensor(r)])


def _new_args(r):
    """A class to make an object of, now and then something else, and maybe
    arguments for a constructor that is not run."""
    cls = r.choice([tavro.Tensor, tavro.device, gen.DeviceSubclass]) if r.random() < 0.9 \
        else gen.value(r)
    return [cls] + [gen.value(r) for _ in range(r.randint(0, 1))]


def _tensor_use(r, t):
    """A use of a Tensor's value that fits t: (how, name or operator,
    arguments), with MADE standing for the object among an operator's."""
    how = r.random()
    if how < 0.6:
        name = r.choice(METHODS)
        return ("method", name, _method_args(r, name, t)[0])
    if how < 0.8:
        return ("property", r.choice(PROPERTIES), ())
    other = gen.like(r, t) if r.random() < 0.5 else gen.number(r)
    symbol = r.choice(["+", "-", "*", "/", "@", "==", "<", "iadd"])
    operands = [MADE, other] if r.random() < 0.6 else [other, MADE]
    return ("operator", PYTHON_OPERATORS[symbol], operands)


def _class_assignment(r):
    """A new object of the module given another class, mostly another of the
    module's, by setattr or by object's own setter."""
    cls = r.choice(gen.VALUED_CLASSES + [gen.DeviceSubclass, gen.BOUND_BASE]) \
        if r.random() < 0.9 else gen.value(r)
    return gen.with_class, [gen.valued_object(r), cls, r.choice([setattr, object.__setattr__])]


# Ways to make an object of a class derived from two of the module's:
# expressions of the class X and of args.
TWO_CLASS_WAYS = ["X(*args)", "X.__new__(X, *args)", "object.__new__(X)", "base.__new__(X)",
                  "tavro.dtype.__new__(X, *args)", "tavro.device.__new__(X, *args)"]


def _two_classes(r):
    first, second = r.sample(gen.VALUED_CLASSES, 2)
    if r.random() < 0.2:
        first = gen.DeviceSubclass
    args = [gen.value(r) for _ in range(r.randint(0, 1))]
    return gen.derived_from_two, [first, second, r.choice(TWO_CLASS_WAYS), args]


CLASS_CALLS = {
    "tavro.device": lambda r: (tavro.device, [gen.value(r) for _ in range(r.randint(0, 2))]),
    "device ==": lambda r: (operator.eq, [tavro.device(r.choice(["cpu", "cuda"])), gen.value(r)]),
    "tavro.dtype": lambda r: (tavro.dtype, [gen.value(r)]),
    "dtype ==": lambda r: (operator.eq, [gen.dtype(r), gen.value(r)]),
    "dtype <": lambda r: (operator.lt, [gen.dtype(r), gen.value(r)]),
    "tavro.Tensor": lambda r: (tavro.Tensor, [gen.value(r) for _ in range(r.randint(0, 2))]),
    # Objects made without their constructor (outcomes.WITHOUT_CONSTRUCTOR).
    "Tensor.__new__": lambda r: (tavro.Tensor.__new__, _new_args(r)),
    "device.__new__": lambda r: (tavro.device.__new__, _new_args(r)),
    "object.__new__": lambda r: (object.__new__, _new_args(r)),
    "copy.copy": lambda r: (copy.copy, [r.choice([
        gen.tensor(r), tavro.device(r.choice(["cpu", "cuda"])), gen.DeviceSubclass("cpu")])]),
    # Reshaping the classes (outcomes.RESHAPING).
    "__class__ =": _class_assignment,
    "class of two": _two_classes,
    "replaced __new__": lambda r: (ReplacedNew.__call__, [replaced_new(r, _tensor_use)]),
}


def _class_call(r, name):
    return Call(name, *CLASS_CALLS[name](r))


# Each kind of call: how it is made, the names it takes, how often it is
# made and the prefix that makes a name a target.
KINDS = [
    (_method_call, METHODS, 0.45, "Tensor."),
    (_module_call, FUNCTIONS, 0.3, "tavro."),
    (_python_operator, list(PYTHON_OPERATORS), 0.12, "op "),
    (_property_read, PROPERTIES, 0.04, "Tensor."),
    (_builtin_call, list(UNARY_BUILTINS), 0.05, ""),
    (_class_call, list(CLASS_CALLS), 0.04, ""),
]
TARGETS = [(prefix if kind is not _class_call else "") + name
           for kind, names, _, prefix in KINDS for name in names]


def _start(key, modest=False):
    r = gen.Source(key)
    r.modest = modest
    # Random tensors of the call are drawn from a stream of its own, too.
    tavro.manual_seed(r.getrandbits(64))
    return r


def make_call(seed, index):
    """Call number `index` of the run with `seed`."""
    r = _start(f"{seed}/{index}")
    pick, total = r.random(), 0.0
    for kind, names, weight, _ in KINDS:
        total += weight
        if pick < total:
            break
    return kind(r, r.choice(names))


def make_call_of(target, seed, index, modest=False):
    """Call number `index` of `target` alone, for the run with `seed`; a
    modest call asks for no more memory than a test process may take."""
    r = _start(f"{seed}/{target}/{index}", modest)
    for kind, names, _, prefix in KINDS:
        name = target[len(prefix):] if kind is not _class_call else target
        if target.startswith(prefix) and name in names:
            return kind(r, name)
    raise ValueError(f"no such target: {target}")
