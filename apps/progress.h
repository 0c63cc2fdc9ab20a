// A one-line progress bar on standard error, drawn only when standard error
// is a terminal, so logs and pipes stay clean.
#ifndef KAVIX_APPS_PROGRESS_H
#define KAVIX_APPS_PROGRESS_H

#include <string>

class progress_bar {
public:
    explicit progress_bar(int steps);
    ~progress_bar() { clear(); }
    progress_bar(const progress_bar &) = delete;
    progress_bar &operator=(const progress_bar &) = delete;

    // Redraws the bar with `done` of the steps finished and `what` naming
    // the current one.
    void show(int done, const std::string &what);
    // Erases the bar, before anything else is printed on the terminal.
    void clear();

private:
    int steps_;
    bool enabled_;
    bool drawn_ = false;
};

#endif
