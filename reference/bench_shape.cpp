/*
 * Formats axis lengths as text and divides a power-of-two size among axes.
 */
#include "bench_shape.h"

std::string transform_shape::text() const {
    std::string s = std::to_string(len[0]);
    for (int d = 1; d < dims; ++d) {
        s += 'x';
        s += std::to_string(len[d]);
    }
    return s;
}

transform_shape split_shape(int dims, int log2_total) {
    transform_shape s;
    s.dims = dims;
    s.log2_total = log2_total;
    for (int d = 0; d < dims; ++d) {
        // Leftover bits go to the first axes: 10 over 3 gives 16x8x8.
        int bits = log2_total / dims + (d < log2_total % dims ? 1 : 0);
        s.len[d] = 1 << bits;
    }
    return s;
}
