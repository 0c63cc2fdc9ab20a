// Library messages: standard output, or the calling thread's handler.
#include "support/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kavix.h"

namespace {

// Trivially initialised thread-locals: no constructor runs at load time.
thread_local kavix_message_handler handler = nullptr;
thread_local void *handler_context = nullptr;
// Text after the last newline, held until its line is complete.
constexpr std::size_t pending_capacity = 1024;
thread_local char pending[pending_capacity];
thread_local std::size_t pending_length = 0;

void deliver_pending() {
    pending[pending_length] = '\0';
    handler(pending, handler_context);
    pending_length = 0;
}

// Appends text to the pending line, delivering each line it completes; an
// over-long line is delivered in pieces.
void hand_over(const char *text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] == '\n') {
            deliver_pending();
            continue;
        }
        if (pending_length + 1 == pending_capacity) deliver_pending();
        pending[pending_length++] = text[i];
    }
}

}  // namespace

extern "C" KAVIX_API void kavix_set_message_handler(kavix_message_handler fn, void *context) {
    if (handler && pending_length > 0) deliver_pending();
    handler = fn;
    handler_context = fn ? context : nullptr;
}

extern "C" KAVIX_API kavix_message_handler kavix_get_message_handler(void **context) {
    if (context) *context = handler_context;
    return handler;
}

void kavix_say(const char *format, ...) {
    std::va_list args;
    va_start(args, format);
    if (!handler) {
        std::vprintf(format, args);
        va_end(args);
        return;
    }
    char small[512];
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return;
    }
    if (static_cast<std::size_t>(length) < sizeof small) {
        hand_over(small, static_cast<std::size_t>(length));
    } else if (char *large = static_cast<char *>(std::malloc(static_cast<std::size_t>(length) + 1))) {
        std::vsnprintf(large, static_cast<std::size_t>(length) + 1, format, again);
        hand_over(large, static_cast<std::size_t>(length));
        std::free(large);
    } else {
        hand_over(small, sizeof small - 1);
    }
    va_end(again);
}
