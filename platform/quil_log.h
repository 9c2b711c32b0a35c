// Platform options, the log file and the small shared utilities of the platform library.
#pragma once
#include <cstddef>

// QUIL_OPTIONS switches: "[name:yes]" / on / no / off; anything else logs and gives def.
int quil_option_flag(const char* name, int def);
// QUIL_OPTIONS integers: "[name:123"; no digits logs and gives def.
int quil_option_int(const char* name, int def);

// printf-style log line with the clock prefix, flushed at once; safe from any thread.
// A null format closes the log for the rest of the run.
void quil_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void quil_log_close();
// Logs "Error: <text>\n".
void quil_error(const char* text);
// Modal OK box (skipped without a display or with KESTREL_NO_MESSAGE_BOX); also written to stderr.
void quil_message_box(const char* title, const char* format, ...) __attribute__((format(printf, 2, 3)));
