// FFTW as a bench subject, on arrays from fftw_malloc so that it may use
// every vector width it was built for. Out-of-place plans may overwrite
// their input (FFTW_DESTROY_INPUT), the same freedom kavix takes.
#include "bench_subject.h"

#if defined(KAVIX_TOOL_FFTW)
#include <fftw3.h>

#include "kavix.h"

namespace {

// Owns two arrays and one plan. In-place runs keep a single array, with out_ equal to in_, and
// release() relies on that alias. The other calls need a plan() that returned true, since they use
// the plan and arrays without checking them.
class fftw_subject final : public transform_subject {
public:
    ~fftw_subject() override { release(); }

    bool plan(const transform_shape &shape, const bench_options &opt) override {
        release();
        n_ = set_layout(shape, opt);
        in_ = fftw_alloc_complex(n_);
        out_ = opt.inplace ? in_ : fftw_alloc_complex(n_);
        if (!in_ || !out_) return false;
        // An in-place plan gets neither input flag, because its output replaces the input anyway.
        const unsigned flags = (opt.estimate ? FFTW_ESTIMATE : FFTW_MEASURE) |
                               (opt.inplace       ? 0u
                                : opt.keep_input ? FFTW_PRESERVE_INPUT
                                                  : FFTW_DESTROY_INPUT);
        // The clock starts after the allocations, so plan_seconds holds only the cost of the
        // planner call.
        const double t0 = kavix_get_wtime();
        // FFTW's arrays are row-major: its last dimension is kavix's axis 0.
        // Padded rows: the same lengths embedded in rows of ld1 elements.
        const int lengths[3] = {shape.len[2], shape.len[1], shape.len[0]};
        // Only the row length differs from `lengths`. For a 2D shape with len[0] = 8, len[1] = 4
        // and ld1_ = 10, FFTW sees lengths {4, 8} inside rows embedded as {4, 10}.
        const int embed[3] = {shape.len[2], shape.len[1], ld1_};
        // Skips the unused leading entries: rank 2 starts at index 1, which is len[1].
        const int rank = shape.dims, first = 3 - rank;
        // One dimension has no rows to pad, so `pad` is ignored there and the plain 1D planner is
        // used.
        if (opt.pad && rank > 1) {
            plan_ = fftw_plan_many_dft(rank, lengths + first, 1, in_, embed + first, 1, 0, out_,
                                       embed + first, 1, 0, opt.sign(), flags);
        } else switch (shape.dims) {
            case 1:
                plan_ = fftw_plan_dft_1d(shape.len[0], in_, out_, opt.sign(), flags);
                break;
            case 2:
                plan_ = fftw_plan_dft_2d(shape.len[1], shape.len[0], in_, out_, opt.sign(), flags);
                break;
            case 3:
                plan_ = fftw_plan_dft_3d(shape.len[2], shape.len[1], shape.len[0], in_, out_,
                                         opt.sign(), flags);
                break;
        }
        plan_seconds = kavix_get_wtime() - t0;
        return plan_ != nullptr;
    }

    // Fill this after plan(): planning with FFTW_MEASURE overwrites both arrays.
    double *input() override { return &in_[0][0]; }

    // Returns the seconds of the whole batch, not of one transform. In place, each repetition
    // transforms the output of the one before.
    double time_batch(long reps) override {
        const double t0 = kavix_get_wtime();
        for (long r = 0; r < reps; ++r) fftw_execute(plan_);
        return kavix_get_wtime() - t0;
    }

    const double *result() const override { return &out_[0][0]; }

private:
    void release() {
        // The pointers are reset below so that a second call, from a later plan() or the
        // destructor, frees nothing twice.
        if (plan_) fftw_destroy_plan(plan_);
        // An in-place run has one array under two names, which must be freed once.
        if (out_ != in_) fftw_free(out_);
        fftw_free(in_);
        plan_ = nullptr;
        in_ = out_ = nullptr;
    }

    long n_ = 0;
    fftw_complex *in_ = nullptr;
    fftw_complex *out_ = nullptr;
    fftw_plan plan_ = nullptr;
};

}  // namespace

std::unique_ptr<transform_subject> make_fftw_subject() {
    return std::make_unique<fftw_subject>();
}

std::string fftw_description() { return fftw_version; }

#if defined(KAVIX_TOOL_FFTW_THREADS)
// The static initialises FFTW's threads once, on the first call. The count applies to plans made
// afterwards, so set it before planning. If initialisation failed, only a request for one thread
// succeeds.
bool fftw_set_threads(int threads) {
    static const bool ready = fftw_init_threads() != 0;
    if (!ready) return threads == 1;
    fftw_plan_with_nthreads(threads);
    return true;
}
#else
bool fftw_set_threads(int threads) { return threads == 1; }
#endif

#else

bool fftw_set_threads(int threads) { return threads == 1; }

// Without FFTW the same functions still exist, so callers need no conditional code; a null subject
// means there is nothing to compare with.
std::unique_ptr<transform_subject> make_fftw_subject() { return nullptr; }

std::string fftw_description() { return {}; }

#endif
