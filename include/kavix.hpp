// kavix for C++17 and C++20: a move-only plan owner over the C API of
// kavix.h, an allocator on kavix_malloc, and errors as exceptions.
//
//   kavix::vector<std::complex<double>> in(1024), out(1024);
//   kavix::plan p(in, out, KAVIX_FORWARD);       // throws kavix::error
//   fill(in); p.execute();                       // out = DFT(in)
//
//   kavix::vector<double> x(64 * 64);           // real, row-major 64 x 64
//   kavix::vector<std::complex<double>> y(64 * 33);
//   auto r = kavix::plan::r2c({64, 64}, x, y);  // also c2r, many, many_r2c, many_c2r
//   r.execute(other_x, other_y);                // on other arrays of the layout
//
// A failed plan throws kavix::error whose what() is the library's message
// (its lines joined by '\n'); nothing the wrapper does prints. Lines the
// library prints while a plan is made (KAVIX_VERBOSE, warnings) go to the
// calling thread's message handler if one is set, and are dropped
// otherwise. Sizes are kavix's own: 2D and 3D lengths are listed first
// length fastest (n0), as in kavix_plan_dft_2d and kavix_plan_dft_3d.
#ifndef KAVIX_HPP
#define KAVIX_HPP

#include <climits>
#include <complex>
#include <cstddef>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#if __cplusplus >= 202002L && __has_include(<span>)
#include <span>
#define KAVIX_HPP_HAS_SPAN 1
#endif

#include "kavix.h"

namespace kavix {

// What a failed plan, or a refused rebinding, throws.
class error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Allocates through kavix_malloc (64-byte aligned, huge pages for large
// blocks); throws std::bad_alloc beyond its int-sized limit.
template <class T>
struct allocator {
    using value_type = T;

    allocator() noexcept = default;
    template <class U>
    allocator(const allocator<U> &) noexcept {}

    T *allocate(std::size_t count) {
        if (count > static_cast<std::size_t>(INT_MAX) / sizeof(T)) throw std::bad_alloc();
        void *p = kavix_malloc(static_cast<int>(count * sizeof(T)));
        if (!p && count > 0) throw std::bad_alloc();
        return static_cast<T *>(p);
    }
    void deallocate(T *p, std::size_t) noexcept { kavix_free(p); }

    template <class U>
    bool operator==(const allocator<U> &) const noexcept { return true; }
    template <class U>
    bool operator!=(const allocator<U> &) const noexcept { return false; }
};

template <class T>
using vector = std::vector<T, allocator<T>>;

using complex = std::complex<double>;

#if defined(KAVIX_HPP_HAS_SPAN)
using span = std::span<complex>;
using real_span = std::span<double>;
#else
// The part of std::span the plans take, for C++17.
template <class T>
class basic_span {
  public:
    constexpr basic_span() noexcept = default;
    constexpr basic_span(T *data, std::size_t size) noexcept : data_(data), size_(size) {}
    template <class Container,
              class = std::enable_if_t<std::is_same_v<
                  std::remove_pointer_t<decltype(std::declval<Container &>().data())>, T>>>
    constexpr basic_span(Container &c) noexcept : data_(c.data()), size_(c.size()) {}
    constexpr T *data() const noexcept { return data_; }
    constexpr std::size_t size() const noexcept { return size_; }

  private:
    T *data_ = nullptr;
    std::size_t size_ = 0;
};
using span = basic_span<complex>;
using real_span = basic_span<double>;
#endif

// Where the transforms of a many plan lie in an array, as in
// kavix_plan_many_dft: an empty embed stands for the plan's lengths (for
// real plans, the last one n/2+1 on the complex side and 2*(n/2+1) on the
// real side in place), and a dist of 0 for one packed transform after the
// other (the product of the embedded lengths, times stride).
struct layout {
    std::vector<int> embed;
    int stride = 1;
    int dist = 0;
};

namespace detail {

// Collects the lines the library prints on this thread while it lives, and
// then gives the previous handler back.
class message_capture {
  public:
    message_capture() noexcept : previous_(kavix_get_message_handler(&previous_context_)) {
        kavix_set_message_handler(&message_capture::take, this);
    }
    ~message_capture() { kavix_set_message_handler(previous_, previous_context_); }
    message_capture(const message_capture &) = delete;
    message_capture &operator=(const message_capture &) = delete;

    // The lines so far, joined by '\n', or `fallback` when there were none.
    std::string text(const char *fallback) const { return lines_.empty() ? fallback : lines_; }
    // Hands the lines to the previous handler, if there is one.
    void pass_on() const {
        if (!previous_) return;
        std::size_t start = 0;
        while (start < lines_.size()) {
            std::size_t end = lines_.find('\n', start);
            if (end == std::string::npos) end = lines_.size();
            previous_(lines_.substr(start, end - start).c_str(), previous_context_);
            start = end + 1;
        }
    }

  private:
    static void take(const char *line, void *context) {
        auto *self = static_cast<message_capture *>(context);
        try {
            if (!self->lines_.empty()) self->lines_ += '\n';
            self->lines_ += line;
        } catch (...) {  // out of memory: the message is lost, not the program
        }
    }

    void *previous_context_ = nullptr;
    kavix_message_handler previous_;
    std::string lines_;
};

inline kavix_complex *raw(complex *p) noexcept { return reinterpret_cast<kavix_complex *>(p); }

inline int length(std::size_t n, const char *what) {
    if (n > static_cast<std::size_t>(INT_MAX)) throw error(std::string(what) + " is too long");
    return static_cast<int>(n);
}

inline double *raw(double *p) noexcept { return p; }

// The elements a layout reaches: (howmany-1)*dist plus the offset of the
// last element plus one, in 64 bits; 0 for a layout the planner refuses.
inline std::size_t reach(const std::vector<int> &n, const std::vector<int> &embed, int stride,
                         long long dist, int howmany) {
    if (n.empty() || howmany <= 0 || stride <= 0 || dist < 0) return 0;
    unsigned long long offset = 0, pitch = 1;
    for (std::size_t d = n.size(); d-- > 0;) {
        if (n[d] <= 0 || embed[d] <= 0) return 0;
        offset += static_cast<unsigned long long>(n[d] - 1) * pitch;
        pitch *= static_cast<unsigned long long>(embed[d]);
    }
    return static_cast<std::size_t>(static_cast<unsigned long long>(howmany - 1) *
                                        static_cast<unsigned long long>(dist) +
                                    offset * static_cast<unsigned long long>(stride) + 1);
}

// A layout's embed with the defaults filled in, and its dist.
struct resolved_layout {
    std::vector<int> embed;
    int stride;
    long long dist;
};

inline resolved_layout resolve(const layout &l, const std::vector<int> &lengths) {
    resolved_layout r{l.embed.empty() ? lengths : l.embed, l.stride, l.dist};
    if (r.dist == 0 && !lengths.empty() && r.embed.size() == lengths.size()) {
        long long packed = static_cast<long long>(l.stride) * lengths[0];  // e[0] plays no part
        for (std::size_t d = 1; d < r.embed.size(); ++d) packed *= r.embed[d];
        r.dist = packed;
    }
    return r;
}

}  // namespace detail

// Owns one kavix_plan; destroyed with it. Move-only. Complex plans come
// from the constructors and plan::many; real-data plans from plan::r2c,
// plan::c2r, plan::many_r2c and plan::many_c2r.
class plan {
  public:
    // What a plan transforms; execute(in, out) takes the arrays of its kind.
    enum class kind { complex, r2c, c2r };

    plan() noexcept = default;

    // One-dimensional transform of in.size() points; in and out are equal
    // spans for an in-place plan.
    plan(span in, span out, int sign, int flags = KAVIX_MEASURE)
        : sizes_{detail::length(in.size(), "the array")} {
        require(out, in.size(), "out");
        need(in.size(), in.size());
        make([&] {
            return kavix_plan_dft_1d(sizes_[0], detail::raw(in.data()), detail::raw(out.data()),
                                     sign, flags);
        });
    }

    // Two-dimensional transform of n[1] rows of n[0] points, rows ld1 apart
    // (0: packed, ld1 = n[0]).
    plan(const int (&n)[2], span in, span out, int sign, int flags = KAVIX_MEASURE, int ld1 = 0)
        : sizes_{n[0], n[1]} {
        if (ld1 == 0) ld1 = n[0];
        const std::size_t extent = rows_extent(n[1], ld1, n[0]);
        require(in, extent, "in");
        if (!(flags & KAVIX_INPLACE)) require(out, extent, "out");
        need(extent, flags & KAVIX_INPLACE ? 0 : extent);
        make([&] {
            return kavix_plan_dft_2d(n[0], n[1], ld1, detail::raw(in.data()),
                                     detail::raw(out.data()), sign, flags);
        });
    }

    // Three-dimensional transform of n[2] planes of n[1] rows of n[0]
    // points; ld1, ld2 of 0 mean packed.
    plan(const int (&n)[3], span in, span out, int sign, int flags = KAVIX_MEASURE,
         int ld1 = 0, int ld2 = 0)
        : sizes_{n[0], n[1], n[2]} {
        if (ld1 == 0) ld1 = n[0];
        if (ld2 == 0) ld2 = n[1] * ld1;
        const std::size_t extent =
            n[0] > 0 && n[1] > 0 && n[2] > 0 && ld1 > 0 && ld2 > 0
                ? static_cast<std::size_t>(n[2] - 1) * static_cast<std::size_t>(ld2) +
                      rows_extent(n[1], ld1, n[0])
                : 0;
        require(in, extent, "in");
        if (!(flags & KAVIX_INPLACE)) require(out, extent, "out");
        need(extent, flags & KAVIX_INPLACE ? 0 : extent);
        make([&] {
            return kavix_plan_dft_3d(n[0], n[1], n[2], ld1, ld2, detail::raw(in.data()),
                                     detail::raw(out.data()), sign, flags);
        });
    }

    // howmany complex transforms of the row-major lengths n (rank 1 to 3,
    // the last length contiguous), laid out as kavix_plan_many_dft takes
    // them; packed one after the other by default.
    static plan many(std::vector<int> n, int howmany, span in, const layout &in_layout,
                     span out, const layout &out_layout, int sign, int flags = KAVIX_MEASURE) {
        plan p(kind::complex, n);
        const detail::resolved_layout il = detail::resolve(in_layout, n);
        const detail::resolved_layout ol = detail::resolve(out_layout, n);
        p.place(in, out, il, ol, n, n, howmany);
        p.make([&] {
            return kavix_plan_many_dft(p.rank(), n.data(), howmany, detail::raw(in.data()),
                                       embed_or_null(in_layout, il), il.stride,
                                       detail::length(static_cast<std::size_t>(il.dist), "dist"),
                                       detail::raw(out.data()), embed_or_null(out_layout, ol),
                                       ol.stride,
                                       detail::length(static_cast<std::size_t>(ol.dist), "dist"),
                                       sign, flags);
        });
        return p;
    }
    // One packed transform of rank n.size().
    static plan many(std::vector<int> n, span in, span out, int sign, int flags = KAVIX_MEASURE) {
        return many(std::move(n), 1, in, layout{}, out, layout{}, sign, flags);
    }

    // Real input of the row-major lengths n (rank 1 to 3) to its n/2+1
    // non-negative frequencies along the last axis, as kavix_plan_dft_r2c.
    // In place when in.data() is out.data() (lines of 2*(n/2+1) doubles).
    static plan r2c(std::vector<int> n, real_span in, span out, int flags = KAVIX_MEASURE) {
        return many_r2c(std::move(n), 1, in, layout{}, out, layout{}, flags);
    }
    // The unnormalised inverse of r2c, as kavix_plan_dft_c2r.
    static plan c2r(std::vector<int> n, span in, real_span out, int flags = KAVIX_MEASURE) {
        return many_c2r(std::move(n), 1, in, layout{}, out, layout{}, flags);
    }

    // howmany r2c transforms laid out as kavix_plan_many_dft_r2c takes them
    // (strides and dists in doubles on the real side).
    static plan many_r2c(std::vector<int> n, int howmany, real_span in, const layout &in_layout,
                         span out, const layout &out_layout, int flags = KAVIX_MEASURE) {
        plan p(kind::r2c, n);
        const bool in_place = static_cast<void *>(in.data()) == static_cast<void *>(out.data());
        const detail::resolved_layout il = detail::resolve(in_layout, real_lengths(n, in_place));
        const detail::resolved_layout ol = detail::resolve(out_layout, half_lengths(n));
        p.place(in, out, il, ol, real_lengths(n, in_place), half_lengths(n), howmany);
        p.make([&] {
            return kavix_plan_many_dft_r2c(
                p.rank(), n.data(), howmany, in.data(), embed_or_null(in_layout, il), il.stride,
                detail::length(static_cast<std::size_t>(il.dist), "dist"), detail::raw(out.data()),
                embed_or_null(out_layout, ol), ol.stride,
                detail::length(static_cast<std::size_t>(ol.dist), "dist"), flags);
        });
        return p;
    }
    // howmany c2r transforms laid out as kavix_plan_many_dft_c2r takes them.
    static plan many_c2r(std::vector<int> n, int howmany, span in, const layout &in_layout,
                         real_span out, const layout &out_layout, int flags = KAVIX_MEASURE) {
        plan p(kind::c2r, n);
        const bool in_place = static_cast<void *>(in.data()) == static_cast<void *>(out.data());
        const detail::resolved_layout il = detail::resolve(in_layout, half_lengths(n));
        const detail::resolved_layout ol = detail::resolve(out_layout, real_lengths(n, in_place));
        p.place(in, out, il, ol, half_lengths(n), real_lengths(n, in_place), howmany);
        p.make([&] {
            return kavix_plan_many_dft_c2r(
                p.rank(), n.data(), howmany, detail::raw(in.data()), embed_or_null(in_layout, il),
                il.stride, detail::length(static_cast<std::size_t>(il.dist), "dist"), out.data(),
                embed_or_null(out_layout, ol), ol.stride,
                detail::length(static_cast<std::size_t>(ol.dist), "dist"), flags);
        });
        return p;
    }

    plan(const plan &) = delete;
    plan &operator=(const plan &) = delete;
    plan(plan &&other) noexcept
        : handle_(std::exchange(other.handle_, nullptr)), kind_(other.kind_),
          sizes_(std::move(other.sizes_)), in_need_(other.in_need_), out_need_(other.out_need_) {}
    plan &operator=(plan &&other) noexcept {
        if (this != &other) {
            kavix_destroy_plan(handle_);
            handle_ = std::exchange(other.handle_, nullptr);
            kind_ = other.kind_;
            sizes_ = std::move(other.sizes_);
            in_need_ = other.in_need_;
            out_need_ = other.out_need_;
        }
        return *this;
    }
    ~plan() { kavix_destroy_plan(handle_); }

    // Runs the plan on the arrays it was made on.
    void execute() const noexcept { kavix_execute(handle_); }

    // Runs the plan once on other arrays of its layout (kavix_execute_dft,
    // _r2c, _c2r), leaving it bound to its own; throws kavix::error, having
    // run nothing, when they are smaller than its layout, of the other kind,
    // or refused by the library (another in-place layout, or a misalignment
    // the chosen kernels cannot take).
    void execute(span in, span out) const {
        check(kind::complex, in.size(), out.size());
        run([&] { kavix_execute_dft(handle_, detail::raw(in.data()), detail::raw(out.data())); });
    }
    void execute(real_span in, span out) const {
        check(kind::r2c, in.size(), out.size());
        run([&] { kavix_execute_dft_r2c(handle_, in.data(), detail::raw(out.data())); });
    }
    void execute(span in, real_span out) const {
        check(kind::c2r, in.size(), out.size());
        run([&] { kavix_execute_dft_c2r(handle_, detail::raw(in.data()), out.data()); });
    }

    // Lengths as the plan was made: first length fastest for the 2D and 3D
    // constructors (kavix_plan_dft_2d's order), row-major for many, r2c
    // and c2r (the last length contiguous).
    const std::vector<int> &sizes() const noexcept { return sizes_; }
    kind transform() const noexcept { return kind_; }

    kavix_plan *get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != nullptr; }
    // Gives up ownership; the caller destroys the plan.
    kavix_plan *release() noexcept { return std::exchange(handle_, nullptr); }

  private:
    plan(kind k, std::vector<int> n) : kind_(k), sizes_(std::move(n)) {
        if (sizes_.empty() || sizes_.size() > 3)
            throw error("kavix::plan: rank " + std::to_string(sizes_.size()) +
                        " is not 1 to 3");
    }
    int rank() const noexcept { return static_cast<int>(sizes_.size()); }

    static std::vector<int> half_lengths(std::vector<int> n) {
        if (!n.empty() && n.back() > 0) n.back() = n.back() / 2 + 1;
        return n;
    }
    static std::vector<int> real_lengths(std::vector<int> n, bool in_place) {
        if (in_place && !n.empty() && n.back() > 0) n.back() = 2 * (n.back() / 2 + 1);
        return n;
    }
    static const int *embed_or_null(const layout &given, const detail::resolved_layout &r) {
        return given.embed.empty() ? nullptr : r.embed.data();
    }
    // Checks both arrays hold the layouts of lengths in_n and out_n.
    template <class In, class Out>
    void place(In in, Out out, const detail::resolved_layout &il,
               const detail::resolved_layout &ol, const std::vector<int> &in_n,
               const std::vector<int> &out_n, int howmany) {
        if (il.embed.size() != sizes_.size() || ol.embed.size() != sizes_.size())
            throw error("kavix::plan: an embed of another rank than the lengths");
        const std::size_t in_extent = detail::reach(in_n, il.embed, il.stride, il.dist, howmany);
        const std::size_t out_extent = detail::reach(out_n, ol.embed, ol.stride, ol.dist, howmany);
        require(in, in_extent, "in");
        require(out, out_extent, "out");
        need(in_extent, out_extent);
    }

    static std::size_t rows_extent(int rows, int ld1, int n0) {
        if (rows <= 0 || ld1 <= 0 || n0 <= 0) return 0;  // the planner names the fault
        return static_cast<std::size_t>(rows - 1) * static_cast<std::size_t>(ld1) +
               static_cast<std::size_t>(n0);
    }
    template <class Span>
    static void require(Span s, std::size_t need, const char *name) {
        if (s.size() < need)
            throw error(std::string("kavix::plan: ") + name + " holds " +
                        std::to_string(s.size()) + " elements, the layout needs " +
                        std::to_string(need));
    }
    void need(std::size_t in, std::size_t out) noexcept {
        in_need_ = in;
        out_need_ = out;
    }
    template <class Planner>
    void make(Planner planner) {
        detail::message_capture capture;
        handle_ = planner();
        if (!handle_) throw error(capture.text("kavix: planning failed"));
        capture.pass_on();
    }
    void check(kind k, std::size_t in, std::size_t out) const {
        if (!handle_) throw error("kavix::plan: executing an empty plan");
        if (k != kind_) throw error("kavix::plan: arrays of another kind than the plan's");
        if (in < in_need_ || out < out_need_)
            throw error("kavix::plan: arrays smaller than the plan's");
    }
    template <class Execution>
    void run(Execution execution) const {
        detail::message_capture capture;
        execution();
        const std::string refused = capture.text("");
        if (!refused.empty()) throw error(refused);
    }

    kavix_plan *handle_ = nullptr;
    kind kind_ = kind::complex;
    std::vector<int> sizes_;
    std::size_t in_need_ = 0, out_need_ = 0;
};

}  // namespace kavix

#endif  // KAVIX_HPP
