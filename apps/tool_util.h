// Small helpers shared by the tool's commands.
#ifndef KAVIX_APPS_TOOL_UTIL_H
#define KAVIX_APPS_TOOL_UTIL_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kavix.h"

// Whole-string integer in any base strtol accepts.
inline bool parse_int(const char *s, long &v) {
    char *end = nullptr;
    v = std::strtol(s, &end, 0);
    return end != s && *end == '\0';
}

inline bool is_help_word(const char *s) {
    return !std::strcmp(s, "--help") || !std::strcmp(s, "-h");
}

// Says on standard error what is wrong with the command line, as
// "kavix <command>: <what>" ("kavix: <what>" without a command), and returns
// 2, the exit status of a command line the tool does not run.
inline int argument_error(const char *command, const std::string &what) {
    if (command)
        std::fprintf(stderr, "kavix %s: %s\n", command, what.c_str());
    else
        std::fprintf(stderr, "kavix: %s\n", what.c_str());
    return 2;
}

// "unknown option '--x'" for words that look like options, "unexpected
// argument 'x'" for others.
inline std::string unexpected_word(const char *word) {
    return std::string(word[0] == '-' && word[1] ? "unknown option '" : "unexpected argument '") +
           word + "'";
}

// n elements from kavix_malloc, released on scope exit.
struct aligned_array {
    kavix_complex *p;
    explicit aligned_array(int n) : p(static_cast<kavix_complex *>(kavix_malloc(16 * n))) {}
    ~aligned_array() { kavix_free(p); }
    aligned_array(const aligned_array &) = delete;
    aligned_array &operator=(const aligned_array &) = delete;
};

#endif
