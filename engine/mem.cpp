/*
 * Supplies the checked allocator, the growable array, the heap sort, the interned strings, the
 * message ring and the skin lists built from them. Array blocks and string copies come from
 * mem_alloc, which ends the program on failure, while growing an array reports failure to its
 * caller instead. Posted messages go to the log and into msg_ring, whose expiry msg_post and
 * msg_update both move along game_clock. The skin lists tie the parts together: file names are
 * filtered, turned into paths and labels, interned, and appended to two arrays that share their
 * indices.
 */
#include "engine/mem.h"

#include "engine/file.h"
#include "platform/quil_log.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_set>

// Starts zeroed like any static object, so lines not yet written read as empty strings.
MessageRing msg_ring;
double game_clock = 0.0;

// ---------------------------------------------------------------------------------------
// Allocation

void mem_fatal_exit()
{
    // Each hook is cleared before it runs, so a closer that itself runs out of memory
    // comes back here and goes straight on to the box instead of looping.
    void (*close_audio)(void) = quil_close_audio_hook;
    quil_close_audio_hook = nullptr;
    if (close_audio)
        close_audio();
    void (*close_window)(void) = quil_close_window_hook;
    quil_close_window_hook = nullptr;
    if (close_window)
        close_window();
    quil_message_box("Error", "Out of virtual memory");
    exit(1);
}

void* mem_alloc(size_t size)
{
    // malloc(0) may return null without having failed; asking for one byte keeps null meaning out
    // of memory.
    void* p = malloc(size ? size : 1);
    if (!p)
        mem_fatal_exit();
    return p;
}

// ---------------------------------------------------------------------------------------
// DynArray

void dynarray_init(DynArray* array, int element_size)
{
    // A second call changes nothing, not even the element size when a different one is passed.
    if (array->data)
        return;
    array->element_size = element_size;
    array->count = 0;
    array->capacity = 16;
    array->data = mem_alloc((size_t)16 * (size_t)element_size);
}

// The element must not lie inside the array itself: growing may move the block before the element
// is copied.
int dynarray_append(DynArray* array, const void* element)
{
    if (!array->data) {
        // Without an element size no block can be sized, so a fully zeroed array refuses the
        // element.
        if (array->element_size <= 0)
            return 0;
        dynarray_init(array, array->element_size);
    }
    if (array->count == array->capacity) {
        // Doubling must stay within int32_t. Starting from 16, the capacity stops at 2^30, since
        // one more doubling would be 2^31.
        if (array->capacity > INT32_MAX / 2)
            return 0;
        int32_t capacity = array->capacity * 2;
        // The result is held apart from data: when realloc fails, the old block is still valid and
        // the array stays usable.
        void* block = realloc(array->data, (size_t)capacity * (size_t)array->element_size);
        if (!block)
            return 0;
        array->data = block;
        array->capacity = capacity;
    }
    memcpy(dynarray_at(array, array->count), element, (size_t)array->element_size);
    array->count += 1;
    return 1;
}

int dynarray_remove(DynArray* array, int index)
{
    if (index < 0 || index >= array->count)
        return 0;
    // With 5 elements and index 1, the 3 elements behind it move down one place. They overlap
    // their destination, hence memmove; removing the last element moves 0 bytes.
    size_t after = (size_t)(array->count - 1 - index) * (size_t)array->element_size;
    memmove(dynarray_at(array, index), dynarray_at(array, index + 1), after);
    array->count -= 1;
    return 1;
}

void dynarray_clear(DynArray* array) { array->count = 0; }

// The element size survives, so a later append can initialise the array again by itself.
void dynarray_free(DynArray* array)
{
    free(array->data);
    array->data = nullptr;
    array->capacity = 0;
    array->count = 0;
}

// ---------------------------------------------------------------------------------------
// Heap sort. The sift rule (left child kept on ties, stop when the child does not sort
// after the parent) fixes the order of equal elements, which standings and results rely
// on being the same on every machine.

static void swap_bytes(char* a, char* b, int size)
{
    for (int i = 0; i < size; i++) {
        char t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}

// Restores the heap below parent within the first n elements, assuming both subtrees are heaps
// already. The indices are long long so that 2 * parent + 1 and the byte offsets cannot overflow
// an int.
static void sift_down(char* base, long long parent, long long n, int size,
                      int (*cmp)(const void*, const void*))
{
    for (;;) {
        long long child = 2 * parent + 1;
        if (child >= n)
            return;
        char* c = base + child * size;
        if (child + 1 < n && cmp(c + size, c) > 0) {
            child += 1;
            c += size;
        }
        char* p = base + parent * size;
        if (cmp(c, p) <= 0)
            return;
        swap_bytes(p, c, size);
        parent = child;
    }
}

// The first loop builds a heap with the greatest element on top, starting at the last parent (for
// 5 elements index 1, with children 3 and 4). The second swaps the top behind the shrinking heap
// and repairs the rest. With 0 or 1 elements neither loop runs.
void mem_heapsort(void* base, int count, int element_size, int (*cmp)(const void*, const void*))
{
    char* b = (char*)base;
    for (long long a = count / 2 - 1; a >= 0; a--)
        sift_down(b, a, count, element_size, cmp);
    for (long long n = count - 1; n >= 1; n--) {
        swap_bytes(b, b + n * element_size, element_size);
        sift_down(b, 0, n, element_size, cmp);
    }
}

// ---------------------------------------------------------------------------------------
// String table: hashed, so that names by the hundred thousand from a file cost linear time.

static std::unordered_set<std::string_view>* intern_table;

// The table's views point into the copies made here, so changing or freeing a returned string
// would corrupt the table.
const char* mem_intern(const char* text)
{
    if (!intern_table)
        intern_table = new std::unordered_set<std::string_view>;
    auto found = intern_table->find(std::string_view(text));
    if (found != intern_table->end())
        return found->data();
    size_t size = strlen(text) + 1;
    char* copy = (char*)mem_alloc(size);
    memcpy(copy, text, size);
    // The view leaves out the terminator so that it compares equal to a view of the caller's text;
    // the terminator still follows in the copy, so data() works as a C string.
    intern_table->insert(std::string_view(copy, size - 1));
    return copy;
}

// ---------------------------------------------------------------------------------------
// Message ring

void msg_post(const char* text)
{
    size_t length = strlen(text);
    // The length test keeps an empty text from reading the byte before its start.
    if (length && text[length - 1] == '\n')
        quil_log("%s", text);
    else
        quil_log("%s\n", text);
    int i = msg_ring.head;
    msg_ring.head = i == MSG_LINES - 1 ? 0 : i + 1;
    size_t keep = length < MSG_LINE_SIZE - 1 ? length : MSG_LINE_SIZE - 1;
    memcpy(msg_ring.lines[i], text, keep);
    msg_ring.lines[i][keep] = 0;
    if (msg_ring.visible < MSG_MAX_VISIBLE)
        msg_ring.visible += 1;
    // One expiry serves the whole ring: a new message also prolongs the older visible lines.
    msg_ring.expiry = game_clock + 2.0;
}

void msg_postf(const char* format, ...)
{
    char text[MSG_FORMAT_SIZE];
    va_list args;
    va_start(args, format);
    // Longer output is cut and still terminated.
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    msg_post(text);
}

void msg_update()
{
    // Lines go one at a time: with three visible and the expiry at 12 s, the first frame after 12
    // hides one, and the next goes about 5 s later.
    if (game_clock <= msg_ring.expiry)
        return;
    if (msg_ring.visible > 0)
        msg_ring.visible -= 1;
    msg_ring.expiry = game_clock + 5.0;
}

const char* msg_line(int age)
{
    if (age < 0 || age >= MSG_LINES)
        return "";
    int i = msg_ring.head - 1 - age;
    if (i < 0)
        i += MSG_LINES;
    return msg_ring.lines[i];
}

// ---------------------------------------------------------------------------------------
// Skin lists

static bool ends_with(const char* text, size_t length, const char* tail)
{
    size_t n = strlen(tail);
    return length >= n && !memcmp(text + length - n, tail, n);
}

// For prefix "car_" the name "skins/car_red.png" yields the path "@skins/car_red.png" and the
// label "red". The folder plays no part in the match.
void skin_build_list_from(DynArray* paths, DynArray* names, const char* prefix,
                          const char* const* all_names)
{
    dynarray_init(paths, (int)sizeof(const char*));
    dynarray_init(names, (int)sizeof(const char*));
    // The arrays may come from an earlier call, which the init leaves filled; clearing reuses
    // their blocks.
    dynarray_clear(paths);
    dynarray_clear(names);
    const char* none = nullptr;
    const char* default_name = "default";
    dynarray_append(paths, &none);
    dynarray_append(names, &default_name);
    if (!all_names)
        return;
    size_t prefix_length = strlen(prefix);
    for (const char* const* entry = all_names; *entry; entry++) {
        const char* name = *entry;
        size_t length = strlen(name);
        if (!ends_with(name, length, ".png") || ends_with(name, length, "_norm.png") ||
            ends_with(name, length, "_spec.png"))
            continue;
        const char* slash = strrchr(name, '/');
        const char* base = slash ? slash + 1 : name;
        if (strncmp(base, prefix, prefix_length))
            continue;
        // A base name shorter than prefix + ".png" overlaps the two: nothing is left between.
        size_t base_length = strlen(base);
        // Prefix "ab.p" and base "ab.png" pass both tests above, yet 6 < 4 + 4.
        if (base_length < prefix_length + 4)
            continue;
        // Room for the '@' and the terminator. The label is shorter than the path, so the buffer
        // serves for both, mem_intern having copied the path before it is overwritten.
        char* buffer = (char*)mem_alloc(length + 2);
        buffer[0] = '@';
        memcpy(buffer + 1, name, length + 1);
        const char* path = mem_intern(buffer);
        size_t shown = base_length - prefix_length - 4;
        memcpy(buffer, base + prefix_length, shown);
        buffer[shown] = 0;
        const char* label = mem_intern(buffer);
        free(buffer);
        dynarray_append(paths, &path);
        dynarray_append(names, &label);
    }
}

void skin_build_list(DynArray* paths, DynArray* names, const char* prefix)
{
    skin_build_list_from(paths, names, prefix, file_list_all());
}
