// The wisdom command and the --wisdom option of plan and bench.
#ifndef KAVIX_APPS_WISDOM_COMMAND_H
#define KAVIX_APPS_WISDOM_COMMAND_H

// kavix wisdom -o FILE SIZE...: plans the sizes and writes their wisdom.
int cmd_wisdom(int argc, char **argv);
// Imports the file of every "--wisdom FILE" in argv and removes them from
// it; 0 on success, else the exit status (after a message on stderr).
int take_wisdom_option(int &argc, char **argv);

#endif
