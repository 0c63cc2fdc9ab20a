// kavix_version: the release number and label.
#include <cstring>

#include "kavix.h"

namespace {
constexpr int version_number = 20071031;
constexpr char version_label[] = "ZIRPEL";
}  // namespace

extern "C" KAVIX_API int kavix_version(char *buffer) {
    if (buffer) std::memcpy(buffer, version_label, sizeof version_label);
    return version_number;
}
