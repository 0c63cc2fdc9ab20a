"""The transforms behind kavix.fft and kavix.scipy_backend.

Each entry point returns the result, or raises Unsupported when kavix does
not do the transform (a length that is not a power of two, repeated axes,
an argument to be refused): the caller then hands the whole call to
numpy.fft or to scipy's own backend, which compute it or raise their error.
"""

import math
import operator
import os
import threading
from collections import OrderedDict

import numpy as np

from . import _kavix

MAX_LENGTH = 1 << 26
# Arrays from kavix_malloc between these sizes in bytes: below, numpy's
# allocator is quicker to call; above, kavix_malloc's int size ends.
_KAVIX_MALLOC_FROM = 1 << 18
_KAVIX_MALLOC_LIMIT = (1 << 31) - 1


class Unsupported(Exception):
    """kavix does not do this call; the caller delegates it."""


# ---------------------------------------------------------------- arguments

def normalize_norm(norm):
    if norm is None or norm == "backward":
        return "backward"
    if norm in ("ortho", "forward"):
        return norm
    raise Unsupported  # numpy's error message


def scale_for(norm, points, forward):
    """The factor numpy applies for `norm` to a transform of `points` points."""
    if norm == "ortho":
        return 1.0 / math.sqrt(points)
    if (norm == "forward") == forward:
        return 1.0 / points
    return 1.0


def power_of_two(n):
    return 1 <= n <= MAX_LENGTH and n & (n - 1) == 0


def as_index(n):
    try:
        return operator.index(n)
    except TypeError:
        raise Unsupported from None


def normalize_axes(ndim, axes):
    out = []
    for ax in axes:
        ax = as_index(ax)
        if not -ndim <= ax < ndim:
            raise Unsupported
        out.append(ax % ndim)
    if len(set(out)) != len(out):
        raise Unsupported  # numpy transforms a repeated axis twice
    return out


def cook_nd_args(a, s, axes, invreal=False):
    """Lengths and axes of an n-dimensional call, as numpy.fft works them out."""
    shapeless = s is None
    if s is None:
        if axes is None:
            s = list(a.shape)
        else:
            s = [a.shape[as_index(ax)] if -a.ndim <= as_index(ax) < a.ndim else 0
                 for ax in axes]
    else:
        try:
            s = [as_index(n) for n in s]
        except TypeError:
            raise Unsupported from None
    if axes is None:
        axes = list(range(-len(s), 0))
    else:
        axes = list(axes)
    if len(s) != len(axes):
        raise Unsupported
    if invreal and shapeless and axes:
        s[-1] = (a.shape[as_index(axes[-1])] - 1) * 2
    return s, normalize_axes(a.ndim, axes)


def as_numeric_array(a):
    a = np.asarray(a)
    if a.dtype.kind not in "biufc":
        raise Unsupported
    return a


def real_valued(a):
    if a.dtype.kind == "c":
        raise Unsupported  # numpy warns and drops the imaginary part
    return a


def resolve_workers(workers):
    """scipy.fft's rule: None is 1, -1 every core, -2 all but one, ..."""
    if workers is None:
        return 1
    workers = operator.index(workers)
    if workers == 0:
        raise ValueError("workers must not be zero")
    if workers < 0:
        count = os.cpu_count() or 1
        if workers < -count:
            raise ValueError(f"workers value out of range; got {workers}, must not be"
                             f" less than {-count}")
        workers += count + 1
    return workers


# -------------------------------------------------------------- plan cache

class PlanCache:
    """Least recently used plans, bounded in number."""

    def __init__(self, maxsize=32):
        self._plans = OrderedDict()
        self._lock = threading.Lock()
        self.maxsize = maxsize
        self.measure = True

    def get(self, shape, sign, workers, aligned):
        key = ("c2c", tuple(shape), sign, workers, aligned, self.measure)
        try:  # one step each under the GIL: no lock on the way to a hit
            plan = self._plans[key]
            self._plans.move_to_end(key)
            return plan
        except KeyError:
            pass
        plan = _kavix.C2CPlan(list(shape), sign, workers, self.measure, aligned)
        with self._lock:
            self._plans[key] = plan
            while len(self._plans) > self.maxsize:
                self._plans.popitem(last=False)
        return plan

    def clear(self):
        with self._lock:
            self._plans.clear()

    def __len__(self):
        return len(self._plans)


cache = PlanCache()


# ---------------------------------------------------------------- arrays

def empty_complex(shape):
    count = math.prod(shape)
    if _KAVIX_MALLOC_FROM <= count * 16 <= _KAVIX_MALLOC_LIMIT:
        return _kavix.empty_complex(count).reshape(shape)
    return np.empty(shape, np.complex128)


def copy_in(work, src, scale):
    """work (C-contiguous complex) takes src cut or zero-padded to its
    trailing lengths, converted to complex and multiplied by scale."""
    if work.shape == src.shape:
        if scale == 1.0:
            np.copyto(work, src, casting="unsafe")
        else:
            np.multiply(src, scale, out=work, casting="unsafe")
        return
    k = work.ndim
    common = tuple(slice(0, min(w, s)) for w, s in zip(work.shape, src.shape))
    if any(w > s for w, s in zip(work.shape[-k:], src.shape[-k:])):
        work.fill(0)
    if scale == 1.0:
        np.copyto(work[common], src[common], casting="unsafe")
    else:
        np.multiply(src[common], scale, out=work[common], casting="unsafe")


def c2c_trailing(work, shape, forward, workers, out=None, scale=1.0):
    """Transforms the trailing len(shape) axes of `work` (C-contiguous,
    complex128, only read) into a new array, or into `out` when given
    (C-contiguous complex128 of work's shape), times scale."""
    if out is None:
        out = empty_complex(work.shape)
    if work.size == 0:
        return out
    sign = _kavix.FORWARD if forward else _kavix.BACKWARD
    aligned = _kavix.aligned16(work) and _kavix.aligned16(out)
    plan = cache.get(shape, sign, workers, aligned)
    plan.execute(work, out, scale)
    return out


def _direct_destination(out, shape):
    return (out is not None and out.shape == tuple(shape) and out.dtype == np.complex128
            and out.flags.c_contiguous and out.flags.writeable)


# ---------------------------------------------------------------- c2c

def c2c(a, s, axes, norm, forward, workers, out=None):
    """numpy.fft.fftn / ifftn of array a (lengths s along axes)."""
    norm = normalize_norm(norm)
    if any(not power_of_two(n) for n in s):
        raise Unsupported
    if not axes:
        raise Unsupported
    points = math.prod(s)
    scale = scale_for(norm, points, forward)
    return _c2c_scaled(a, list(s), list(axes), scale, forward, workers, out)


def _c2c_scaled(a, s, axes, scale, forward, workers, out):
    if len(axes) > 3:  # the last three axes in one plan, then the rest
        a = _c2c_scaled(a, s[-3:], axes[-3:], scale, forward, workers, None)
        return _c2c_scaled(a, s[:-3], axes[:-3], 1.0, forward, workers, out)
    nd, k = a.ndim, len(axes)
    trailing = list(range(nd - k, nd))
    if (axes == trailing and a.dtype == np.complex128 and a.flags.c_contiguous
            and list(a.shape[nd - k:]) == s and out is None):
        return c2c_trailing(a, s, forward, workers, None, scale)  # no copy of the input
    src = a if axes == trailing else np.moveaxis(a, axes, trailing)
    shape = src.shape[:nd - k] + tuple(s)
    work = empty_complex(shape)
    copy_in(work, src, scale)
    if out is not None:
        expected = tuple(np.moveaxis(np.empty(shape, np.bool_), trailing, axes).shape)
        if out.shape != expected:
            raise ValueError(f"out has shape {out.shape}, the result {expected}")
        if axes == trailing and _direct_destination(out, shape):
            c2c_trailing(work, s, forward, workers, out)
            return out
    result = c2c_trailing(work, s, forward, workers)
    if axes != trailing:
        result = np.moveaxis(result, trailing, axes)
    if out is not None:
        np.copyto(out, result, casting="same_kind")
        return out
    return result


# ---------------------------------------------------------------- real

def r2c(a, s, axes, norm, workers, out=None):
    """numpy.fft.rfftn: the complex transform of the real input, its last
    axis cut to s[-1]//2 + 1 values."""
    real_valued(a)
    full = c2c(a, s, axes, norm, True, workers)
    last = axes[-1]
    half = s[-1] // 2 + 1
    index = [slice(None)] * full.ndim
    index[last] = slice(0, half)
    view = full[tuple(index)]
    if out is not None:
        if out.shape != view.shape:
            raise ValueError(f"out has shape {out.shape}, the result {view.shape}")
        np.copyto(out, view, casting="same_kind")
        return out
    return np.ascontiguousarray(view) if axes[-1] == a.ndim - 1 else view.copy()


def c2r(a, s, axes, norm, workers, out=None):
    """numpy.fft.irfftn: complex inverse transforms over all axes but the
    last, then the Hermitian-extended inverse along the last, real part."""
    norm = normalize_norm(norm)
    if any(not power_of_two(n) for n in s) or not axes:
        raise Unsupported
    if len(axes) > 1:
        a = c2c(a, s[:-1], axes[:-1], norm, False, workers)
    last, n = axes[-1], s[-1]
    half = n // 2 + 1
    z = np.moveaxis(a, last, -1)
    kept = min(half, z.shape[-1])
    full = empty_complex(z.shape[:-1] + (n,))
    full[..., :kept] = z[..., :kept]
    full[..., kept:half] = 0
    if n - half > 0:
        full[..., half:] = np.conj(full[..., n - half:0:-1])
    spectrum = c2c(full, [n], [full.ndim - 1], norm, False, workers)
    result = np.moveaxis(spectrum.real, -1, last)
    if out is not None:
        if out.shape != result.shape:
            raise ValueError(f"out has shape {out.shape}, the result {result.shape}")
        np.copyto(out, result, casting="same_kind")
        return out
    return np.ascontiguousarray(result) if last == a.ndim - 1 else result.copy()
