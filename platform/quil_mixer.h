// The software mixer under the fragment and readback drivers: 8-bit voices mixed into
// 8-bit unsigned blocks, cheaply.
//
// - Each voice has a part per output channel. A part's level (0..31) picks one of 31
//   precomputed volume tables, so mixing a sample is one lookup and one addition.
// - Parts sit in one list per level and channel (process-wide, shared by both drivers; only
//   one driver is current). A block mixes the loudest parts first; only the first
//   "sound-channels" parts are heard, the rest just advance. Among equals the one linked
//   last comes first; the left and right parts of a voice count separately.
// - A level change or a restart waits for the next change of sign of the waveform, so it
//   does not click.
// - Rates step in 32.32 fixed point; equal rates copy sample by sample.
// - Nothing here locks: the fragment driver holds its mixer lock around every call.
#pragma once
#include <cstdint>

struct QuilMixerVoice;

// Samples shared by a voice and its clones.
struct QuilMixerBlock {
    int references;
    int length;              // samples
    unsigned char* samples;  // length + 3 bytes, in the same allocation
};

struct QuilMixerPart {
    QuilMixerVoice* voice;
    QuilMixerPart* next;
    QuilMixerPart* previous;
    uint32_t position;  // sample index
    uint32_t fraction;  // units of 2^-32 sample
    int level;          // 0..31
    int level_used;     // the level of the previous block
};

enum {
    QUIL_MIXER_LOOP = 1,
    QUIL_MIXER_PLAYING = 2,  // linked into the lists
    QUIL_MIXER_STEREO = 4,
    QUIL_MIXER_RESTART = 8,
    QUIL_MIXER_FINISHED = 16, // stopped; unlinked at the end of the next mix
    QUIL_MIXER_ENDED = 32,    // ran out during this mix; unlinked at its end
};

struct QuilMixerVoice {
    QuilMixerPart left;
    QuilMixerPart right;
    int output_rate;
    int sound_rate;
    int volume;          // 0..0x7fff
    int pan;             // -0x8000..0x7fff; -0x8000 in mono
    unsigned char flags; // QUIL_MIXER_*
    QuilMixerBlock* samples;
};

struct QuilMixer {
    unsigned char* output; // the next block's samples, interleaved left, right in stereo
    int32_t* left_sums;    // block_length values
    int32_t* right_sums;   // block_length values; null in mono
    int channels;          // most parts heard per block
    int stereo;
    int rate;              // output samples per second
    int block_length;      // output samples per mix
};

// The volume table entry of level 1..31 for an unsigned sample byte. Any thread.
int quil_mixer_table_entry(int level, unsigned char sample);
// The left and right levels of a volume and pan.
void quil_mixer_levels(int volume, int pan, int* left, int* right);

// A stopped voice of count samples resampled from rate to the mixer's rate (rate 0: taken as
// they are); null when memory runs out or the resampled length would be 0.
QuilMixerVoice* quil_mixer_create(QuilMixer* mixer, int count, const unsigned char* samples, int rate);
// A stopped voice sharing the samples; null when memory runs out.
QuilMixerVoice* quil_mixer_clone(QuilMixerVoice* voice);
// Unlinks and frees the voice; the samples go with their last voice.
void quil_mixer_free(QuilMixerVoice* voice);
// Plays from the start (at the next zero crossing when already heard); 1.
int quil_mixer_play(QuilMixerVoice* voice);
// Stops at the next mix; 1.
int quil_mixer_stop(QuilMixerVoice* voice);
// 1.
int quil_mixer_set_rate(QuilMixerVoice* voice, int rate);
// Clamps to 0..0x7fff; 1.
int quil_mixer_set_volume(QuilMixerVoice* voice, int volume);
// Clamps to -0x8000..0x7fff (-0x8000 in mono); 1.
int quil_mixer_set_pan(QuilMixerVoice* voice, int pan);
// 1.
int quil_mixer_set_loop(QuilMixerVoice* voice, int loop);
// The play position in samples; 0 when not playing or a restart is pending.
int quil_mixer_position(QuilMixerVoice* voice);
// Copies count samples at position, wrapping; of a longer write only the last length land.
int quil_mixer_write(QuilMixerVoice* voice, int count, const unsigned char* samples, int position);
// Mixes one block of every linked voice into mixer->output.
void quil_mixer_mix(QuilMixer* mixer);
