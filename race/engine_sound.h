// Engine sound: each rider's engine synthesised into a looping voice. Main thread only.
//
// Every firing of the engine starts four grains cut from the cycles of a sound table
// (recorded or built in), chosen and blended by engine speed and load; the grains are
// summed through the pipe, a feedback comb of up to 16 taps over the output history, and
// streamed as 8-bit samples 0.1 s ahead of the voice's play position. The voice's rate,
// volume and pan give the Doppler shift, the distance fall-off and the stereo position.
//
// Sound files are outside input: a ".braap" description names its table, pipe and
// jitter; a SOUNDTABLE file lists the grid and its raw 16-bit sample files. A damaged
// table is dropped with a message and the description keeps the table it had (the
// built-in one); numbers that are not finite never reach the synthesis.
#pragma once
#include <cstddef>
#include <cstdint>

struct Bike;
struct QuilSound;

enum {
    ENGINE_SOUND_SLOTS = 160,
    ENGINE_SOUND_RING = 32768,  // samples of the voice and of the output history
    ENGINE_SOUND_RATE = 44100,  // synthesis rate before the Doppler shift
    ENGINE_SOUND_TAPS = 16,
    ENGINE_SOUND_LIST = 100,    // most bias or scale numbers kept
    ENGINE_SOUND_GRAINS = 4,
    // Limits on what a SOUNDTABLE may ask for.
    ENGINE_SOUND_MAX_ROWS = 64,
    ENGINE_SOUND_MAX_COLUMNS = 64,
    ENGINE_SOUND_MAX_REMAP = 4096,
    ENGINE_SOUND_MAX_SAMPLES = 1 << 21,  // per sample file; keeps positions in 32-bit fixed point
};

// One grid cell: a run of firing cycles and the order its cycles are played in.
struct SoundEntry {
    const float* samples;  // shared through the sample cache
    int32_t sample_count;
    int32_t cycle_count;  // >= 1 and <= sample_count
    int32_t* remap;       // cycle indices, each < cycle_count; null when none
    int32_t remap_count;
    float row_key;     // rpm
    float column_key;  // load 0..1
};

struct SoundTable {
    char* name;
    int32_t rows, columns;  // 1..ENGINE_SOUND_MAX_ROWS / _COLUMNS
    float* row_keys;        // finite, not descending
    float* column_keys;
    SoundEntry* entries;  // row-major
};

struct SoundDescription {
    const SoundTable* table;
    float firings_per_rev;  // 0.5 four-stroke, 1 two-stroke
    float low_torque, high_torque;  // torques mapped to load 0 and 1
    float min_rpm;
    int32_t tap_delay[ENGINE_SOUND_TAPS];  // 32768 minus the tap's delay in samples
    float tap_gain[ENGINE_SOUND_TAPS];
    float bias[ENGINE_SOUND_LIST];
    int32_t bias_count;  // >= 1
    float scale[ENGINE_SOUND_LIST];
    int32_t scale_count;  // >= 1
};

struct SoundGrain {
    const float* samples;
    int32_t sample_count;
    float gain;
    uint32_t position;  // fixed point, 10 fraction bits
    uint32_t step;
};

struct EngineSound {
    QuilSound* voice;  // null when audio is closed
    SoundDescription description;
    float history[ENGINE_SOUND_RING];  // the output, also the pipe's delay line
    float frequency;     // firing events per second
    float audible_gain;  // 1 on, 0 silent
    float previous_rpm;
    int32_t write_position;
    uint32_t phase;  // 24-bit fraction of the next event
    uint32_t events;
    SoundGrain grains[ENGINE_SOUND_GRAINS];
};

// Per rider slot.
extern EngineSound engine_sounds[ENGINE_SOUND_SLOTS];

// Makes the bike's engine voice from file_name (a ".braap" or none for the built-in).
void engine_sound_create(QuilSound** sound, Bike* bike, const char* file_name);
// Refills the voice from the bike's engine state; volume 0..1.
void engine_sound_update(Bike* bike, QuilSound* sound, float volume);
// Frees the shared engine tables.
void engine_sound_free_tables();

// Sets the pipe's taps first..last (clamped to 0..15, last at least first) for pipe
// lengths L1 and L2 (ft) and the total gain; taps outside keep their values. Delays stay
// within the history and non-finite values count as 0.
void engine_sound_set_pipe(SoundDescription* description, float l1, float l2, float gain, int first, int last);
// The class default ".braap" name ("@default450f.braap", ...), or null for none.
const char* engine_sound_default_file(const Bike* bike);
// The built-in descriptions: 0 four-stroke, 1 two-stroke, 2 class "50"; made on first use.
const SoundDescription* engine_sound_builtin(int which);
// Demo playback: 1 audible, 0 silent, for the slot's engine.
void engine_sound_set_audible(int slot, float gain);

// Fetches a sample file's samples (scaled to -1..1) by name; 1, or 0 when it cannot be read
// or holds no sample. What it returns stays valid as long as the table.
typedef int (*EngineSoundSampleFetch)(void* context, const char* name, const float** samples, int* count);
// Reads SOUNDTABLE text of n bytes; the table (free with engine_sound_table_free), or null
// with "Error reading '<name>'" or the entry's message posted.
SoundTable* engine_sound_parse_table(const char* name, const char* text, size_t n, EngineSoundSampleFetch fetch,
                                     void* context);
void engine_sound_table_free(SoundTable* table);
// Looks a table up by file name among the loaded ones or loads it (and its sample files,
// cached by path); null when it is refused. Loaded tables stay until engine_sound_free_tables.
const SoundTable* engine_sound_load_table(const char* path);
// Fetches a table named by a ".braap"; null when refused.
typedef const SoundTable* (*EngineSoundTableFetch)(void* context, const char* name);
// Applies ".braap" text of n bytes to the description: the pipe starts silent, a table that
// is refused keeps the description's table, empty bias or scale lists become [0] and [1].
void engine_sound_parse_braap(SoundDescription* description, const char* text, size_t n,
                              EngineSoundTableFetch fetch, void* context);

// Synthesises count samples (at most ENGINE_SOUND_RING) into out as values -16..16 for the
// engine going from the previous rpm to rpm at load 0..1; the core of engine_sound_update.
void engine_sound_synthesise(EngineSound* sound, float rpm, float load, int count, float* out);
