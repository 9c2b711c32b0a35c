#include "engine/mem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

// Placeholder until the memory and message components land.
void* mem_alloc(size_t size)
{
    void* p = malloc(size ? size : 1);
    if (!p) {
        fputs("Out of virtual memory\n", stderr);
        exit(1);
    }
    return p;
}

void mem_heapsort(void* base, int count, int element_size, int (*cmp)(const void*, const void*))
{
    qsort(base, (size_t)count, (size_t)element_size, cmp);
}

const char* mem_intern(const char* text)
{
    static std::set<std::string> table;
    return table.insert(text).first->c_str();
}

void msg_post(const char*) {}
