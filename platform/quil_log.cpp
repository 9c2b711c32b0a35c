/*
 * Provides the platform layer's small services: option lookup, the run's log, message boxes, name
 * aliases, interned texts, a growable array and recursive mutexes. Option queries copy the
 * environment text at first use, search that copy and report a bad setting through the log. A log
 * line is formatted before log_lock is taken, then passes under the lock through the one-time
 * opening step to the size-limited writer. The options, alias and intern state has no lock, so
 * calls that use it must not overlap.
 */
#include "platform/quil_log.h"

#include "platform/quil_time.h"

#include <SDL.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>

void (*quil_close_audio_hook)(void) = nullptr;
void (*quil_close_window_hook)(void) = nullptr;

// ---------------------------------------------------------------------------------------
// Options

static bool options_loaded = false;
// options_find hands out pointers into this string, so they hold only until the options are reset.
static std::string options_text;

// The result points just past the colon and the value is not cut at its ']', so callers must
// recognise the end themselves.
static const char* options_find(const char* name)
{
    if (!options_loaded) {
        const char* env = getenv("QUIL_OPTIONS");
        options_text = env ? env : "";
        options_loaded = true;
    }
    char key[64];
    // Cutting the name at 60 characters keeps the colon in the key: '[' + 60 + ':' + terminator is
    // 63 of the 64 bytes. Without the colon a name would also match longer names that begin with
    // it.
    snprintf(key, sizeof key, "[%.60s:", name);
    const char* hit = strstr(options_text.c_str(), key);
    return hit ? hit + strlen(key) : nullptr;
}

int quil_option_flag(const char* name, int def)
{
    const char* value = options_find(name);
    if (!value)
        return def;
    // The bracket takes part in the comparison, so "[name:yes]" matches but "[name:yesterday]"
    // falls through to the warning.
    if (!strncmp(value, "yes]", 4) || !strncmp(value, "on]", 3))
        return 1;
    if (!strncmp(value, "no]", 3) || !strncmp(value, "off]", 4))
        return 0;
    // This can be the run's first quil_log call and so settle the log file; a call that names the
    // file has to come before queries that may warn.
    quil_log("unrecognized setting for %s\n", name);
    return def;
}

int quil_option_int(const char* name, int def)
{
    const char* value = options_find(name);
    if (!value)
        return def;
    char* end = nullptr;
    errno = 0;
    long n = strtol(value, &end, 10);
    if (end == value) {
        quil_log("unrecognized setting for %s\n", name);
        return def;
    }
    // A long can be wider than an int, so "[name:9999999999]" becomes INT_MAX here rather than a
    // truncated number. Text after the digits is ignored.
    if (n > INT_MAX)
        return INT_MAX;
    if (n < INT_MIN)
        return INT_MIN;
    return (int)n;
}

void quil_options_reset_for_tests()
{
    options_loaded = false;
    options_text.clear();
}

// ---------------------------------------------------------------------------------------
// Log
//
// Lines come from the main, message and mixing threads. Each is built whole (prefix and
// text in one buffer) and goes out in one fwrite followed by a flush, so lines never
// interleave; the lock also keeps a close from racing a write.

static std::mutex log_lock;
static FILE* log_file = nullptr;
static bool log_opened = false;

// For 3725 seconds and 340000 microseconds this gives "[1:02:05.34] ": 3725 / 3600 = 1, 62 % 60 =
// 2, 3725 % 60 = 5 and 340000 / 10000 = 34.
int quil_log_format_prefix(char* out, size_t size, long seconds, long microseconds)
{
    int n = snprintf(out, size, "[%ld:%02ld:%02ld.%02ld] ", seconds / 3600, seconds / 60 % 60,
                     seconds % 60, microseconds / 10000);
    if (n < 0)
        return 0;
    // snprintf returns the length it wanted, so a cut prefix is reported as the size - 1
    // characters stored; callers use the result as an offset. size must be at least 1.
    return (size_t)n < size ? n : (int)size - 1;
}

static int log_prefix_now(char* out, size_t size)
{
    long s = 0, us = 0;
    quil_time_now(&s, &us);
    return quil_log_format_prefix(out, size, s, us);
}

// log_lock held.
// A run's log stops at this size (a flood of lines from a hostile file must not fill the
// disk); one last line says so.
static const size_t log_max_bytes = 16u << 20;
// Counts this run's bytes only: what an appended file already holds is not included, and closing
// the log does not reset it.
static size_t log_written;

static void log_write_locked(const char* line, size_t length)
{
    if (!log_file || log_written >= log_max_bytes)
        return;
    // Counting before the test means the line that reaches the limit is replaced by the notice.
    // The check at the top then stops later lines, so the notice appears once.
    log_written += length;
    if (log_written >= log_max_bytes) {
        static const char cut[] = "Log longer than 16 MiB: the rest of this run is not logged\n";
        fwrite(cut, 1, sizeof cut - 1, log_file);
    } else {
        fwrite(line, 1, length, log_file);
    }
    fflush(log_file);
}

// log_lock held. Lines of our own, short enough for a fixed buffer.
static void log_write_own_locked(const char* format, const char* arg)
{
    char line[1200];
    int p = log_prefix_now(line, sizeof line);
    int n = snprintf(line + p, sizeof line - p, format, arg);
    if (n < 0)
        return;
    // n is the wanted length, which a long path can push past the buffer; clamping keeps the write
    // inside line, at the cost of the final newline.
    size_t length = (size_t)p + (size_t)n;
    if (length >= sizeof line)
        length = sizeof line - 1;
    log_write_locked(line, length);
}

// log_lock held. body is the first call's formatted text.
static void log_open_locked(const char* format, const char* body)
{
    // Set before anything can fail, so an unset path or a failed open is final and later calls do
    // not try again.
    log_opened = true;
    static const char open_key[] = "QUIL_LOGFILE=";
    const char* path = getenv("QUIL_LOGFILE");
    bool own = false;
    // The key is looked for in the format but the path is taken from the formatted text, so
    // "QUIL_LOGFILE=%s" works. Everything after the '=' counts, even a trailing newline.
    if (!path && !strncmp(format, open_key, sizeof open_key - 1)) {
        path = body + (sizeof open_key - 1);
        own = true;
    }
    if (!path)
        return;
    // The 'e' asks for close-on-exec, so child programs do not inherit the log. ">>run.log"
    // appends to run.log; ">run.log" and "run.log" both rewrite it.
    const char* mode = "we";
    if (!strncmp(path, ">>", 2)) {
        mode = "ae";
        path += 2;
    } else if (path[0] == '>') {
        path += 1;
    }
    if (own) {
        // The program's own log in the home folder: a link planted there (by a downloaded
        // folder) is replaced, never followed, and only a regular file is written.
        int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (mode[0] == 'a' ? O_APPEND : O_TRUNC);
        // O_NONBLOCK keeps this open from hanging on a pipe that has no reader.
        int fd = open(path, flags, 0666);
        // With O_NOFOLLOW, ELOOP reports a link as the last path component. unlink removes the
        // link itself and leaves its target alone, and the second open then creates a new file.
        if (fd < 0 && errno == ELOOP && unlink(path) == 0)
            fd = open(path, flags, 0666);
        struct stat st;
        // Checking the open descriptor instead of the path ensures that the file examined is the
        // one written.
        if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            close(fd);
            fd = -1;
        }
        // Non-blocking mode was wanted for the open alone; the stdio writes expect an ordinary
        // blocking descriptor.
        if (fd >= 0)
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        log_file = fd >= 0 ? fdopen(fd, mode[0] == 'a' ? "a" : "w") : nullptr;
        // A failed fdopen leaves the descriptor open, so it has to be closed here.
        if (!log_file && fd >= 0)
            close(fd);
    } else {
        log_file = fopen(path, mode);
    }
    if (!log_file)
        return;
    // These go straight to the locked writer: log_lock is not recursive, so calling quil_log from
    // here would deadlock.
    log_write_own_locked("Logfile \"%s\" opened\n", path);
    log_write_own_locked("%s", "QUIL 0.31\n");
}

void quil_log(const char* format, ...)
{
    if (!format) {
        quil_log_close();
        return;
    }
    char stack[2048];
    char* line = stack;
    // The clock is read before the lock is taken, so lines from different threads can land
    // slightly out of time order.
    int p = log_prefix_now(stack, sizeof stack);
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up args; the copy feeds the second pass when the text has to be
    // formatted again.
    va_copy(again, args);
    int n = vsnprintf(stack + p, sizeof stack - p, format, args);
    va_end(args);
    if (n < 0)
        n = 0;
    size_t length = (size_t)p + (size_t)n;
    // With a 13-character prefix, texts of up to 2034 characters stay on the stack. Longer ones
    // are formatted again into a block of the exact size.
    if (length >= sizeof stack) {
        char* big = (char*)malloc(length + 1);
        if (big) {
            memcpy(big, stack, (size_t)p);
            vsnprintf(big + p, (size_t)n + 1, format, again);
            line = big;
        } else {
            // Without memory the line is still logged, cut to the 2047 characters already in
            // stack.
            length = sizeof stack - 1;
        }
    }
    va_end(again);

    {
        std::lock_guard<std::mutex> hold(log_lock);
        bool opening = false;
        if (!log_opened) {
            log_open_locked(format, line + p);
            // Only the opening call is held back; a later call with the same format is logged like
            // any other line.
            opening = !strncmp(format, "QUIL_LOGFILE=", 13);
        }
        if (!opening)
            log_write_locked(line, length);
    }
    if (line != stack)
        free(line);
}

void quil_log_close()
{
    std::lock_guard<std::mutex> hold(log_lock);
    // Set even when no file was ever opened, so a close before the first line also prevents a
    // later opening.
    log_opened = true;
    if (log_file) {
        fclose(log_file);
        log_file = nullptr;
    }
}

void quil_error(const char* text) { quil_log("Error: %s\n", text); }

void quil_log_reset_for_tests()
{
    std::lock_guard<std::mutex> hold(log_lock);
    if (log_file)
        fclose(log_file);
    log_file = nullptr;
    log_opened = false;
    log_written = 0;
}

// ---------------------------------------------------------------------------------------
// Message box

static bool has_display()
{
    // A variable that is set but empty counts as no display.
    const char* x = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

void quil_message_box(const char* title, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (!title)
        title = "";
    size_t length = strlen(text);
    // The length test guards text[length - 1] when the text is empty; the newline is added only if
    // the text lacks one.
    fprintf(stderr, "%s: %s%s", title, text, length && text[length - 1] == '\n' ? "" : "\n");
    fflush(stderr);
    // Under a virtual X server nobody can press OK, so headless runs opt out.
    if (getenv("KESTREL_NO_MESSAGE_BOX") || !has_display())
        return;
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, title, text, nullptr);
}

// ---------------------------------------------------------------------------------------
// Aliases: a list with newest first; each entry and its two texts share one block.

struct QuilAliasEntry {
    QuilAliasEntry* next;
    const char* name;
    const char* value;
};

static QuilAliasEntry* alias_list = nullptr;

static const QuilAliasEntry* alias_find(const char* name)
{
    for (const QuilAliasEntry* e = alias_list; e; e = e->next)
        if (!strcmp(e->name, name))
            return e;
    return nullptr;
}

// Follows one step only: with a -> b and b -> c, a resolves to b. Without an alias the caller's
// own pointer comes back, with the caller's lifetime.
const char* quil_resolve_alias(const char* name)
{
    const QuilAliasEntry* e = alias_find(name);
    return e ? e->value : name;
}

void quil_alias_reset_for_tests()
{
    while (alias_list) {
        QuilAliasEntry* next = alias_list->next;
        free(alias_list);
        alias_list = next;
    }
}

int quil_alias(const char* name, const char* value)
{
    if (alias_find(name)) {
        quil_log("Second alias for '%s' ('%s') ignored\n", name, value);
        return 0;
    }
    size_t name_size = strlen(name) + 1;
    size_t value_size = strlen(value) + 1;
    // The texts follow the entry directly: for "ab" and "xyz" that is 3 + 4 extra bytes, with the
    // value at offset 3. One free therefore releases everything.
    QuilAliasEntry* e = (QuilAliasEntry*)malloc(sizeof(QuilAliasEntry) + name_size + value_size);
    if (!e) {
        quil_log("Can't alias %s to %s -- out of memory\n", name, value);
        return 0;
    }
    char* texts = (char*)(e + 1);
    memcpy(texts, name, name_size);
    memcpy(texts + name_size, value, value_size);
    e->name = texts;
    e->value = texts + name_size;
    e->next = alias_list;
    alias_list = e;
    return 1;
}

// ---------------------------------------------------------------------------------------
// Names

int quil_name_compare(const char* a, const char* b)
{
    for (;; a++, b++) {
        unsigned char ca = (unsigned char)*a, cb = (unsigned char)*b;
        // Tested before folding, so a shorter name ends the loop: "ab" against "abc" gives 0 - 'c'
        // = -99, and two equal names give 0.
        if (!ca || !cb)
            return (int)ca - (int)cb;
        if (isspace(ca) || ca == '_')
            ca = ' ';
        if (isspace(cb) || cb == '_')
            cb = ' ';
        ca = (unsigned char)tolower(ca);
        cb = (unsigned char)tolower(cb);
        if (ca != cb)
            return (int)ca - (int)cb;
    }
}

// Interned texts: one copy per distinct text, never freed. Hashed, so that a run interning many names (binding texts, fuzz inputs) stays linear.
static std::unordered_set<std::string_view>* intern_set = nullptr;

// Equal texts yield the same pointer, so interned texts can be compared by address. They must not
// be modified, since the set hashes those very bytes.
const char* quil_intern(const char* text)
{
    if (!intern_set)
        intern_set = new (std::nothrow) std::unordered_set<std::string_view>;
    if (!intern_set)
        return nullptr;
    auto found = intern_set->find(std::string_view(text));
    if (found != intern_set->end())
        return found->data();
    size_t size = strlen(text) + 1;
    char* copy = (char*)malloc(size);
    if (!copy)
        return nullptr;
    memcpy(copy, text, size);
    // The stored view must refer to the copy, because the caller's buffer may not last. It leaves
    // out the terminator, but the copy has one, so data() still works as a C string.
    intern_set->insert(std::string_view(copy, size - 1));
    return copy;
}

// ---------------------------------------------------------------------------------------
// Growable array

int quil_vector_init(QuilVector* vector, int element_size, int capacity)
{
    // The fields are set before any check, so a failed init still leaves an array that can be
    // freed.
    vector->elements = nullptr;
    vector->capacity = 0;
    vector->count = 0;
    vector->element_size = element_size;
    if (element_size <= 0)
        return 0;
    if (capacity <= 0)
        return 1;
    void* block = malloc((size_t)capacity * (size_t)element_size);
    if (!block)
        return 0;
    vector->elements = block;
    vector->capacity = capacity;
    return 1;
}

// element must not point into the array itself, since growth may move the block before the copy.
// Pointers to earlier elements go stale for the same reason. An element_size of 0 refuses every
// append.
int quil_vector_append(QuilVector* vector, const void* element)
{
    if (vector->element_size <= 0)
        return 0;
    if (vector->count >= vector->capacity) {
        // Doubling an empty block would leave it empty and the copy below would overrun.
        if (vector->capacity > INT_MAX / 2)
            return 0;
        int capacity = vector->capacity ? vector->capacity * 2 : 16;
        void* block = realloc(vector->elements, (size_t)capacity * (size_t)vector->element_size);
        if (!block)
            return 0;
        // Stored only after realloc succeeded; on failure the old block is still owned and intact.
        vector->elements = block;
        vector->capacity = capacity;
    }
    char* slot = (char*)vector->elements + (size_t)vector->count * (size_t)vector->element_size;
    if (element)
        memcpy(slot, element, (size_t)vector->element_size);
    else
        memset(slot, 0, (size_t)vector->element_size);
    vector->count += 1;
    return 1;
}

void quil_vector_shrink(QuilVector* vector)
{
    if (vector->count == vector->capacity)
        return;
    // Handled apart because realloc to size 0 has no dependable result. The next append starts
    // again with 16 elements.
    if (vector->count == 0) {
        free(vector->elements);
        vector->elements = nullptr;
        vector->capacity = 0;
        return;
    }
    void* block = realloc(vector->elements, (size_t)vector->count * (size_t)vector->element_size);
    if (!block)
        return;
    vector->elements = block;
    vector->capacity = vector->count;
}

void quil_vector_free(QuilVector* vector)
{
    free(vector->elements);
    vector->elements = nullptr;
    vector->capacity = 0;
    // element_size is kept, so the array can be appended to again without another init.
    vector->count = 0;
}

// ---------------------------------------------------------------------------------------
// Mutexes

struct QuilMutex {
    pthread_mutex_t mutex;
};

QuilMutex* quil_mutex_create()
{
    QuilMutex* m = (QuilMutex*)malloc(sizeof(QuilMutex));
    if (!m)
        return nullptr;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // A thread that already holds the mutex can take it again, and must then release it as many
    // times as it took it.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int failed = pthread_mutex_init(&m->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (failed) {
        free(m);
        return nullptr;
    }
    return m;
}

int quil_mutex_wait(QuilMutex* mutex)
{
    return mutex && pthread_mutex_lock(&mutex->mutex) == 0;
}

void quil_mutex_release(QuilMutex* mutex)
{
    if (mutex)
        pthread_mutex_unlock(&mutex->mutex);
}

void quil_mutex_close(QuilMutex* mutex)
{
    if (!mutex)
        return;
    pthread_mutex_destroy(&mutex->mutex);
    free(mutex);
}
