// Measured and estimated choice of variant row and stage map, and the tick
// timer the measured planner uses.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "core/alloc_internal.h"

#include "core/cpu.h"
#include "core/planner.h"
#include "support/platform.h"

constinit thread_local int kavix_verbose = 0;

namespace {

constinit tick_source_fn tick_source = platform_ticks;
// Each planning thread has its own timer.
constinit thread_local std::int64_t start_ticks = 0;
constinit thread_local std::int64_t best_ticks = -1;
constinit thread_local std::int64_t last_ticks = 0;
// Planners on several threads take turns at their timed intervals, so that
// one's runs do not slow another's timings; the rest of planning overlaps.
constinit std::mutex timing_turn;

// First row of `table` named `name` that the plan may run, or -1.
int eligible_row_named(const kernel_variant *table, const char *name, int flags, int caps) {
    for (int i = 0; table[i].name; ++i)
        if (std::strcmp(table[i].name, name) == 0)
            return is_eligible(table[i], flags, caps) ? i : -1;
    return -1;
}

// An interval shorter than this is at the mercy of the clock's resolution
// and of one stray interrupt; short transforms repeat until they fill it.
constexpr double min_interval_seconds = 40e-6;
// Screening: a candidate whose first interval (which also warms the caches)
// is this much slower than the best timing so far cannot win and is not
// timed further. A row of radix-4/8 passes only, whose maps order the same
// passes differently, is not screened on when its first map is twice as slow.
bool is_hopeless(std::int64_t ticks, std::int64_t best) { return ticks > best + best / 2; }
bool row_is_hopeless(std::int64_t ticks, std::int64_t best) { return ticks > 2 * best; }
// Wider than this, a long candidate is timed once after its screen.
bool gap_is_wide(std::int64_t ticks, std::int64_t best) { return ticks > best + best / 10; }
constexpr int long_transform_log2 = 16;
// The final re-timing: up to this many candidates within a fifth of the
// best, interleaved round after round.
constexpr int max_finalists = 4;
bool is_finalist(std::int64_t ticks, std::int64_t best) { return ticks <= best + best / 5; }
// Twiddle tables of every kind stay built side by side up to this length;
// beyond it the plan's own buffer holds one kind at a time.
constexpr int kept_tables_log2_max = 22;

// Tables of each kind for one measured planning, built once each.
class table_cache {
  public:
    explicit table_cache(plan_1d *p)
        : p_(p), own_(p->table), keep_all_(p->log2n <= kept_tables_log2_max) {}
    table_cache(const table_cache &) = delete;
    table_cache &operator=(const table_cache &) = delete;
    ~table_cache() {
        for (double *t : extra_) kavix_free(t);
    }

    bool has(int kind) const { return extra_[kind] || own_kind_ == kind; }

    // Points p->table at a table of `kind`, building it when no buffer holds it.
    void select(int kind) {
        if (extra_[kind]) {
            p_->table = extra_[kind];
            return;
        }
        p_->table = own_;
        if (own_kind_ == kind) return;
        if (keep_all_ && own_kind_ >= 0) {
            long bytes = 8 * twiddle_builders[kind].doubles(p_->n);
            if (auto *t = static_cast<double *>(kavix_malloc(static_cast<int>(bytes)))) {
                extra_[kind] = p_->table = t;
                twiddle_builders[kind].build(p_);
                return;
            }
        }
        twiddle_builders[kind].build(p_);
        own_kind_ = kind;
    }

    // Leaves p with one buffer: the one holding `kind` when there is one
    // (p->table_kind then names it), else its own buffer (table_kind -1).
    void hand_over(int kind) {
        p_->table = own_;
        p_->table_kind = own_kind_ == kind ? kind : -1;
        if (extra_[kind]) {
            kavix_free(own_);
            p_->table = extra_[kind];
            p_->table_kind = kind;
            extra_[kind] = nullptr;
        }
    }

  private:
    plan_1d *p_;
    double *own_;
    bool keep_all_;
    int own_kind_ = -1;
    double *extra_[table_kinds] = {};
};

struct timed_candidate {
    candidate c;
    std::int64_t ticks;  // fastest interval of `repeats` runs
};

// Walk order: rows in table order, maps in number order.
bool walks_before(candidate a, candidate b) {
    return a.row != b.row ? a.row < b.row : a.map < b.map;
}

// Faster, or as fast and earlier in the walk.
bool beats(const timed_candidate &a, const timed_candidate &b) {
    return a.ticks != b.ticks ? a.ticks < b.ticks : walks_before(a.c, b.c);
}

class measurement {
  public:
    explicit measurement(plan_1d *p)
        : p_(p), tables_(p), repeats_(kavix_measure_repeats(p->n)) {}

    candidate choose() {
        kavix_timer_reset();
        print_row_lines();
        // Rows from the last (the widest vectors) to the first, so that the
        // slow rows meet a good best and are dropped after one interval.
        bool calibrated = false;
        for (int row = variant_rows - 1; row >= 0; --row) {
            if (!is_eligible(variant_table[row], p_->flags, caps_)) continue;
            bool first_of_row = true;
            for (int map = 0; map < stage_map_count; ++map) {
                const candidate c{row, map};
                if (!kavix_bind_candidate(p_, c)) continue;
                tables_.select(variant_table[row].table_kind);
                if (!calibrated) {
                    calibrate(c);
                    calibrated = true;
                }
                const std::int64_t screen = interval(c);
                if (best_ >= 0 && is_hopeless(screen, best_)) {
                    if (first_of_row && !variant_table[row].family &&
                        row_is_hopeless(screen, best_))
                        break;
                    first_of_row = false;
                    continue;
                }
                first_of_row = false;
                time_contender(c, screen);
            }
        }
        const candidate choice = final_choice();
        tables_.hand_over(variant_table[choice.row].table_kind);
        return choice;
    }

  private:
    void print_row_lines() const {
        if (!kavix_verbose) return;
        for (int i = 0; variant_table[i].name; ++i)
            if (is_eligible(variant_table[i], p_->flags, caps_))
                std::printf("%16s [table=%ld,code=%ld]\t\n", variant_table[i].name,
                            long{variant_table[i].table_kind}, long{i});
    }

    // Ticks of one interval of repeats_ runs of the bound candidate c.
    std::int64_t interval(candidate c) {
        std::lock_guard<std::mutex> turn(timing_turn);
        kavix_candidate_under_timing = c;
        kavix_timer_start();
        for (int r = 0; r < repeats_; ++r) p_->run(p_, p_->in, p_->out);
        kavix_timer_stop();
        return last_ticks;
    }

    // Brings arrays, stages and table into cache, and stretches the interval
    // of short transforms to the minimum duration on the platform clock.
    void calibrate(candidate c) {
        const std::int64_t warm = interval(c);
        kavix_timer_reset();
        if (tick_source != platform_ticks || warm <= 0) return;
        const double min_ticks =
            min_interval_seconds * static_cast<double>(platform_tick_frequency());
        if (warm >= min_ticks) return;
        const double scale = min_ticks / static_cast<double>(warm);
        const int cap = (1 << 22) / p_->n > repeats_ ? (1 << 22) / p_->n : repeats_;
        const double stretched = repeats_ * scale + 1;
        repeats_ = stretched > cap ? cap : static_cast<int>(stretched);
    }

    // The fastest of the screen and one or two more intervals.
    void time_contender(candidate c, std::int64_t screen) {
        std::int64_t own = screen;
        const bool once = best_ >= 0 && p_->log2n >= long_transform_log2 && gap_is_wide(screen, best_);
        for (int t = 0; t < (once ? 1 : 2); ++t) {
            const std::int64_t ticks = interval(c);
            if (ticks < own) own = ticks;
        }
        if (best_ < 0 || own < best_) best_ = own;
        timed_[count_++] = {c, own};
    }

    // Up to max_finalists candidates near the best whose tables are at hand
    // (or of the best's own kind), fastest first.
    int pick_finalists(timed_candidate *finalists) {
        timed_candidate best = timed_[0];
        for (int i = 1; i < count_; ++i)
            if (beats(timed_[i], best)) best = timed_[i];
        const int best_kind = variant_table[best.c.row].table_kind;
        int n = 0;
        finalists[n++] = best;
        for (int round = 1; round < max_finalists; ++round) {
            const timed_candidate *next = nullptr;
            for (int i = 0; i < count_; ++i) {
                const timed_candidate &t = timed_[i];
                const int kind = variant_table[t.c.row].table_kind;
                if (!is_finalist(t.ticks, best.ticks) || (kind != best_kind && !tables_.has(kind)))
                    continue;
                bool taken = false;
                for (int f = 0; f < n; ++f)
                    taken = taken || (finalists[f].c.row == t.c.row && finalists[f].c.map == t.c.map);
                if (!taken && (!next || beats(t, *next))) next = &t;
            }
            if (!next) break;
            finalists[n++] = *next;
        }
        return n;
    }

    // Re-times the finalists in walk order, round after round (A B C A B C
    // ...), each keeping its fastest re-timing: they then share the
    // machine's state. Faster in the re-timing wins; an exact tie goes to
    // the earlier in the walk.
    candidate final_choice() {
        timed_candidate finalists[max_finalists];
        const int n = pick_finalists(finalists);
        if (n == 1) return finalists[0].c;
        std::sort(finalists, finalists + n, [](const timed_candidate &a, const timed_candidate &b) {
            return walks_before(a.c, b.c);
        });
        std::int64_t retimed[max_finalists];
        const int rounds = p_->log2n >= 20 ? 2 : p_->log2n >= 16 ? 3 : 5;
        for (int round = 0; round < rounds; ++round)
            for (int f = 0; f < n; ++f) {
                const candidate c = finalists[f].c;
                kavix_bind_candidate(p_, c);
                tables_.select(variant_table[c.row].table_kind);
                const std::int64_t ticks = interval(c);
                if (round == 0 || ticks < retimed[f]) retimed[f] = ticks;
            }
        int winner = 0;
        for (int f = 1; f < n; ++f)
            if (retimed[f] < retimed[winner]) winner = f;
        return finalists[winner].c;
    }

    plan_1d *p_;
    table_cache tables_;
    const int caps_ = plan_capabilities(p_->flags);
    int repeats_;
    std::int64_t best_ = -1;
    int count_ = 0;
    timed_candidate timed_[variant_rows * stage_map_count];
};

}  // namespace

constinit thread_local candidate kavix_candidate_under_timing = {0, 0};

void kavix_set_tick_source_for_test(tick_source_fn source) {
    tick_source = source ? source : platform_ticks;
}

void kavix_timer_reset() { best_ticks = -1; }

void kavix_timer_start() { start_ticks = tick_source(); }

int kavix_timer_stop() {
    std::int64_t elapsed = tick_source() - start_ticks;
    last_ticks = elapsed;
    if (best_ticks >= 0 && elapsed >= best_ticks) return 0;
    best_ticks = elapsed;
    return 1;
}

int kavix_measure_repeats(int n) {
    return n >= measured_points_per_timing ? 1 : measured_points_per_timing / n;
}

candidate kavix_plan_dft_1d_measure(plan_1d *p) {
    measurement m(p);
    return m.choose();
}

bool kavix_plan_dft_1d_estimate_from(const kernel_variant *table, const plan_1d *p,
                                     candidate &choice) {
    const int caps = plan_capabilities(p->flags);
    const char *target = (kavix_cpu_features() & cpu_vendor_other) ? "FMA" : "SSE3";
    // The named row is taken only when the plan can run it; "FMA" and then
    // "normal" stand in for it on other processors, arrays and flags.
    for (const char *name : {target, "FMA", "normal"}) {
        int row = eligible_row_named(table, name, p->flags, caps);
        if (row < 0) continue;
        choice = {row, 0};
        return true;
    }
    std::printf("Internal Error in kavix_plan_dft_1d_estimate()\n");
    return false;
}

bool kavix_plan_dft_1d_estimate(const plan_1d *p, candidate &choice) {
    return kavix_plan_dft_1d_estimate_from(variant_table, p, choice);
}
