// kavix._kavix: many plans (complex, r2c, c2r) over numpy arrays, kept in a
// bounded cache keyed in C++, executed with the GIL released; the result
// array is allocated and scaled here, so a call on a C-contiguous array of
// the right dtype makes no pass in Python.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kavix.hpp"

namespace py = pybind11;

namespace {

using cplx = std::complex<double>;

// Transform kinds, as the Python side names them.
enum kind : int { c2c_forward = 0, c2c_backward = 1, r2c = 2, c2r = 3 };
// norm= as a code: the factor is 1, 1/sqrt(N) or 1/N.
enum norm_code : int { norm_backward = 0, norm_ortho = 1, norm_forward = 2 };

constexpr int max_length = 1 << 26;
// Results from kavix_malloc from this many bytes (huge pages); below,
// numpy's allocator is quicker to call.
constexpr std::size_t kavix_malloc_from = std::size_t{1} << 18;

bool aligned16(const void *p) { return reinterpret_cast<std::uintptr_t>(p) % 16 == 0; }
bool power_of_two(py::ssize_t n) { return n >= 1 && n <= max_length && (n & (n - 1)) == 0; }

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

// One cached plan for howmany packed transforms of lengths n (row-major):
// either one many plan for the whole batch, or a plan of one transform run
// on each in turn.
struct entry {
    kavix::plan plan;
    std::size_t in_points = 0, out_points = 0;  // elements of one transform
    bool per_transform = false;                  // the plan does one transform
    bool copies_input = false;                   // runs on a copy (the plan uses it as scratch)
    bool rebinds = false;                        // kavix_set, then kavix_execute
    bool exclusive = false;                      // one execution at a time
    std::mutex turn;
};

// The calling thread's copy of an input, kept for its next call.
class scratch {
  public:
    scratch() = default;
    scratch(const scratch &) = delete;
    scratch &operator=(const scratch &) = delete;
    ~scratch() { kavix_free(p_); }
    void *get(std::size_t bytes) {
        if (bytes > bytes_) {
            if (bytes > static_cast<std::size_t>(INT_MAX)) throw std::bad_alloc();
            kavix_free(std::exchange(p_, nullptr));
            bytes_ = 0;
            p_ = kavix_malloc(static_cast<int>(bytes));
            if (!p_) throw std::bad_alloc();
            bytes_ = bytes;
        }
        return p_;
    }
    void release() {
        kavix_free(std::exchange(p_, nullptr));
        bytes_ = 0;
    }

  private:
    void *p_ = nullptr;
    std::size_t bytes_ = 0;
};

scratch &thread_scratch() {
    thread_local scratch s;
    return s;
}

// (kind, workers, aligned, measure, howmany, lengths..., 0 for no length).
using plan_key = std::array<long long, 8>;

struct key_hash {
    std::size_t operator()(const plan_key &k) const noexcept {
        std::size_t h = 1469598103934665603ull;
        for (long long v : k) h = (h ^ static_cast<std::size_t>(v)) * 1099511628211ull;
        return h;
    }
};

// Least recently used plans, bounded in number. Only touched with the GIL
// held; an execution holds its entry, so eviction never frees a running plan.
class plan_cache {
  public:
    std::shared_ptr<entry> get(int k, const std::vector<int> &n, long long howmany, int workers,
                               bool aligned) {
        if (n.empty() || n.size() > 3) throw std::invalid_argument("kavix: 1 to 3 transformed axes");
        plan_key key{k, workers, aligned, measure, howmany, 0, 0, 0};
        std::copy(n.begin(), n.end(), key.begin() + 5);
        auto found = index_.find(key);
        if (found != index_.end()) {
            order_.splice(order_.begin(), order_, found->second);
            return found->second->second;
        }
        std::shared_ptr<entry> e = make(k, n, howmany, workers, aligned);
        if (maxsize == 0) return e;
        order_.emplace_front(key, e);
        index_.emplace(std::move(key), order_.begin());
        trim();
        return e;
    }
    void clear() {
        index_.clear();
        order_.clear();
    }
    void resize(std::size_t n) {
        maxsize = n;
        trim();
    }
    std::size_t size() const { return order_.size(); }
    // (kind, workers, aligned, measure, howmany, lengths...), most recent first.
    std::vector<std::vector<long long>> keys() const {
        std::vector<std::vector<long long>> out;
        for (const auto &item : order_) {
            std::vector<long long> key(item.first.begin(), item.first.end());
            while (key.back() == 0) key.pop_back();
            out.push_back(std::move(key));
        }
        return out;
    }

    std::size_t maxsize = 32;
    bool measure = true;

  private:
    void trim() {
        while (order_.size() > maxsize) {
            index_.erase(order_.back().first);
            order_.pop_back();
        }
    }

    std::shared_ptr<entry> make(int k, const std::vector<int> &n, long long howmany, int workers,
                                bool aligned) const {
        if (n.empty() || n.size() > 3) throw std::invalid_argument("kavix: 1 to 3 transformed axes");
        if (howmany < 1 || howmany > INT_MAX) throw std::invalid_argument("kavix: batch too large");
        auto e = std::make_shared<entry>();
        std::size_t full = 1, half = 1;
        for (std::size_t d = 0; d < n.size(); ++d) {
            full *= static_cast<std::size_t>(n[d]);
            half *= static_cast<std::size_t>(d + 1 == n.size() ? n[d] / 2 + 1 : n[d]);
        }
        const std::size_t batch = static_cast<std::size_t>(howmany);
        const int count = static_cast<int>(howmany);
        // Batches of one-dimensional lines run fastest out of place on a
        // copy of the input; one line, and two- and three-dimensional
        // transforms, keeping their input (docs/performance.md).
        const bool single_line = n.size() == 1 && howmany == 1 && k != r2c && k != c2r;
        e->copies_input = n.size() == 1 && k != r2c && !single_line;  // r2c never writes its input
        int flags = measure ? KAVIX_MEASURE : KAVIX_ESTIMATE;
        if (!e->copies_input) flags |= KAVIX_KEEP_INPUT;
        if (!aligned) flags |= KAVIX_UNALIGNED;
        planner_threads threads(workers);
        if (k == c2c_forward || k == c2c_backward) {
            const int sign = k == c2c_forward ? KAVIX_FORWARD : KAVIX_BACKWARD;
            e->in_points = e->out_points = full;
            e->per_transform = n.size() > 1;
            // Scratch for planning only: measured planning runs on its arrays.
            kavix::vector<cplx> in(e->per_transform ? full : full * batch);
            kavix::vector<cplx> out(in.size());
            if (single_line) {
                e->plan = kavix::plan(in, out, sign, flags);
                e->rebinds = true;
            } else if (n.size() == 1)
                e->plan = kavix::plan::many(n, count, in, {}, out, {}, sign, flags);
            else if (n.size() == 2)
                e->plan = kavix::plan({n[1], n[0]}, in, out, sign, flags);
            else
                e->plan = kavix::plan({n[2], n[1], n[0]}, in, out, sign, flags);
            // Two- and three-dimensional plans share their work rows; a
            // rebound plan holds the arrays of its execution.
            e->exclusive = e->per_transform || e->rebinds || workers > 1;
        } else if (k == r2c) {
            kavix::vector<double> in(full * batch);
            kavix::vector<cplx> out(half * batch);
            e->plan = kavix::plan::many_r2c(n, count, in, {}, out, {}, flags);
            e->in_points = full;
            e->out_points = half;
            e->exclusive = true;  // its executions share line buffers
        } else {
            kavix::vector<cplx> in(half * batch);
            kavix::vector<double> out(full * batch);
            e->plan = kavix::plan::many_c2r(n, count, in, {}, out, {}, flags);
            e->in_points = half;
            e->out_points = full;
            e->exclusive = true;
        }
        return e;
    }

    std::list<std::pair<plan_key, std::shared_ptr<entry>>> order_;
    std::unordered_map<plan_key, decltype(order_)::iterator, key_hash> index_;
};

plan_cache &cache() {
    static plan_cache *c = new plan_cache;  // never destroyed: plans outlive no library
    return *c;
}

// An uninitialised C-contiguous array of `shape`: from kavix_malloc when
// large, from numpy otherwise.
template <class T>
py::array_t<T> empty(const std::vector<py::ssize_t> &shape) {
    std::size_t count = 1;
    for (py::ssize_t s : shape) count *= static_cast<std::size_t>(s);
    const std::size_t bytes = count * sizeof(T);
    if (bytes < kavix_malloc_from || bytes > static_cast<std::size_t>(INT_MAX))
        return py::array_t<T>(shape);
    void *p = kavix_malloc(static_cast<int>(bytes));
    if (!p) throw std::bad_alloc();
    py::capsule owner(p, [](void *q) { kavix_free(q); });
    return py::array_t<T>(shape, static_cast<T *>(p), owner);
}

// numpy's type number and byte order of an array, without a Python call.
int type_num(const py::array &a) {
    const auto *descr = py::detail::array_descriptor_proxy(py::detail::array_proxy(a.ptr())->descr);
    if (descr->byteorder == '>') return -1;  // not native on this machine
    return descr->type_num;
}
constexpr int npy_double = 12, npy_cdouble = 15;

void copy_scaled(const double *from, double *to, std::size_t count, double factor) {
    if (factor == 1.0) {
        if (from != to) std::memcpy(to, from, count * sizeof(double));
        return;
    }
    for (std::size_t i = 0; i < count; ++i) to[i] = from[i] * factor;
}

// Runs a cached plan on `batch` packed transforms from src to dst.
void execute(const entry &e, int k, double *src, double *dst, std::size_t batch) {
    if (e.rebinds) {
        kavix::detail::message_capture capture;
        kavix_set(e.plan.get(), reinterpret_cast<kavix_complex *>(src),
                  reinterpret_cast<kavix_complex *>(dst));
        const std::string refused = capture.text("");
        if (!refused.empty()) throw kavix::error(refused);  // nothing run
        kavix_execute(e.plan.get());
        return;
    }
    const std::size_t steps = e.per_transform ? batch : 1;
    const std::size_t in_count = e.in_points * (batch / steps);
    const std::size_t out_count = e.out_points * (batch / steps);
    for (std::size_t b = 0; b < steps; ++b) {
        double *from = src + b * in_count * (k == r2c ? 1 : 2);
        double *to = dst + b * out_count * (k == c2r ? 1 : 2);
        if (k == r2c)
            e.plan.execute(kavix::real_span(from, in_count),
                           kavix::span(reinterpret_cast<cplx *>(to), out_count));
        else if (k == c2r)
            e.plan.execute(kavix::span(reinterpret_cast<cplx *>(from), in_count),
                           kavix::real_span(to, out_count));
        else
            e.plan.execute(kavix::span(reinterpret_cast<cplx *>(from), in_count),
                           kavix::span(reinterpret_cast<cplx *>(to), out_count));
    }
}

double factor(int norm, double points, bool forward) {
    if (norm == norm_ortho) return 1.0 / std::sqrt(points);
    if ((norm == norm_forward) == forward) return 1.0 / points;
    return 1.0;
}

// Transforms the trailing `axes` axes of `in` (C-contiguous, complex128 for
// c2c and c2r, float64 for r2c; only read) into `out` or a new array, times
// `scale`. For c2r, `n_last` is the real length of the last axis.
// `destroyable`: `in` is a temporary the transform may overwrite.
py::array transform(int k, const py::array &in, int axes, py::ssize_t n_last, double scale,
                    int workers, py::object out_obj, bool destroyable) {
    const int nd = static_cast<int>(in.ndim());
    if (axes < 1 || axes > 3 || axes > nd) throw std::invalid_argument("kavix: 1 to 3 axes");
    const bool real_in = k == r2c;
    if (type_num(in) != (real_in ? npy_double : npy_cdouble) ||
        !(in.flags() & py::array::c_style))
        throw std::invalid_argument("kavix: input of the wrong dtype or not C-contiguous");
    std::vector<py::ssize_t> out_shape(in.shape(), in.shape() + nd);
    std::vector<int> n(static_cast<std::size_t>(axes));
    long long howmany = 1;
    for (int d = 0; d < nd - axes; ++d) howmany *= in.shape(d);
    for (int d = 0; d < axes; ++d) {
        py::ssize_t len = in.shape(nd - axes + d);
        if (d == axes - 1) {
            if (k == r2c) out_shape.back() = len / 2 + 1;
            if (k == c2r) {
                if (len != n_last / 2 + 1) throw std::invalid_argument("kavix: c2r half length");
                out_shape.back() = len = n_last;
            }
        }
        if (!power_of_two(len)) throw std::invalid_argument("kavix: not a power of two");
        n[static_cast<std::size_t>(d)] = static_cast<int>(len);
    }
    py::array out;
    if (out_obj.is_none()) {
        if (k == c2r)
            out = empty<double>(out_shape);
        else
            out = empty<cplx>(out_shape);
    } else {
        out = py::reinterpret_borrow<py::array>(out_obj);
        if (type_num(out) != (k == c2r ? npy_double : npy_cdouble) ||
            !(out.flags() & py::array::c_style) || !out.writeable() || out.ndim() != nd ||
            !std::equal(out_shape.begin(), out_shape.end(), out.shape()))
            throw std::invalid_argument("kavix: output of the wrong dtype, shape or layout");
        if (out.data() == in.data()) throw std::invalid_argument("kavix: in and out must differ");
    }
    if (howmany == 0) return out;
    const bool aligned = aligned16(in.data()) && aligned16(out.data());
    std::shared_ptr<entry> e = cache().get(k, n, howmany, workers, aligned);
    const std::size_t batch = static_cast<std::size_t>(howmany);
    const std::size_t in_doubles = e->in_points * batch * (k == r2c ? 1 : 2);
    const std::size_t out_doubles = e->out_points * batch * (k == c2r ? 1 : 2);
    auto *src = static_cast<double *>(const_cast<void *>(in.data()));  // only read, or copied
    auto *dst = static_cast<double *>(out.mutable_data());
    {
        py::gil_scoped_release unlocked;
        std::unique_lock<std::mutex> turn(e->turn, std::defer_lock);
        if (e->exclusive) turn.lock();
        if (e->copies_input && !(destroyable && scale == 1.0)) {
            auto *copy = destroyable ? src
                                     : static_cast<double *>(
                                           thread_scratch().get(in_doubles * sizeof(double)));
            copy_scaled(src, copy, in_doubles, scale);  // the factor folded into the copy
            src = copy;
            scale = 1.0;
        }
        execute(*e, k, src, dst, batch);
        if (scale != 1.0) copy_scaled(dst, dst, out_doubles, scale);
    }
    return out;
}

// norm= as numpy takes it, or -1 for anything else.
int norm_of(const py::handle &norm) {
    if (norm.is_none()) return norm_backward;
    if (!PyUnicode_Check(norm.ptr())) return -1;
    Py_ssize_t size = 0;
    const char *s = PyUnicode_AsUTF8AndSize(norm.ptr(), &size);
    if (!s) {
        PyErr_Clear();
        return -1;
    }
    if (std::strcmp(s, "backward") == 0) return norm_backward;
    if (std::strcmp(s, "ortho") == 0) return norm_ortho;
    if (std::strcmp(s, "forward") == 0) return norm_forward;
    return -1;
}

// An axis argument as an int, or false.
bool index_of(const py::handle &h, long &value) {
    if (!PyLong_Check(h.ptr())) return false;
    int overflow = 0;
    value = PyLong_AsLongAndOverflow(h.ptr(), &overflow);
    if (overflow || (value == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return false;
    }
    return true;
}

// How many trailing axes a call names, or 0 when it names anything else:
// one_axis (axis = -1 or ndim-1), or axes None (every axis, at most 3) or a
// list or tuple of the trailing axes in order.
int trailing_axes(const py::handle &axis_or_axes, int nd, bool one_axis) {
    long v = 0;
    if (one_axis) return index_of(axis_or_axes, v) && (v == -1 || v == nd - 1) ? 1 : 0;
    if (axis_or_axes.is_none()) return nd <= 3 ? nd : 0;
    if (!PyTuple_Check(axis_or_axes.ptr()) && !PyList_Check(axis_or_axes.ptr())) return 0;
    const auto seq = py::reinterpret_borrow<py::sequence>(axis_or_axes);
    const int k = static_cast<int>(seq.size());
    if (k < 1 || k > 3 || k > nd) return 0;
    for (int i = 0; i < k; ++i) {
        if (!index_of(seq[static_cast<std::size_t>(i)], v)) return 0;
        if (v < 0) v += nd;
        if (v != nd - k + i) return 0;
    }
    return k;
}

// The whole of a plain call: `a` an ndarray of the transform's own dtype,
// C-contiguous, the transform over its trailing axes (see trailing_axes)
// at their own lengths (n or s None, or for one axis n the length, for c2r
// 2(m-1)), all powers of two, norm a valid string or None, workers None or
// positive. Returns the result, or None for the general path to take.
py::object fast(int k, const py::object &a, const py::object &n_or_s,
                const py::object &axis_or_axes, bool one_axis, const py::object &norm_obj,
                const py::object &workers_obj) {
    if (!py::isinstance<py::array>(a)) return py::none();
    const auto in = py::reinterpret_borrow<py::array>(a);
    const int nd = static_cast<int>(in.ndim());
    if (nd < 1 || type_num(in) != (k == r2c ? npy_double : npy_cdouble) ||
        !(in.flags() & py::array::c_style) || in.size() == 0)
        return py::none();
    const int axes = trailing_axes(axis_or_axes, nd, one_axis);
    if (axes == 0) return py::none();
    const int norm = norm_of(norm_obj);
    if (norm < 0) return py::none();
    int workers = 1;
    if (!workers_obj.is_none()) {
        long w = 0;
        if (!index_of(workers_obj, w) || w < 1 || w > 1024) return py::none();
        workers = static_cast<int>(w);
    }
    double points = 1;
    py::ssize_t n_last = 0;
    for (int d = nd - axes; d < nd; ++d) {
        py::ssize_t len = in.shape(d);
        if (k == c2r && d == nd - 1) len = n_last = 2 * (len - 1);
        if (!power_of_two(len)) return py::none();
        points *= static_cast<double>(len);
    }
    if (!n_or_s.is_none()) {
        long v = 0;
        if (!one_axis || !index_of(n_or_s, v)) return py::none();
        if (v != (k == c2r ? n_last : in.shape(nd - 1))) return py::none();
    }
    const double scale = factor(norm, points, k != c2c_backward && k != c2r);
    return transform(k, in, axes, n_last, scale, workers, py::none(), false);
}

}  // namespace

PYBIND11_MODULE(_kavix, m) {
    m.doc() = "kavix plans over numpy arrays (internal; use kavix.fft)";
    py::register_exception<kavix::error>(m, "PlanError", PyExc_ValueError);
    m.def("transform", &transform, py::arg("kind"), py::arg("input"), py::arg("axes"),
          py::arg("n_last"), py::arg("scale"), py::arg("workers"), py::arg("out") = py::none(),
          py::arg("destroyable") = false);
    m.def("fast", &fast, py::arg("kind"), py::arg("a"), py::arg("n_or_s"),
          py::arg("axis_or_axes"), py::arg("one_axis"), py::arg("norm"), py::arg("workers"));
    m.def("cache_clear", [] {
        cache().clear();
        thread_scratch().release();
    });
    m.def("cache_len", [] { return cache().size(); });
    m.def("cache_keys", [] { return cache().keys(); });
    m.def("cache_maxsize", [] { return cache().maxsize; });
    m.def("cache_resize", [](std::size_t n) { cache().resize(n); });
    m.def("set_measure", [](bool on) { cache().measure = on; });
    m.def("get_measure", [] { return cache().measure; });
    m.def("aligned_empty", [](const std::vector<py::ssize_t> &shape, bool real) -> py::array {
        std::size_t count = 1;
        for (py::ssize_t v : shape) count *= static_cast<std::size_t>(v);
        const std::size_t bytes = (count ? count : 1) * (real ? sizeof(double) : sizeof(cplx));
        if (bytes > static_cast<std::size_t>(INT_MAX)) throw std::bad_alloc();
        void *p = kavix_malloc(static_cast<int>(bytes));
        if (!p) throw std::bad_alloc();
        py::capsule owner(p, [](void *q) { kavix_free(q); });
        if (real) return py::array_t<double>(shape, static_cast<double *>(p), owner);
        return py::array_t<cplx>(shape, static_cast<cplx *>(p), owner);
    }, py::arg("shape"), py::arg("real"), "An uninitialised array from kavix_malloc.");
    m.def("max_threads", [] { return static_cast<int>(std::thread::hardware_concurrency()); });
    m.attr("C2C_FORWARD") = static_cast<int>(c2c_forward);
    m.attr("C2C_BACKWARD") = static_cast<int>(c2c_backward);
    m.attr("R2C") = static_cast<int>(r2c);
    m.attr("C2R") = static_cast<int>(c2r);
}
