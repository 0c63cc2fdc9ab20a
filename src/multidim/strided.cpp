// Strided lines to contiguous rows and back, and the line phases that move
// columns and depth lines through the first work row.
#include <cstdint>
#include <cstring>

#include "multidim/multidim.h"

namespace {

// Two raw 64-bit words: no floating-point load can quieten a signalling NaN
// or canonicalise a payload on the way.
inline void copy_element(kavix_complex *dst, const kavix_complex *src) {
    std::uint64_t words[2];
    std::memcpy(words, src, sizeof words);
    std::memcpy(dst, words, sizeof words);
}

}  // namespace

void gather_strided(kavix_complex *dst, const kavix_complex *src, int stride, int count) {
    const std::ptrdiff_t s = stride;
    int k = 0;
    for (; count - k >= 4; k += 4) {
        copy_element(dst + k, src + k * s);
        copy_element(dst + k + 1, src + (k + 1) * s);
        copy_element(dst + k + 2, src + (k + 2) * s);
        copy_element(dst + k + 3, src + (k + 3) * s);
    }
    for (; k < count; ++k) copy_element(dst + k, src + k * s);
}

void scatter_strided(kavix_complex *dst, const kavix_complex *src, int stride, int count) {
    const std::ptrdiff_t s = stride;
    int k = 0;
    for (; count - k >= 4; k += 4) {
        copy_element(dst + k * s, src + k);
        copy_element(dst + (k + 1) * s, src + k + 1);
        copy_element(dst + (k + 2) * s, src + k + 2);
        copy_element(dst + (k + 3) * s, src + k + 3);
    }
    for (; k < count; ++k) copy_element(dst + k * s, src + k);
}

void transform_rows(const kavix_plan *plan, kavix_complex *a, int z) {
    kavix_complex *plane = a + plane_offset(plan, z);
    for (int y = 0; y < plan->n1; ++y)
        kavix_execute_inplace_dft_1d(plan->axis0, plane + row_offset(plan, y), plan->work[0]);
}

void transform_columns(const kavix_plan *plan, const kavix_complex *in, kavix_complex *out,
                       int z) {
    const kavix_complex *from = in + plane_offset(plan, z);
    kavix_complex *to = out + plane_offset(plan, z);
    kavix_complex *line = plan->work[0];
    for (int x = 0; x < plan->n0; ++x) {
        gather_strided(line, from + x, plan->ld1, plan->n1);
        kavix_execute_inplace_dft_1d(plan->axis1, line, plan->work[1]);
        scatter_strided(to + x, line, plan->ld1, plan->n1);
    }
}

void transform_depth_lines(const kavix_plan *plan, kavix_complex *out) {
    kavix_complex *line = plan->work[0];
    for (int y = 0; y < plan->n1; ++y) {
        kavix_complex *row = out + row_offset(plan, y);
        for (int x = 0; x < plan->n0; ++x) {
            gather_strided(line, row + x, plan->ld2, plan->n2);
            kavix_execute_inplace_dft_1d(plan->axis2, line, plan->work[1]);
            scatter_strided(row + x, line, plan->ld2, plan->n2);
        }
    }
}
