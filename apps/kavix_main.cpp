// The kavix command-line tool: self-test and bench by default, or one of
// the commands listed by print_usage().
#include <string>

#include "bench.h"
#include "bench_many.h"
#include "bench_real.h"
#include "tool_commands.h"
#include "tool_util.h"
#include "wisdom_command.h"

namespace {

// plan and bench first import the wisdom files their --wisdom options name.
int plan_with_wisdom(int argc, char **argv) {
    // Runs before the command reads its arguments. A nonzero status becomes the exit code and the
    // command does not start.
    if (int status = take_wisdom_option(argc, argv)) return status;
    return cmd_plan(argc, argv);
}
int bench_with_wisdom(int argc, char **argv) {
    if (int status = take_wisdom_option(argc, argv)) return status;
    return cmd_bench(argc, argv);
}

// run receives only the words after the command name, so its argv[0] is the first option.
struct command {
    const char *name;
    int (*run)(int argc, char **argv);
};

constexpr command commands[] = {
    {"plan", plan_with_wisdom}, {"bench", bench_with_wisdom}, {"selftest", cmd_selftest},
    {"probe", cmd_probe},       {"version", cmd_version},     {"wisdom", cmd_wisdom},
};

bool asks_for_help(int argc, char **argv) {
    for (int i = 0; i < argc; ++i)
        if (is_help_word(argv[i])) return true;
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return run_default();
    const std::string name = argv[1];
    // Checked before any command is chosen, so a help word anywhere wins: `kavix bench --help`
    // prints the usage and times nothing.
    if (name == "help" || asks_for_help(argc - 1, argv + 1)) {
        print_usage(stdout);
        return 0;
    }
    // --many counts only directly after bench and is stripped along with it. This branch and the
    // next return before the table lookup, so bench_with_wisdom() does not run for them.
    if (name == "bench" && argc > 2 && std::string(argv[2]) == "--many")
        return cmd_bench_many(argc - 3, argv + 3);
    if (name == "bench" && bench_real_requested(argc - 2, argv + 2))
        return cmd_bench_real(argc - 2, argv + 2);
    for (const command &c : commands)
        if (name == c.name) return c.run(argc - 2, argv + 2);
    return argument_error(nullptr, "unknown command '" + name + "' (kavix --help lists them)");
}
