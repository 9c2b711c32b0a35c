#include "platform/quil_log.h"

// Placeholder until the platform options and log land: no log file, defaults for options.
int quil_option_flag(const char*, int def) { return def; }
int quil_option_int(const char*, int def) { return def; }
void quil_log(const char*, ...) {}
void quil_log_close() {}
void quil_error(const char*) {}
void quil_message_box(const char*, const char*, ...) {}
