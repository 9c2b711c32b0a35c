/*
 * Synthesises engine noise for the bikes and streams it into one looping sound buffer per slot. A
 * slot's description comes from a built-in default, which a ".braap" text can override and point
 * at a table of recorded engine cycles. An update turns the engine's speed and torque into rpm and
 * load, synthesises enough samples to stay ahead of the play position, then sets pitch, volume and
 * pan from the camera. At each firing the synthesis starts four weighted grains from the table,
 * and the output runs through a feedback delay line that acts as the exhaust pipe. A sound must be
 * created before it is updated; tables and samples are cached until they are freed together.
 */
#include "race/engine_sound.h"

#include "engine/mem.h"
#include "engine/stream.h"
#include "engine/texture.h"
#include "engine/mathlib.h"
#include "platform/quil_audio.h"
#include "platform/quil_log.h"
#include "race/camera.h"
#include "race/game_local.h"
#include "race/render_world.h"
#include "riders/bike.h"
#include "riders/bike_engine.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Per-slot state carried from one update to the next. The voice is also held by the caller through
// its own pointer, and the description and grains point into tables and samples that they do not
// own.
EngineSound engine_sounds[ENGINE_SOUND_SLOTS];

namespace {

const float speed_of_sound = 1140.63f;  // ft/s
const int lead_samples = 4410;           // the writer keeps 0.1 s ahead of the player
const int most_per_update = 8820;
const float most_frequency = 11025;      // keeps one event per sample at most
const int braap_bytes = 1 << 18;         // more of a ".braap" is ignored
const int table_bytes = 1 << 22;

// One decoded sample file. Table entries point straight at samples, so this cache is its owner and
// table code must not free it.
struct CachedSamples {
    char* path;
    float* samples;
    int count;
};

// The samples of these two tables are never released, which lets a slot fall back to them at any
// time after make_builtins.
SoundTable builtin_tables[2];
SoundDescription builtin_descriptions[3];
int builtins_made;
DynArray loaded_tables;   // SoundTable*
DynArray cached_samples;  // CachedSamples
int lists_ready;

// The format must take the two numbers first and the text last, because that is the order in which
// they are passed; with a null text only the numbers are passed.
void post(const char* format, const char* text, int a = 0, int b = 0)
{
    char line[700];
    if (text)
        snprintf(line, sizeof line, format, a, b, text);
    else
        snprintf(line, sizeof line, format, a, b);
    msg_post(line);
}

void post_error_reading(const char* name)
{
    char line[600];
    snprintf(line, sizeof line, "Error reading '%.512s'", name);
    msg_post(line);
}

char* copy_text(const char* s)
{
    size_t n = strlen(s);
    char* c = (char*)mem_alloc(n + 1);
    memcpy(c, s, n + 1);
    return c;
}

// Builds a table with one row and two columns: the same 1024-sample cycle at a quarter of its
// strength for load 0 and at full strength for load 1. With a single row the rpm changes the pitch
// but not the waveform.
void make_builtin_table(SoundTable* t, const char* name, int two_stroke)
{
    const int n = 1024;
    float* wave[2] = {(float*)mem_alloc(n * sizeof(float)), (float*)mem_alloc(n * sizeof(float))};
    for (int i = 0; i < n; i++) {
        float x = i / 1023.0f, w;
        // One full sine swing over the first quarter of the cycle, fading linearly to zero at x =
        // 0.25, then silence.
        if (two_stroke)
            w = x < 0.25f ? sinf(25.132741f * x) * (1 - 4 * x) : 0;
        else {
            // The offset 0.5246 makes this term close to zero at both x = 0 and x = 1 (sin 0.5246
            // is about 0.5), so consecutive cycles join without a step.
            w = (fabsf(sinf(9.42477796f * x + 0.5246f)) - 0.5f) * 0.5f;
            if (x < 0.25f)
                w += sinf(50.26548f * x) * (1 - 4 * x);
        }
        wave[0][i] = w * 0.25f;
        wave[1][i] = w;
    }
    t->name = copy_text(name);
    t->rows = 1;
    t->columns = 2;
    t->row_keys = (float*)mem_alloc(sizeof(float));
    t->row_keys[0] = 0;
    t->column_keys = (float*)mem_alloc(2 * sizeof(float));
    t->column_keys[0] = 0;
    t->column_keys[1] = 1;
    t->entries = (SoundEntry*)mem_alloc(2 * sizeof(SoundEntry));
    for (int c = 0; c < 2; c++)
        t->entries[c] = {wave[c], n, 1, nullptr, 0, 0, (float)c};
}

void make_builtin_description(SoundDescription* d, const SoundTable* table, float firings, float low, float high,
                              float l1, float l2, float gain)
{
    memset(d, 0, sizeof *d);
    d->table = table;
    d->firings_per_rev = firings;
    d->low_torque = low;
    d->high_torque = high;
    d->min_rpm = 1000;
    // An offset of a whole ring means no delay. The pipe call below then fills taps 0 to 15.
    for (int i = 0; i < ENGINE_SOUND_TAPS; i++)
        d->tap_delay[i] = ENGINE_SOUND_RING;
    engine_sound_set_pipe(d, l1, l2, gain, 0, 15);
    d->bias[0] = 0;
    d->bias_count = 1;
    d->scale[0] = 1;
    d->scale_count = 1;
}

void make_builtins()
{
    if (builtins_made)
        return;
    builtins_made = 1;
    make_builtin_table(&builtin_tables[0], "default_four_stroke", 0);
    make_builtin_table(&builtin_tables[1], "default_two_stroke", 1);
    make_builtin_description(&builtin_descriptions[0], &builtin_tables[0], 0.5f, -2.5f, 2.5f, 5.0f, 0.9182072f, -0.85f);
    make_builtin_description(&builtin_descriptions[1], &builtin_tables[1], 1.0f, -3.5f, 3.5f, 1.75f, 0.3f, -0.75f);
    // Differs from the previous description just in its high torque: 1.5 instead of 3.5, so a
    // weaker engine already reaches full load.
    make_builtin_description(&builtin_descriptions[2], &builtin_tables[1], 1.0f, -3.5f, 1.5f, 1.75f, 0.3f, -0.75f);
}

// Has to run before either list is searched or appended to. Freeing the tables clears the flag, so
// the lists are set up again on the next load.
void ready_lists()
{
    if (lists_ready)
        return;
    lists_ready = 1;
    dynarray_init(&loaded_tables, sizeof(SoundTable*));
    dynarray_init(&cached_samples, sizeof(CachedSamples));
}

// The whole stream, at most limit bytes, NUL-terminated; *n gets the length.
char* read_all(Stream* s, int limit, size_t* n)
{
    // The buffer starts at 4096 bytes and doubles up to the limit, always with one byte more than
    // its capacity for the terminator. A read error ends the data just like the end of the stream.
    // The caller frees the result.
    int capacity = 4096, length = 0;
    char* data = (char*)mem_alloc(capacity + 1);
    for (;;) {
        if (length == capacity) {
            if (capacity >= limit)
                break;
            int grown = capacity * 2 > limit ? limit : capacity * 2;
            char* bigger = (char*)mem_alloc(grown + 1);
            memcpy(bigger, data, length);
            free(data);
            data = bigger;
            capacity = grown;
        }
        int got = stream_read(s, data + length, capacity - length);
        if (got <= 0)
            break;
        length += got;
    }
    data[length] = 0;
    *n = (size_t)length;
    return data;
}

// ---------------------------------------------------------------------------
// SOUNDTABLE text

struct Tokens {
    const char* p;
    const char* end;
};

int is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The next white-space separated token into buffer (cut at size - 1); 0 at the end.
int next_token(Tokens* t, char* buffer, int size)
{
    while (t->p < t->end && is_space(*t->p))
        t->p++;
    if (t->p >= t->end)
        return 0;
    int n = 0;
    while (t->p < t->end && !is_space(*t->p)) {
        if (n < size - 1)
            buffer[n++] = *t->p;
        // The rest of an overlong token is skipped, not left behind to be taken for the next
        // token.
        t->p++;
    }
    buffer[n] = 0;
    return 1;
}

int token_float(Tokens* t, float* v)
{
    char b[64];
    if (!next_token(t, b, sizeof b))
        return 0;
    char* e;
    float f = strtof(b, &e);
    // The whole token must be a number: "12a", "inf" and "nan" are all refused.
    if (e == b || *e || !std::isfinite(f))
        return 0;
    *v = f;
    return 1;
}

int token_int(Tokens* t, long long* v)
{
    char b[64];
    if (!next_token(t, b, sizeof b))
        return 0;
    char* e;
    long long i = strtoll(b, &e, 10);
    if (e == b || *e)
        return 0;
    *v = i;
    return 1;
}

// Keys must not decrease, because the synthesis finds its row and column by scanning for the first
// key above a value. Equal neighbours are accepted; the zero span they give is handled there.
int read_keys(Tokens* t, float* keys, int n)
{
    for (int i = 0; i < n; i++)
        if (!token_float(t, &keys[i]) || (i > 0 && keys[i] < keys[i - 1]))
            return 0;
    return 1;
}

// ---------------------------------------------------------------------------
// Sample files

int fetch_sample_file(void*, const char* path, const float** samples, int* count)
{
    ready_lists();
    for (int i = 0; i < cached_samples.count; i++) {
        CachedSamples* c = (CachedSamples*)dynarray_at(&cached_samples, i);
        if (strcmp(c->path, path) == 0) {
            *samples = c->samples;
            *count = c->count;
            return 1;
        }
    }
    Stream* s = stream_open(path, "rb");
    if (!s)
        return 0;
    size_t n = 0;
    char* raw = read_all(s, ENGINE_SOUND_MAX_SAMPLES * 2, &n);
    stream_close(s);
    int m = (int)(n / 2);  // a trailing odd byte is ignored
    if (m <= 0) {
        free(raw);
        return 0;
    }
    float* data = (float*)mem_alloc(m * sizeof(float));
    for (int i = 0; i < m; i++) {
        // Samples are signed 16-bit, low byte first: the bytes 00 C0 give -16384, which becomes
        // -0.5. The casts to unsigned keep a low byte of 0x80 or more from spreading its sign into
        // the high byte.
        int16_t v = (int16_t)((uint8_t)raw[2 * i] | ((uint8_t)raw[2 * i + 1] << 8));
        data[i] = v * (1.0f / 32768);
    }
    free(raw);
    CachedSamples c = {copy_text(path), data, m};
    dynarray_append(&cached_samples, &c);
    *samples = data;
    *count = m;
    return 1;
}

const SoundTable* fetch_table_file(void*, const char* name) { return engine_sound_load_table(name); }

// Applies a ".braap" line's number list; returns the count (>= 0).
int read_list(const char* p, float* list)
{
    // Stops at the first thing that is not a finite number, so "10 20 x 30" gives 2 values.
    // Numbers beyond ENGINE_SOUND_LIST are ignored.
    int n = 0;
    while (n < ENGINE_SOUND_LIST) {
        char* e;
        float f = strtof(p, &e);
        if (e == p || !std::isfinite(f))
            break;
        list[n++] = f;
        p = e;
    }
    return n;
}

// The keyword at p, followed by white space or the end: what follows it, else null.
const char* list_keyword(const char* p, const char* word)
{
    size_t n = strlen(word);
    if (strncmp(p, word, n) != 0)
        return nullptr;
    // Unlike the prefix match in keyword_float, this asks for a whole word: "bias 3" matches and
    // "biased 3" does not.
    if (p[n] && !is_space(p[n]))
        return nullptr;
    return p + n;
}

// A float after a keyword that is matched as a prefix (a scanf pattern): 1 when it parsed.
int keyword_float(const char* p, const char* word, float* v, int* matched)
{
    // Because of the prefix match "minrpm1500" works as well as "minrpm 1500". A 0 result has two
    // meanings, which matched tells apart: it is set when the keyword was there but its number was
    // bad, and left alone otherwise.
    size_t n = strlen(word);
    if (strncmp(p, word, n) != 0)
        return 0;
    *matched = 1;
    char* e;
    float f = strtof(p + n, &e);
    if (e == p + n || !std::isfinite(f))
        return 0;
    *v = f;
    return 1;
}

void read_pipe(SoundDescription* d, const char* p)
{
    // These values stand in for numbers missing from the end of the line: "pipe 4 1" keeps the
    // gain of -0.85 and uses taps 0 to 15.
    float v[3] = {5.0f, 0.9182072f, -0.85f};
    long taps[2] = {0, 15};
    int i = 0;
    for (; i < 3; i++) {
        char* e;
        float f = strtof(p, &e);
        if (e == p || !std::isfinite(f))
            break;
        v[i] = f;
        p = e;
    }
    // The tap range is read only when all three floats were present, since otherwise p is not at
    // the range.
    for (int j = 0; i == 3 && j < 2; j++) {
        char* e;
        long t = strtol(p, &e, 10);
        if (e == p)
            break;
        // Limited before the cast to int, as a long may not fit; engine_sound_set_pipe narrows the
        // range further to 0..15.
        taps[j] = t < -1000 ? -1000 : t > 1000 ? 1000 : t;
        p = e;
    }
    engine_sound_set_pipe(d, v[0], v[1], v[2], (int)taps[0], (int)taps[1]);
}

// The name of the stream to try for a sound file: from the texture name, ".braap" in
// place of its extension, then cut at each '-' from the right, then the class default.
Stream* open_braap(const char* name, const Bike* bike)
{
    if (name) {
        size_t n = strlen(name);
        // Eight spare bytes cover ".braap" and its terminator even when the name has no extension
        // to remove.
        char* base = (char*)mem_alloc(n + 8);
        memcpy(base, name, n + 1);
        const char* slash = strrchr(base, '/');
        // Dots and dashes are looked for after the last slash only, so folder names are never cut.
        char* from = slash ? (char*)slash + 1 : base;
        char* dot = strrchr(from, '.');
        if (dot)
            *dot = 0;
        // For "@a/red-2-x.png" this tries "@a/red-2-x.braap", "@a/red-2.braap" and "@a/red.braap".
        // The suffix is taken off again after each attempt so that the next dash is searched for
        // in the bare name.
        for (;;) {
            size_t len = strlen(base);
            memcpy(base + len, ".braap", 7);
            Stream* s = stream_open(base, "rb");
            base[len] = 0;
            if (s) {
                free(base);
                return s;
            }
            char* dash = strrchr(from, '-');
            if (!dash)
                break;
            *dash = 0;
        }
        free(base);
    }
    const char* fallback = engine_sound_default_file(bike);
    return fallback ? stream_open(fallback, "rb") : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Readers

SoundTable* engine_sound_parse_table(const char* name, const char* text, size_t n, EngineSoundSampleFetch fetch,
                                     void* context)
{
    // The text is "SOUNDTABLE", the row and column counts, the row keys (rpm), the column keys
    // (load), then the cells row by row. A cell is a list of integers ended by -1, a cycle count
    // and a sample file name. A failure posts a message, frees what was built and returns null; on
    // success the caller owns the table.
    Tokens t = {text, text + n};
    char word[1024];
    long long rows, columns;
    if (!next_token(&t, word, sizeof word) || strcmp(word, "SOUNDTABLE") != 0 || !token_int(&t, &rows) ||
        !token_int(&t, &columns) || rows < 1 || rows > ENGINE_SOUND_MAX_ROWS || columns < 1 ||
        columns > ENGINE_SOUND_MAX_COLUMNS) {
        post_error_reading(name);
        return nullptr;
    }
    SoundTable* table = (SoundTable*)mem_alloc(sizeof(SoundTable));
    memset(table, 0, sizeof *table);
    table->rows = (int)rows;
    table->columns = (int)columns;
    table->row_keys = (float*)mem_alloc(rows * sizeof(float));
    table->column_keys = (float*)mem_alloc(columns * sizeof(float));
    table->entries = (SoundEntry*)mem_alloc(rows * columns * sizeof(SoundEntry));
    // Cleared so that engine_sound_table_free can be called on a half-read table: the remap
    // pointers not yet filled are null.
    memset(table->entries, 0, rows * columns * sizeof(SoundEntry));
    table->name = copy_text(name);
    if (!read_keys(&t, table->row_keys, table->rows) || !read_keys(&t, table->column_keys, table->columns)) {
        post_error_reading(name);
        engine_sound_table_free(table);
        return nullptr;
    }
    long long* remap = (long long*)mem_alloc(ENGINE_SOUND_MAX_REMAP * sizeof(long long));
    for (int r = 0; r < table->rows; r++)
        for (int c = 0; c < table->columns; c++) {
            SoundEntry* e = &table->entries[r * table->columns + c];
            e->row_key = table->row_keys[r];
            e->column_key = table->column_keys[c];
            int count = 0;
            for (;;) {
                long long v;
                // The closing -1 is still accepted when the list is exactly full.
                if (!token_int(&t, &v) || (v != -1 && count == ENGINE_SOUND_MAX_REMAP)) {
                    post("(%d, %d) Bad remap entry", nullptr, r, c);
                    free(remap);
                    engine_sound_table_free(table);
                    return nullptr;
                }
                if (v == -1)
                    break;
                remap[count++] = v;
            }
            float cycles;
            if (!token_float(&t, &cycles) || !next_token(&t, word, sizeof word)) {
                post_error_reading(name);
                free(remap);
                engine_sound_table_free(table);
                return nullptr;
            }
            const float* samples = nullptr;
            int sample_count = 0;
            if (!fetch || !fetch(context, word, &samples, &sample_count) || sample_count <= 0) {
                post("(%d, %d) Error reading '%.512s'", word, r, c);
                free(remap);
                engine_sound_table_free(table);
                return nullptr;
            }
            // A cycle needs at least one sample, and the count is a modulus.
            if (!(cycles >= 1) || cycles > (float)sample_count) {
                post("(%d, %d) Bad cycle count", nullptr, r, c);
                free(remap);
                engine_sound_table_free(table);
                return nullptr;
            }
            if (sample_count > ENGINE_SOUND_MAX_SAMPLES)
                sample_count = ENGINE_SOUND_MAX_SAMPLES;
            e->samples = samples;
            e->sample_count = sample_count;
            // A fraction is dropped: 2.5 cycles count as 2. The check above guarantees at least 1,
            // which the modulus below and the synthesis rely on.
            e->cycle_count = (int32_t)cycles;
            if (count > 0) {
                e->remap = (int32_t*)mem_alloc(count * sizeof(int32_t));
                for (int i = 0; i < count; i++) {
                    // Brings each entry into 0..cycle_count - 1. With 4 cycles, 6 becomes 2 and -3
                    // becomes 1, since % keeps the sign of its left side.
                    long long m = remap[i] % e->cycle_count;
                    e->remap[i] = (int32_t)(m < 0 ? m + e->cycle_count : m);
                }
                e->remap_count = count;
            }
        }
    free(remap);
    return table;
}

void engine_sound_table_free(SoundTable* table)
{
    if (!table)
        return;
    // The samples are not freed here because they came from the fetch callback; for tables loaded
    // from files they belong to the sample cache.
    if (table->entries)
        for (int i = 0; i < table->rows * table->columns; i++)
            free(table->entries[i].remap);
    free(table->entries);
    free(table->row_keys);
    free(table->column_keys);
    free(table->name);
    free(table);
}

const SoundTable* engine_sound_load_table(const char* path)
{
    ready_lists();
    // Tables are shared by path, so several slots may point at the same one; callers must not free
    // the result. A table that failed to load is not remembered and is read again on the next
    // request.
    for (int i = 0; i < loaded_tables.count; i++) {
        SoundTable* t = *(SoundTable**)dynarray_at(&loaded_tables, i);
        if (strcmp(t->name, path) == 0)
            return t;
    }
    Stream* s = stream_open(path, "rb");
    if (!s) {
        post_error_reading(path);
        return nullptr;
    }
    size_t n = 0;
    char* text = read_all(s, table_bytes, &n);
    stream_close(s);
    SoundTable* t = engine_sound_parse_table(path, text, n, fetch_sample_file, nullptr);
    free(text);
    if (t)
        dynarray_append(&loaded_tables, &t);
    return t;
}

void engine_sound_parse_braap(SoundDescription* d, const char* text, size_t n, EngineSoundTableFetch fetch,
                              void* context)
{
    // A description from a file has no resonator until its "pipe" line.
    engine_sound_set_pipe(d, 1, 1, 0, 0, 15);
    // The table, torque limits and minimum rpm are not reset, so d must already hold a complete
    // description; lines missing from the text leave those values as they were.
    d->bias_count = d->scale_count = 0;
    char line[8192];
    size_t i = 0;
    while (i < n) {
        size_t len = 0;
        while (i < n && text[i] != '\n') {
            // A line longer than the buffer is cut, but its remaining characters are still
            // consumed, so they are not read as another line.
            if (len < sizeof line - 1)
                line[len++] = text[i];
            i++;
        }
        i++;
        line[len] = 0;
        if (char* hash = strchr(line, '#'))
            *hash = 0;
        const char* p = line;
        while (*p && is_space(*p))
            p++;
        const char* rest;
        float v;
        int matched = 0;
        if (strncmp(p, "pipe", 4) == 0)
            read_pipe(d, p + 4);
        else if (keyword_float(p, "minrpm", &v, &matched))
            d->min_rpm = v;
        else if (matched)
            continue;
        else if (keyword_float(p, "lowtorque", &v, &matched))
            d->low_torque = v;
        else if (matched)
            continue;
        else if (keyword_float(p, "hightorque", &v, &matched))
            d->high_torque = v;
        else if (matched)
            continue;
        else if ((rest = list_keyword(p, "bias")))
            d->bias_count = read_list(rest, d->bias);
        else if ((rest = list_keyword(p, "scale")))
            d->scale_count = read_list(rest, d->scale);
        else if ((rest = list_keyword(p, "soundtable"))) {
            Tokens t = {rest, rest + strlen(rest)};
            char name[1024];
            // When the table cannot be fetched the description keeps the one it had, so d->table
            // stays usable.
            if (next_token(&t, name, sizeof name) && fetch)
                if (const SoundTable* table = fetch(context, name))
                    d->table = table;
        }
    }
    // The synthesis takes the event number modulo these counts, so neither may be zero. The
    // fallbacks, adding 0 and multiplying by 1, leave the rpm unchanged.
    if (d->bias_count < 1) {
        d->bias[0] = 0;
        d->bias_count = 1;
    }
    if (d->scale_count < 1) {
        d->scale[0] = 1;
        d->scale_count = 1;
    }
}

// ---------------------------------------------------------------------------
// Interface

const SoundDescription* engine_sound_builtin(int which)
{
    make_builtins();
    return &builtin_descriptions[math_clampi(which, 0, 2)];
}

// Spreads the gain evenly over taps first..last, with lengths running from l1 down to l1 - min(l1,
// l2). Taps outside the range keep their old gain, which is why the ".braap" reader silences all
// of 0..15 before it reads any line.
void engine_sound_set_pipe(SoundDescription* d, float l1, float l2, float gain, int first, int last)
{
    if (!std::isfinite(l1))
        l1 = 0;
    if (!std::isfinite(l2))
        l2 = 0;
    if (!std::isfinite(gain))
        gain = 0;
    first = math_clampi(first, 0, 15);
    last = math_clampi(last, first, 15);
    int n = last - first + 1;
    float m = l1 < l2 ? l1 : l2;
    for (int i = first; i <= last; i++) {
        float x = (float)(i - first);
        float length = l1;
        if (n > 1) {
            float q = x / (n - 1);
            // With l1 = 5, l2 = 0.918 and 16 taps, the first tap gets 5 ft; at the last one x is
            // 15 and q is 1, so it gets 5 - 16 * 0.918 / 16 = 4.082 ft. The squared term makes the
            // spacing uneven.
            length = l1 - (x + q * q) * m / n;
        }
        // There and back at the speed of sound; kept within the history.
        double delay = std::round(2.0 * length * ENGINE_SOUND_RATE / speed_of_sound);
        delay = delay < 0 ? 0 : delay > ENGINE_SOUND_RING - 1 ? ENGINE_SOUND_RING - 1 : delay;
        // Stored as a forward offset: adding RING - delay and masking gives the same place as
        // going back by delay, without a negative index.
        d->tap_delay[i] = ENGINE_SOUND_RING - (int)delay;
        d->tap_gain[i] = gain / n;
    }
}

const char* engine_sound_default_file(const Bike* bike)
{
    if (!bike || !bike->model.bike_class)
        return nullptr;
    const char* c = bike->model.bike_class;
    if (strcmp(c, "50") == 0)
        return "@default50.braap";
    if (strcmp(c, "125") == 0)
        return "@default125.braap";
    if (strcmp(c, "250f") == 0)
        return "@default250f.braap";
    if (strcmp(c, "250") == 0)
        return "@default250.braap";
    if (strcmp(c, "450f") == 0)
        return "@default450f.braap";
    return nullptr;
}

void engine_sound_set_audible(int slot, float gain)
{
    // Creating the slot's sound sets this back to 1, so a gain set earlier is lost. A new gain is
    // heard from the next update.
    if (slot >= 0 && slot < ENGINE_SOUND_SLOTS)
        engine_sounds[slot].audible_gain = std::isfinite(gain) ? math_clampf(gain, 0, 1) : 0;
}

// Replaces the sound held in *sound and restarts the slot's synthesis. Without an audio device,
// *sound ends up null, which engine_sound_update ignores, but the description is still prepared. A
// missing bike or a slot out of range uses slot 0.
void engine_sound_create(QuilSound** sound, Bike* bike, const char* file_name)
{
    make_builtins();
    int slot = bike ? bike->slot : 0;
    if (slot < 0 || slot >= ENGINE_SOUND_SLOTS)
        slot = 0;
    EngineSound* s = &engine_sounds[slot];
    if (sound && *sound) {
        if (s->voice == *sound)
            s->voice = nullptr;
        quil_sound_free(*sound);
        *sound = nullptr;
    }
    s->voice = nullptr;
    if (game_devices.audio) {
        static unsigned char silence[ENGINE_SOUND_RING];
        // 128 is the midpoint of unsigned 8-bit audio. The zero-initialised array is filled on
        // first use, and its first byte shows whether that was done.
        if (!silence[0])
            memset(silence, 128, sizeof silence);
        s->voice = quil_sound_create(game_devices.audio, ENGINE_SOUND_RING, silence, 0);
        if (s->voice) {
            quil_sound_set_loop(s->voice, 1);
            // The looping voice starts right away but muted; the first update gives it a volume.
            quil_sound_set_volume(s->voice, 0);
            quil_sound_play(s->voice);
        }
    }
    if (sound)
        *sound = s->voice;

    memset(s->history, 0, sizeof s->history);
    s->frequency = 10;
    s->audible_gain = 1;
    s->previous_rpm = 1000;
    s->write_position = 11025;
    s->phase = 0;
    s->events = 0;

    const char* cls = bike ? bike->model.bike_class : nullptr;
    int base = 0;
    // The "50" class gets the weaker two-stroke, other classes that do not end in 'f' the normal
    // two-stroke, and the rest, including a missing or empty class, the four-stroke: "250" is
    // two-stroke, "250f" four-stroke.
    if (cls && strcmp(cls, "50") == 0)
        base = 2;
    else if (cls && *cls && cls[strlen(cls) - 1] != 'f')
        base = 1;
    s->description = builtin_descriptions[base];

    const char* name = file_name;
    // A file name given by the caller wins, then the name of the texture on the bike, then the
    // texture named by its model.
    if (!name && bike) {
        const char* texture = bike->bike_texture ? texture_name(bike->bike_texture) : nullptr;
        name = texture ? texture : bike->model.bike_texture;
    }
    if (Stream* in = open_braap(name, bike)) {
        size_t n = 0;
        char* text = read_all(in, braap_bytes, &n);
        stream_close(in);
        engine_sound_parse_braap(&s->description, text, n, fetch_table_file, nullptr);
        free(text);
    }
    // Grains start with valid samples but no gain, so they are silent until the first event. This
    // comes after the ".braap" is read because that may change the table.
    const SoundEntry* first = &s->description.table->entries[0];
    for (SoundGrain& g : s->grains)
        g = {first->samples, first->sample_count, 0, 0, 0};
}

void engine_sound_synthesise(EngineSound* s, float rpm, float load, int k, float* out)
{
    const SoundDescription* d = &s->description;
    const SoundTable* table = d->table;
    if (k > ENGINE_SOUND_RING)
        k = ENGINE_SOUND_RING;
    // Values that are not finite must not get into previous_rpm, because the next call starts its
    // glide from there.
    if (!std::isfinite(rpm))
        rpm = s->previous_rpm;
    if (!(load >= 0))
        load = 0;
    if (load > 1)
        load = 1;
    // Only the taps that sound.
    int taps = 0, tap_offset[ENGINE_SOUND_TAPS];
    float tap_gain[ENGINE_SOUND_TAPS];
    for (int i = 0; i < ENGINE_SOUND_TAPS; i++)
        if (d->tap_gain[i] != 0) {
            tap_offset[taps] = d->tap_delay[i];
            tap_gain[taps++] = d->tap_gain[i];
        }
    const uint32_t one = 1u << 24;
    // The phase is fixed point with 24 fraction bits, and passing 1.0 is one firing. Since the
    // frequency is at most a quarter of the sample rate, one subtraction per event is enough to
    // bring the phase back below 1.0.
    uint32_t increment = (uint32_t)std::lround(s->frequency / ENGINE_SOUND_RATE * one);
    int write = s->write_position & (ENGINE_SOUND_RING - 1);
    for (int j = 0; j < k; j++) {
        float v = 0;
        for (int t = 0; t < taps; t++)
            v += tap_gain[t] * s->history[(write + tap_offset[t]) & (ENGINE_SOUND_RING - 1)];
        for (SoundGrain& g : s->grains) {
            uint32_t i = g.position >> 10;
            // A grain that has run out of samples adds nothing, and its position stops advancing
            // so that it cannot wrap round and start again.
            if (i < (uint32_t)g.sample_count) {
                v += g.gain * g.samples[i];
                g.position += g.step;
            }
        }
        // Bounds the feedback: a description whose pipe gain is above 1 in size would otherwise
        // grow without end.
        v = math_clampf(v, -16, 16);
        s->history[write] = v;
        out[j] = v;
        s->phase += increment;
        if (s->phase >= one) {
            uint32_t e = s->events;
            // The rpm glides from the previous call's value to the new one across the block. Bias
            // and scale are picked by event number: with biases 0 and 50 and scales 1 and 0.9, an
            // odd event at 6000 rpm uses (6000 + 50) * 0.9 = 5445.
            float r = (s->previous_rpm + (rpm - s->previous_rpm) * j / k + d->bias[e % (uint32_t)d->bias_count]) *
                      d->scale[e % (uint32_t)d->scale_count];
            if (!(r >= d->min_rpm))
                r = d->min_rpm;
            int j1 = 0;
            while (j1 < table->rows && !(table->row_keys[j1] > r))
                j1++;
            // With row keys 2000, 4000 and 8000 and r = 5000, the scan stops at row 2, so rows 1
            // and 2 are blended with fr = 0.25. Beyond either end both indices clamp to the same
            // row.
            int r0 = math_clampi(j1 - 1, 0, table->rows - 1), r1 = math_clampi(j1, 0, table->rows - 1);
            int c1 = 0;
            while (c1 < table->columns && !(table->column_keys[c1] > load))
                c1++;
            int c0 = math_clampi(c1 - 1, 0, table->columns - 1);
            c1 = math_clampi(c1, 0, table->columns - 1);
            // Subtracting instead of zeroing keeps the part of the phase beyond 1.0, so firings do
            // not drift late.
            s->phase -= one;
            s->events += 1;
            // At 6000 rpm with 0.5 firings per revolution this is 50 Hz.
            s->frequency = math_clampf(r * d->firings_per_rev / 60, 5, most_frequency);
            increment = (uint32_t)std::lround(s->frequency / ENGINE_SOUND_RATE * one);
            // A fraction of 1 is right when both indices are equal or their keys coincide: the
            // whole weight goes to the second entry. The four gains therefore add up to 1.
            float fr = 1, fc = 1;
            float dr = table->row_keys[r1] - table->row_keys[r0], dc = table->column_keys[c1] - table->column_keys[c0];
            if (r0 != r1 && dr > 0)
                fr = math_clampf((r - table->row_keys[r0]) / dr, 0, 1);
            if (c0 != c1 && dc > 0)
                fc = math_clampf((load - table->column_keys[c0]) / dc, 0, 1);
            const SoundEntry* entries[4] = {
                &table->entries[r0 * table->columns + c0], &table->entries[r1 * table->columns + c0],
                &table->entries[r0 * table->columns + c1], &table->entries[r1 * table->columns + c1]};
            float gains[4] = {(1 - fr) * (1 - fc), fr * (1 - fc), (1 - fr) * fc, fr * fc};
            for (int g = 0; g < 4; g++) {
                const SoundEntry* en = entries[g];
                // Consecutive events play consecutive cycles of the recording, or follow the remap
                // list when there is one.
                uint32_t u = s->events;
                if (en->remap_count > 0)
                    u = (uint32_t)en->remap[u % (uint32_t)en->remap_count];
                float cycle = (float)en->sample_count / en->cycle_count;
                // The four grains are overwritten even if they are still sounding, so a firing
                // cuts off the one before it.
                SoundGrain* gr = &s->grains[g];
                gr->samples = en->samples;
                gr->sample_count = en->sample_count;
                gr->gain = gains[g];
                // The position has 10 fraction bits. With 44100 samples holding 10 cycles, a cycle
                // is 4410 samples, and event 13 starts at cycle 3, sample 13230.
                gr->position = (uint32_t)std::lround((u % (uint32_t)en->cycle_count) * cycle) << 10;
                // The step stretches or squeezes the recording so that one cycle lasts one firing
                // period, whatever rpm it was recorded at.
                gr->step = (uint32_t)std::lround(s->frequency / ENGINE_SOUND_RATE * cycle * 1024);
            }
        }
        write = (write + 1) & (ENGINE_SOUND_RING - 1);
    }
    s->write_position = write;
    s->previous_rpm = rpm;
}

void engine_sound_update(Bike* bike, QuilSound* sound, float volume)
{
    if (!bike || !sound)
        return;
    EngineSound* s = nullptr;
    // The bike's own slot is tried first; the search then covers a sound registered under another
    // slot, such as slot 0 for a bike whose number was out of range.
    if (bike->slot >= 0 && bike->slot < ENGINE_SOUND_SLOTS && engine_sounds[bike->slot].voice == sound)
        s = &engine_sounds[bike->slot];
    for (int i = 0; !s && i < ENGINE_SOUND_SLOTS; i++)
        if (engine_sounds[i].voice == sound)
            s = &engine_sounds[i];
    if (!s)
        return;
    const SoundDescription* d = &s->description;
    float rpm = bike_engine_rpm(bike);
    float span = d->high_torque - d->low_torque;
    // Maps low torque to 0 and high torque to 1: with limits of -2.5 and 2.5, zero torque gives
    // 0.5. Values outside that are limited in the synthesis.
    float load = span != 0 ? (bike_engine_torque(bike) - d->low_torque) / span : 0;

    // The number of samples that puts the writer lead_samples past the play position. With the
    // player at 20000 and the writer at 22000 it is 2410. The mask handles the wrap and needs a
    // ring size that is a power of two.
    int k = (quil_sound_position(sound) + ENGINE_SOUND_RING + lead_samples - s->write_position) & (ENGINE_SOUND_RING - 1);
    if (k > most_per_update)
        k = most_per_update;
    if (k > 0) {
        static float values[most_per_update];
        static unsigned char bytes[most_per_update];
        engine_sound_synthesise(s, rpm, load, k, values);
        for (int j = 0; j < k; j++) {
            // -1, 0 and 1 become 0, 127 and 254; louder samples are clipped to a byte here, while
            // the history keeps them unclipped.
            long b = std::lround(127 * values[j] + 127);
            bytes[j] = (unsigned char)(b < 0 ? 0 : b > 255 ? 255 : b);
        }
        // The synthesis has already moved write_position on by k, so the block starts k places
        // back.
        quil_sound_write(sound, k, bytes, (s->write_position - k) & (ENGINE_SOUND_RING - 1));
    } else
        s->previous_rpm = rpm;

    const dReal* p = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
    const dReal* v = dBodyGetLinearVel(bike->bodies[BIKE_FRAME]);
    float to_listener[3], d2 = 0;
    for (int i = 0; i < 3; i++) {
        to_listener[i] = render_last_camera_position[i] - (float)p[i];
        d2 += to_listener[i] * to_listener[i];
    }
    float ratio = 1, pan = 0, distance = sqrtf(d2);
    // Closer than 1/32 ft the direction is meaningless and the division could be by zero, so pitch
    // and pan stay neutral.
    if (d2 >= 1.0f / 1024) {
        float a = 1, b = 1, side = 0;
        for (int i = 0; i < 3; i++) {
            float u = to_listener[i] / distance;
            // The Doppler shift, with u pointing from the bike to the listener. A bike coming at a
            // tenth of the speed of sound towards a still listener gives b = 0.9 and a pitch ratio
            // of about 1.11.
            a -= camera_listener_velocity[i] * u / speed_of_sound;
            b -= (float)v[i] * u / speed_of_sound;
            // The minus sign turns u round to point from the listener to the bike; its part along
            // the camera axis in elements 0, 3 and 6 becomes the pan.
            side -= u * render_last_camera_matrix[i * 3];
        }
        ratio = a <= 8 * b ? a / b : 0.125f;
        pan = side;
    }
    float rate = ratio * ENGINE_SOUND_RATE;
    rate = std::isfinite(rate) ? math_clampf(rate, 100, 1000000) : (float)ENGINE_SOUND_RATE;
    quil_sound_set_rate(sound, (int)std::lround(rate));
    // Full level within 1 ft, a half at 49 ft and a third at 97 ft.
    float falloff = distance > 1 ? 1 + (distance - 1) / 48 : 1;
    float level = volume * s->audible_gain * 32767 / falloff;
    level = std::isfinite(level) ? math_clampf(level, 0, 32767) : 0;
    quil_sound_set_volume(sound, (int)std::lround(level));
    pan = std::isfinite(pan) ? math_clampf(pan, -1, 1) : 0;
    quil_sound_set_pan(sound, (int)std::lround(pan * 32767));
}

// Frees the loaded tables and the sample cache together. Pointers from engine_sound_load_table are
// invalid afterwards, and sounds that used a loaded table go on with the built-in four-stroke one.
void engine_sound_free_tables()
{
    if (!lists_ready)
        return;
    for (int i = 0; i < loaded_tables.count; i++)
        engine_sound_table_free(*(SoundTable**)dynarray_at(&loaded_tables, i));
    for (int i = 0; i < cached_samples.count; i++) {
        CachedSamples* c = (CachedSamples*)dynarray_at(&cached_samples, i);
        free(c->path);
        free(c->samples);
    }
    dynarray_free(&loaded_tables);
    dynarray_free(&cached_samples);
    lists_ready = 0;
    // Creating a sound makes the built-ins first, so without them no slot has been set up and
    // there is nothing to repair.
    if (!builtins_made)
        return;
    // Descriptions that pointed at a loaded table fall back to their built-in one.
    for (EngineSound& s : engine_sounds)
        if (s.description.table != &builtin_tables[0] && s.description.table != &builtin_tables[1]) {
            s.description.table = &builtin_tables[0];
            const SoundEntry* first = &builtin_tables[0].entries[0];
            // The grains pointed into samples that have just been freed, so they must be reset
            // along with the table before the next synthesis.
            for (SoundGrain& g : s.grains)
                g = {first->samples, first->sample_count, 0, 0, 0};
        }
}
