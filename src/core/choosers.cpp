// Measured and estimated choice of variant row and stage map, and the tick
// timer the measured planner uses.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <utility>

#include "core/alloc_internal.h"

#include "core/cpu.h"
#include "core/plan_1d.h"
#include "core/planner.h"
#include "core/table_registry.h"
#include "support/platform.h"
#include "support/static_mutex.h"
#include "support/messages.h"

constinit thread_local int kavix_verbose = 0;

namespace {

constinit tick_source_fn tick_source = platform_ticks;
// Each planning thread has its own timer.
constinit thread_local std::int64_t start_ticks = 0;
constinit thread_local std::int64_t best_ticks = -1;
constinit thread_local std::int64_t last_ticks = 0;
// Planners on several threads take turns at their timed intervals, so that
// one's runs do not slow another's timings; the rest of planning overlaps.
constinit static_mutex timing_turn;

}  // namespace

timing_turn_guard::timing_turn_guard() { timing_turn.lock(); }
timing_turn_guard::~timing_turn_guard() { timing_turn.unlock(); }

namespace {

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
// is this much slower than the best screen so far cannot win and is not
// timed further. A row of radix-4/8 passes only, whose maps order the same
// passes differently, is not screened on when its first map is twice as slow.
bool is_hopeless(std::int64_t ticks, std::int64_t best) { return ticks > best + best / 2; }
bool row_is_hopeless(std::int64_t ticks, std::int64_t best) { return ticks > 2 * best; }
// Long transforms: a screen stops after the stage that passes the limit of
// hopelessness, and a candidate wider than this of the best in the first
// paired round sits out the second.
bool gap_is_wide(double ratio) { return ratio > 1.1; }
constexpr int long_transform_log2 = 16;
// The final re-timing: up to this many candidates within a fifth of the
// best, interleaved round after round.
constexpr int max_finalists = 4;
bool is_finalist(double score, double best) { return score <= best * 1.2; }
constexpr int median_rounds = 5;  // from this many rounds on, the median decides
// Runs of a final interval per run of the others: from 2^10 to 2^14 a
// final interval of 40 us holds only a few runs and a few per cent of noise;
// longer ones still leave planning far under a tenth of FFTW_MEASURE's.
int final_stretch(int log2n) {
    return log2n >= 15 ? 1 : log2n >= 12 ? 4 : log2n == 11 ? 3 : log2n == 10 ? 2 : 1;
}
int final_rounds(int log2n) {
    return log2n >= 20 ? 2 : log2n >= 19 ? 3 : log2n >= 13 ? 7 : 11;
}
// Twiddle tables of every kind stay built side by side below this length.
// From it on every kind's table has one entry per point (cos + i sin, or
// for the FMA Table another function of the same angle), and a kernel's
// speed does not depend on the values it multiplies by: every row is timed
// on the first kind built, and the commit builds the chosen kind.
constexpr int stand_in_table_log2 = 13;

// Tables of each kind for one measured planning: a registered table of the
// kind where another plan holds one (the committed plan will run on it, so
// the candidates are timed on it), else one built once.
class table_cache {
  public:
    explicit table_cache(plan_1d *p)
        : p_(p), own_(p->table), stand_in_(p->log2n >= stand_in_table_log2) {}
    table_cache(const table_cache &) = delete;
    table_cache &operator=(const table_cache &) = delete;
    ~table_cache() {
        for (double *t : extra_) kavix_free(t);
        for (int kind = 0; kind < table_kinds; ++kind)
            if (shared_[kind]) kavix_table_release(p_->n, kind);
    }

    bool has(int kind) const {
        return shared_[kind] || extra_[kind] || own_kind_ == kind || stand_in_;
    }

    // Points p->table at a table of `kind` (or at the stand-in), building it
    // when no buffer holds it.
    void select(int kind) {
        if (stand_in_ && stand_in_table_) {
            p_->table = stand_in_table_;
            return;
        }
        if (!looked_up_[kind]) {
            looked_up_[kind] = true;
            shared_[kind] = kavix_table_lookup(p_->n, kind);
        }
        p_->table = shared_[kind] ? shared_[kind] : extra_[kind] ? extra_[kind] : own_;
        if (p_->table == own_ && own_kind_ != kind) build(kind);
        if (stand_in_) stand_in_table_ = p_->table;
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
    // Builds `kind` into a buffer of its own when the plan's buffer already
    // holds another kind (and the heap allows), else into the plan's buffer.
    void build(int kind) {
        if (!stand_in_ && own_kind_ >= 0) {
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

    plan_1d *p_;
    double *own_;
    bool stand_in_;
    double *stand_in_table_ = nullptr;
    int own_kind_ = -1;
    double *extra_[table_kinds] = {};
    double *shared_[table_kinds] = {};
    bool looked_up_[table_kinds] = {};
};

// Sorts the few elements of [first, first + n) (std::sort draws false
// bounds warnings from GCC 12 on arrays this small).
template <typename T, typename Before>
void sort_few(T *first, int n, Before before) {
    for (int i = 1; i < n; ++i)
        for (int j = i; j > 0 && before(first[j], first[j - 1]); --j) std::swap(first[j], first[j - 1]);
}

// Walk order: rows in table order, maps in number order.
bool walks_before(candidate a, candidate b) {
    return a.row != b.row ? a.row < b.row : a.map < b.map;
}

// A candidate past its screen, with its score in the paired rounds: the
// ratio of its interval to the fastest of the same round (1 is the best).
struct contender {
    candidate c;
    double score;
};

// Lower, or as low and earlier in the walk.
bool scores_before(const contender &a, const contender &b) {
    return a.score != b.score ? a.score < b.score : walks_before(a.c, b.c);
}

// The clock and limit of a screen that stops at the limit.
struct screen_limit {
    std::int64_t start, limit;
};
bool within_limit(void *arg) {
    const auto *s = static_cast<const screen_limit *>(arg);
    return tick_source() - s->start <= s->limit;
}

class measurement {
  public:
    explicit measurement(kavix_plan *h)
        : h_(h), p_(h->axis0), tables_(p_), repeats_(kavix_measure_repeats(p_->n)) {}

    candidate choose() {
        kavix_timer_reset();
        print_row_lines();
        screen_all();
        paired_rounds();
        const candidate choice = final_choice();
        tables_.hand_over(variant_table[choice.row].table_kind);
        return choice;
    }

  private:
    void print_row_lines() const {
        if (!kavix_verbose) return;
        for (int i = 0; variant_table[i].name; ++i)
            if (is_eligible(variant_table[i], p_->flags, caps_))
                kavix_say("%16s [table=%ld,code=%ld]\t\n", variant_table[i].name,
                            long{variant_table[i].table_kind}, long{i});
    }

    // Binds c and points the table at its kind.
    bool prepare(candidate c) {
        if (!kavix_bind_candidate(p_, c)) return false;
        tables_.select(variant_table[c.row].table_kind);
        return true;
    }

    // Ticks of one interval of repeats_ runs of the bound candidate c. With
    // a limit (long transforms, one run an interval), the run stops after
    // the stage that passes it: the result is then limit + 1.
    std::int64_t interval(candidate c, std::int64_t limit = -1) {
        const timing_turn_guard turn;
        kavix_candidate_under_timing = c;
        if (limit >= 0 && repeats_ == 1) {
            screen_limit s{tick_source(), limit};
            if (!kavix_run_while(p_, within_limit, &s)) return limit + 1;
            return tick_source() - s.start;
        }
        // An untimed run first: the interval then times the candidate warm,
        // as a caller runs it again and again, not just after another one.
        if (repeats_ > 1) kavix_execute(h_);
        kavix_timer_start();
        for (int r = 0; r < repeats_; ++r) kavix_execute(h_);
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

    // One interval of every candidate, rows from the last (the widest
    // vectors) to the first, so that the slow rows meet a good best and are
    // dropped after one interval; the others become contenders. A family's
    // maps go from the last (those of the longest transforms) to the first,
    // for the same reason; a row of radix-4/8 passes goes from its first.
    void screen_all() {
        bool calibrated = false;
        for (int row = variant_rows - 1; row >= 0; --row) {
            if (!is_eligible(variant_table[row], p_->flags, caps_)) continue;
            const bool family = variant_table[row].family != nullptr;
            bool first_of_row = true;
            for (int k = 0; k < stage_map_count; ++k) {
                const candidate c{row, family ? stage_map_count - 1 - k : k};
                if (!prepare(c)) continue;
                if (!calibrated) {
                    calibrate(c);
                    calibrated = true;
                }
                const bool may_drop_row = first_of_row && !family;
                first_of_row = false;
                std::int64_t limit = -1;
                if (best_ >= 0 && p_->log2n >= long_transform_log2)
                    limit = may_drop_row ? 2 * best_ : best_ + best_ / 2;
                const std::int64_t screen = interval(c, limit);
                if (best_ >= 0 && is_hopeless(screen, best_)) {
                    if (may_drop_row && row_is_hopeless(screen, best_)) break;
                    continue;
                }
                if (best_ < 0 || screen < best_) best_ = screen;
                contenders_[count_++] = {c, 0.0};
            }
        }
    }

    // Rounds of one interval of every contender in turn (A B C A B C): the
    // contenders of a round share the machine's state, whatever it does to
    // the speed of all. Each keeps its best ratio to the round's fastest.
    void paired_rounds() {
        if (count_ == 1) return;
        std::int64_t ticks[variant_rows * stage_map_count];
        for (int round = 0; round < 2; ++round) {
            std::int64_t fastest = -1;
            for (int i = 0; i < count_; ++i) {
                ticks[i] = -1;
                contender &t = contenders_[i];
                if (round == 1 && p_->log2n >= long_transform_log2 && gap_is_wide(t.score))
                    continue;
                prepare(t.c);
                ticks[i] = interval(t.c);
                if (fastest < 0 || ticks[i] < fastest) fastest = ticks[i];
            }
            for (int i = 0; i < count_; ++i) {
                if (ticks[i] < 0) continue;
                const double ratio = fastest > 0 ? static_cast<double>(ticks[i]) / fastest : 1.0;
                if (round == 0 || ratio < contenders_[i].score) contenders_[i].score = ratio;
            }
        }
    }

    // Up to max_finalists contenders near the best whose tables are at hand
    // (or of the best's own kind), in walk order.
    int pick_finalists(candidate *finalists) {
        sort_few(contenders_, count_, scores_before);
        const contender &best = contenders_[0];
        const int best_kind = variant_table[best.c.row].table_kind;
        int n = 0;
        finalists[n++] = best.c;
        for (int i = 1; i < count_ && n < max_finalists; ++i) {
            const contender &t = contenders_[i];
            const int kind = variant_table[t.c.row].table_kind;
            if (is_finalist(t.score, best.score) && (kind == best_kind || tables_.has(kind)))
                finalists[n++] = t.c;
        }
        sort_few(finalists, n, walks_before);
        return n;
    }

    // Re-times the finalists in walk order, round after round. With many
    // rounds (short transforms) each is scored by the median of its ratios
    // to the round's fastest; with the few rounds of long transforms, whose
    // intervals a busy neighbour can only slow, by its fastest interval.
    // The lowest score wins; an exact tie goes to the earlier in the walk.
    candidate final_choice() {
        candidate finalists[max_finalists];
        const int n = pick_finalists(finalists);
        if (n == 1) return finalists[0];
        constexpr int most_rounds = 11;
        double ratios[max_finalists][most_rounds];
        std::int64_t fastest_of[max_finalists];
        const int rounds = final_rounds(p_->log2n);
        repeats_ *= final_stretch(p_->log2n);
        for (int round = 0; round < rounds; ++round) {
            std::int64_t ticks[max_finalists], fastest = -1;
            for (int f = 0; f < n; ++f) {
                prepare(finalists[f]);
                ticks[f] = interval(finalists[f]);
                if (fastest < 0 || ticks[f] < fastest) fastest = ticks[f];
                if (round == 0 || ticks[f] < fastest_of[f]) fastest_of[f] = ticks[f];
            }
            for (int f = 0; f < n; ++f)
                ratios[f][round] = fastest > 0 ? static_cast<double>(ticks[f]) / fastest : 1.0;
        }
        int winner = 0;
        double winning = 0;
        for (int f = 0; f < n; ++f) {
            sort_few(ratios[f], rounds, [](double a, double b) { return a < b; });
            const double score = rounds >= median_rounds ? ratios[f][(rounds - 1) / 2]
                                                         : static_cast<double>(fastest_of[f]);
            if (f == 0 || score < winning) winner = f, winning = score;
        }
        return finalists[winner];
    }

    kavix_plan *h_;
    plan_1d *p_;
    table_cache tables_;
    const int caps_ = plan_capabilities(p_->flags);
    int repeats_;
    std::int64_t best_ = -1;
    int count_ = 0;
    contender contenders_[variant_rows * stage_map_count];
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

candidate kavix_plan_dft_1d_measure(kavix_plan *h) {
    measurement m(h);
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
    kavix_say("Internal Error in kavix_plan_dft_1d_estimate()\n");
    return false;
}

bool kavix_plan_dft_1d_estimate(const plan_1d *p, candidate &choice) {
    return kavix_plan_dft_1d_estimate_from(variant_table, p, choice);
}
