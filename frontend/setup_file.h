// The bike setup: the bike, the rider's identity and every handling and suspension value as
// one block of keys, part of "@config" and saved on its own in "@setups/" by the console.
//
// Values go into the settings records by label (engine/widget.h) through their setters:
// choices by item text (no item: unchanged), sliders clamped to their range (no number:
// unchanged), texts cut to their field. Main thread only.
#pragma once
#include <cstddef>

struct Stream;

enum { SETUP_KEY_COUNT = 52 };
// The setup keys in the writer's order and the settings they hold.
extern const char* const setup_keys[SETUP_KEY_COUNT];
extern const char* const setup_labels[SETUP_KEY_COUNT];

// Stores one key's value: 1 when key is a setup key (whether or not the value was taken),
// 0 otherwise. "bike" takes a legacy name as its current one and rebuilds the bike graphics
// list ("Bike Graphics" back to its first item); "stability" also blends the advanced
// stability values from its integer part.
int setup_read_key(const char* key, const char* value);
// Writes every setup key in order (a label nobody registered writes no line).
void setup_write(Stream* stream);

enum { SETUP_NAME_MAX = 255 };  // the longest file name the file systems take
// 1 when name can name a file of the home folder's setups: not empty, no '/', '\\', ':' or
// "..", not beginning with '.', no control characters, at most SETUP_NAME_MAX characters.
int setup_name_is_plain(const char* name);
// Every "key=value" line of a setup file's bytes to setup_read_key (other lines and keys
// are ignored).
void setup_read_text(const char* data, size_t size);
// Reads "@setups/" + name: 1, or 0 when it is no plain name or cannot be opened.
int setup_read_file(const char* name);
// Writes "@setups/" + name through a temporary file: 1 when it is in place, 0 when the
// name is not plain or the write failed (an old file is kept whole).
int setup_write_file(const char* name);

// A setting by label without asking for it to exist: sets a choice, slider or text field
// from text by its setter (1 when taken, 0 when refused or nobody registered the label).
int setup_setting_set(const char* label, const char* text);
// The setting's value as the files write it (a choice's item, a slider's "%f", a field's
// text) into out: 1, or 0 (and "") when nobody registered the label or it is a binding.
int setup_setting_text(const char* label, char* out, int size);
// Splits a file's bytes into lines as the readers take them from a stream: at most 1023
// characters each (a longer line comes in pieces), line ends removed, text up to a NUL.
void setup_for_each_line(const char* data, size_t size, void (*take)(const char* line));
// Splits line (modified) at its first '=' into key and value, removing trailing CR and LF
// from the value; 0 for a line without '='.
int setup_split_line(char* line, const char** key, const char** value);
