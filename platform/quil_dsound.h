// The preferred audio driver (quil_dsound_driver): each sound is a buffer of 8-bit mono
// samples that an SDL audio callback mixes into signed 16-bit stereo at 44100 Hz, with
// attenuations in hundredths of a decibel from our own volume and pan law.
//
// - A buffer plays from its shared sample block; writes land in the block, so clones hear
//   them too. Rate stepping picks the sample under a 32.32 fixed-point position.
// - Only sounds created with rate 0 have rate control; set rate fails on the others, and
//   for rates outside 100..200000.
// - Every voice operation holds SDL_LockAudioDevice, so the callback never sees a voice
//   half changed. A record whose device is 0 (tests) mixes only when asked.
#pragma once
#include <SDL2/SDL.h>

#include <cstdint>

struct QuilDsoundVoice;

struct QuilDsoundAudio {
    SDL_AudioDeviceID device; // 0: none; quil_dsound_mix is then called by hand
    int output_rate;          // 44100
    QuilDsoundVoice* voices;  // every voice of this record, for the mix
};

// Samples shared by a sound and its clones.
struct QuilDsoundBlock {
    int references;
    int length;              // samples
    unsigned char* samples;  // length + 3 bytes, in the same allocation
};

// The state a sound buffer keeps for the mix.
struct QuilDsoundBuffer {
    int rate;            // samples per second
    int rate_control;    // created with rate 0
    int playing;
    int looping;         // as started
    uint64_t position;   // 32.32 fixed point, in samples
    int gain_left;       // amplitudes, 0..0x8000 = 0..1
    int gain_right;
};

struct QuilDsoundVoice {
    QuilDsoundAudio* driver;
    QuilDsoundVoice* next;
    QuilDsoundVoice* previous;
    QuilDsoundBuffer buffer;
    QuilDsoundBlock* samples;
    int volume;          // as last set (initially 0x7fff), not clamped
    int pan;             // -0x7fff..0x7fff (initially 0)
    unsigned char flags; // QUIL_DSOUND_LOOP
};

enum { QUIL_DSOUND_LOOP = 1 };

// The decibel law: x 0..0x7fff to hundredths of a decibel (-10000 = silence .. 0);
// below 0 gives -10000, above 0x7fff gives 0. Any thread.
int quil_dsound_db(int x);
// The pan law: the buffer's volume attenuation and its pan (negative attenuates the
// right side, positive the left), both in hundredths of a decibel. Any thread.
void quil_dsound_pan_law(int volume, int pan, int* volume_value, int* pan_value);
// The channel amplitudes (0..0x8000) of a volume and a pan value; 0 at -10000 or below.
void quil_dsound_gains(int volume_value, int pan_value, int* left, int* right);
// Mixes frames stereo frames of every playing voice into out (overwritten), advancing
// them. The caller holds the device lock (the callback does).
void quil_dsound_mix(QuilDsoundAudio* audio, int16_t* out, int frames);
