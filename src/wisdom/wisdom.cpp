// The wisdom store, its text form and the public export / import entries.
//
// Text form, one record a line:
//   kavix-wisdom 1
//   library version=<number> label="<label>"
//   processor vendor="<vendor>" family=<f> model=<m> caps=0x<bits>
//   1d n=<n> sign=forward|backward place=<placement> align=16|unaligned
//      rows=all|scalar threads=1 row="<row name>" map=<map>
//   2d n=<n0>x<n1> ld=<ld1> ... order="<label>"
//   3d n=<n0>x<n1>x<n2> ld=<ld1>,<ld2> ... order="<label>"
//   end
// (each entry on one line). Entries follow the header sorted by key.
#include "wisdom/wisdom.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/cpu.h"
#include "core/plan_1d.h"
#include "support/platform.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <cpuid.h>
// Without this macro processor_line() leaves family and model at 0, so other builds tell
// processors apart by vendor and caps alone.
#define KAVIX_WISDOM_CPUID 1
#endif

namespace {

// wisdom_text() writes this number and parse_wisdom() compares the whole first line with it, so
// raising it makes every text exported earlier unreadable.
constexpr int format_version = 1;
// Limits that refuse hostile input before it costs memory or time.
constexpr std::size_t max_input_bytes = std::size_t{1} << 22;
// Measured without the newline and without a carriage return before it.
constexpr std::size_t max_line_bytes = 256;
constexpr std::size_t max_entries = std::size_t{1} << 16;
// Applies to row names and order labels on import; kavix_wisdom_remember_order() applies it too,
// so a stored label is never too long to be imported again.
constexpr std::size_t max_label_bytes = 31;

// The values index placement_names, so both lists must keep the same order. The last one is the
// count and serves parse_entry() as the mark for "no name matched".
enum placement { out_of_place, keep_input, in_place, in_place_scratch, placements };
constexpr const char *placement_names[placements] = {"out-of-place", "keep-input", "in-place",
                                                     "in-place-scratch"};

// The defaulted comparison goes through the members in declaration order, which fixes both map
// lookup and the order of exported lines. Members a plan does not use must keep their defaults, or
// equal plans would get different keys.
struct wisdom_key {
    int dims = 1;
    int n[3] = {0, 0, 0};
    long long ld[2] = {0, 0};
    int sign = -1;  // -1 forward, +1 backward
    int place = out_of_place;
    int aligned = 1;
    int scalar_only = 0;
    int threads = 1;
    auto operator<=>(const wisdom_key &) const = default;
};

// Which members count depends on the key's dims: row and map for 1, order for 2 and 3.
struct wisdom_value {
    int row = -1;  // one-dimensional plans
    int map = 0;
    std::string order;  // two- and three-dimensional plans
};

using wisdom_store = std::map<wisdom_key, wisdom_value>;

// Built on first use. Callers take wisdom_mutex before calling and keep it as long as they use the
// map or an iterator into it.
wisdom_store &store() {
    static wisdom_store s;
    return s;
}
// Guards store(): any thread may plan, import, export or forget.
constinit std::mutex wisdom_mutex;

// Only the pointer is kept, so the string passed in must outlive its use by system_wisdom_path().
const char *system_path_override = nullptr;

// Flags of a key as a one-dimensional plan would carry them.
int key_flags(const wisdom_key &k) {
    return (k.aligned ? 0 : KAVIX_UNALIGNED) | (k.scalar_only ? KAVIX_SCALAR_ONLY : 0);
}

wisdom_key key_of(const plan_1d *p) {
    wisdom_key k;
    k.n[0] = p->n;
    k.sign = p->sign == -1 ? -1 : 1;
    // The execute function decides whether a plan is in place, not the arrays alone: with that
    // function and distinct arrays the key says in_place_scratch. KAVIX_KEEP_INPUT matters only
    // for the other plans.
    if (p->run == kavix_execute_inplace_dft_1d)
        k.place = p->in == p->out ? in_place : in_place_scratch;
    else
        k.place = (p->flags & KAVIX_KEEP_INPUT) ? keep_input : out_of_place;
    k.aligned = (p->flags & KAVIX_UNALIGNED) ? 0 : 1;
    k.scalar_only = (p->flags & KAVIX_SCALAR_ONLY) ? 1 : 0;
    return k;
}

// n2 == 0 marks a two-dimensional plan. Sign and alignment are read from the plan's axis0, while
// keep-input and scalar-only come from the caller's flags, so lookup and remember must be given
// the same flags to meet at one key.
wisdom_key key_of(const kavix_plan *plan, int flags) {
    wisdom_key k;
    k.dims = plan->n2 ? 3 : 2;
    k.n[0] = plan->n0;
    k.n[1] = plan->n1;
    k.n[2] = plan->n2;
    k.ld[0] = plan->ld1;
    // Forced to 0 in two dimensions, as pitches() leaves it for an imported 2d line; otherwise the
    // two keys would not match.
    k.ld[1] = plan->n2 ? plan->ld2 : 0;
    k.sign = plan->axis0->sign == -1 ? -1 : 1;
    if (plan->in == plan->out) k.place = in_place;
    else k.place = (flags & KAVIX_KEEP_INPUT) ? keep_input : out_of_place;
    k.aligned = (plan->axis0->flags & KAVIX_UNALIGNED) ? 0 : 1;
    k.scalar_only = (flags & KAVIX_SCALAR_ONLY) ? 1 : 0;
    return k;
}

// Whether row `row` with map `map` can run a plan of key k here.
bool runs_here(const wisdom_key &k, int row, int map) {
    // Must come first, since both numbers index tables below: row is -1 for a name row_named() did
    // not find, and an imported map may be as large as 99.
    if (row < 0 || row >= variant_rows || map < 0 || map >= stage_map_count) return false;
    const int flags = key_flags(k);
    if (!is_eligible(variant_table[row], flags, plan_capabilities(flags))) return false;
    int log2n = supported_log2(k.n[0]);
    // Turns away lengths below 4 and the negative result for an unsupported length.
    if (log2n < 2) return false;
    // A trial run: the map fills layout, and only if that succeeds are stages built from it. Both
    // are locals and are dropped, so nothing is bound to a plan.
    stage_layout layout;
    stage stages[max_stages];
    return stage_maps[map](log2n, limits_of(variant_table[row]), layout) &&
           kavix_build_stages(layout, k.n[0], variant_table[row], k.sign, stages);
}

int row_named(std::string_view name) {
    // The table ends with an entry whose name is null. The -1 for an unknown name is later refused
    // by runs_here().
    for (int i = 0; variant_table[i].name; ++i)
        if (name == variant_table[i].name) return i;
    return -1;
}

// Characters a quoted value may hold.
// Joins its pieces (appending avoids a false -Wrestrict of GCC 12 on
// literal + string).
std::string cat(std::initializer_list<std::string_view> pieces) {
    // The pieces are only views; temporaries such as std::to_string(...) in a caller's list live
    // until the full call expression ends, which is long enough for the copy.
    std::string s;
    for (std::string_view p : pieces) s.append(p);
    return s;
}

// Replaces quotes, control characters and non-ASCII bytes with '?', because parse_wisdom() refuses
// such bytes and a stray quote would upset split_fields().
std::string printable(const char *s) {
    std::string out;
    for (; *s; ++s) out += (*s >= 0x20 && *s < 0x7f && *s != '"') ? *s : '?';
    return out;
}

// Used both to write the header and to compare with it on import, so it must give the same text
// each time within one build.
std::string library_line() {
    char label[16] = {0};
    const int version = kavix_version(label);
    return cat({"library version=", std::to_string(version), " label=\"", printable(label), "\""});
}

// Import compares this line as a whole, so a difference in any part, including the capability
// bits, makes the entries of a text unusable here.
std::string processor_line() {
    const cpu_identity id = platform_identify_cpu();
    unsigned family = 0, model = 0;
#ifdef KAVIX_WISDOM_CPUID
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        // Example: eax = 0x906EA gives family 6 and low model 0xE; the extended model 9 then makes
        // the model 0x9E, printed as 158.
        family = (eax >> 8) & 0xf;
        model = (eax >> 4) & 0xf;
        // The extended family is added before the model test, which is why that test uses >= 0xf.
        // Example: eax = 0xA20F12 gives family 15 + 10 = 25 and model 0x21, printed as 33.
        if (family == 0xf) family += (eax >> 20) & 0xff;
        if (family == 0x6 || family >= 0xf) model |= ((eax >> 16) & 0xf) << 4;
    }
#endif
    char caps[16];
    std::snprintf(caps, sizeof caps, "0x%x", static_cast<unsigned>(kavix_cpu_features()));
    return cat({"processor vendor=\"", printable(id.vendor), "\" family=", std::to_string(family),
                " model=", std::to_string(model), " caps=", caps});
}

std::string lengths_text(const wisdom_key &k) {
    std::string s = std::to_string(k.n[0]);
    for (int d = 1; d < k.dims; ++d) s += cat({"x", std::to_string(k.n[d])});
    return s;
}

// parse_entry() reads fields by position, so their order and the single spaces between them must
// change in both places together.
std::string entry_line(const wisdom_key &k, const wisdom_value &v) {
    std::string s = cat({std::to_string(k.dims), "d n=", lengths_text(k)});
    if (k.dims == 2) s += cat({" ld=", std::to_string(k.ld[0])});
    if (k.dims == 3) s += cat({" ld=", std::to_string(k.ld[0]), ",", std::to_string(k.ld[1])});
    s += k.sign == -1 ? " sign=forward" : " sign=backward";
    s += std::string(" place=") + placement_names[k.place];
    s += k.aligned ? " align=16" : " align=unaligned";
    s += k.scalar_only ? " rows=scalar" : " rows=all";
    s += cat({" threads=", std::to_string(k.threads)});
    // Uses v.row as an index unchecked. Import stores only rows that runs_here() accepted;
    // kavix_wisdom_remember_1d() stores what its caller passes, which must be a real row.
    if (k.dims == 1)
        s += cat({" row=\"", variant_table[v.row].name, "\" map=", std::to_string(v.map)});
    else
        s += cat({" order=\"", v.order, "\""});
    return s;
}

std::string wisdom_text() {
    std::string s = cat({"kavix-wisdom ", std::to_string(format_version), "\n"});
    s += cat({library_line(), "\n", processor_line(), "\n"});
    {
        // The header lines are made before locking; the mutex is held only while the entries are
        // walked, so the text shows the store at one moment.
        std::lock_guard<std::mutex> hold(wisdom_mutex);
        for (const auto &[k, v] : store()) s += entry_line(k, v) + "\n";
    }
    s += "end\n";
    return s;
}

// ---- parsing ---------------------------------------------------------------

struct parsed_entry {
    wisdom_key key;
    wisdom_value value;
    bool usable;  // false: well formed but for another build, processor or thread count
};

// Fields of one line: words split at single spaces; a value in quotes may
// hold spaces.
bool split_fields(std::string_view line, std::vector<std::string_view> &fields) {
    // Example: row="a b" map=3 gives two fields, row="a b" with its quotes and map=3. The fields
    // are views into line. An empty line succeeds with no fields.
    std::size_t i = 0;
    while (i < line.size()) {
        std::size_t start = i;
        bool quoted = false;
        while (i < line.size() && (quoted || line[i] != ' ')) {
            if (line[i] == '"') quoted = !quoted;
            ++i;
        }
        if (quoted || i == start) return false;  // open quote, or doubled / leading space
        fields.push_back(line.substr(start, i - start));
        // The increment steps over the separating space; reaching the end right after it means
        // nothing followed that space.
        if (i < line.size() && ++i == line.size()) return false;  // trailing space
    }
    return true;
}

// The value of `name=value`, or false when the field is named otherwise.
bool value_of(std::string_view field, std::string_view name, std::string_view &value) {
    // The strict size test keeps field[name.size()] in range. An empty value, as in "n=", still
    // passes here and is left to the caller to refuse.
    if (field.size() <= name.size() || field.substr(0, name.size()) != name ||
        field[name.size()] != '=')
        return false;
    value = field.substr(name.size() + 1);
    return true;
}

// A decimal number of at most 10 digits no larger than `max`.
bool number(std::string_view s, long long max, long long &out) {
    // Ten digits cannot overflow a long long, so the range test can wait until the whole number is
    // read.
    if (s.empty() || s.size() > 10) return false;
    long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > max) return false;
    out = v;
    return true;
}

bool quoted(std::string_view s, std::size_t max, std::string_view &out) {
    // Strips the outer quotes and refuses any inside. An empty pair is accepted. out may already
    // be set when the result is false.
    if (s.size() < 2 || s.front() != '"' || s.back() != '"' || s.size() - 2 > max) return false;
    out = s.substr(1, s.size() - 2);
    return out.find('"') == std::string_view::npos;
}

bool power_of_two_length(std::string_view s, int min, int &out) {
    long long v;
    if (!number(s, kavix_max_length, v) || v < min || supported_log2(static_cast<int>(v)) < 0)
        return false;
    out = static_cast<int>(v);
    return true;
}

// Lengths "a", "axb" or "axbxc" as the key's dimensions say.
bool lengths(std::string_view s, wisdom_key &k) {
    // Example with two dimensions: "8x16" reads 8 up to the x, then takes the whole rest, 16.
    // "8x16x4" fails because "16x4" is no number, and "8" fails for lack of an x. A
    // one-dimensional length must be at least 4; an axis of a larger plan may be 1.
    for (int d = 0; d < k.dims; ++d) {
        std::size_t x = d + 1 < k.dims ? s.find('x') : s.size();
        if (x == std::string_view::npos) return false;
        if (!power_of_two_length(s.substr(0, x), k.dims == 1 ? 4 : 1, k.n[d])) return false;
        s = x < s.size() ? s.substr(x + 1) : std::string_view{};
    }
    return s.empty();
}

// Needs the lengths already in k. Example: n=8x16x4 takes ld=8,128, since 8 >= 8 and 128 >= 8 *
// 16, but refuses ld=8,127. Both factors of that product fit in 31 bits, so it cannot overflow.
bool pitches(std::string_view s, wisdom_key &k) {
    constexpr long long max_pitch = 0x7fffffff;
    std::size_t comma = k.dims == 3 ? s.find(',') : s.size();
    if (comma == std::string_view::npos) return false;
    if (!number(s.substr(0, comma), max_pitch, k.ld[0]) || k.ld[0] < k.n[0]) return false;
    if (k.dims == 2) return true;
    return number(s.substr(comma + 1), max_pitch, k.ld[1]) && k.ld[1] >= k.ld[0] * k.n[1];
}

// One entry line; null on success, else why it is malformed.
const char *parse_entry(std::string_view line, parsed_entry &e) {
    std::vector<std::string_view> f;
    if (!split_fields(line, f)) return "malformed fields";
    if (f.empty()) return "empty entry";
    wisdom_key &k = e.key;
    if (f[0] == "1d") k.dims = 1;
    else if (f[0] == "2d") k.dims = 2;
    else if (f[0] == "3d") k.dims = 3;
    else return "unknown entry";
    // Nine for every kind: a 1d line has row and map where the others have ld and order.
    if (f.size() != 9) return "wrong number of fields";
    std::size_t i = 1;
    std::string_view v;
    if (!value_of(f[i++], "n", v) || !lengths(v, k)) return "bad lengths";
    if (k.dims > 1 && (!value_of(f[i++], "ld", v) || !pitches(v, k))) return "bad pitches";
    if (!value_of(f[i++], "sign", v) || (v != "forward" && v != "backward")) return "bad sign";
    k.sign = v == "forward" ? -1 : 1;
    if (!value_of(f[i++], "place", v)) return "bad placement";
    k.place = placements;
    for (int pl = 0; pl < placements; ++pl)
        if (v == placement_names[pl]) k.place = pl;
    if (k.place == placements) return "bad placement";
    if (!value_of(f[i++], "align", v) || (v != "16" && v != "unaligned")) return "bad alignment";
    k.aligned = v == "16";
    if (!value_of(f[i++], "rows", v) || (v != "all" && v != "scalar")) return "bad rows";
    k.scalar_only = v == "scalar";
    long long threads, map = 0;
    if (!value_of(f[i++], "threads", v) || !number(v, 1 << 16, threads) || threads < 1)
        return "bad thread count";
    k.threads = static_cast<int>(threads);
    std::string_view name;
    if (k.dims == 1) {
        if (!value_of(f[i++], "row", v) || !quoted(v, max_label_bytes, name)) return "bad row";
        // 99 is only a limit of the syntax; runs_here() compares the number with stage_map_count.
        if (!value_of(f[i++], "map", v) || !number(v, 99, map)) return "bad map";
        // An unknown row name is not an error: the row becomes -1 and the entry is skipped as
        // unusable, while the rest of the text can still be imported.
        e.value.row = row_named(name);
        e.value.map = static_cast<int>(map);
        // key_of() leaves threads at 1, so an entry for another count would never be found.
        e.usable = k.threads == 1 && runs_here(k, e.value.row, e.value.map);
    } else {
        if (!value_of(f[i++], "order", v) || !quoted(v, max_label_bytes, name))
            return "bad order label";
        // A copy is needed because name points into the text being parsed, which the store
        // outlives.
        e.value.order = std::string(name);
        // An empty label is what kavix_wisdom_order() returns for "none", so storing one would
        // tell the planner nothing.
        e.usable = k.threads == 1 && !name.empty();
    }
    return nullptr;
}

// Refuses text with a one-line message; false then.
bool refuse(const char *why, std::size_t line) {
    std::printf("kavix_import_wisdom: %s at line %lu; the wisdom is unchanged.\n", why,
                static_cast<unsigned long>(line));
    return false;
}

// Parses the whole text into `accepted` (usable entries only); false after
// the message when the text is refused.
bool parse_wisdom(std::string_view text, std::vector<parsed_entry> &accepted) {
    if (text.size() > max_input_bytes) return refuse("input too long", 0);
    std::size_t line_no = 0, pos = 0;
    bool compatible = false, ended = false;
    std::size_t entries = 0;
    while (pos < text.size()) {
        ++line_no;
        std::size_t nl = text.find('\n', pos);
        // Every line needs its newline, the end line included, so a text cut off anywhere is
        // noticed.
        if (nl == std::string_view::npos) return refuse("truncated input (no final newline)", line_no);
        std::string_view line = text.substr(pos, nl - pos);
        pos = nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > max_line_bytes) return refuse("line too long", line_no);
        for (char c : line)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
                return refuse("binary byte", line_no);
        if (ended) {
            if (!line.empty()) return refuse("text after the end line", line_no);
            continue;
        }
        if (line_no == 1) {
            if (line != cat({"kavix-wisdom ", std::to_string(format_version)}))
                return refuse(line.substr(0, 13) == "kavix-wisdom "
                                  ? "unknown wisdom format version"
                                  : "not kavix wisdom",
                              line_no);
        } else if (line_no == 2) {
            if (line.substr(0, 8) != "library ") return refuse("no library line", line_no);
            // Another library or processor line is not refused. The entries are still checked for
            // form but none is accepted, and the import then succeeds without changing the store.
            compatible = line == library_line();
        } else if (line_no == 3) {
            if (line.substr(0, 10) != "processor ") return refuse("no processor line", line_no);
            compatible = compatible && line == processor_line();
        } else if (line == "end") {
            ended = true;
        } else {
            if (++entries > max_entries) return refuse("too many entries", line_no);
            parsed_entry e;
            if (const char *why = parse_entry(line, e)) return refuse(why, line_no);
            if (compatible && e.usable) accepted.push_back(std::move(e));
        }
    }
    if (!ended) return refuse("truncated input (no end line)", line_no);
    return true;
}

int import_text(std::string_view text) {
    try {
        std::vector<parsed_entry> accepted;
        if (!parse_wisdom(text, accepted)) return 0;
        std::lock_guard<std::mutex> hold(wisdom_mutex);
        // Merging into a copy keeps the store whole if memory runs out midway; the swap itself
        // cannot fail. Imported entries replace stored ones with the same key, and of duplicates
        // in the text the last wins. One lock spans copy and swap, so no choice remembered
        // meanwhile is lost.
        wisdom_store merged = store();
        for (parsed_entry &e : accepted) merged[e.key] = std::move(e.value);
        store().swap(merged);
        return 1;
    } catch (const std::bad_alloc &) {
        std::printf("kavix_import_wisdom: out of memory; the wisdom is unchanged.\n");
        return 0;
    }
}

// Reads at most max_input_bytes + 1 bytes, enough to tell an over-long input.
bool read_stream(std::FILE *f, std::string &text) {
    char buf[4096];
    std::size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
        text.append(buf, got);
        // Passing the limit is reported as a successful read; parse_wisdom() then refuses the text
        // by its size.
        if (text.size() > max_input_bytes) return true;
    }
    // fread returns 0 both at the end of the file and on an error; ferror tells them apart.
    return !std::ferror(f);
}

const char *system_wisdom_path() {
    if (system_path_override) return system_path_override;
#ifdef _WIN32
    // Static so that the returned pointer stays valid after the return; each call rewrites it. An
    // unset or empty variable falls back to the fixed folder.
    static std::string path;
    const char *base = std::getenv("ProgramData");
    path = std::string(base && *base ? base : "C:\\ProgramData") + "\\kavix\\wisdom";
    return path.c_str();
#else
    return "/etc/kavix/wisdom";
#endif
}

}  // namespace

bool kavix_wisdom_choice_1d(const plan_1d *p, candidate &choice) {
    const wisdom_key k = key_of(p);
    std::lock_guard<std::mutex> hold(wisdom_mutex);
    auto it = store().find(k);
    // Also proves that row is in range before it indexes variant_table below. choice is left
    // untouched whenever the result is false.
    if (it == store().end() || !runs_here(k, it->second.row, it->second.map)) return false;
    // The plan's own flags decide eligibility (its arrays, KAVIX_SCALAR_ONLY).
    if (!is_eligible(variant_table[it->second.row], p->flags, plan_capabilities(p->flags)))
        return false;
    choice = {it->second.row, it->second.map};
    return true;
}

void kavix_wisdom_remember_1d(const plan_1d *p, candidate choice) {
    try {
        std::lock_guard<std::mutex> hold(wisdom_mutex);
        // A new key starts with row -1; both numbers are filled in under the same lock, so no
        // other thread sees the half-made entry.
        wisdom_value &v = store()[key_of(p)];
        v.row = choice.row;
        v.map = choice.map;
    } catch (const std::bad_alloc &) {
        // Without room the choice is simply not remembered.
    }
}

std::string kavix_wisdom_order(const kavix_plan *plan, int flags) {
    const wisdom_key k = key_of(plan, flags);
    std::lock_guard<std::mutex> hold(wisdom_mutex);
    auto it = store().find(k);
    // The string is copied before the lock is released, so the caller's result does not depend on
    // the store.
    return it == store().end() ? std::string() : it->second.order;
}

void kavix_wisdom_remember_order(const kavix_plan *plan, int flags, const char *label) {
    if (!label || std::strlen(label) > max_label_bytes) return;
    try {
        const wisdom_key k = key_of(plan, flags);
        std::lock_guard<std::mutex> hold(wisdom_mutex);
        // If copying the label runs out of memory, a newly added entry keeps an empty order, which
        // reads as "none".
        store()[k].order = label;
    } catch (const std::bad_alloc &) {
    }
}

void kavix_set_system_wisdom_path_for_test(const char *path) { system_path_override = path; }

const char *kavix_wisdom_processor_line() {
    // The returned pointer is valid until the next call, which rewrites the string.
    static std::string line;
    line = processor_line();
    return line.c_str();
}

extern "C" KAVIX_API void kavix_forget_wisdom(void) {
    std::lock_guard<std::mutex> hold(wisdom_mutex);
    store().clear();
}

extern "C" KAVIX_API char *kavix_export_wisdom_to_string(void) {
    try {
        const std::string text = wisdom_text();
        // kavix_malloc takes an int, so the text with its terminator must fit in one.
        if (text.size() + 1 > 0x7fffffff) return nullptr;
        // The caller owns the result and releases it with kavix_free. Null means the text was too
        // long or memory ran out.
        auto *out = static_cast<char *>(kavix_malloc(static_cast<int>(text.size() + 1)));
        if (out) std::memcpy(out, text.c_str(), text.size() + 1);
        return out;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

extern "C" KAVIX_API void kavix_export_wisdom_to_file(FILE *output_file) {
    if (!output_file) return;
    try {
        // The text is complete before the first byte is written, so running out of memory while
        // building it writes nothing. The stream stays open and belongs to the caller.
        const std::string text = wisdom_text();
        std::fwrite(text.data(), 1, text.size(), output_file);
    } catch (const std::bad_alloc &) {
    }
}

extern "C" KAVIX_API int kavix_export_wisdom_to_filename(const char *filename) {
    if (!filename) return 0;
    // Binary mode keeps plain newlines on Windows. An existing file is emptied here, before the
    // text is built.
    std::FILE *f = std::fopen(filename, "wb");
    if (!f) return 0;
    int ok = 0;
    try {
        const std::string text = wisdom_text();
        ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    } catch (const std::bad_alloc &) {
    }
    // fclose comes first in the condition so that the file is closed even after a failed write;
    // errors of buffered output may show up only there.
    return (std::fclose(f) == 0 && ok) ? 1 : 0;
}

extern "C" KAVIX_API int kavix_import_wisdom_from_string(const char *input_string) {
    if (!input_string) return 0;
    // Stops one character past the limit, so an over-long string is not scanned to its end and
    // parse_wisdom() still sees that it is too long.
    std::size_t len = 0;
    while (len <= max_input_bytes && input_string[len]) ++len;
    return import_text(std::string_view(input_string, len));
}

extern "C" KAVIX_API int kavix_import_wisdom_from_file(FILE *input_file) {
    if (!input_file) return 0;
    // Covers the growth of text while reading; import_text() catches its own shortage of memory.
    // The stream is read from its current position and is not closed.
    try {
        std::string text;
        if (!read_stream(input_file, text)) {
            std::printf("kavix_import_wisdom: read error; the wisdom is unchanged.\n");
            return 0;
        }
        return import_text(text);
    } catch (const std::bad_alloc &) {
        std::printf("kavix_import_wisdom: out of memory; the wisdom is unchanged.\n");
        return 0;
    }
}

extern "C" KAVIX_API int kavix_import_wisdom_from_filename(const char *filename) {
    if (!filename) return 0;
    std::FILE *f = std::fopen(filename, "rb");
    // A file that cannot be opened gives 0 without a message, so a missing system wisdom file is
    // silent too.
    if (!f) return 0;
    const int ok = kavix_import_wisdom_from_file(f);
    std::fclose(f);
    return ok;
}

extern "C" KAVIX_API int kavix_import_system_wisdom(void) {
    return kavix_import_wisdom_from_filename(system_wisdom_path());
}
