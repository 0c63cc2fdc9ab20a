// Straight-line transforms of tiny arrays (2D up to 8x8, 3D up to 4x4x4):
// the whole array is read into registers and a local copy, transformed
// there line by line with fixed code, and written out, so the call costs
// what the arithmetic costs.
#include <cstring>

#include "core/catalogue.h"
#include "core/cpu.h"
#include "multidim/multidim.h"

namespace {

// One complex number, real part first, in a pair of doubles the compiler
// keeps in one vector register where it has them (SSE2 on x86-64).
typedef double cplx __attribute__((vector_size(16)));
typedef long long lane_index __attribute__((vector_size(16)));

inline cplx add(cplx a, cplx b) { return a + b; }
inline cplx sub(cplx a, cplx b) { return a - b; }
inline cplx swapped(cplx a) { return __builtin_shuffle(a, lane_index{1, 0}); }
// a times -i (forward) or +i (backward): the parts swapped, one negated.
template <bool forward>
inline cplx quarter_turn(cplx a) {
    return forward ? swapped(a) * cplx{1.0, -1.0} : swapped(a) * cplx{-1.0, 1.0};
}
// a times (c + is): (re c - im s, im c + re s).
inline cplx mul(cplx a, double c, double s) { return a * cplx{c, c} + swapped(a) * cplx{-s, s}; }

// In place on v[0], v[s], ..., v[(n-1)s].
template <int n, bool forward>
inline void dft(cplx *v, int s) {
    if constexpr (n == 2) {
        const cplx a = v[0], b = v[s];
        v[0] = add(a, b);
        v[s] = sub(a, b);
    } else if constexpr (n == 4) {
        const cplx a = add(v[0], v[2 * s]), b = sub(v[0], v[2 * s]);
        const cplx c = add(v[s], v[3 * s]), d = quarter_turn<forward>(sub(v[s], v[3 * s]));
        v[0] = add(a, c);
        v[2 * s] = sub(a, c);
        v[s] = add(b, d);
        v[3 * s] = sub(b, d);
    } else if constexpr (n == 8) {
        cplx e[4] = {v[0], v[2 * s], v[4 * s], v[6 * s]};
        cplx o[4] = {v[s], v[3 * s], v[5 * s], v[7 * s]};
        dft<4, forward>(e, 1);
        dft<4, forward>(o, 1);
        constexpr double h = 0.70710678118654752440;
        constexpr double sg = forward ? -1.0 : 1.0;
        const cplx w[4] = {o[0], mul(o[1], h, sg * h), quarter_turn<forward>(o[2]),
                           mul(o[3], -h, sg * h)};
        for (int k = 0; k < 4; ++k) {
            v[k * s] = add(e[k], w[k]);
            v[(k + 4) * s] = sub(e[k], w[k]);
        }
    }
}

template <int n0, int n1, int n2>
inline void load(const kavix_plan *plan, const kavix_complex *in, cplx *v) {
    for (int z = 0; z < n2; ++z)
        for (int y = 0; y < n1; ++y)
            for (int x = 0; x < n0; ++x) {
                std::memcpy(&v[(z * n1 + y) * n0 + x],
                            in + x + row_offset(plan, y) + plane_offset(plan, z), sizeof(cplx));
            }
}

template <int n0, int n1, int n2>
inline void store(const kavix_plan *plan, const cplx *v, kavix_complex *out) {
    for (int z = 0; z < n2; ++z)
        for (int y = 0; y < n1; ++y)
            for (int x = 0; x < n0; ++x) {
                std::memcpy(out + x + row_offset(plan, y) + plane_offset(plan, z),
                            &v[(z * n1 + y) * n0 + x], sizeof(cplx));
            }
}

template <int n0, int n1, int n2, bool forward>
inline void rows(cplx *v) {
    for (int r = 0; r < n1 * n2; ++r) dft<n0, forward>(v + r * n0, 1);
}
template <int n0, int n1, int n2, bool forward>
inline void columns(cplx *v) {
    for (int z = 0; z < n2; ++z)
        for (int x = 0; x < n0; ++x) dft<n1, forward>(v + z * n0 * n1 + x, n0);
}
template <int n0, int n1, int n2, bool forward>
inline void depth(cplx *v) {
    for (int i = 0; i < n0 * n1; ++i) dft<n2, forward>(v + i, n0 * n1);
}

template <int n0, int n1, int n2, bool forward, bool columns_first>
void small_transform(const kavix_plan *plan, const kavix_complex *in, kavix_complex *out) {
    cplx v[n0 * n1 * n2];
    load<n0, n1, n2>(plan, in, v);
    if (columns_first) {
        columns<n0, n1, n2, forward>(v);
        rows<n0, n1, n2, forward>(v);
    } else {
        rows<n0, n1, n2, forward>(v);
        columns<n0, n1, n2, forward>(v);
    }
    depth<n0, n1, n2, forward>(v);
    store<n0, n1, n2>(plan, v, out);
}

// [log2 n0][log2 n1][log2 n2] for one direction and order.
template <bool forward, bool columns_first, int a, int b>
constexpr small_fn pick3(int c) {
    switch (c) {
        case 0: return small_transform<1 << a, 1 << b, 1, forward, columns_first>;
        case 1: return small_transform<1 << a, 1 << b, 2, forward, columns_first>;
        default: return small_transform<1 << a, 1 << b, 4, forward, columns_first>;
    }
}
template <bool forward, bool columns_first, int a>
constexpr small_fn pick2(int b, int c, bool three) {
    switch (b) {
        case 0: return pick3<forward, columns_first, a, 0>(c);
        case 1: return pick3<forward, columns_first, a, 1>(c);
        case 2: return pick3<forward, columns_first, a, 2>(c);
        default:
            if (three) return nullptr;
            return small_transform<1 << a, 8, 1, forward, columns_first>;
    }
}
template <bool forward, bool columns_first>
small_fn pick(int a, int b, int c, bool three) {
    switch (a) {
        case 0: return pick2<forward, columns_first, 0>(b, c, three);
        case 1: return pick2<forward, columns_first, 1>(b, c, three);
        case 2: return pick2<forward, columns_first, 2>(b, c, three);
        default:
            if (three) return nullptr;
            return pick2<forward, columns_first, 3>(b, c, false);
    }
}

// A family's member for the shape (the widest vectors first), run on the
// plan's pitches; the same operations in the same order as the code above.
template <bool columns_first>
void run_family_member(const kavix_plan *plan, const kavix_complex *in, kavix_complex *out) {
    plan->md->small_member[columns_first](in, out, plan->ld1, plan->ld2);
}

// Below this many points the family members measured slower than the code
// above (their exchanges of halves cost more than they save).
constexpr int least_points_for_members = 64;

void take_family_members(kavix_plan *plan, int a, int b, int c) {
    const int flags = plan->axis0->flags;
    if ((flags & KAVIX_SCALAR_ONLY) || (1 << (a + b + c)) < least_points_for_members) return;
    // The members load and store without alignment: only the processor counts.
    const int caps = kavix_cpu_features();
    for (int r = variant_rows - 1; r >= 0; --r) {
        const kernel_variant &row = variant_table[r];
        const int needed = row.required & caps_vector;
        if (!row.enabled || (caps & needed) != needed) continue;
        const small_nd_fn *members = members_of(row, plan->axis0->sign).small_nd;
        if (!members || !members[small_nd_index(a, b, c, false)]) continue;
        multidim_state *md = plan->md;
        md->small_member[0] = members[small_nd_index(a, b, c, false)];
        md->small_member[1] = members[small_nd_index(a, b, c, true)];
        md->small_rows_first = run_family_member<false>;
        md->small_columns_first = run_family_member<true>;
        return;
    }
}

int log2_of(int n) {
    int a = 0;
    while ((1 << a) < n) ++a;
    return a;
}

}  // namespace

void kavix_find_small_transform(kavix_plan *plan) {
    const bool three = plan->n2 != 0;
    const int most = three ? 4 : 8;
    if (plan->n0 > most || plan->n1 > most || (three && plan->n2 > most)) return;
    const int a = log2_of(plan->n0), b = log2_of(plan->n1), c = three ? log2_of(plan->n2) : 0;
    const bool forward = plan->axis0->sign == -1;
    multidim_state *md = plan->md;
    md->small_rows_first = forward ? pick<true, false>(a, b, c, three) : pick<false, false>(a, b, c, three);
    md->small_columns_first = forward ? pick<true, true>(a, b, c, three) : pick<false, true>(a, b, c, three);
    take_family_members(plan, a, b, c);
}

void execute_small(kavix_plan *plan, kavix_complex *in, kavix_complex *out) {
    plan->md->small_rows_first(plan, in, out);
}

void execute_small_columns_first(kavix_plan *plan, kavix_complex *in, kavix_complex *out) {
    plan->md->small_columns_first(plan, in, out);
}
