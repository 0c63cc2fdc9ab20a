// The kavix command-line tool: self-test and bench by default, or one of
// the commands listed by usage().
#include <string>

#include "bench.h"
#include "bench_real.h"
#include "tool_commands.h"

int main(int argc, char **argv) {
    if (argc < 2) return run_default();
    const std::string cmd = argv[1];
    if (cmd == "plan") return cmd_plan(argc - 2, argv + 2);
    if (cmd == "bench" && bench_real_requested(argc - 2, argv + 2))
        return cmd_bench_real(argc - 2, argv + 2);
    if (cmd == "bench") return cmd_bench(argc - 2, argv + 2);
    if (cmd == "selftest") return cmd_selftest(argc - 2, argv + 2);
    if (cmd == "probe") return cmd_probe();
    if (cmd == "version") return cmd_version();
    return usage();
}
