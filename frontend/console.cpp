// Stand-in until the console lands: no command is known.
#include "frontend/console.h"

int console_execute(const char*) { return 0; }
