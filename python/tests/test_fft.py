"""kavix.fft against numpy.fft: a table of functions, shapes, axes, lengths,
norms, dtypes and layouts; other lengths and bad arguments handed to numpy;
out=, workers=, the plan cache, and executions that release the GIL."""

import threading
import time

import numpy as np
import pytest

import kavix
from kavix import fft as kf

RNG = np.random.default_rng(7)


def data(shape, dtype):
    dtype = np.dtype(dtype)
    if dtype.kind == "b":
        return RNG.integers(0, 2, shape).astype(bool)
    if dtype.kind in "iu":
        return RNG.integers(0, 100, shape).astype(dtype)
    x = RNG.standard_normal(shape)
    if dtype.kind == "c":
        x = x + 1j * RNG.standard_normal(shape)
    return x.astype(dtype)


def layout(x, kind):
    """The same values as contiguous, transposed, reversed or strided views."""
    if kind == "contiguous":
        return x
    if kind == "fortran":
        return np.asfortranarray(x)
    if kind == "reversed":
        return np.ascontiguousarray(x[(slice(None, None, -1),) * x.ndim])[
            (slice(None, None, -1),) * x.ndim]
    if kind == "strided":  # every other element of a larger array along axis 0
        big = np.zeros((2 * x.shape[0],) + x.shape[1:], x.dtype)
        big[::2] = x
        return big[::2]
    raise ValueError(kind)


def assert_like_numpy(got, want):
    assert got.dtype == want.dtype
    assert got.shape == want.shape
    scale = max(np.abs(want).max(initial=0.0), 1.0)
    np.testing.assert_allclose(got, want, rtol=0, atol=1e-13 * scale * max(1, np.log2(want.size or 1)))


# (function, shape, keyword arguments)
CASES = [
    ("fft", (1,), {}),
    ("fft", (2,), {}),
    ("fft", (1024,), {}),
    ("fft", (8, 64), {}),
    ("fft", (8, 64), {"axis": 0}),
    ("fft", (4, 16, 8), {"axis": 1, "n": 32}),       # zero-padded
    ("fft", (4, 16, 8), {"axis": -1, "n": 4}),       # cut
    ("ifft", (4096,), {}),
    ("ifft", (16, 32), {"axis": 0, "n": 8}),
    ("fft2", (32, 16), {}),
    ("fft2", (3, 32, 16), {}),                        # batch of 3
    ("fft2", (16, 4, 8), {"axes": (0, 2)}),
    ("fft2", (16, 8), {"s": (32, 4)}),
    ("ifft2", (8, 128), {}),
    ("ifft2", (8, 16, 4), {"axes": (-1, 0)}),         # reversed axes order
    ("fftn", (8, 16, 32), {}),
    ("fftn", (2, 8, 4, 16), {"axes": (1, 2, 3)}),
    ("fftn", (4, 2, 8, 4), {}),                       # four axes
    ("fftn", (8, 8, 8), {"s": (4, 16)}),
    ("fftn", (16, 4, 2), {"axes": (2, 0)}),
    ("ifftn", (16, 8, 4), {}),
    ("ifftn", (2, 16, 8, 4), {"s": (8, 8, 8)}),
    ("rfft", (64,), {}),
    ("rfft", (2,), {}),
    ("rfft", (16, 32), {"axis": 0}),
    ("rfft", (8, 12), {"n": 16}),
    ("irfft", (33,), {}),
    ("irfft", (9, 4), {"axis": 0}),
    ("irfft", (20,), {"n": 16}),
    ("irfft", (5,), {"n": 32}),
    ("rfft2", (16, 32), {}),
    ("rfft2", (2, 16, 8), {"axes": (0, 1)}),
    ("irfft2", (16, 17), {}),
    ("irfft2", (8, 5), {"s": (8, 16)}),
    ("rfftn", (4, 8, 16), {}),
    ("rfftn", (4, 8, 16), {"axes": (2, 0)}),
    ("irfftn", (4, 8, 9), {}),
    ("irfftn", (4, 8, 5, 2), {"axes": (0, 1, 2)}),
    # real transforms: lengths 1 and 2, cut and padded, every axis, batches
    ("rfft", (1,), {}),
    ("rfft", (4, 3, 64), {"axis": 1, "n": 8}),        # padded, middle axis
    ("rfft", (6, 512), {"n": 128}),                   # cut, batch of 6
    ("irfft", (2,), {}),                              # default n = 2
    ("irfft", (3, 17), {"n": 64}),                    # padded beyond n/2+1
    ("irfft", (9, 3, 4), {"axis": 0, "n": 8}),
    ("irfft", (65,), {"n": 16}),                      # cut
    ("rfft2", (3, 64, 32), {"s": (16, 64)}),
    ("rfftn", (2, 4, 8, 16), {}),                     # four axes
    ("rfftn", (8, 4, 16), {"axes": (1,)}),
    ("irfft2", (4, 16, 9), {"axes": (0, 2)}),
    ("irfftn", (2, 4, 8, 9), {}),                     # four axes
    ("irfftn", (8, 9, 4), {"axes": (2, 0), "s": (8, 32)}),
]


def case_id(case):
    name, shape, kw = case
    return f"{name}{shape}{kw}"


@pytest.mark.parametrize("case", CASES, ids=case_id)
@pytest.mark.parametrize("norm", [None, "backward", "ortho", "forward"])
def test_matches_numpy(case, norm):
    name, shape, kw = case
    dtype = np.complex128 if name.startswith(("i", "fft")) else np.float64
    x = data(shape, dtype)
    assert_like_numpy(getattr(kf, name)(x, norm=norm, **kw), getattr(np.fft, name)(x, norm=norm, **kw))


@pytest.mark.parametrize("dtype", [np.bool_, np.int8, np.int64, np.uint16, np.float16, np.float32,
                                   np.float64, np.longdouble, np.complex64, np.complex128,
                                   np.clongdouble])
@pytest.mark.parametrize("name", ["fft", "ifft", "fftn", "rfft", "irfft", "rfftn"])
def test_dtypes_convert_as_numpy(dtype, name):
    if name.startswith("r") and np.dtype(dtype).kind == "c":
        pytest.skip("numpy drops the imaginary part with a warning; covered by delegation")
    x = data((8, 16), dtype)
    assert_like_numpy(getattr(kf, name)(x), getattr(np.fft, name)(x))


@pytest.mark.parametrize("kind", ["fortran", "reversed", "strided"])
@pytest.mark.parametrize("name,kw", [("fft", {}), ("fft", {"axis": 0}), ("fftn", {}),
                                     ("ifft2", {}), ("rfftn", {}), ("irfft2", {})])
def test_layouts(kind, name, kw):
    dtype = np.float64 if name == "rfftn" else np.complex128
    x = layout(data((8, 4, 16), dtype), kind)
    assert_like_numpy(getattr(kf, name)(x, **kw), getattr(np.fft, name)(x, **kw))


def test_array_likes_and_read_only_input():
    assert_like_numpy(kf.fft([1, 2, 3, 4]), np.fft.fft([1, 2, 3, 4]))
    x = data((64,), np.complex128)
    x.flags.writeable = False
    assert_like_numpy(kf.fft(x), np.fft.fft(x))
    b = np.broadcast_to(data((1, 16), np.complex128), (4, 16))
    assert_like_numpy(kf.ifft(b), np.fft.ifft(b))


def misaligned(shape, dtype):
    """A C-contiguous array 8 bytes off a 16-byte boundary."""
    dtype = np.dtype(dtype)
    size = int(np.prod(shape)) * dtype.itemsize
    raw = np.zeros(size + 16, np.uint8)
    start = (8 - raw.ctypes.data) % 16
    x = raw[start:start + size].view(dtype).reshape(shape)
    assert x.ctypes.data % 16 == 8
    return x


@pytest.mark.parametrize("name", ["fft", "ifft2", "rfft", "rfftn", "irfft"])
def test_misaligned_arrays(name):
    # C-contiguous, so run as they are on plans made for misaligned arrays.
    x = misaligned((64, 32), np.float64 if name.startswith("r") else np.complex128)
    x[...] = data(x.shape, x.dtype)
    want = getattr(np.fft, name)(x)
    assert_like_numpy(getattr(kf, name)(x), want)
    out = misaligned(want.shape, want.dtype)
    assert getattr(kf, name)(x, out=out) is out
    assert_like_numpy(out, want)


def test_input_is_left_unchanged():
    x = data((4, 64), np.complex128)
    keep = x.copy()
    kf.fft(x)
    kf.fftn(x, norm="ortho")
    kf.ifft2(x)
    kf.irfft(x)  # c2r plans keep their input
    kf.irfftn(x, s=(4, 126))
    np.testing.assert_array_equal(x, keep)
    r = data((8, 32), np.float64)
    keep = r.copy()
    kf.rfft2(r)
    np.testing.assert_array_equal(r, keep)


def test_irfft_ignores_imaginary_parts_of_dc_and_nyquist():
    half = np.array([1 + 5j, 2 - 1j, 3 + 7j])
    dropped = half.copy()
    dropped[[0, -1]] = dropped[[0, -1]].real
    assert_like_numpy(kf.irfft(half), np.fft.irfft(dropped))
    assert_like_numpy(kf.irfft(half), np.fft.irfft(half))
    plane = data((8, 5), np.complex128)  # not Hermitian along either axis
    assert_like_numpy(kf.irfft2(plane), np.fft.irfft2(plane))


@pytest.mark.parametrize("name,shape,kind", [
    ("rfft", (8, 64), "R2C"), ("rfftn", (4, 8, 16), "R2C"), ("rfft2", (3, 16, 8), "R2C"),
    ("irfft", (8, 33), "C2R"), ("irfftn", (4, 8, 9), "C2R"), ("irfft2", (16, 17), "C2R")])
def test_real_transforms_run_real_plans(name, shape, kind):
    x = data(shape, np.complex128 if name.startswith("i") else np.float64)
    kf.cache_clear()
    getattr(kf, name)(x)
    kinds = {key[0] for key in kavix._interface.cache.keys()}
    assert kinds == {getattr(kavix._kavix, kind)}


@pytest.mark.parametrize("name,shape,kw", [
    ("fft", (4, 64), {}), ("ifft2", (8, 16), {"norm": "ortho"}), ("fftn", (4, 8, 16), {}),
    ("rfft", (3, 128), {"norm": "forward"}), ("rfftn", (4, 8, 16), {}),
    ("irfft", (5, 33), {"norm": "ortho"}), ("irfft2", (8, 9), {})])
def test_out_gives_the_returned_bits(name, shape, kw):
    # The plain call (done in the extension) and out= (the general path) share a plan.
    x = data(shape, np.complex128 if name.startswith(("i", "fft")) else np.float64)
    got = getattr(kf, name)(x, **kw)
    out = np.empty_like(got)
    getattr(kf, name)(x, out=out, **kw)
    np.testing.assert_array_equal(out, got)


@pytest.mark.parametrize("name,args", [
    ("fft", ((12,), {})), ("fft", ((8,), {"n": 6})), ("fft2", ((6, 8), {})),
    ("fftn", ((8, 8), {"axes": (0, 0)})),  # numpy transforms a repeated axis twice
    ("rfft", ((10,), {})), ("irfft", ((8,), {})),  # irfft's default n = 14
    ("rfftn", ((4, 6), {})), ("irfftn", ((4, 6), {"s": (4, 6)})),
])
def test_other_lengths_are_numpys_bits(name, args):
    shape, kw = args
    dtype = np.float64 if name in ("rfft", "rfftn") else np.complex128
    x = data(shape, dtype)
    got, want = getattr(kf, name)(x, **kw), getattr(np.fft, name)(x, **kw)
    assert got.dtype == want.dtype
    np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("call", [
    lambda f: f.fft(np.ones(8), n=0),
    lambda f: f.fft(np.ones(8), norm="sideways"),
    lambda f: f.fft(np.ones(8), axis=1),
    lambda f: f.fftn(np.ones((4, 4)), s=(4,), axes=(0, 1)),
    lambda f: f.ifft(np.array(3.0)),
    lambda f: f.fft(np.array(["a", "b"])),
])
def test_errors_are_numpys(call):
    with pytest.raises(Exception) as theirs:
        call(np.fft)
    with pytest.raises(type(theirs.value)):
        call(kf)


def test_complex_input_to_rfft_goes_to_numpy():
    x = data((16,), np.complex128)
    with pytest.warns(np.ComplexWarning):
        want = np.fft.rfft(x)
    with pytest.warns(np.ComplexWarning):
        got = kf.rfft(x)
    np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("name,shape,kw", [("fft", (4, 32), {}), ("fft", (32, 4), {"axis": 0}),
                                           ("fftn", (8, 8, 8), {}), ("rfft2", (8, 16), {}),
                                           ("irfft", (4, 9), {}), ("fft", (10,), {})])
def test_out(name, shape, kw):
    x = data(shape, np.float64 if name.startswith("r") else np.complex128)
    want = getattr(np.fft, name)(x, **kw)
    out = np.empty(want.shape, want.dtype)
    assert getattr(kf, name)(x, out=out, **kw) is out
    assert_like_numpy(out, want)
    fortran = np.asfortranarray(np.empty(want.shape, want.dtype))
    getattr(kf, name)(x, out=fortran, **kw)
    assert_like_numpy(fortran, want)
    with pytest.raises(ValueError):
        getattr(kf, name)(x, out=np.empty((3,) + want.shape, want.dtype), **kw)


@pytest.mark.parametrize("name,shape", [("fft", (1 << 16,)), ("fft2", (256, 128)),
                                        ("fftn", (32, 16, 64)), ("ifft", (16, 1024)),
                                        ("rfft", (16, 1024)), ("rfft2", (256, 128)),
                                        ("irfftn", (32, 16, 33))])
def test_workers_give_the_same_bits(name, shape):
    # Same kernels (estimate planning): the threads change nothing. Measured
    # planning may time other kernels best at another thread count.
    x = data(shape, np.float64 if name.startswith("r") else np.complex128)
    try:
        kf.set_planning("estimate")
        one = getattr(kf, name)(x, workers=1)
        for w in (2, 4, -1):
            np.testing.assert_array_equal(getattr(kf, name)(x, workers=w), one)
    finally:
        kf.set_planning("measure")
    assert_like_numpy(getattr(kf, name)(x, workers=3), getattr(np.fft, name)(x))
    with pytest.raises(ValueError):
        kf.fft(x, workers=0)


def test_plan_cache_is_bounded_and_cleared():
    kf.cache_clear()
    previous = kf.cache_size()
    try:
        kf.cache_size(3)
        for n in (4, 8, 16, 32, 64):
            kf.fft(np.ones(n))
        assert len(kavix._interface.cache) == 3
        kf.fft(np.ones(64))
        assert len(kavix._interface.cache) == 3
        kf.cache_clear()
        assert len(kavix._interface.cache) == 0
        assert_like_numpy(kf.fft(np.arange(64.0)), np.fft.fft(np.arange(64.0)))
    finally:
        kf.cache_size(previous)


def test_estimate_planning_gives_correct_results():
    x = data((64, 32), np.complex128)
    try:
        kf.set_planning("estimate")
        assert_like_numpy(kf.fft2(x), np.fft.fft2(x))
    finally:
        kf.set_planning("measure")
    with pytest.raises(ValueError):
        kf.set_planning("guess")


def test_execution_releases_the_gil():
    x = data((1 << 21,), np.complex128)
    kf.fft(x)  # plan outside the timed part
    ticks = [0]
    running = threading.Event()
    stop = threading.Event()

    def count():
        running.set()
        while not stop.is_set():
            ticks[0] += 1

    t = threading.Thread(target=count)
    t.start()
    running.wait()
    try:
        start = ticks[0]
        begin = time.perf_counter()
        for _ in range(5):
            kf.fft(x)
        during = ticks[0] - start
        elapsed = time.perf_counter() - begin
    finally:
        stop.set()
        t.join()
    # Holding the GIL would leave the counter a switch interval (5 ms) at most.
    assert elapsed < 0.02 or during > 1000


def test_one_plan_on_many_threads():
    x = [data((4, 256, 64), np.complex128) for _ in range(8)]
    want = [np.fft.fft2(v) for v in x]
    kf.fft2(x[0])
    results = [None] * len(x)

    def run(i):
        for _ in range(5):
            results[i] = kf.fft2(x[i])

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(x))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for got, w in zip(results, want):
        assert_like_numpy(got, w)
