// ".braap" and SOUNDTABLE reading from memory: the input is a ".braap" text, a NUL, then
// the text of the table its "soundtable" line fetches. Whatever they hold, the description
// keeps finite numbers within its limits, the table's entries are playable, and a short
// synthesis over it stays finite and within -16..16.
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "race/engine_sound.h"

namespace {

// Context for fetch_table: the table's text, bounded by table_size, and the table parsed from it,
// which the fuzz entry point frees at the end.
struct Input {
    const char* table_text;
    size_t table_size;
    SoundTable* table;
};

float samples[3000];

// Fails for an empty name or one starting with 'e', so the parser's missing-sample path runs too.
// Otherwise the name's length sets the count: 4 letters give 1 + 1588 = 1589, 8 give 1 + 3176 %
// 3000 = 177. The count stays in 1..3000, within the shared array.
int fetch_samples(void*, const char* name, const float** out, int* count)
{
    size_t n = strlen(name);
    if (n == 0 || name[0] == 'e')
        return 0;
    *out = samples;
    *count = (int)(1 + (n * 397) % 3000);
    return 1;
}

// Ignores the name, so repeated "soundtable" lines share one table once a parse has succeeded;
// after a null result the next line parses again.
const SoundTable* fetch_table(void* context, const char*)
{
    Input* in = (Input*)context;
    if (!in->table)
        in->table = engine_sound_parse_table("fuzz", in->table_text, in->table_size, fetch_samples, nullptr);
    return in->table;
}

bool finite(float v) { return std::isfinite(v); }

void check_table(const SoundTable* t)
{
    if (t->rows < 1 || t->rows > ENGINE_SOUND_MAX_ROWS || t->columns < 1 || t->columns > ENGINE_SOUND_MAX_COLUMNS)
        abort();
    // Keys may repeat but not fall; the test on r keeps the first row from reading index -1.
    for (int r = 0; r < t->rows; r++)
        if (!finite(t->row_keys[r]) || (r && t->row_keys[r] < t->row_keys[r - 1]))
            abort();
    for (int c = 0; c < t->columns; c++)
        if (!finite(t->column_keys[c]) || (c && t->column_keys[c] < t->column_keys[c - 1]))
            abort();
    for (int i = 0; i < t->rows * t->columns; i++) {
        const SoundEntry* e = &t->entries[i];
        if (!e->samples || e->sample_count < 1 || e->cycle_count < 1 || e->cycle_count > e->sample_count)
            abort();
        for (int k = 0; k < e->remap_count; k++)
            if (e->remap[k] < 0 || e->remap[k] >= e->cycle_count)
                abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool filled;
    if (!filled) {
        // A fixed scatter of values in -1..1: i = 0 gives -1, and i = 1 gives (1916 - 1000) / 1000
        // = 0.916.
        for (int i = 0; i < 3000; i++)
            samples[i] = (float)((i * 7919) % 2001 - 1000) / 1000;
        filled = true;
    }
    const char* text = (const char*)data;
    const void* nul = memchr(data, 0, size);
    // For "ab", NUL, "cd" the size is 5, braap_size 2 and table_size 5 - 2 - 1 = 2, with
    // table_text moved past the NUL below. Without a NUL the whole input is the description and
    // the table text is empty.
    size_t braap_size = nul ? (size_t)((const uint8_t*)nul - data) : size;
    Input in = {text + braap_size, nul ? size - braap_size - 1 : 0, nullptr};
    if (nul)
        in.table_text += 1;

    static SoundDescription d;
    // Parsing works on a copy, so the built-in stays intact for later inputs.
    d = *engine_sound_builtin(size % 3);
    engine_sound_parse_braap(&d, text, braap_size, fetch_table, &in);
    if (d.bias_count < 1 || d.bias_count > ENGINE_SOUND_LIST || d.scale_count < 1 || d.scale_count > ENGINE_SOUND_LIST)
        abort();
    for (int i = 0; i < d.bias_count; i++)
        if (!finite(d.bias[i]))
            abort();
    for (int i = 0; i < d.scale_count; i++)
        if (!finite(d.scale[i]))
            abort();
    for (int i = 0; i < ENGINE_SOUND_TAPS; i++)
        if (!finite(d.tap_gain[i]) || d.tap_delay[i] < 1 || d.tap_delay[i] > ENGINE_SOUND_RING)
            abort();
    if (!finite(d.min_rpm) || !finite(d.low_torque) || !finite(d.high_torque))
        abort();
    // The table is either the built-in's own or the one fetched for this input, never one left
    // from an earlier input.
    if (d.table != engine_sound_builtin(size % 3)->table && d.table != in.table)
        abort();
    if (in.table)
        check_table(in.table);

    // The state is static but cleared per input, so no earlier sound carries over. The grains
    // start on the table's first entry, which check_table has shown to exist in a fetched table.
    static EngineSound s;
    memset(&s, 0, sizeof s);
    s.description = d;
    s.frequency = 10;
    s.previous_rpm = 1000;
    s.write_position = 11025;
    const SoundEntry* first = d.table->entries;
    for (SoundGrain& g : s.grains)
        g = {first->samples, first->sample_count, 0, 0, 0};
    static float out[256];
    // The first two bytes double as controls: 40 gives 4000 rpm, then 12000 in the second call,
    // which continues from the same state with the load mirrored.
    float rpm = size > 1 ? data[0] * 100.0f : 3000, load = size > 1 ? data[1] / 255.0f : 0.5f;
    engine_sound_synthesise(&s, rpm, load, 256, out);
    engine_sound_synthesise(&s, rpm * 3, 1 - load, 256, out);
    // Written as a negated range so that NaN, which fails both comparisons, aborts too.
    for (float v : out)
        if (!(v >= -16 && v <= 16))
            abort();
    // Freed last, because d.table and the grains may point into it.
    engine_sound_table_free(in.table);
    return 0;
}
