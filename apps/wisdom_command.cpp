// `kavix wisdom -o FILE SIZE...` and the `--wisdom FILE` option of the
// other commands.
#include "wisdom_command.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kavix.h"
#include "progress.h"
#include "tool_util.h"

namespace {

// Turns size words into shapes, plans each shape in both directions and writes the wisdom gathered
// by that planning to a file; a separate function loads such files for other commands. cmd_wisdom
// reads the whole command line before it plans anything, so a mistyped size costs no planning
// time. The plans themselves are thrown away at once, because the wisdom stays with the library
// until the export at the end. A shape uses the first dims entries of n and leaves the others 0.
struct shape {
    int dims;
    int n[3];
};

// "65536" or "2^16": a power of two from 1 to 2^26.
bool parse_length(const std::string &s, int &n) {
    long v = 0;
    if (s.rfind("2^", 0) == 0) {
        // The exponent is checked before the shift, because shifting by a negative or too large
        // count is undefined.
        if (!parse_int(s.c_str() + 2, v) || v < 0 || v > 26) return false;
        v = 1L << v;
    } else if (!parse_int(s.c_str(), v)) {
        return false;
    }
    // v & (v - 1) clears the lowest set bit, which leaves 0 only for a power of two: 65536 & 65535
    // is 0, but 96 & 95 is 64. Zero would pass that test, hence the separate lower bound.
    if (v < 1 || v > (1L << 26) || (v & (v - 1))) return false;
    n = static_cast<int>(v);
    return true;
}

// 1d:N, 1d:A..B (every power of two between), 2d:AxB, 3d:AxBxC.
bool parse_size(const std::string &arg, std::vector<shape> &out) {
    // The shortest valid word has four characters, such as "1d:8"; the length test comes first so
    // that the characters indexed after it exist.
    if (arg.size() < 4 || arg[1] != 'd' || arg[2] != ':' || arg[0] < '1' || arg[0] > '3')
        return false;
    const int dims = arg[0] - '0';
    const std::string body = arg.substr(3);
    if (dims == 1) {
        const size_t dots = body.find("..");
        int a, b;
        if (dots == std::string::npos) {
            if (!parse_length(body, a)) return false;
            b = a;
        } else if (!parse_length(body.substr(0, dots), a) ||
                   !parse_length(body.substr(dots + 2), b) || a > b) {
            return false;
        }
        // A single length is a range with a equal to b and adds one shape. "1d:2^10..2^20" adds
        // 11, from 1024 to 1048576.
        for (long n = a; n <= b; n *= 2) out.push_back({1, {static_cast<int>(n), 0, 0}});
        return true;
    }
    shape s{dims, {0, 0, 0}};
    size_t start = 0;
    for (int d = 0; d < dims; ++d) {
        // Every length but the last must end at an 'x', and the last takes all that remains.
        // "2d:8x8x8" therefore fails, as its second length would be "8x8", and "3d:8x8" fails for
        // want of a second 'x'.
        const size_t x = d + 1 < dims ? body.find('x', start) : body.size();
        if (x == std::string::npos || !parse_length(body.substr(start, x - start), s.n[d]))
            return false;
        start = x + 1;
    }
    out.push_back(s);
    return true;
}

// Lengths come out in decimal however they were typed, so 1d:2^10 is shown as "1d:1024".
std::string shape_name(const shape &s) {
    std::string name = std::to_string(s.dims);
    name += "d:";
    name += std::to_string(s.n[0]);
    for (int d = 1; d < s.dims; ++d) {
        name += 'x';
        name += std::to_string(s.n[d]);
    }
    return name;
}

// Measured plans of the shape in both directions; false when one fails.
bool plan_shape(const shape &s) {
    long total = s.n[0];
    for (int d = 1; d < s.dims; ++d) total *= s.n[d];
    if (total > (1L << 26)) return false;
    aligned_array in(static_cast<int>(total)), out(static_cast<int>(total));
    if (!in.p || !out.p) return false;
    for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD}) {
        // After the lengths the 2d call also takes n[0], and the 3d call n[0] and n[0] * n[1]:
        // 3d:64x64x64 passes 64 and 4096.
        kavix_plan *p =
            s.dims == 1 ? kavix_plan_dft_1d(s.n[0], in.p, out.p, sign, KAVIX_MEASURE)
            : s.dims == 2
                ? kavix_plan_dft_2d(s.n[0], s.n[1], s.n[0], in.p, out.p, sign, KAVIX_MEASURE)
                : kavix_plan_dft_3d(s.n[0], s.n[1], s.n[2], s.n[0], s.n[0] * s.n[1], in.p,
                                    out.p, sign, KAVIX_MEASURE);
        if (!p) return false;
        kavix_destroy_plan(p);
    }
    return true;
}

int wisdom_usage() {
    std::fprintf(stderr,
                 "usage: kavix wisdom -o FILE SIZE...\n"
                 "  SIZE: 1d:N, 1d:A..B (powers of two, e.g. 1d:2^10..2^20), 2d:AxB, 3d:AxBxC\n"
                 "  plans each size forward and backward, out of place, and writes the wisdom\n");
    return 2;
}

}  // namespace

int cmd_wisdom(int argc, char **argv) {
    const char *file = nullptr;
    std::vector<shape> shapes;
    for (int i = 0; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-o") && i + 1 < argc) {
            // When -o is given more than once, the last file is the one written.
            file = argv[++i];
        } else if (!parse_size(argv[i], shapes)) {
            std::fprintf(stderr, "kavix wisdom: cannot read size '%s'\n", argv[i]);
            return wisdom_usage();
        }
    }
    if (!file || shapes.empty()) return wisdom_usage();
    {
        progress_bar bar(static_cast<int>(shapes.size()));
        for (size_t i = 0; i < shapes.size(); ++i) {
            bar.show(static_cast<int>(i), shape_name(shapes[i]));
            // The first shape that cannot be planned ends the command before the export, so the
            // sizes already planned are not written either.
            if (!plan_shape(shapes[i])) {
                bar.clear();
                std::fprintf(stderr, "kavix wisdom: cannot plan %s\n",
                             shape_name(shapes[i]).c_str());
                return 1;
            }
        }
        bar.show(static_cast<int>(shapes.size()), "done");
    }
    if (!kavix_export_wisdom_to_filename(file)) {
        std::fprintf(stderr, "kavix wisdom: cannot write %s\n", file);
        return 1;
    }
    std::printf("wisdom for %zu sizes written to %s\n", shapes.size(), file);
    return 0;
}

// Has to run before a command reads its words, since cmd_plan, for one, would refuse --wisdom as
// an unknown option. Files are imported in the order given, and those loaded before a failure stay
// loaded.
int take_wisdom_option(int &argc, char **argv) {
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--wisdom")) continue;
        if (i + 1 >= argc) {
            std::fprintf(stderr, "kavix: --wisdom needs a file\n");
            return 2;
        }
        if (!kavix_import_wisdom_from_filename(argv[i + 1])) {
            std::fprintf(stderr, "kavix: cannot use the wisdom in %s\n", argv[i + 1]);
            return 1;
        }
        // Closes the gap left by the two words: {1024, --wisdom, F, --verbose} becomes {1024,
        // --verbose} with argc 2. The slots past the new argc keep old pointers, so callers must
        // go by argc.
        for (int j = i; j + 2 < argc; ++j) argv[j] = argv[j + 2];
        argc -= 2;
        // The next word has moved into slot i, so the index steps back to look at it; otherwise
        // the second of two adjacent --wisdom options would be missed.
        --i;
    }
    return 0;
}
