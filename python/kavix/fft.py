"""numpy.fft's functions on kavix.

The signatures and results are numpy.fft's (with ``out=``), plus the
keyword ``workers`` of scipy.fft: the threads a plan made for the call runs
on (None is 1, -1 every core). Lengths that are not powers of two, and any
call kavix does not do, go to numpy.fft itself, so results, dtypes and
errors stay numpy's. Plans are kept in a bounded cache: ``cache_clear()``
empties it, ``cache_size(n)`` bounds it, ``set_planning("estimate")``
trades execution speed for planning time.
"""

import numpy as np
import numpy.fft as _np

from . import _interface as _k
from . import _kavix
from ._interface import Unsupported as _Unsupported

_fast = _kavix.fast
_CF, _CB, _RF, _RB = _kavix.C2C_FORWARD, _kavix.C2C_BACKWARD, _kavix.R2C, _kavix.C2R

__all__ = ["fft", "ifft", "fft2", "ifft2", "fftn", "ifftn", "rfft", "irfft", "rfft2",
           "irfft2", "rfftn", "irfftn", "hfft", "ihfft", "fftfreq", "rfftfreq",
           "fftshift", "ifftshift", "cache_clear", "cache_size", "set_planning"]

fftfreq = _np.fftfreq
rfftfreq = _np.rfftfreq
fftshift = _np.fftshift
ifftshift = _np.ifftshift
hfft = _np.hfft
ihfft = _np.ihfft


def cache_clear():
    """Destroys every cached plan."""
    _k.cache.clear()


def cache_size(maxsize=None):
    """Returns the bound on cached plans; sets it first when given."""
    if maxsize is not None:
        if maxsize < 0:
            raise ValueError("maxsize must not be negative")
        _k.cache.maxsize = int(maxsize)
        _k.cache.clear()
    return _k.cache.maxsize


def set_planning(mode):
    """"measure" (the default: kernels chosen by timing, once per shape) or
    "estimate" (a fixed rule, nothing timed)."""
    if mode not in ("measure", "estimate"):
        raise ValueError('planning is "measure" or "estimate"')
    _k.cache.measure = mode == "measure"


def _numpy(name, args, out):
    """The call as numpy.fft makes it, result copied into out if given."""
    result = getattr(_np, name)(*args)
    if out is None:
        return result
    if out.shape != result.shape:
        raise ValueError(f"out has shape {out.shape}, the result {result.shape}")
    np.copyto(out, result, casting="same_kind")
    return out


def _one_axis(a, n, axis):
    if n is None:
        n = a.shape[_k.normalize_axes(a.ndim, [axis])[0]] if a.ndim else 0
    return [_k.as_index(n)], _k.normalize_axes(a.ndim, [axis])


def fft(a, n=None, axis=-1, norm=None, out=None, *, workers=None):
    """One-dimensional discrete Fourier transform, as numpy.fft.fft."""
    if out is None:  # the whole call in the extension when it can
        y = _fast(_CF, a, n, axis, True, norm, workers)
        if y is not None:
            return y
    try:
        a = _k.as_numeric_array(a)
        s, axes = _one_axis(a, n, axis)
        return _k.c2c(a, s, axes, norm, True, _k.resolve_workers(workers), out)
    except _Unsupported:
        return _numpy("fft", (a, n, axis, norm), out)


def ifft(a, n=None, axis=-1, norm=None, out=None, *, workers=None):
    """One-dimensional inverse transform, as numpy.fft.ifft."""
    if out is None:  # the whole call in the extension when it can
        y = _fast(_CB, a, n, axis, True, norm, workers)
        if y is not None:
            return y
    try:
        a = _k.as_numeric_array(a)
        s, axes = _one_axis(a, n, axis)
        return _k.c2c(a, s, axes, norm, False, _k.resolve_workers(workers), out)
    except _Unsupported:
        return _numpy("ifft", (a, n, axis, norm), out)


def fftn(a, s=None, axes=None, norm=None, out=None, *, workers=None):
    """N-dimensional transform, as numpy.fft.fftn."""
    if out is None:  # the whole call in the extension when it can
        y = _fast(_CF, a, s, axes, False, norm, workers)
        if y is not None:
            return y
    try:
        a = _k.as_numeric_array(a)
        lengths, axes_ = _k.cook_nd_args(a, s, axes)
        return _k.c2c(a, lengths, axes_, norm, True, _k.resolve_workers(workers), out)
    except _Unsupported:
        return _numpy("fftn", (a, s, axes, norm), out)


def ifftn(a, s=None, axes=None, norm=None, out=None, *, workers=None):
    """N-dimensional inverse transform, as numpy.fft.ifftn."""
    if out is None:  # the whole call in the extension when it can
        y = _fast(_CB, a, s, axes, False, norm, workers)
        if y is not None:
            return y
    try:
        a = _k.as_numeric_array(a)
        lengths, axes_ = _k.cook_nd_args(a, s, axes)
        return _k.c2c(a, lengths, axes_, norm, False, _k.resolve_workers(workers), out)
    except _Unsupported:
        return _numpy("ifftn", (a, s, axes, norm), out)


def fft2(a, s=None, axes=(-2, -1), norm=None, out=None, *, workers=None):
    """Two-dimensional transform, as numpy.fft.fft2."""
    if out is None:  # the whole call in the extension when it can
        y = _fast(_CF, a, s, axes, False, norm, workers)
        if y is not None:
            return y
    try:
        a = _k.as_numeric_array(a)
        lengths, axes_ = _k.cook_nd_args(a, s, axes)
        return _k.c2c(a, lengths, axes_, norm, True, _k.resolve_workers(workers), out)
    except _Unsupported:
        return _numpy("fft2", (a, s, axes, norm), out)


def ifft2(a, s=None, axes=(-2, -1), norm=None, out=None, *, workers=None):
    """Two-dimensional inverse transform, as numpy.fft.ifft2."""
    if out is None:  # the whole call in the extension when it can
        y = _fast(_CB, a, s, axes, False, norm, workers)
        if y is not None:
            return y
    try:
        a = _k.as_numeric_array(a)
        lengths, axes_ = _k.cook_nd_args(a, s, axes)
        return _k.c2c(a, lengths, axes_, norm, False, _k.resolve_workers(workers), out)
    except _Unsupported:
        return _numpy("ifft2", (a, s, axes, norm), out)


def rfft(a, n=None, axis=-1, norm=None, out=None, *, workers=None):
    """Transform of real input, non-negative frequencies, as numpy.fft.rfft."""
    if out is None:  # the whole call in the extension when it can
        y = _fast(_RF, a, n, axis, True, norm, workers)
        if y is not None:
            return y
    try:
        a = _k.real_valued(_k.as_numeric_array(a))
        s, axes = _one_axis(a, n, axis)
        return _k.r2c(a, s, axes, norm, _k.resolve_workers(workers), out)
    except _Unsupported:
        return _numpy("rfft", (a, n, axis, norm), out)


def irfft(a, n=None, axis=-1, norm=None, out=None, *, workers=None):
    """Inverse of rfft, as numpy.fft.irfft (n defaults to 2*(m-1))."""
    if out is None:  # the whole call in the extension when it can
        y = _fast(_RB, a, n, axis, True, norm, workers)
        if y is not None:
            return y
    try:
        a = _k.as_numeric_array(a)
        ax = _k.normalize_axes(a.ndim, [axis])
        if n is None:
            n = 2 * (a.shape[ax[0]] - 1)
        return _k.c2r(a, [_k.as_index(n)], ax, norm, _k.resolve_workers(workers), out)
    except _Unsupported:
        return _numpy("irfft", (a, n, axis, norm), out)


def rfftn(a, s=None, axes=None, norm=None, out=None, *, workers=None):
    """N-dimensional transform of real input, as numpy.fft.rfftn."""
    if out is None:  # the whole call in the extension when it can
        y = _fast(_RF, a, s, axes, False, norm, workers)
        if y is not None:
            return y
    try:
        a = _k.real_valued(_k.as_numeric_array(a))
        lengths, axes_ = _k.cook_nd_args(a, s, axes)
        return _k.r2c(a, lengths, axes_, norm, _k.resolve_workers(workers), out)
    except _Unsupported:
        return _numpy("rfftn", (a, s, axes, norm), out)


def irfftn(a, s=None, axes=None, norm=None, out=None, *, workers=None):
    """Inverse of rfftn, as numpy.fft.irfftn."""
    if out is None:  # the whole call in the extension when it can
        y = _fast(_RB, a, s, axes, False, norm, workers)
        if y is not None:
            return y
    try:
        a = _k.as_numeric_array(a)
        lengths, axes_ = _k.cook_nd_args(a, s, axes, invreal=True)
        return _k.c2r(a, lengths, axes_, norm, _k.resolve_workers(workers), out)
    except _Unsupported:
        return _numpy("irfftn", (a, s, axes, norm), out)


def rfft2(a, s=None, axes=(-2, -1), norm=None, out=None, *, workers=None):
    """Two-dimensional transform of real input, as numpy.fft.rfft2."""
    if out is None:  # the whole call in the extension when it can
        y = _fast(_RF, a, s, axes, False, norm, workers)
        if y is not None:
            return y
    try:
        a = _k.real_valued(_k.as_numeric_array(a))
        lengths, axes_ = _k.cook_nd_args(a, s, axes)
        return _k.r2c(a, lengths, axes_, norm, _k.resolve_workers(workers), out)
    except _Unsupported:
        return _numpy("rfft2", (a, s, axes, norm), out)


def irfft2(a, s=None, axes=(-2, -1), norm=None, out=None, *, workers=None):
    """Inverse of rfft2, as numpy.fft.irfft2."""
    if out is None:  # the whole call in the extension when it can
        y = _fast(_RB, a, s, axes, False, norm, workers)
        if y is not None:
            return y
    try:
        a = _k.as_numeric_array(a)
        lengths, axes_ = _k.cook_nd_args(a, s, axes, invreal=True)
        return _k.c2r(a, lengths, axes_, norm, _k.resolve_workers(workers), out)
    except _Unsupported:
        return _numpy("irfft2", (a, s, axes, norm), out)
