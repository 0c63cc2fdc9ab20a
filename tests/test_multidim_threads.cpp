// Two- and three-dimensional plans made with several threads: every order
// of work gives the bits of the same order in a one-thread plan, through
// every layout and placement, and a threaded plan's own execution matches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "multidim/multidim.h"
#include "test_util.h"

namespace {

struct layout {
    int dims, n0, n1, n2, ld1, ld2;
    int planes() const { return dims == 3 ? n2 : 1; }
    int span() const { return (planes() - 1) * ld2 + (n1 - 1) * ld1 + n0; }
    std::string text() const {
        std::string s = std::to_string(n0) + "x" + std::to_string(n1);
        if (dims == 3) s.append("x").append(std::to_string(n2)).append(" ld2=").append(std::to_string(ld2));
        return s + " ld1=" + std::to_string(ld1);
    }
};

kavix_plan *plan_for(const layout &s, kavix_complex *in, kavix_complex *out, int flags) {
    return s.dims == 3 ? kavix_plan_dft_3d(s.n0, s.n1, s.n2, s.ld1, s.ld2, in, out,
                                           KAVIX_FORWARD, flags)
                       : kavix_plan_dft_2d(s.n0, s.n1, s.ld1, in, out, KAVIX_FORWARD, flags);
}

// Every run function a plan of the layout can hold.
std::vector<run_nd_fn> run_functions(const layout &s, int flags) {
    const bool keep = flags & KAVIX_KEEP_INPUT;
    if (s.dims == 3)
        return keep ? std::vector<run_nd_fn>{execute_dft_3d_keep_input_by_phase,
                                             execute_dft_3d_keep_input_by_plane,
                                             execute_dft_3d_keep_input_stages}
                    : std::vector<run_nd_fn>{execute_dft_3d_by_phase, execute_dft_3d_by_plane,
                                             execute_dft_3d_stages};
    if (keep) return {execute_dft_2d_keep_input};
    std::vector<run_nd_fn> runs;
    for (const contest_candidate &c : contest_2d) runs.push_back(c.run);
    return runs;
}

// Output of `run` on a plan made with `threads` threads, from the same input.
std::vector<double> result_of(const layout &s, int flags, int shift, int threads, run_nd_fn run,
                              bool own_choice) {
    kavix_plan_with_nthreads(threads);
    kt::buffer a(s.span(), shift), b(s.span(), shift);
    const bool inplace = flags & KAVIX_INPLACE;
    kavix_plan *plan = plan_for(s, a.data(), b.data(), flags);
    kavix_plan_with_nthreads(1);
    EXPECT_NE(plan, nullptr);
    if (!plan) return {};
    EXPECT_EQ(plan->md->threads, threads);
    kt::fill_random(a.data(), s.span(), 5);
    if (own_choice)
        kavix_execute(plan);
    else
        run(plan, a.data(), inplace ? a.data() : b.data());
    const kavix_complex *result = inplace ? a.data() : b.data();
    std::vector<double> bits(reinterpret_cast<const double *>(result),
                             reinterpret_cast<const double *>(result + s.span()));
    kavix_destroy_plan(plan);
    return bits;
}

// Padded and packed rows and planes, columns long and short, planes many
// and few; placements and a misaligned pair of arrays.
TEST(ThreadedPlans, EveryOrderGivesTheOneThreadBits) {
    const layout layouts[] = {
        {2, 64, 64, 0, 64, 0},    {2, 128, 32, 0, 130, 0},   {2, 8, 512, 0, 8, 0},
        {2, 512, 8, 0, 512, 0},   {2, 32, 2048, 0, 33, 0},   {3, 16, 8, 32, 16, 128},
        {3, 8, 8, 8, 9, 80},      {3, 32, 4, 8, 32, 128},    {3, 4, 64, 16, 4, 256},
    };
    struct placement {
        const char *name;
        int flags, shift;
    };
    const placement placements[] = {
        {"out of place", KAVIX_ESTIMATE, 0},
        {"in place", KAVIX_ESTIMATE | KAVIX_INPLACE, 0},
        {"keep input", KAVIX_ESTIMATE | KAVIX_KEEP_INPUT, 0},
        {"misaligned", KAVIX_ESTIMATE, 8},
    };
    for (const layout &s : layouts)
        for (const placement &p : placements) {
            const auto runs = run_functions(s, p.flags);
            for (std::size_t i = 0; i < runs.size(); ++i) {
                SCOPED_TRACE(s.text() + " " + p.name + " order " + std::to_string(i));
                const auto one = result_of(s, p.flags, p.shift, 1, runs[i], false);
                EXPECT_EQ(result_of(s, p.flags, p.shift, 4, runs[i], false), one);
            }
            SCOPED_TRACE(s.text() + " " + p.name + " own choice");
            EXPECT_EQ(result_of(s, p.flags, p.shift, 3, nullptr, true),
                      result_of(s, p.flags, p.shift, 1, nullptr, true));
        }
}

}  // namespace
