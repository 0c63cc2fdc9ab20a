// Shape of one benchmarked transform: 1, 2 or 3 axes, axis 0 contiguous.
#ifndef KAVIX_REFERENCE_BENCH_SHAPE_H
#define KAVIX_REFERENCE_BENCH_SHAPE_H

#include <string>

struct transform_shape {
    int dims = 1;
    int len[3] = {1, 1, 1};  // len[0] is the contiguous axis
    int log2_total = 0;

    long total() const { return 1L << log2_total; }
    // "1024", "64x32", "16x16x8": axis 0 first.
    std::string text() const;
};

// Splits 2^log2_total points over `dims` axes as evenly as possible, the
// longer axes first.
transform_shape split_shape(int dims, int log2_total);

#endif
