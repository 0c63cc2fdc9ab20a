// The kavix command-line tool: self-test and bench by default, or one of
// the commands listed by print_usage().
#include <string>

#include "bench.h"
#include "tool_commands.h"
#include "tool_util.h"

namespace {

struct command {
    const char *name;
    int (*run)(int argc, char **argv);
};

constexpr command commands[] = {
    {"plan", cmd_plan},       {"bench", cmd_bench},     {"selftest", cmd_selftest},
    {"probe", cmd_probe},     {"version", cmd_version},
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
    if (name == "help" || asks_for_help(argc - 1, argv + 1)) {
        print_usage(stdout);
        return 0;
    }
    for (const command &c : commands)
        if (name == c.name) return c.run(argc - 2, argv + 2);
    return argument_error(nullptr, "unknown command '" + name + "' (kavix --help lists them)");
}
