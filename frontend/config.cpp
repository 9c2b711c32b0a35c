// Stand-in until the settings file lands: nothing is read or written.
#include "frontend/config.h"

void config_read() {}
void config_write() {}
void config_clear_server_history() {}
