/*
 * Points the stdout descriptor at a temporary file while a callback runs, then restores it and
 * reads the file back.
 */
#include "stdout_capture.h"

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define close _close
#define fileno _fileno
#else
#include <unistd.h>
#endif

std::string capture_stdout(const std::function<void()> &body) {
    // Text buffered earlier must reach the old destination before the descriptor moves.
    std::fflush(stdout);
    std::FILE *sink = std::tmpfile();
    const int saved = sink ? dup(fileno(stdout)) : -1;
    if (saved < 0 || dup2(fileno(sink), fileno(stdout)) < 0) {
        if (saved >= 0) close(saved);
        if (sink) std::fclose(sink);
        body();
        return {};
    }
    body();
    // Flushed before the restore, or buffered output of body would miss the file.
    std::fflush(stdout);
    dup2(saved, fileno(stdout));
    close(saved);

    std::string text;
    std::rewind(sink);
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, sink)) > 0;)
        text.append(chunk, got);
    std::fclose(sink);
    return text;
}
