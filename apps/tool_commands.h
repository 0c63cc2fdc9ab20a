// The tool's commands other than bench. Each takes the arguments after its
// name and returns the process exit status: 0 done, 1 failed, 2 a command
// line it does not run (after saying why on standard error).
#ifndef KAVIX_APPS_TOOL_COMMANDS_H
#define KAVIX_APPS_TOOL_COMMANDS_H

#include <cstdio>

// The command list, for --help (standard output).
void print_usage(std::FILE *to);
int cmd_plan(int argc, char **argv);
int cmd_selftest(int argc, char **argv);
int cmd_probe(int argc, char **argv);
int cmd_version(int argc, char **argv);
// No command: the self-test over a few sizes, then the 1D bench table.
int run_default();

#endif
