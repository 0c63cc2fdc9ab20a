// The tool's commands other than bench. Each takes the arguments after its
// name and returns the process exit status.
#ifndef KAVIX_APPS_TOOL_COMMANDS_H
#define KAVIX_APPS_TOOL_COMMANDS_H

// Prints the command list on standard error and returns 2.
int usage();
int cmd_plan(int argc, char **argv);
int cmd_selftest(int argc, char **argv);
int cmd_probe();
int cmd_version();
// No command: the self-test over a few sizes, then the 1D bench table.
int run_default();

#endif
