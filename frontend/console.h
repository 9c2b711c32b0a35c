// The console: a command line over the race, its history and chat. Main thread only.
#pragma once

// Runs one console line; 1 when it was a known command.
int console_execute(const char* line);
