/*
 * Redraws one terminal line in place: show pads or cuts its text to a fixed width so that a
 * shorter one covers a longer one, and clear blanks that width.
 */
#include "progress.h"

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

namespace {
constexpr int bar_width = 30;
constexpr int line_width = 72;
}  // namespace

progress_bar::progress_bar(int steps) : steps_(steps > 0 ? steps : 1), enabled_(isatty(2)) {}

void progress_bar::show(int done, const std::string &what) {
    if (!enabled_) return;
    // With 6 steps, done = 2 gives 30 * 2 / 6 = 10 marks and 20 dots. done must not be negative,
    // as filled becomes a string length.
    const int filled = bar_width * done / steps_;
    std::string bar(filled, '#');
    bar.resize(bar_width, '.');
    std::fprintf(stderr, "\r%-*.*s", line_width, line_width,
                 ("[" + bar + "] " + std::to_string(done) + "/" + std::to_string(steps_) +
                  "  " + what)
                     .c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void progress_bar::clear() {
    if (!drawn_) return;
    std::fprintf(stderr, "\r%*s\r", line_width, "");
    std::fflush(stderr);
    drawn_ = false;
}
