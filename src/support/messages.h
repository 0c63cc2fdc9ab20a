// The one way the library prints: every message goes through kavix_say.
#pragma once

// printf-style; the text goes to standard output, byte for byte as printf
// would write it, unless the calling thread has set a message handler
// (kavix_set_message_handler), which then receives it a line at a time.
void kavix_say(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
