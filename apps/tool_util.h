// Small helpers shared by the tool's commands.
#ifndef KAVIX_APPS_TOOL_UTIL_H
#define KAVIX_APPS_TOOL_UTIL_H

#include <cstdlib>

#include "kavix.h"

// Whole-string integer in any base strtol accepts.
inline bool parse_int(const char *s, long &v) {
    char *end = nullptr;
    v = std::strtol(s, &end, 0);
    return end != s && *end == '\0';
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
