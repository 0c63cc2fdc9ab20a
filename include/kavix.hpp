// kavix for C++17 and C++20: a move-only plan owner over the C API of
// kavix.h, an allocator on kavix_malloc, and errors as exceptions.
//
//   kavix::vector<std::complex<double>> in(1024), out(1024);
//   kavix::plan p(in, out, KAVIX_FORWARD);       // throws kavix::error
//   fill(in); p.execute();                       // out = DFT(in)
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
#else
// The part of std::span<std::complex<double>> the plans take, for C++17.
class span {
  public:
    constexpr span() noexcept = default;
    constexpr span(complex *data, std::size_t size) noexcept : data_(data), size_(size) {}
    template <class Container,
              class = std::enable_if_t<std::is_same_v<
                  std::remove_pointer_t<decltype(std::declval<Container &>().data())>, complex>>>
    constexpr span(Container &c) noexcept : data_(c.data()), size_(c.size()) {}
    constexpr complex *data() const noexcept { return data_; }
    constexpr std::size_t size() const noexcept { return size_; }

  private:
    complex *data_ = nullptr;
    std::size_t size_ = 0;
};
#endif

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

}  // namespace detail

// Owns one kavix_plan; destroyed with it. Move-only.
class plan {
  public:
    plan() noexcept = default;

    // One-dimensional transform of in.size() points; in and out are equal
    // spans for an in-place plan.
    plan(span in, span out, int sign, int flags = KAVIX_MEASURE)
        : sizes_{detail::length(in.size(), "the array")} {
        require(out, in.size(), "out");
        make(in, out, [&] {
            return kavix_plan_dft_1d(sizes_[0], detail::raw(in.data()), detail::raw(out.data()),
                                     sign, flags);
        });
    }

    // Two-dimensional transform of n[1] rows of n[0] points, rows ld1 apart
    // (0: packed, ld1 = n[0]).
    plan(const int (&n)[2], span in, span out, int sign, int flags = KAVIX_MEASURE, int ld1 = 0)
        : sizes_{n[0], n[1]} {
        if (ld1 == 0) ld1 = n[0];
        const std::size_t need = extent(n[1], ld1, n[0]);
        require(in, need, "in");
        if (!(flags & KAVIX_INPLACE)) require(out, need, "out");
        make(in, out, [&] {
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
        const std::size_t need =
            n[0] > 0 && n[1] > 0 && n[2] > 0 && ld1 > 0 && ld2 > 0
                ? static_cast<std::size_t>(n[2] - 1) * static_cast<std::size_t>(ld2) +
                      extent(n[1], ld1, n[0])
                : 0;
        require(in, need, "in");
        if (!(flags & KAVIX_INPLACE)) require(out, need, "out");
        make(in, out, [&] {
            return kavix_plan_dft_3d(n[0], n[1], n[2], ld1, ld2, detail::raw(in.data()),
                                     detail::raw(out.data()), sign, flags);
        });
    }

    plan(const plan &) = delete;
    plan &operator=(const plan &) = delete;
    plan(plan &&other) noexcept
        : handle_(std::exchange(other.handle_, nullptr)), sizes_(std::move(other.sizes_)),
          in_(other.in_), out_(other.out_) {}
    plan &operator=(plan &&other) noexcept {
        if (this != &other) {
            kavix_destroy_plan(handle_);
            handle_ = std::exchange(other.handle_, nullptr);
            sizes_ = std::move(other.sizes_);
            in_ = other.in_;
            out_ = other.out_;
        }
        return *this;
    }
    ~plan() { kavix_destroy_plan(handle_); }

    // Runs the plan on the arrays it was made on.
    void execute() const noexcept { kavix_execute(handle_); }

    // Runs the plan on other arrays of the same layout, leaving it bound to
    // its own; throws kavix::error, having run nothing, when the library
    // refuses them (another in-place layout, or a misalignment the chosen
    // kernels cannot take).
    void execute(span in, span out) const {
        if (!handle_) throw error("kavix::plan: executing an empty plan");
        if (in.size() < in_.size() || out.size() < out_.size())
            throw error("kavix::plan: arrays smaller than the plan's");
        rebind(in, out);
        kavix_execute(handle_);
        rebind(in_, out_);
    }

    // Lengths, first length fastest (kavix's order).
    const std::vector<int> &sizes() const noexcept { return sizes_; }

    kavix_plan *get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != nullptr; }
    // Gives up ownership; the caller destroys the plan.
    kavix_plan *release() noexcept { return std::exchange(handle_, nullptr); }

  private:
    static std::size_t extent(int rows, int ld1, int n0) {
        if (rows <= 0 || ld1 <= 0 || n0 <= 0) return 0;  // the planner names the fault
        return static_cast<std::size_t>(rows - 1) * static_cast<std::size_t>(ld1) +
               static_cast<std::size_t>(n0);
    }
    static void require(span s, std::size_t need, const char *name) {
        if (s.size() < need)
            throw error(std::string("kavix::plan: ") + name + " holds " +
                        std::to_string(s.size()) + " elements, the layout needs " +
                        std::to_string(need));
    }
    template <class Planner>
    void make(span in, span out, Planner planner) {
        detail::message_capture capture;
        handle_ = planner();
        if (!handle_) throw error(capture.text("kavix: planning failed"));
        capture.pass_on();
        in_ = in;
        out_ = out;
    }
    void rebind(span in, span out) const {
        detail::message_capture capture;
        kavix_set(handle_, detail::raw(in.data()), detail::raw(out.data()));
        if (capture.text("").empty()) return;
        throw error(capture.text(""));
    }

    kavix_plan *handle_ = nullptr;
    std::vector<int> sizes_;
    span in_, out_;
};

}  // namespace kavix

#endif  // KAVIX_HPP
