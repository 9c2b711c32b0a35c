// The settings file "@config": every setting read at start-up and written at shutdown.
#pragma once

// Reads "@config" into the settings; a missing file leaves the defaults.
void config_read();
// Writes every setting to "@config" (through a temporary file and a rename).
void config_write();
// Forgets the remembered race servers.
void config_clear_server_history();
