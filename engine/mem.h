// Allocation, the message ring and small containers.
#pragma once
#include <cstddef>

// Never returns null: on failure closes audio and the window, shows "Out of virtual memory", exits 1.
void* mem_alloc(size_t size);
// In-place heap sort; cmp > 0 means the first element sorts after the second.
void mem_heapsort(void* base, int count, int element_size, int (*cmp)(const void*, const void*));
// One shared copy per distinct text; lives for the run, never freed or modified.
const char* mem_intern(const char* text);
// Logs a message and shows it on screen.
void msg_post(const char* text);
