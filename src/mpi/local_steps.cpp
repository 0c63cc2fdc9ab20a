// The local steps of a distributed plan, as ordinary plans of libkavix:
// the planes of my rows, the lines along the first axis in the middle and
// transposed layouts, and the whole-array plan of a single rank.
#include <cstring>

#include "mpi/mpi_plan.h"

namespace {

// One pass of `howmany` lines of length n with the given strides.
kavix_plan *plan_lines(int n, std::ptrdiff_t howmany, std::ptrdiff_t istride,
                       std::ptrdiff_t idist, std::ptrdiff_t ostride, std::ptrdiff_t odist,
                       kavix_complex *src, kavix_complex *dst, int sign, int flags) {
    return kavix_plan_many_dft(1, &n, static_cast<int>(howmany), src, nullptr,
                               static_cast<int>(istride), static_cast<int>(idist), dst, nullptr,
                               static_cast<int>(ostride), static_cast<int>(odist), sign, flags);
}

// Flags of the passes: the fixed rule for the batched-or-line choice (it is
// not in the wisdom), the one-dimensional kernels from the wisdom.
int pass_flags(const mpi_plan *mp, bool reads_kept_input) {
    int f = KAVIX_ESTIMATE | (mp->flags & KAVIX_SCALAR_ONLY);
    if (!mp->aligned) f |= KAVIX_UNALIGNED;
    if (reads_kept_input) f |= KAVIX_KEEP_INPUT;
    return f;
}

kavix_plan *plan_whole(const mpi_plan *mp, kavix_complex *src, kavix_complex *dst) {
    constexpr int kept = KAVIX_ESTIMATE | KAVIX_KEEP_INPUT | KAVIX_SCALAR_ONLY |
                         KAVIX_UNALIGNED | KAVIX_VERBOSE;
    const int f = (mp->flags & kept) | (mp->aligned ? 0 : KAVIX_UNALIGNED);
    const int n0 = static_cast<int>(mp->n0), n1 = static_cast<int>(mp->n1),
              n2 = static_cast<int>(mp->n2);
    return mp->dims == 2 ? kavix_plan_dft_2d(n1, n0, n1, src, dst, mp->sign, f)
                         : kavix_plan_dft_3d(n2, n1, n0, n2, n1 * n2, src, dst, mp->sign, f);
}

// M -> T without a transform: rows of n2 elements.
void move_middle_to_transposed(const mpi_plan *mp, const kavix_complex *src,
                               kavix_complex *dst) {
    const std::ptrdiff_t q = mp->mine1.count * mp->n2, n2 = mp->n2;
    const std::size_t bytes = static_cast<std::size_t>(n2) * sizeof(kavix_complex);
    for (std::ptrdiff_t i = 0; i < mp->n0; ++i)
        for (std::ptrdiff_t j = 0; j < mp->mine1.count; ++j)
            std::memcpy(dst + (j * mp->n0 + i) * n2, src + i * q + j * n2, bytes);
}

}  // namespace

bool plan_local_step(mpi_plan *mp, int s, kavix_complex *src, kavix_complex *dst) {
    local_step &st = mp->local[s];
    st = local_step{nullptr, 1, 0, 0};
    const bool kept = (mp->flags & KAVIX_KEEP_INPUT) && mp->roles[s] == role_in && src != dst;
    const int f = pass_flags(mp, kept);
    const int sign = mp->sign;
    const std::ptrdiff_t n0 = mp->n0, n1 = mp->n1, n2 = mp->n2;
    const std::ptrdiff_t q = mp->mine1.count * n2;  // lines along i in M
    switch (mp->kinds[s]) {
    case step_kind::whole: st.plan = plan_whole(mp, src, dst); break;
    case step_kind::planes:
        if (mp->mine0.count == 0) return true;
        if (mp->dims == 2) {
            st.plan = plan_lines(static_cast<int>(n1), mp->mine0.count, 1, n1, 1, n1, src, dst,
                                 sign, f);
        } else {
            const int n[2] = {static_cast<int>(n1), static_cast<int>(n2)};
            st.plan = kavix_plan_many_dft(2, n, static_cast<int>(mp->mine0.count), src, nullptr,
                                          1, static_cast<int>(n1 * n2), dst, nullptr, 1,
                                          static_cast<int>(n1 * n2), sign, f);
        }
        break;
    case step_kind::lines_mm:
        if (q == 0) return true;
        st.plan = plan_lines(static_cast<int>(n0), q, q, 1, q, 1, src, dst, sign, f);
        break;
    case step_kind::lines_mt:
        if (q == 0) return true;
        if (n2 == 1) {
            st.plan = plan_lines(static_cast<int>(n0), q, q, 1, 1, n0, src, dst, sign, f);
        } else {  // one pass per j: its n2 lines land n2 apart in T
            st.plan = plan_lines(static_cast<int>(n0), n2, q, 1, n2, 1, src, dst, sign, f);
            st = {st.plan, mp->mine1.count, n2, n0 * n2};
        }
        break;
    case step_kind::lines_tm:
        if (q == 0) return true;
        if (n2 == 1) {
            st.plan = plan_lines(static_cast<int>(n0), q, 1, n0, q, 1, src, dst, sign, f);
        } else {
            st.plan = plan_lines(static_cast<int>(n0), n2, n2, 1, q, 1, src, dst, sign, f);
            st = {st.plan, mp->mine1.count, n0 * n2, n2};
        }
        break;
    case step_kind::to_middle:
    case step_kind::to_rows:
    case step_kind::move_mt: return true;
    }
    return st.plan != nullptr;
}

void destroy_local_steps(mpi_plan *mp) {
    for (local_step &st : mp->local) {
        kavix_destroy_plan(st.plan);
        st.plan = nullptr;
    }
}

void run_local_step(mpi_plan *mp, int s, kavix_complex *src, kavix_complex *dst) {
    switch (mp->kinds[s]) {
    case step_kind::to_middle: exchange_to_middle(mp, src, dst); return;
    case step_kind::to_rows: exchange_to_rows(mp, src, dst); return;
    case step_kind::move_mt: move_middle_to_transposed(mp, src, dst); return;
    default: break;
    }
    const local_step &st = mp->local[s];
    if (!st.plan) return;
    for (std::ptrdiff_t r = 0; r < st.repeat; ++r)
        kavix_execute_dft(st.plan, src + r * st.src_step, dst + r * st.dst_step);
}
