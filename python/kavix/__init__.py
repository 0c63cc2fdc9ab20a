"""kavix: fast Fourier transforms of power-of-two lengths.

kavix.fft mirrors numpy.fft; kavix.scipy_backend routes scipy.fft through
kavix (``with scipy.fft.set_backend(kavix.scipy_backend): ...``).
"""

from . import fft
from . import scipy_backend
from ._kavix import PlanError

__all__ = ["fft", "scipy_backend", "PlanError"]
