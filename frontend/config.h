// The settings file "@config": every setting read at start-up and written at shutdown.
//
// One line per key: the key, '=', the value. The reader takes what it can: a line without
// '=', an unknown key, a value that does not parse or is no item of its choice changes
// nothing; numbers are clamped to their setting's range; later lines override earlier
// ones; a line longer than 1023 characters is read in pieces, each a line of its own.
// Settings are reached by their labels (engine/widget.h); a label nobody registered is
// skipped on reading and writes no line. The race server and its history are the
// Multiplayer screen's (frontend/net.h). Main thread only.
#pragma once
#include <cstddef>

struct Stream;

enum { CONFIG_LINE_SIZE = 1024 };  // a line read is at most 1023 characters

// Reads "@config" into the settings; a missing file leaves the defaults.
void config_read();
// Writes every setting to "@config" (through a temporary file and a rename); a write that
// failed keeps the old file and says so in the log and on screen.
void config_write();
// config_write's work: 1 when the new file is in place, 0 when the old one was kept.
int config_write_checked();
// Forgets the remembered race servers (the Multiplayer screen's history, net_server_history).
void config_clear_server_history();

// One line of the file (a trailing line end is removed).
void config_read_line(const char* line);
// Every line of a file's bytes, as config_read takes them (pieces of at most 1023).
void config_read_text(const char* data, size_t size);
// Every key in the writer's order.
void config_write_stream(Stream* stream);
