// Measured sub-plans of the short axes of a multi-dimensional plan: the
// one-dimensional planner's candidates, each distinct program screened on a
// batch of lines, those near the best timed again and the nearest few
// interleaved.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/alloc_internal.h"
#include "core/catalogue.h"
#include "core/cpu.h"
#include "core/plan_1d.h"
#include "core/planner.h"
#include "core/table_registry.h"
#include "multidim/multidim.h"
#include "support/messages.h"
#include "wisdom/wisdom.h"

namespace {

// Longer axes keep the one-dimensional planner: their planning is a small
// part of their shapes' and their candidates are far apart.
constexpr int batch_log2_max = 10;
// A batch covers this many points (32 KiB); a timed
// interval lasts at least 10 us, 40 us for 2^10 points, whose few runs an
// interval of 10 us leaves at the mercy of the clock.
constexpr int batch_points = measured_points_per_timing / 4;
double least_interval_seconds(int log2n) { return log2n >= 10 ? 40e-6 : 10e-6; }
// The re-timing: up to this many programs within a fifth of the best,
// over this many rounds.
constexpr int max_finalists = 4;
constexpr int final_rounds = 5;
bool is_finalist(double t, double best) { return t <= best * 1.2; }
// A second screen only for programs within half again of the best.
bool is_contender(double t, double best) { return t <= best * 1.5; }
// A row whose first program screens at twice the best is not screened on.
bool is_hopeless_row(double t, double best) { return t > 2 * best; }

constexpr int most_candidates = variant_rows * stage_map_count;

// What a bound candidate runs: its table kind and its stages.
struct program {
    candidate c;
    int kind;
    int nstages;
    stage stages[batch_log2_max];
};

bool same_stage(const stage &a, const stage &b) {
    return a.kernel == b.kernel && a.l == b.l && a.m == b.m && a.radix == b.radix &&
           a.role == b.role && a.ranged == b.ranged;
}

bool same_program(const program &a, const program &b) {
    if (a.kind != b.kind || a.nstages != b.nstages) return false;
    for (int s = 0; s < a.nstages; ++s)
        if (!same_stage(a.stages[s], b.stages[s])) return false;
    return true;
}

class batch_contest {
  public:
    explicit batch_contest(plan_1d *p) : p_(p), own_(p->table) {}
    batch_contest(const batch_contest &) = delete;
    batch_contest &operator=(const batch_contest &) = delete;
    ~batch_contest() {
        p_->table = own_;
        for (int k = 0; k < table_kinds; ++k) {
            if (shared_[k]) kavix_table_release(p_->n, k);
            else kavix_free(built_[k]);
        }
        kavix_free(lines_);
        kavix_free(scratch_);
    }

    // False when memory runs out.
    bool choose(candidate &choice) {
        count_ = std::max(1, batch_points / p_->n);
        lines_ = zeroed(std::int64_t{count_} * p_->n);
        scratch_ = zeroed(p_->n);
        if (!lines_ || !scratch_ || !collect_programs()) return false;
        choice = programs_[final_choice()].c;
        return true;
    }

  private:
    static kavix_complex *zeroed(std::int64_t points) {
        const int bytes = static_cast<int>(points * std::int64_t{sizeof(kavix_complex)});
        auto *a = static_cast<kavix_complex *>(kavix_malloc(bytes));
        if (a) std::memset(a, 0, static_cast<std::size_t>(bytes));
        return a;
    }

    // Every eligible row's maps in walk order, a copy of an earlier
    // program standing for it; each program's table kind at hand.
    bool collect_programs() {
        const int caps = plan_capabilities(p_->flags);
        for (int row = 0; variant_table[row].name; ++row) {
            if (!is_eligible(variant_table[row], p_->flags, caps)) continue;
            for (int map = 0; map < stage_map_count; ++map) {
                if (!kavix_bind_candidate(p_, {row, map})) continue;
                program &g = programs_[programs_count_];
                g.c = {row, map};
                g.kind = variant_table[row].table_kind;
                g.nstages = p_->nstages;
                std::copy(p_->stages, p_->stages + p_->nstages, g.stages);
                bool copy = false;
                for (int i = 0; i < programs_count_ && !copy; ++i)
                    copy = same_program(programs_[i], g);
                if (copy) continue;
                if (!table_of(g.kind)) return false;
                ++programs_count_;
            }
        }
        return programs_count_ > 0;
    }

    // The registered table of `kind` where another plan holds one (the
    // committed plan will run on it), else one built here.
    double *table_of(int kind) {
        if (shared_[kind] || built_[kind]) return shared_[kind] ? shared_[kind] : built_[kind];
        if ((shared_[kind] = kavix_table_lookup(p_->n, kind))) return shared_[kind];
        built_[kind] = static_cast<double *>(
            kavix_malloc(static_cast<int>(8 * twiddle_builders[kind].doubles(p_->n))));
        if (!built_[kind]) return nullptr;
        p_->table = built_[kind];
        twiddle_builders[kind].build(p_);
        p_->table = own_;
        return built_[kind];
    }

    // Every line of the batch in place, as the row and column phases run a
    // line: one stage called directly, longer chains through the record.
    void run_lines(const program &g) {
        const double *table = shared_[g.kind] ? shared_[g.kind] : built_[g.kind];
        for (int i = 0; i < count_; ++i) {
            kavix_complex *line = lines_ + std::ptrdiff_t{i} * p_->n;
            if (g.nstages == 1) {
                const stage &st = g.stages[0];
                st.kernel(line, line, table, st.l, st.m);
            } else {
                kavix_execute_inplace_dft_1d(p_, line, scratch_);
            }
        }
    }

    // Seconds of one batch of program i, after an untimed one: the mean of
    // `repeats` batches, or the fastest of `timings` single batches.
    double interval(int i, int repeats, int timings = 1) {
        const timing_turn_guard turn;
        const program &g = programs_[i];
        std::copy(g.stages, g.stages + g.nstages, p_->stages);
        p_->nstages = g.nstages;
        p_->table = shared_[g.kind] ? shared_[g.kind] : built_[g.kind];
        run_lines(g);
        double best = 1e30;
        for (int k = 0; k < timings; ++k) {
            const double t0 = kavix_get_wtime();
            for (int r = 0; r < repeats; ++r) run_lines(g);
            best = std::min(best, (kavix_get_wtime() - t0) / repeats);
        }
        p_->table = own_;
        return best;
    }

    // One batch of every program, widest rows first (the faster of two
    // where it is within reach of the best so far); a row whose first
    // program is twice as slow as the best is not screened on. Returns
    // the best; programs not screened get 1e30.
    double screen_all(double *screen) {
        double best = 1e30;
        int row = -1;
        bool row_dropped = false;
        for (int i = programs_count_ - 1; i >= 0; --i) {
            const bool first_of_row = programs_[i].c.row != row;
            row = programs_[i].c.row;
            if (first_of_row) row_dropped = false;
            screen[i] = 1e30;
            if (row_dropped) continue;
            double t = interval(i, 1);
            if (is_contender(t, best)) t = std::min(t, interval(i, 1));
            if (first_of_row && is_hopeless_row(t, best)) row_dropped = true;
            screen[i] = t;
            best = std::min(best, t);
        }
        return best;
    }

    // The programs within reach of the screens' best, each over the least
    // interval (others get 1e30); returns the best.
    double time_contenders(double *screen, double reach) {
        const double least = least_interval_seconds(p_->log2n);
        if (reach > 0 && reach < least) repeats_ = static_cast<int>(least / reach) + 1;
        double best = 1e30;
        for (int i = programs_count_ - 1; i >= 0; --i) {
            if (!is_contender(screen[i], reach)) {
                screen[i] = 1e30;
                continue;
            }
            best = std::min(best, screen[i] = interval(i, repeats_));
        }
        return best;
    }

    // Up to max_finalists of the fastest within a fifth of the best, in
    // walk order.
    int pick_finalists(const double *screen, double best, int *finalists) const {
        int order[most_candidates];
        for (int i = 0; i < programs_count_; ++i) order[i] = i;
        std::stable_sort(order, order + programs_count_,
                         [&](int a, int b) { return screen[a] < screen[b]; });
        int n = 0;
        for (int k = 0; k < programs_count_ && n < max_finalists; ++k)
            if (is_finalist(screen[order[k]], best)) finalists[n++] = order[k];
        std::sort(finalists, finalists + n);
        return n;
    }

    // Rounds of every finalist in turn, each scored by the median of its
    // ratios to the round's fastest; a tie goes to the earlier in the walk.
    int retime(const int *finalists, int n) {
        double ratios[max_finalists][final_rounds];
        for (int round = 0; round < final_rounds; ++round) {
            double t[max_finalists], fastest = 1e30;
            for (int f = 0; f < n; ++f)
                fastest = std::min(fastest, t[f] = interval(finalists[f], repeats_));
            for (int f = 0; f < n; ++f) ratios[f][round] = fastest > 0 ? t[f] / fastest : 1.0;
        }
        int winner = 0;
        double winning = 1e30;
        for (int f = 0; f < n; ++f) {
            std::sort(ratios[f], ratios[f] + final_rounds);
            const double score = ratios[f][final_rounds / 2];
            if (score < winning) winner = f, winning = score;
        }
        return finalists[winner];
    }

    int final_choice() {
        if (programs_count_ == 1) return 0;
        double screen[most_candidates];
        const double reach = screen_all(screen);
        const double best = time_contenders(screen, reach);
        int finalists[max_finalists];
        const int n = pick_finalists(screen, best, finalists);
        return n == 1 ? finalists[0] : retime(finalists, n);
    }

    plan_1d *p_;
    double *own_;
    double *shared_[table_kinds] = {};
    double *built_[table_kinds] = {};
    kavix_complex *lines_ = nullptr;
    kavix_complex *scratch_ = nullptr;
    int count_ = 0;
    int repeats_ = 1;
    program programs_[most_candidates];
    int programs_count_ = 0;
};

void print_row_lines(const plan_1d *p) {
    const int caps = plan_capabilities(p->flags);
    for (int i = 0; variant_table[i].name; ++i)
        if (is_eligible(variant_table[i], p->flags, caps))
            kavix_say("%16s [table=%ld,code=%ld]\t\n", variant_table[i].name,
                      long{variant_table[i].table_kind}, long{i});
}

// The choice for p: the wisdom's, else the batch contest's (which joins it).
bool choose(plan_1d *p, candidate &choice) {
    if (kavix_wisdom_choice_1d(p, choice)) {
        if (kavix_verbose) kavix_say("Choice taken from wisdom.\n");
        return true;
    }
    if (kavix_verbose) print_row_lines(p);
    batch_contest contest(p);
    if (!contest.choose(choice)) return false;
    kavix_wisdom_remember_1d(p, choice);
    return true;
}

}  // namespace

bool kavix_times_sub_plan_on_batch(int n, int sub_flags) {
    const int log2n = supported_log2(n);
    return !(sub_flags & KAVIX_ESTIMATE) && log2n >= 2 && log2n <= batch_log2_max;
}

plan_1d *kavix_plan_sub_axis_on_batch(const kavix_plan *plan, int n, int sign, int sub_flags) {
    kavix_verbose = sub_flags & KAVIX_VERBOSE;
    if (kavix_verbose)
        kavix_say("Planning %ld-point %s transform....\n", long{n},
                  sign == -1 ? "forward" : "backward");
    kavix_plan *h = kavix_setup_plan_1d(n, plan->work[0], plan->work[1], sign, sub_flags, true);
    if (!h) return nullptr;
    plan_1d *p = h->axis0;
    candidate choice{};
    if (!choose(p, choice)) {
        kavix_abandon_plan_1d(h);
        return nullptr;
    }
    if (!kavix_select_plan(h, choice)) return nullptr;
    std::free(h);
    return p;
}
