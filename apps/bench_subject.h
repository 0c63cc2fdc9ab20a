// One library under test, behind a common face, so that the bench loop
// treats kavix and FFTW alike: same shapes, same input, same timing.
#ifndef KAVIX_APPS_BENCH_SUBJECT_H
#define KAVIX_APPS_BENCH_SUBJECT_H

#include <complex>
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "bench_shape.h"

class transform_subject {
public:
    virtual ~transform_subject() = default;

    // Plans `shape` on freshly allocated arrays, replacing any earlier plan,
    // and records the planning time (and, where the library tells, its
    // choice). Returns false when the library cannot plan it.
    virtual bool plan(const transform_shape &shape, const bench_options &opt) = 0;
    // Copies `x` into the points of the plan's input array.
    void load(const std::vector<std::complex<double>> &x);
    // The points of the result, interleaved re/im, without the padding.
    std::vector<double> result_points() const;
    // Wall-clock seconds for `reps` back-to-back executions.
    virtual double time_batch(long reps) = 0;
    // The plan's input array, and where an execution leaves its result,
    // both interleaved re/im.
    virtual double *input() = 0;
    virtual const double *result() const = 0;

    double plan_seconds = 0;
    planner_choices choices;  // empty when the library does not tell

protected:
    // Rows padded by opt.pad elements; returns the elements the arrays need.
    long set_layout(const transform_shape &shape, const bench_options &opt);
    int ld1_ = 1, rows_ = 1, n0_ = 1;

private:
    long offset_of(long point) const { return point / n0_ * ld1_ + point % n0_; }
};

std::unique_ptr<transform_subject> make_kavix_subject();
// Null when the tool was built without FFTW.
std::unique_ptr<transform_subject> make_fftw_subject();
// FFTW plans made from now on use this many threads; false when the tool
// was built without FFTW's threads library (then only 1 is allowed).
bool fftw_set_threads(int threads);
// "fftw-3.3.10-sse2-avx" or similar; empty without FFTW.
std::string fftw_description();
// Whether this build can plan 2D and 3D kavix transforms.
bool kavix_has_multidim();

#endif
