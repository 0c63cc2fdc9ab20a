"""The transforms behind kavix.fft and kavix.scipy_backend.

Each entry point returns the result, or raises Unsupported when kavix does
not do the transform (a length that is not a power of two, repeated axes,
an argument to be refused): the caller then hands the whole call to
numpy.fft or to scipy's own backend, which compute it or raise their error.
"""

import math
import operator
import os

import numpy as np

from . import _kavix

MAX_LENGTH = 1 << 26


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
    """The extension's cache of plans, least recently used first out: keys
    are (kind, workers, aligned, measure, howmany, lengths...)."""

    @property
    def maxsize(self):
        return _kavix.cache_maxsize()

    @maxsize.setter
    def maxsize(self, n):
        _kavix.cache_resize(n)

    @property
    def measure(self):
        return _kavix.get_measure()

    @measure.setter
    def measure(self, on):
        _kavix.set_measure(bool(on))

    def keys(self):
        return [tuple(k) for k in _kavix.cache_keys()]

    def clear(self):
        _kavix.cache_clear()

    def __len__(self):
        return _kavix.cache_len()


cache = PlanCache()


# ---------------------------------------------------------------- arrays

def copy_in(work, src, scale=1.0):
    """work (C-contiguous) takes src cut or zero-padded to its lengths,
    converted to work's dtype and multiplied by scale."""
    if work.shape == src.shape:
        if scale == 1.0:
            np.copyto(work, src, casting="unsafe")
        else:
            np.multiply(src, scale, out=work, casting="unsafe")
        return
    common = tuple(slice(0, min(w, s)) for w, s in zip(work.shape, src.shape))
    if any(w > s for w, s in zip(work.shape, src.shape)):
        work.fill(0)
    if scale == 1.0:
        np.copyto(work[common], src[common], casting="unsafe")
    else:
        np.multiply(src[common], scale, out=work[common], casting="unsafe")


def _result_shape(shape, trailing, axes):
    return tuple(np.moveaxis(np.empty(shape, np.bool_), trailing, axes).shape)


def _finish(result, trailing, axes, out):
    """result (trailing axes last) moved back to axes, or copied into out."""
    if axes != trailing:
        result = np.moveaxis(result, trailing, axes)
    if out is not None:
        np.copyto(out, result, casting="same_kind")
        return out
    return result


def _check_out(out, expected):
    if out is not None and out.shape != expected:
        raise ValueError(f"out has shape {out.shape}, the result {expected}")


def _direct(out, dtype):
    """out can take the extension's result as it is."""
    return (out is not None and type(out) is np.ndarray and out.dtype == dtype
            and out.flags.c_contiguous and out.flags.writeable)


def _trailing_work(a, s, axes, dtype, lengths):
    """a with axes moved last, as a C-contiguous array of dtype whose
    trailing lengths are `lengths` (cut or zero-padded), the axes it has
    there, and whether it is a copy (the transform may overwrite it); a
    itself when it already is one."""
    nd, k = a.ndim, len(axes)
    trailing = list(range(nd - k, nd))
    src = a if axes == trailing else np.moveaxis(a, axes, trailing)
    shape = src.shape[:nd - k] + tuple(lengths)
    if src.dtype == dtype and src.flags.c_contiguous and src.shape == shape:
        return src, trailing, False
    work = np.empty(shape, dtype)
    copy_in(work, src)
    return work, trailing, True


# ---------------------------------------------------------------- c2c

def _kind(forward):
    return _kavix.C2C_FORWARD if forward else _kavix.C2C_BACKWARD


def c2c(a, s, axes, norm, forward, workers, out=None):
    """numpy.fft.fftn / ifftn of array a (lengths s along axes)."""
    norm = normalize_norm(norm)
    if any(not power_of_two(n) for n in s) or not axes:
        raise Unsupported
    scale = scale_for(norm, math.prod(s), forward)
    return _c2c_scaled(a, list(s), list(axes), scale, forward, workers, out)


def _c2c_scaled(a, s, axes, scale, forward, workers, out):
    if len(axes) > 3:  # the last three axes in one plan, then the rest
        a = _c2c_scaled(a, s[-3:], axes[-3:], scale, forward, workers, None)
        return _c2c_scaled(a, s[:-3], axes[:-3], 1.0, forward, workers, out)
    work, trailing, copied = _trailing_work(a, s, axes, np.complex128, s)
    expected = _result_shape(work.shape, trailing, axes)
    _check_out(out, expected)
    if work.size == 0:
        return _finish(np.empty(work.shape, np.complex128), trailing, axes, out)
    if axes == trailing and _direct(out, np.complex128):
        return _kavix.transform(_kind(forward), work, len(axes), 0, scale, workers, out, copied)
    result = _kavix.transform(_kind(forward), work, len(axes), 0, scale, workers, None, copied)
    return _finish(result, trailing, axes, out)


# ---------------------------------------------------------------- real

def r2c(a, s, axes, norm, workers, out=None):
    """numpy.fft.rfftn: the real transform along the last of axes (its
    s[-1]//2 + 1 values), then complex transforms along the others."""
    real_valued(a)
    norm = normalize_norm(norm)
    s, axes = list(s), list(axes)
    if any(not power_of_two(n) for n in s) or not axes:
        raise Unsupported
    return _r2c_scaled(a, s, axes, scale_for(norm, math.prod(s), True), workers, out)


def _r2c_scaled(a, s, axes, scale, workers, out):
    if len(axes) > 3:  # the real transform over the last three, then the rest complex
        y = _r2c_scaled(a, s[-3:], axes[-3:], scale, workers, None)
        return _c2c_scaled(y, s[:-3], axes[:-3], 1.0, True, workers, out)
    work, trailing, copied = _trailing_work(a, s, axes, np.float64, s)
    half_shape = work.shape[:-1] + (s[-1] // 2 + 1,)
    _check_out(out, _result_shape(half_shape, trailing, axes))
    if work.size == 0:
        return _finish(np.empty(half_shape, np.complex128), trailing, axes, out)
    if axes == trailing and _direct(out, np.complex128):
        return _kavix.transform(_kavix.R2C, work, len(axes), 0, scale, workers, out, copied)
    result = _kavix.transform(_kavix.R2C, work, len(axes), 0, scale, workers, None, copied)
    return _finish(result, trailing, axes, out)


def c2r(a, s, axes, norm, workers, out=None):
    """numpy.fft.irfftn: complex inverse transforms along all of axes but
    the last, then the real inverse of length s[-1] along the last, which
    reads its s[-1]//2 + 1 values (cut or zero-padded) and, as numpy,
    ignores the imaginary parts of the first and (even n) the last."""
    norm = normalize_norm(norm)
    s, axes = list(s), list(axes)
    if any(not power_of_two(n) for n in s) or not axes:
        raise Unsupported
    scale = scale_for(norm, math.prod(s), False)
    if len(axes) > 3:  # the complex transforms over the first ones, then the real
        a = _c2c_scaled(a, s[:-3], axes[:-3], 1.0, False, workers, None)
        s, axes = s[-3:], axes[-3:]
    lengths = s[:-1] + [s[-1] // 2 + 1]
    work, trailing, copied = _trailing_work(a, s, axes, np.complex128, lengths)
    full_shape = work.shape[:-1] + (s[-1],)
    _check_out(out, _result_shape(full_shape, trailing, axes))
    if work.size == 0:
        return _finish(np.empty(full_shape, np.float64), trailing, axes, out)
    if axes == trailing and _direct(out, np.float64):
        return _kavix.transform(_kavix.C2R, work, len(axes), s[-1], scale, workers, out, copied)
    result = _kavix.transform(_kavix.C2R, work, len(axes), s[-1], scale, workers, None, copied)
    return _finish(result, trailing, axes, out)
