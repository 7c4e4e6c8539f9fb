"""A __new__ that a program puts on one of the module's classes, or on
pybind11's base of them all, and takes away again.

The interpreter then no longer calls the slot that refuses to make a Tensor
or a device without its constructor, and taking the __new__ away does not
bring the slot back: the objects such a __new__ makes have no value, and
every use of one must raise TypeError. A class stays changed for the rest of
the process, so each call runs in a forked child, and the worker that made
it goes on with the classes as they were.
"""

import operator
import os
import signal
import warnings

import inputs as gen
import tavro

# How an object is made without the constructor that gives it its value.
MAKINGS = [
    "tavro.Tensor.__new__(tavro.Tensor)", "tavro.Tensor()", "object.__new__(tavro.Tensor)",
    "base.__new__(tavro.Tensor)", "tavro.device.__new__(tavro.device)",
    "object.__new__(tavro.device)", "base.__new__(tavro.device)",
]
# The constructor, which still makes a device with its value (or refuses).
CONSTRUCTED = "tavro.device('cpu')"
# Seconds a forked child may take; less than a worker's call timeout.
CHILD_TIMEOUT = 30


class _Made:
    """Where the object made stands among an operator's operands."""

    def __repr__(self):
        return "x"


MADE = _Made()


def _use(x, how, name, args):
    if how == "method":
        return getattr(x, name)(*args)
    if how == "property":
        return getattr(x, name)
    if how == "operator":
        return name(*[x if a is MADE else a for a in args])
    if how == "to":
        return args[0].to(x)
    return repr(x)


class ReplacedNew:
    """Puts a __new__ on `cls` that makes a bare object through `maker`'s
    __new__, makes objects and uses them, takes the __new__ away again (del,
    or setting back what the class gave before) and does it all once more."""

    def __init__(self, cls, maker, restore, makings, tensor_uses, device_uses):
        self.cls, self.maker, self.restore = cls, maker, restore
        self.makings, self.tensor_uses, self.device_uses = makings, tensor_uses, device_uses

    def __repr__(self):
        uses = [name if isinstance(name, str) else name.__name__
                for _, name, _ in self.tensor_uses + self.device_uses]
        return (f"ReplacedNew({self.cls.__name__}.__new__ by {self.maker.__name__}.__new__, "
                f"taken away by {self.restore}; making {self.makings}; using {uses})")

    def _attempts(self, makings):
        """None when every making and use was refused or gave a proper
        device, else what went through."""
        scope = {"tavro": tavro, "base": gen.BOUND_BASE}
        for making in makings:
            try:
                x = eval(making, scope)
            except TypeError:
                continue
            if making == CONSTRUCTED:
                if not x == "cpu":
                    return f"{making} gave {x!r}"
                continue
            uses = self.tensor_uses if isinstance(x, tavro.Tensor) else \
                self.device_uses if isinstance(x, tavro.device) else []
            for use in uses:
                try:
                    _use(x, *use)
                except TypeError:
                    continue
                except Exception as exc:  # noqa: BLE001 - the report names it
                    return f"{making} then {use[1]}: {type(exc).__name__}: {exc}"
                return f"{making} then {use[1]} went through"
        return None

    def _in_child(self):
        cls, maker = self.cls, self.maker
        before = cls.__new__
        cls.__new__ = staticmethod(lambda c, *args, **kwargs: maker.__new__(c))
        half = len(self.makings) // 2
        went = self._attempts(self.makings[:half])
        if self.restore == "del":
            del cls.__new__
        else:
            cls.__new__ = before
        return went or self._attempts(self.makings[half:]) or "refused"

    def __call__(self):
        read, write = os.pipe()
        # Python 3.12+ warns that a child forked from a process with threads
        # (the thread team) may deadlock; the module's forked children do not.
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            pid = os.fork()
        if pid == 0:
            report = "nothing"
            # A child that hangs ends on its own, before the worker's alarm:
            # the worker then reports how it ended instead of waiting for it.
            signal.alarm(CHILD_TIMEOUT)
            try:
                os.close(read)
                report = self._in_child()
            except BaseException as exc:  # noqa: BLE001 - reported, not raised
                report = f"{type(exc).__name__}: {exc}"
            finally:
                os.write(write, report.encode(errors="backslashreplace"))
                os._exit(0)
        os.close(write)
        with os.fdopen(read, "rb") as source:
            report = source.read().decode()
        status = os.waitpid(pid, 0)[1]
        if status != 0:
            raise RuntimeError(f"the forked child ended with status {status}: {report}")
        if report != "refused":
            raise RuntimeError(f"in the forked child: {report}")
        raise TypeError("every object made without its constructor was refused")


def replaced_new(r, tensor_use):
    """A ReplacedNew from the random source; `tensor_use(r, t)` gives a use
    of a Tensor that fits t: (how, name or operator, arguments)."""
    cls = r.choice([tavro.Tensor, tavro.device, gen.BOUND_BASE])
    # The base's own __new__ would be the one put on it.
    maker = object if cls is gen.BOUND_BASE else r.choice([gen.BOUND_BASE, object])
    makings = [r.choice(MAKINGS + [CONSTRUCTED]) for _ in range(4)]
    t = gen.tensor(r)
    tensor_uses = [tensor_use(r, t) for _ in range(3)]
    device_uses = [r.choice([("repr", "repr", ()), ("operator", operator.eq, [MADE, "cpu"]),
                             ("to", "to", [gen.tensor(r)])]) for _ in range(2)]
    return ReplacedNew(cls, maker, r.choice(["del", "setting back"]), makings, tensor_uses,
                       device_uses)
