// kavix._kavix: plans over numpy arrays of complex128, executed with the GIL
// released; arrays from kavix_malloc.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <climits>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kavix.hpp"

namespace py = pybind11;

namespace {

using cplx = std::complex<double>;

bool aligned16(const void *p) { return reinterpret_cast<std::uintptr_t>(p) % 16 == 0; }

// Sets the planner's thread count for one scope (the plans keep it).
class planner_threads {
  public:
    explicit planner_threads(int n) : previous_(kavix_planner_nthreads()) {
        kavix_plan_with_nthreads(n);
    }
    ~planner_threads() { kavix_plan_with_nthreads(previous_); }
    planner_threads(const planner_threads &) = delete;
    planner_threads &operator=(const planner_threads &) = delete;

  private:
    int previous_;
};

// A complex transform of one shape (numpy order, last axis fastest), run on
// a batch of contiguous arrays of that shape, out of place.
class c2c_plan {
  public:
    c2c_plan(std::vector<int> shape, int sign, int workers, bool measure, bool aligned)
        : shape_(std::move(shape)) {
        if (shape_.empty() || shape_.size() > 3)
            throw std::invalid_argument("kavix: 1 to 3 transformed axes");
        points_ = 1;
        for (int n : shape_) points_ *= static_cast<std::size_t>(n > 0 ? n : 0);
        // Scratch for planning only: measured planning overwrites its arrays.
        kavix::vector<cplx> in(points_), out(points_);
        // The input is only read: a caller's array needs no copy.
        int flags = (measure ? KAVIX_MEASURE : KAVIX_ESTIMATE) | KAVIX_KEEP_INPUT;
        if (!aligned) flags |= KAVIX_UNALIGNED;
        planner_threads threads(workers);
        const int d = static_cast<int>(shape_.size());
        if (d == 1) {
            plan_ = kavix::plan(in, out, sign, flags);
        } else if (d == 2) {
            plan_ = kavix::plan({shape_[1], shape_[0]}, in, out, sign, flags);
        } else {
            plan_ = kavix::plan({shape_[2], shape_[1], shape_[0]}, in, out, sign, flags);
        }
    }

    // Transforms the consecutive arrays of the plan's shape in `in` (only
    // read) to `out`, multiplied by `scale`.
    void execute(py::array in, py::array out, double scale) {
        check(in, "input", false);
        check(out, "output", true);
        if (in.size() != out.size() || static_cast<std::size_t>(in.size()) % points_ != 0)
            throw std::invalid_argument("kavix: arrays must hold whole batches of the shape");
        if (in.data() == out.data()) throw std::invalid_argument("kavix: in and out must differ");
        const std::size_t batch = static_cast<std::size_t>(in.size()) / points_;
        // KAVIX_KEEP_INPUT plans only read `in`, which may be read-only.
        auto *src = reinterpret_cast<kavix_complex *>(const_cast<void *>(in.data()));
        auto *dst = reinterpret_cast<kavix_complex *>(out.mutable_data());
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> turn(turn_);  // one execution of a plan at a time
        kavix::detail::message_capture quiet;     // a refusal is checked below
        for (std::size_t b = 0; b < batch; ++b) {
            kavix_set(plan_.get(), src + b * points_, dst + b * points_);
            kavix_execute(plan_.get());
            if (scale != 1.0) multiply(&dst[b * points_][0], 2 * points_, scale);
        }
        const std::string refused = quiet.text("");
        if (!refused.empty()) {
            py::gil_scoped_acquire locked;
            throw std::runtime_error(refused);
        }
    }

    std::vector<int> shape() const { return shape_; }

  private:
    static void multiply(double *x, std::size_t count, double factor) {
        for (std::size_t i = 0; i < count; ++i) x[i] *= factor;
    }
    static void check(const py::array &a, const char *what, bool writeable) {
        if (!a.dtype().is(py::dtype::of<cplx>()))
            throw std::invalid_argument(std::string("kavix: ") + what + " must be complex128");
        if (!(a.flags() & py::array::c_style))
            throw std::invalid_argument(std::string("kavix: ") + what + " must be C-contiguous");
        if (writeable && !a.writeable())
            throw std::invalid_argument(std::string("kavix: ") + what + " must be writeable");
    }

    std::vector<int> shape_;
    std::size_t points_ = 0;
    kavix::plan plan_;
    std::mutex turn_;
};

// An uninitialised complex128 array of `count` elements from kavix_malloc
// (64-byte aligned, huge pages when large), freed with the array.
py::array_t<cplx> empty_complex(std::size_t count) {
    if (count > static_cast<std::size_t>(INT_MAX) / sizeof(cplx))
        throw std::length_error("kavix: array too large for kavix_malloc");
    void *p = kavix_malloc(static_cast<int>((count ? count : 1) * sizeof(cplx)));
    if (!p) throw std::bad_alloc();
    py::capsule owner(p, [](void *q) { kavix_free(q); });
    return py::array_t<cplx>({static_cast<py::ssize_t>(count)}, {sizeof(cplx)},
                             static_cast<cplx *>(p), owner);
}

}  // namespace

PYBIND11_MODULE(_kavix, m) {
    m.doc() = "kavix plans over numpy arrays (internal; use kavix.fft)";
    py::register_exception<kavix::error>(m, "PlanError", PyExc_ValueError);
    py::class_<c2c_plan>(m, "C2CPlan")
        .def(py::init<std::vector<int>, int, int, bool, bool>(), py::arg("shape"),
             py::arg("sign"), py::arg("workers") = 1, py::arg("measure") = true,
             py::arg("aligned") = true)
        .def("execute", &c2c_plan::execute, py::arg("input"), py::arg("output"),
             py::arg("scale") = 1.0)
        .def_property_readonly("shape", &c2c_plan::shape);
    m.def("empty_complex", &empty_complex, py::arg("count"));
    m.def("aligned16", [](py::array a) { return aligned16(a.data()); });
    m.def("max_threads", [] { return static_cast<int>(std::thread::hardware_concurrency()); });
    m.attr("FORWARD") = KAVIX_FORWARD;
    m.attr("BACKWARD") = KAVIX_BACKWARD;
}
