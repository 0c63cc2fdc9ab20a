// Collects what the library prints on standard output while `body` runs, so
// the tool can report the planner's choice and condense self-test lines.
#ifndef KAVIX_APPS_STDOUT_CAPTURE_H
#define KAVIX_APPS_STDOUT_CAPTURE_H

#include <functional>
#include <string>

// Runs `body` with file descriptor 1 pointed at a temporary file and returns
// the text written. If no temporary file can be made, `body` runs with
// output going where it always goes and the result is empty.
std::string capture_stdout(const std::function<void()> &body);

#endif
