"""A scipy.fft backend on kavix.

    import scipy.fft, kavix
    with scipy.fft.set_backend(kavix.scipy_backend):
        y = scipy.fft.fft(x)          # kavix for powers of two

Calls kavix does not do (other lengths, long double, plan=, the real-to-real
and Hermitian transforms) return NotImplemented, so scipy runs them with its
own backend. Results keep scipy's dtypes: single precision in, single
precision out (computed in double precision).
"""

import inspect

import numpy as np

from . import _interface as _k
from . import _kavix

__ua_domain__ = "numpy.scipy.fft"

_SINGLE = {np.dtype(np.float32), np.dtype(np.complex64)}
_DOUBLE_OR_LESS = set("biu") | {"f", "c"}


def _input(x, real):
    x = np.asarray(x)
    if x.dtype.kind not in "biufc" or x.dtype in (np.longdouble, np.clongdouble):
        raise _k.Unsupported
    if real and x.dtype.kind == "c":
        raise _k.Unsupported  # scipy refuses it with its own message
    return x


def _workers(workers):
    if workers is None:
        import scipy.fft
        return scipy.fft.get_workers()
    return _k.resolve_workers(workers)


def _single(x):
    return x.dtype in _SINGLE


def _c2c(forward, nd):
    def run(x, n_or_s, axis_or_axes, norm, workers):
        x = _input(x, False)
        if nd:
            s, axes = _k.cook_nd_args(x, n_or_s, axis_or_axes)
        else:
            axes = _k.normalize_axes(x.ndim, [axis_or_axes])
            s = [x.shape[axes[0]] if n_or_s is None else _k.as_index(n_or_s)]
        y = _k.c2c(x, s, axes, norm, forward, _workers(workers))
        return y.astype(np.complex64) if _single(x) else y
    return run


def _r2c(nd):
    def run(x, n_or_s, axis_or_axes, norm, workers):
        x = _input(x, True)
        if nd:
            s, axes = _k.cook_nd_args(x, n_or_s, axis_or_axes)
        else:
            axes = _k.normalize_axes(x.ndim, [axis_or_axes])
            s = [x.shape[axes[0]] if n_or_s is None else _k.as_index(n_or_s)]
        y = _k.r2c(x, s, axes, norm, _workers(workers))
        return y.astype(np.complex64) if _single(x) else y
    return run


def _c2r(nd):
    def run(x, n_or_s, axis_or_axes, norm, workers):
        x = _input(x, False)
        if nd:
            s, axes = _k.cook_nd_args(x, n_or_s, axis_or_axes, invreal=True)
        else:
            axes = _k.normalize_axes(x.ndim, [axis_or_axes])
            n = 2 * (x.shape[axes[0]] - 1) if n_or_s is None else _k.as_index(n_or_s)
            s = [n]
        y = _k.c2r(x, s, axes, norm, _workers(workers))
        return y.astype(np.float32) if _single(x) else y
    return run


# scipy.fft name -> (implementation, its length argument, its axis argument)
_IMPLEMENTATIONS = {
    "fft": (_c2c(True, False), "n", "axis"),
    "ifft": (_c2c(False, False), "n", "axis"),
    "fft2": (_c2c(True, True), "s", "axes"),
    "ifft2": (_c2c(False, True), "s", "axes"),
    "fftn": (_c2c(True, True), "s", "axes"),
    "ifftn": (_c2c(False, True), "s", "axes"),
    "rfft": (_r2c(False), "n", "axis"),
    "rfft2": (_r2c(True), "s", "axes"),
    "rfftn": (_r2c(True), "s", "axes"),
    "irfft": (_c2r(False), "n", "axis"),
    "irfft2": (_c2r(True), "s", "axes"),
    "irfftn": (_c2r(True), "s", "axes"),
}

# scipy.fft name -> (kind, default axis or axes, one axis) for a call with
# the array alone, done in the extension when the array suits it.
_PLAIN = {
    "fft": (_kavix.C2C_FORWARD, -1, True), "ifft": (_kavix.C2C_BACKWARD, -1, True),
    "fft2": (_kavix.C2C_FORWARD, (-2, -1), False), "ifft2": (_kavix.C2C_BACKWARD, (-2, -1), False),
    "fftn": (_kavix.C2C_FORWARD, None, False), "ifftn": (_kavix.C2C_BACKWARD, None, False),
    "rfft": (_kavix.R2C, -1, True), "irfft": (_kavix.C2R, -1, True),
    "rfft2": (_kavix.R2C, (-2, -1), False), "irfft2": (_kavix.C2R, (-2, -1), False),
    "rfftn": (_kavix.R2C, None, False), "irfftn": (_kavix.C2R, None, False),
}

_PLAIN_KEYWORDS = {True: {"n", "axis", "norm", "workers"}, False: {"s", "axes", "norm", "workers"}}

_signatures = {}


def _bound(method, args, kwargs):
    sig = _signatures.get(method)
    if sig is None:
        sig = _signatures[method] = inspect.signature(method)
    bound = sig.bind(*args, **kwargs)
    bound.apply_defaults()
    return bound.arguments


def __ua_function__(method, args, kwargs):
    plain = _PLAIN.get(method.__name__)
    if plain is not None and len(args) == 1 and _PLAIN_KEYWORDS[plain[2]].issuperset(kwargs):
        kind, axes, one_axis = plain
        get = kwargs.get
        workers = get("workers")
        y = _kavix.fast(kind, args[0], get("n" if one_axis else "s"),
                        get("axis" if one_axis else "axes", axes), one_axis, get("norm"),
                        _workers(None) if workers is None else workers)
        if y is not None:
            return y
    entry = _IMPLEMENTATIONS.get(method.__name__)
    if entry is None:
        return NotImplemented
    run, length, axis = entry
    try:
        arguments = _bound(method, args, kwargs)
    except TypeError:
        return NotImplemented  # scipy raises its own error
    if arguments.get("plan") is not None:
        return NotImplemented
    try:
        return run(arguments["x"], arguments[length], arguments[axis], arguments["norm"],
                   arguments["workers"])
    except _k.Unsupported:
        return NotImplemented
