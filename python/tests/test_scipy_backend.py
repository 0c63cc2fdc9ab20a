"""kavix.scipy_backend under scipy.fft.set_backend: scipy's results and
dtypes for a table of calls, kavix doing the powers of two (its plan cache
fills), scipy doing the rest."""

import numpy as np
import pytest

scipy_fft = pytest.importorskip("scipy.fft")

import kavix
from kavix import _interface

RNG = np.random.default_rng(3)


def data(shape, dtype):
    x = RNG.standard_normal(shape)
    if np.dtype(dtype).kind == "c":
        x = x + 1j * RNG.standard_normal(shape)
    return x.astype(dtype)


def through_kavix(name, x, **kw):
    kavix.fft.cache_clear()
    with scipy_fft.set_backend(kavix.scipy_backend):
        got = getattr(scipy_fft, name)(x, **kw)
    return got, {key[0] for key in _interface.cache.keys()}


CASES = [
    ("fft", (256,), {}),
    ("fft", (8, 64), {"axis": 0, "norm": "ortho"}),
    ("ifft", (4, 32), {"n": 64, "workers": 2}),
    ("fft2", (32, 64), {"norm": "forward"}),
    ("ifft2", (2, 16, 16), {"s": (8, 32)}),
    ("fftn", (8, 16, 4), {"workers": -1}),
    ("ifftn", (4, 8, 16), {"axes": (0, 2)}),
    ("rfft", (128,), {}),
    ("rfft2", (16, 32), {"norm": "ortho"}),
    ("rfftn", (4, 8, 16), {}),
    ("irfft", (33,), {}),
    ("irfft2", (16, 9), {}),
    ("irfftn", (4, 8, 9), {"norm": "forward"}),
]


@pytest.mark.parametrize("name,shape,kw", CASES, ids=[f"{c[0]}{c[1]}{c[2]}" for c in CASES])
@pytest.mark.parametrize("precision", ["double", "single"])
def test_matches_scipy(name, shape, kw, precision):
    real_in = name.startswith("r")
    dtype = {("double", True): np.float64, ("double", False): np.complex128,
             ("single", True): np.float32, ("single", False): np.complex64}[precision, real_in]
    x = data(shape, dtype)
    want = getattr(scipy_fft, name)(x, **kw)
    got, kinds = through_kavix(name, x, **kw)
    real = {"r": kavix._kavix.R2C, "i": kavix._kavix.C2R}
    # the real transforms on real plans, the complex ones on complex plans
    assert kinds == ({real[name[0]]} if "rfft" in name else
                     {kavix._kavix.C2C_FORWARD if name[0] == "f" else kavix._kavix.C2C_BACKWARD})
    assert got.dtype == want.dtype and got.shape == want.shape
    tolerance = 1e-5 if precision == "single" else 1e-12
    np.testing.assert_allclose(got, want, rtol=0, atol=tolerance * max(1.0, np.abs(want).max()))


@pytest.mark.parametrize("name,x", [
    ("fft", data((12,), np.complex128)),
    ("fft", data((16,), np.clongdouble)),
    ("dct", data((16,), np.float64)),
    ("hfft", data((9,), np.complex128)),
    ("fftn", data((6, 8), np.complex128)),
], ids=["fft12", "fft-clongdouble", "dct", "hfft", "fftn6x8"])
def test_what_kavix_does_not_do_is_scipys(name, x):
    want = getattr(scipy_fft, name)(x)
    got, plans = through_kavix(name, x)
    assert not plans
    assert got.dtype == want.dtype
    np.testing.assert_array_equal(got, want)


def test_errors_are_scipys():
    with scipy_fft.set_backend(kavix.scipy_backend):
        with pytest.raises(TypeError):
            scipy_fft.rfft(data((16,), np.complex128))
        with pytest.raises(ValueError):
            scipy_fft.fft(data((16,), np.complex128), workers=0)


def test_set_workers_is_honoured():
    x = data((64, 64), np.complex128)
    kavix.fft.cache_clear()
    with scipy_fft.set_backend(kavix.scipy_backend), scipy_fft.set_workers(3):
        scipy_fft.fft2(x)
    assert any(key[1] == 3 for key in _interface.cache.keys())
