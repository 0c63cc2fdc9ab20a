// Two-dimensional plans: n1 rows of n0 elements at pitch ld1.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "multidim/multidim.h"
#include "wisdom/wisdom.h"
#include "support/messages.h"

void execute_dft_2d(kavix_plan *plan, kavix_complex *in, kavix_complex *out) {
    transform_all_rows(plan, in);
    transform_columns(plan, in, out, 0);
}

namespace {

bool has_column_stage(const kavix_plan *plan) { return plan->md->columns.kernel != nullptr; }

// The columns of `in` into `out` the way `method` says.
void move_columns(const kavix_plan *plan, const kavix_complex *in, kavix_complex *out,
                  column_method method) {
    switch (method) {
        case column_method::tiles16:
            transform_column_blocks(plan, in, out, 0, 16);
            return;
        case column_method::stage_or_tiles32:
        case column_method::stage_or_tiles8:
            if (has_column_stage(plan))
                run_line_stage(plan->md->columns, in, out);
            else
                transform_column_blocks(plan, in, out, 0,
                                        method == column_method::stage_or_tiles8 ? 8 : 32);
            return;
    }
}

// Rows first (in place in `in`, then columns into `out`) or columns first
// (into `out`, then the rows of `out`); tiny shapes take their
// straight-line transform in the tiled candidates' place.
template <bool columns_first, column_method method>
void execute_candidate(kavix_plan *plan, kavix_complex *in, kavix_complex *out) {
    if (method == column_method::tiles16 && plan->md->small_rows_first) {
        (columns_first ? execute_small_columns_first : execute_small)(plan, in, out);
        return;
    }
    if (columns_first) {
        move_columns(plan, in, out, method);
        transform_all_rows(plan, out);
    } else {
        transform_all_rows(plan, in);
        move_columns(plan, in, out, method);
    }
}

}  // namespace

void execute_dft_2d_keep_input(kavix_plan *plan, kavix_complex *in, kavix_complex *out) {
    if (plan->md->small_rows_first) {
        execute_small(plan, in, out);
        return;
    }
    if (has_column_stage(plan))
        run_line_stage(plan->md->columns, in, out);
    else
        transform_column_blocks(plan, in, out, 0, untimed_line_block);
    transform_all_rows(plan, out);
}

// Rows or columns first, crossed with tiles or the whole-array column stage.
constexpr contest_candidate contest_2d[4] = {
    {"Block-Block", execute_candidate<false, column_method::tiles16>, false,
     column_method::tiles16},
    {"Block-Cyclic", execute_candidate<false, column_method::stage_or_tiles32>, false,
     column_method::stage_or_tiles32},
    {"Cyclic-Block", execute_candidate<true, column_method::tiles16>, true,
     column_method::tiles16},
    {"Cyclic-Cyclic", execute_candidate<true, column_method::stage_or_tiles8>, true,
     column_method::stage_or_tiles8},
};

namespace {

bool has_batched_rows(const kavix_plan *plan) { return plan->md->batched_rows.fn != nullptr; }

bool has_batched_columns(const kavix_plan *plan) {
    return plan->md->batched_columns.fn != nullptr && batched_columns_stay_in_l1(plan);
}

// Batched rows from `in` into `out`, then the columns of `out` in place.
void batched_rows_then_stage(kavix_plan *plan, kavix_complex *in, kavix_complex *out) {
    batched_all_rows(plan, in, out);
    run_line_stage(plan->md->columns, out, out);
}
void batched_rows_then_batched_columns(kavix_plan *plan, kavix_complex *in, kavix_complex *out) {
    batched_all_rows(plan, in, out);
    batched_all_columns(plan, out, out);
}
void batched_rows_then_tiles(kavix_plan *plan, kavix_complex *in, kavix_complex *out) {
    batched_all_rows(plan, in, out);
    transform_column_blocks(plan, out, out, 0, 16);
}
// Batched columns from `in` into `out`, then the rows of `out` in place.
void batched_columns_then_batched_rows(kavix_plan *plan, kavix_complex *in, kavix_complex *out) {
    batched_all_columns(plan, in, out);
    batched_all_rows(plan, out, out);
}
// The rows' sub-plan in place in `in`, then batched columns into `out`.
void rows_then_batched_columns(kavix_plan *plan, kavix_complex *in, kavix_complex *out) {
    transform_all_rows(plan, in);
    batched_all_columns(plan, in, out);
}

bool batched_rows_and_stage(const kavix_plan *plan) {
    return has_batched_rows(plan) && has_column_stage(plan);
}
bool batched_rows_and_columns(const kavix_plan *plan) {
    return has_batched_rows(plan) && has_batched_columns(plan);
}
// Tiles only where the columns have neither a stage nor a batched member.
bool batched_rows_only(const kavix_plan *plan) {
    return has_batched_rows(plan) && !has_column_stage(plan) && !has_batched_columns(plan);
}
bool batched_columns_only(const kavix_plan *plan) {
    return has_batched_columns(plan) && !has_batched_rows(plan);
}

}  // namespace

constexpr batched_candidate batched_2d[batched_2d_count] = {
    {"Batched rows-Stage", batched_rows_then_stage, batched_rows_and_stage},
    {"Batched rows-Batched columns", batched_rows_then_batched_columns, batched_rows_and_columns},
    {"Batched columns-Batched rows", batched_columns_then_batched_rows, batched_rows_and_columns},
    {"Batched rows-Tiles", batched_rows_then_tiles, batched_rows_only},
    {"Rows-Batched columns", rows_then_batched_columns, batched_columns_only},
};

bool candidate_runs_sub_plans(const kavix_plan *plan, const contest_candidate &c) {
    if (c.columns == column_method::tiles16) return !plan->md->small_rows_first;
    return !has_column_stage(plan);
}

namespace {

// From 2^19 points both orders take the rows' time plus the columns': the
// rows are timed once and each way of moving the columns in rounds, the
// fastest of its timings kept, the earlier candidate winning a tie (rows
// first). Whole runs there cost eight runs of the array and chose no better
// (docs/performance.md). Tiles time a band of a quarter of the columns at a
// time, each timing another band than the last; up to 2^20 points four
// rounds let every way meet every band, interleaved, for the cost of one
// whole timing a way.
struct phase_timing {
    int bands = 0;  // 0: the candidates are timed whole
    int rounds = 1;
};
phase_timing phase_timing_of(const kavix_plan *plan) {
    const std::int64_t points = std::int64_t{plan->n0} * plan->n1;
    if (plan->md->small_rows_first || points < (std::int64_t{1} << 19)) return {};
    if (has_column_stage(plan)) return {1, 2};  // the stage runs whole
    if (plan->n0 < 4 * widest_contest_block || plan->n1 < 4) return {1, 2};
    // Fewer rounds the larger the array: a tenth of the peer's planning time.
    return {4, points <= (std::int64_t{1} << 20) ? 4 : points <= (std::int64_t{1} << 22) ? 2 : 1};
}

// How a candidate moves the columns: the stage (0), or tiles of 16, 32 or
// 8 columns as the tiles run them (no wider than the columns there are or
// a tile holds), so that ways that run alike are timed as one.
int movement(const kavix_plan *plan, column_method m) {
    if (m != column_method::tiles16 && has_column_stage(plan)) return 0;
    const int asked = m == column_method::tiles16 ? 16 : m == column_method::stage_or_tiles8 ? 8 : 32;
    const int widest = std::min({asked, plan->n0, tile_capacity(plan)});
    int width = 1;
    while (2 * width <= widest) width *= 2;
    return width;
}

// Seconds of the rows of band `b` of `bands` (rows b*n1/bands on), times `bands`.
double time_row_band(const kavix_plan *plan, int bands, int b) {
    kavix_plan band = *plan;
    band.n1 = plan->n1 / bands;
    kavix_complex *rows = plan->in + row_offset(plan, b * band.n1);
    const double t0 = kavix_get_wtime();
    transform_all_rows(&band, rows);
    return (kavix_get_wtime() - t0) * bands;
}

// Seconds of the columns of band `b` moved in tiles `width` wide (0: the
// stage, over the whole array), times `bands`.
double time_column_band(const kavix_plan *plan, int width, int bands, int b) {
    kavix_plan band = *plan;
    band.n0 = plan->n0 / bands;
    const std::ptrdiff_t x = std::ptrdiff_t{b} * band.n0;
    const double t0 = kavix_get_wtime();
    if (width == 0)
        run_line_stage(plan->md->columns, plan->in, plan->out);
    else
        transform_column_blocks(&band, plan->in + x, plan->out + x, 0, width);
    return (kavix_get_wtime() - t0) * bands;
}

// Each candidate's time as the rows' plus its columns' (the fastest of the
// rounds), the first candidate of each movement timing it.
void time_candidates_by_phase(const kavix_plan *plan, phase_timing pt, double t[4]) {
    const double rows = time_row_band(plan, pt.bands, 0);
    int first[4];
    for (int i = 0; i < 4; ++i) {
        first[i] = 0;
        while (movement(plan, contest_2d[first[i]].columns) !=
               movement(plan, contest_2d[i].columns))
            ++first[i];
    }
    // Way j of round r takes band 1 + r + j: in a round each way another
    // band than the last timing's (the rows took band 0), over the rounds
    // every band.
    double columns[4] = {1e30, 1e30, 1e30, 1e30};
    for (int round = 0; round < pt.rounds; ++round)
        for (int i = 0, way = 0; i < 4; ++i)
            if (first[i] == i)
                columns[i] = std::min(
                    columns[i], time_column_band(plan, movement(plan, contest_2d[i].columns),
                                                 pt.bands, (1 + round + way++) % pt.bands));
    for (int i = 0; i < 4; ++i) t[i] = rows + columns[first[i]];
}

// The batched candidates join where the whole array is timed at once.
void run_contest(kavix_plan *plan, bool verbose) {
    constexpr int count = 4 + batched_2d_count;
    double t[count];
    run_nd_fn runs[count] = {contest_2d[0].run, contest_2d[1].run, contest_2d[2].run,
                             contest_2d[3].run};
    const phase_timing pt = phase_timing_of(plan);
    for (int i = 0; i < batched_2d_count; ++i)
        runs[4 + i] = pt.bands == 0 && batched_2d[i].applies(plan) ? batched_2d[i].run : nullptr;
    if (pt.bands > 0) {
        time_candidates_by_phase(plan, pt, t);
        for (int i = 4; i < count; ++i) t[i] = 1e30;
    } else {
        kavix_time_contest(plan, runs, count, t);
    }
    double best = 1e30;
    plan->run = contest_2d[0].run;
    for (int i = 0; i < count; ++i) {
        if (!runs[i]) continue;
        if (verbose)
            kavix_say("%s : %lf.\n", i < 4 ? contest_2d[i].label : batched_2d[i - 4].label, t[i]);
        if (t[i] < best) {  // a tie keeps the earlier candidate
            plan->run = runs[i];
            best = t[i];
        }
    }
}

// The fixed rule of KAVIX_ESTIMATE: the straight-line transform of tiny
// shapes, else rows then the column stage where there is one.
run_nd_fn estimated_order(const kavix_plan *plan) {
    return has_column_stage(plan) && !plan->md->small_rows_first ? contest_2d[1].run
                                                                 : contest_2d[0].run;
}

// The contest's order stored in the wisdom, when there is one; a new
// contest's winner joins the wisdom. Threaded plans neither take nor give:
// the wisdom keys are those of one thread.
bool order_from_wisdom(kavix_plan *plan, int flags) {
    if (plan->md->threads > 1) return false;
    const std::string label = kavix_wisdom_order(plan, flags);
    run_nd_fn run = nullptr;
    for (const contest_candidate &c : contest_2d)
        if (label == c.label) run = c.run;
    for (const batched_candidate &c : batched_2d)
        if (label == c.label && c.applies(plan)) run = c.run;
    if (!run) return false;
    if (flags & KAVIX_VERBOSE) kavix_say("Choice taken from wisdom.\n");
    plan->run = run;
    return true;
}

void remember_order(const kavix_plan *plan, int flags) {
    if (plan->md->threads > 1) return;
    for (const contest_candidate &c : contest_2d)
        if (c.run == plan->run) kavix_wisdom_remember_order(plan, flags, c.label);
    for (const batched_candidate &c : batched_2d)
        if (c.run == plan->run) kavix_wisdom_remember_order(plan, flags, c.label);
}

}  // namespace

extern "C" KAVIX_API kavix_plan *kavix_plan_dft_2d(int n0, int n1, int ld1, kavix_complex *in,
                                                   kavix_complex *out, int sign, int flags) {
    const int n[3] = {n0, n1, 0};
    const bool keep = flags & KAVIX_KEEP_INPUT;
    kavix_plan *plan = kavix_plan_axes(2, n, ld1, 0, in, out, sign, flags, !keep);
    if (!plan) return nullptr;
    if (keep)
        plan->run = execute_dft_2d_keep_input;  // untimed: planning leaves both arrays alone
    else if (!order_from_wisdom(plan, flags)) {
        if (flags & KAVIX_ESTIMATE) {
            plan->run = estimated_order(plan);
        } else {
            run_contest(plan, flags & KAVIX_VERBOSE);
            remember_order(plan, flags);
        }
    }
    return plan;
}
