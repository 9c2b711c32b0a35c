// Platform options, the log file and the small shared utilities of the platform library.
//
// - Options come from QUIL_OPTIONS, read once at the first query: items "[name:value]"
//   anywhere in the text, the first occurrence of "[name:" wins, matched case-sensitively.
// - The log opens at the first quil_log call of the process and only then. A first call
//   whose format begins "QUIL_LOGFILE=" names the file (QUIL_LOGFILE in the environment
//   wins over it) and is not itself logged; a leading ">>" appends, otherwise the file is
//   rewritten. Without a path nothing is logged for the whole run. The program's own file
//   (named by the first call) is opened without following a link (a planted link is
//   replaced) and only as a regular file. A run logs at most 16 MiB.
// - Aliases, interned texts and the options text live until the process ends.
#pragma once
#include <cstddef>

// QUIL_OPTIONS switches: "[name:yes]" / on / no / off; anything else logs and gives def.
int quil_option_flag(const char* name, int def);
// QUIL_OPTIONS integers: "[name:123"; no digits logs and gives def (clamped to the int range).
int quil_option_int(const char* name, int def);

// printf-style log line with the clock prefix, flushed at once; safe from any thread.
// A null format closes the log for the rest of the run.
void quil_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Closes the log file if open; nothing is logged afterwards. Any thread.
void quil_log_close();
// Logs "Error: <text>\n".
void quil_error(const char* text);
// Writes the line prefix "[h:mm:ss.hh] " for a clock reading into out (always terminated);
// returns its length. Hours are not wrapped.
int quil_log_format_prefix(char* out, size_t size, long seconds, long microseconds);

// Modal OK box (skipped without a display or with KESTREL_NO_MESSAGE_BOX); the text, cut to
// 1023 characters, is also written to stderr. Blocks until dismissed; main thread.
void quil_message_box(const char* title, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Closers the fatal exit path calls before its message box: whoever opens audio or the
// window sets its hook, and clears it on close. Null means nothing to close.
extern void (*quil_close_audio_hook)(void);
extern void (*quil_close_window_hook)(void);

// Defines name as standing for value: 1, or 0 when name already has an alias (logged) or
// memory ran out (logged). Both texts are copied. Main thread.
int quil_alias(const char* name, const char* value);
// The value of name's alias (exact, case-sensitive match), else name itself. Main thread.
const char* quil_resolve_alias(const char* name);
// Forgets every alias (the fuzz targets start each input without them).
void quil_alias_reset_for_tests();

// 0 when the names match ignoring case, with white space and '_' alike; else the signed
// difference of the first differing characters (raw bytes when one text ends).
int quil_name_compare(const char* a, const char* b);

// The shared copy of text, kept for the process; null when memory is exhausted. Main thread.
const char* quil_intern(const char* text);

// A growable array of fixed-size elements; zero-initialised means empty.
struct QuilVector {
    void* elements;
    int capacity;
    int count;
    int element_size;
};

// Prepares an empty array with room for capacity elements: 1, or 0 (array left empty).
int quil_vector_init(QuilVector* vector, int element_size, int capacity);
// Copies element (zero bytes when null) to the end, doubling the block when full
// (an empty block gets 16): 1, or 0 with the array unchanged when it could not grow.
int quil_vector_append(QuilVector* vector, const void* element);
// Shrinks the block to count elements; the array stays valid when that fails.
void quil_vector_shrink(QuilVector* vector);
// Frees the elements and empties the array.
void quil_vector_free(QuilVector* vector);

// Recursive mutex, like a system mutex that its owning thread may take again.
struct QuilMutex;
// A new mutex owned by nobody; null on failure. Caller closes it.
QuilMutex* quil_mutex_create();
// Waits without time-out; 1 when acquired, 0 on failure (or a null mutex).
int quil_mutex_wait(QuilMutex* mutex);
// Releases one hold by the calling thread.
void quil_mutex_release(QuilMutex* mutex);
// Destroys an unheld mutex; null is ignored.
void quil_mutex_close(QuilMutex* mutex);

// Test-only: forget the options text, so the next query reads QUIL_OPTIONS again.
void quil_options_reset_for_tests();
// Test-only: close the log and forget that it was opened, so the next quil_log opens again.
void quil_log_reset_for_tests();
