// kavix as a bench subject. The planner's choice is not part of the public
// interface; the tool reads it from the line verbose planning prints,
// "<variant> (map <m>) is selected", once per distinct axis length.
#include <cstring>
#include <sstream>

#include "bench_subject.h"
#include "kavix.h"
#include "stdout_capture.h"

namespace {

// Keeps the lines that end in the tail and skips other output. "SSE3 (map 2) is selected" has open
// = 4, digits = 10 and end = 11, which gives the variant "SSE3" and the map "2". The order of the
// lines becomes the order of the choices.
planner_choices parse_choices(const std::string &text) {
    planner_choices choices;
    static const char tail[] = ") is selected";
    static const char head[] = " (map ";
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t end = line.rfind(tail);
        // Searches backwards from the tail, so the last " (map " before it counts, even if a
        // variant name held the same text.
        const std::size_t open = line.rfind(head, end);
        // The length test rejects lines with anything after the tail. It also comes after the npos
        // test, so the addition works on a real position.
        if (end == std::string::npos || open == std::string::npos ||
            end + std::strlen(tail) != line.size())
            continue;
        const std::size_t digits = open + std::strlen(head);
        choices.push_back({line.substr(0, open), line.substr(digits, end - digits)});
    }
    return choices;
}

// Has the same ownership rules as the FFTW subject: out_ equals in_ for in-place runs, and plan()
// must succeed before the arrays are used or a batch is timed.
class kavix_subject final : public transform_subject {
public:
    ~kavix_subject() override { release(); }

    bool plan(const transform_shape &shape, const bench_options &opt) override {
        release();
        n_ = set_layout(shape, opt);
        // A complex element is two doubles, 16 bytes.
        in_ = static_cast<kavix_complex *>(kavix_malloc(static_cast<int>(16 * n_)));
        out_ = opt.inplace ? in_ : static_cast<kavix_complex *>(kavix_malloc(static_cast<int>(16 * n_)));
        if (!in_ || !out_) return false;
        // KAVIX_VERBOSE is set in every run because parse_choices() depends on the printed lines;
        // without them `choices` would be empty.
        const int flags = (opt.estimate ? KAVIX_ESTIMATE : KAVIX_MEASURE) | KAVIX_VERBOSE |
                          (opt.inplace ? KAVIX_INPLACE : 0) |
                          (opt.keep_input ? KAVIX_KEEP_INPUT : 0);
        // The clock is read inside the captured call, so redirecting standard output and reading
        // it back do not count as planning time.
        const std::string said = capture_stdout([&] {
            const double t0 = kavix_get_wtime();
            kavix_plan_with_nthreads(opt.flags_threads);
            plan_ = make_plan(shape, opt.sign(), flags);
            // The thread count is a setting outside this object, so it goes back to 1 before other
            // plans are made.
            kavix_plan_with_nthreads(1);
            plan_seconds = kavix_get_wtime() - t0;
        });
        choices = parse_choices(said);
        return plan_ != nullptr;
    }

    double *input() override { return &in_[0][0]; }

    double time_batch(long reps) override {
        const double t0 = kavix_get_wtime();
        for (long r = 0; r < reps; ++r) kavix_execute(plan_);
        return kavix_get_wtime() - t0;
    }

    const double *result() const override { return &out_[0][0]; }

private:
    // Lengths are passed with axis 0 first, the reverse of FFTW's order. Without
    // KAVIX_TOOL_MULTIDIM, 2D and 3D shapes reach the default case, and the null plan makes plan()
    // return false.
    kavix_plan *make_plan(const transform_shape &s, int sign, int flags) {
        switch (s.dims) {
#if defined(KAVIX_TOOL_MULTIDIM)
            case 2:
                return kavix_plan_dft_2d(s.len[0], s.len[1], ld1_, in_, out_, sign, flags);
            case 3:
                // The second distance is the one between planes: rows of 10 elements, 4 to a
                // plane, put planes 40 elements apart.
                return kavix_plan_dft_3d(s.len[0], s.len[1], s.len[2], ld1_, ld1_ * s.len[1],
                                         in_, out_, sign, flags);
#endif
            case 1:
                return kavix_plan_dft_1d(s.len[0], in_, out_, sign, flags);
            default:
                return nullptr;
        }
    }

    void release() {
        kavix_destroy_plan(plan_);
        // With one shared array only the free below may run.
        if (out_ != in_) kavix_free(out_);
        kavix_free(in_);
        plan_ = nullptr;
        in_ = out_ = nullptr;
    }

    long n_ = 0;
    kavix_complex *in_ = nullptr;
    kavix_complex *out_ = nullptr;
    kavix_plan *plan_ = nullptr;
};

}  // namespace

std::unique_ptr<transform_subject> make_kavix_subject() {
    return std::make_unique<kavix_subject>();
}

// Tests the macro that guards the 2D and 3D cases of make_plan(), so false means that such shapes
// cannot be planned.
bool kavix_has_multidim() {
#if defined(KAVIX_TOOL_MULTIDIM)
    return true;
#else
    return false;
#endif
}
