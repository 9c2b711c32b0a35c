// Allocation, the message ring and small containers.
//
// Every allocation whose failure is not handled where it happens ends the program through
// mem_fatal_exit: audio and the window are closed, "Out of virtual memory" is shown and the
// process exits with status 1 at once; nothing is unwound or saved. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/mathlib.h"  // tick_length, read beside game_clock by most of mem's includers

// Never returns null: on failure takes mem_fatal_exit.
void* mem_alloc(size_t size);
// The shared fatal exit: closes audio and the window (their hooks), shows the "Error" /
// "Out of virtual memory" box, exits with status 1.
[[noreturn]] void mem_fatal_exit();

// Growable array of elements stored by value. Null data means uninitialised: the first
// dynarray_init sets the element size and allocates 16 elements; growth doubles.
struct DynArray {
    void* data;
    int32_t capacity;
    int32_t count;
    int32_t element_size;
};

// Initialises an uninitialised array (count 0, room for 16); an initialised one is left as
// it is. Allocation failure takes mem_fatal_exit.
void dynarray_init(DynArray* array, int element_size);
// Copies element_size bytes from element to the end: 1, or 0 with the array unchanged when
// the block could not double. An uninitialised array with its element size set is
// initialised first.
int dynarray_append(DynArray* array, const void* element);
// Removes element i (0 <= i < count), keeping the order of the rest; 0 when out of range.
int dynarray_remove(DynArray* array, int index);
// Element i; no bounds check.
inline void* dynarray_at(const DynArray* array, int index)
{
    return (char*)array->data + (size_t)index * (size_t)array->element_size;
}
// Empties the array, keeping its block.
void dynarray_clear(DynArray* array);
// Frees the block and makes the array uninitialised.
void dynarray_free(DynArray* array);

// In-place heap sort; cmp > 0 means the first element sorts after the second. Not stable:
// equal elements come out in the order the heap leaves them, the same on every run.
void mem_heapsort(void* base, int count, int element_size, int (*cmp)(const void*, const void*));
// One shared copy per distinct text (case-sensitive); lives for the run, never freed or
// modified. Allocation failure takes mem_fatal_exit.
const char* mem_intern(const char* text);

// The on-screen message ring: the last 1000 messages, newest at head - 1.
enum { MSG_LINES = 1000, MSG_LINE_SIZE = 128, MSG_MAX_VISIBLE = 5 };
struct MessageRing {
    char lines[MSG_LINES][MSG_LINE_SIZE];
    int32_t head;    // the line the next message overwrites
    int32_t visible; // how many of the newest lines the screen shows, 0..5
    double expiry;   // game_clock time at which one visible line is hidden
};
extern MessageRing msg_ring;

// The game time in seconds; the main loop advances it every frame.
extern double game_clock;

// Logs text (adding a line end when it has none) and makes it the newest line, cut to
// 127 characters; shows one more line (at most 5) for 2 s of game_clock.
void msg_post(const char* text);
// msg_post of the printf-formatted text, cut to MSG_FORMAT_SIZE - 1 characters (names in
// the format are bounded, "%.900s", to stay below that).
enum { MSG_FORMAT_SIZE = 1024 };
void msg_postf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Once game_clock has passed the expiry, hides one visible line and sets the expiry 5 s
// ahead. Called once a frame by the main loop.
void msg_update();
// The line posted age messages ago (0 the newest); "" for a line never written or an age
// outside 0..999.
const char* msg_line(int age);

// Refills a skin list from every indexed file name (file_list_all): paths gets '@' paths of
// PNG files (null first, the default), names what the menu shows ("default" first). Both
// arrays hold const char* (interned, never freed).
void skin_build_list(DynArray* paths, DynArray* names, const char* prefix);
// The same over a given null-terminated name list, in its order.
void skin_build_list_from(DynArray* paths, DynArray* names, const char* prefix,
                          const char* const* all_names);
