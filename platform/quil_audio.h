// Audio: one current driver behind a table of 16 operations, and the entry points that
// forward to it.
//
// - Three drivers: the preferred one (our own voices mixed in an SDL audio callback, signed
//   16-bit stereo at 44100 Hz), the fragment driver (the software mixer streaming unsigned
//   8-bit fragments through an SDL queue from a thread of its own) and the readback driver
//   (the software mixer, no device; mixes one block whenever asked).
// - quil_audio_open tries the preferred driver when the option "dsnd" is on, then the
//   fragment driver when "waveout" is on (both default on); without either the game is
//   silent. At most one driver is current; opening another while one is current is refused.
// - Sounds are 8-bit unsigned mono (128 = silence). Volume 0..0x7fff, pan -0x8000 (left)
//   .. 0x7fff (right). Handles are opaque to the game.
// - While a driver is current, quil_close_audio_hook closes it (the fatal exit path).
#pragma once

struct QuilWindow;
struct QuilAudio; // an open driver's record
struct QuilSound; // one voice of the driver that created it

struct QuilAudioDriver {
    // 0: opens the output for window; the handle, or null. Null slot when not offered.
    QuilAudio* (*open)(QuilWindow* window);
    // 1: opens without a device at rate samples/s, mixing block_length samples per render;
    // the handle, or null. Null slot when not offered.
    QuilAudio* (*open_readback)(QuilWindow* window, int rate, int block_length);
    // 2: stops the output and frees the record; its sounds must be freed before.
    void (*close)(QuilAudio* audio);
    // 3: end of the game's frame of sound changes; 1.
    int (*commit)(QuilAudio* audio);
    // 4: mixes one block and returns block_length stereo pairs of 8-bit unsigned samples,
    // owned by the driver and valid until the next render. Null slot when not offered.
    const unsigned char* (*render)(QuilAudio* audio);
    // 5: a stopped, non-looping voice of count samples copied from samples, played at rate
    // samples/s (0 = the driver's default); null on failure.
    QuilSound* (*create_sound)(QuilAudio* audio, int count, const unsigned char* samples, int rate);
    // 6: a stopped voice sharing sound's samples; null on failure.
    QuilSound* (*clone)(QuilSound* sound);
    // 7: stops and frees the voice; the samples go with the last voice sharing them.
    void (*free)(QuilSound* sound);
    // 8: plays from the start, looping when the loop flag is set; 1 on success.
    int (*play)(QuilSound* sound);
    // 9: stops; 1 on success.
    int (*stop)(QuilSound* sound);
    // 10: playback rate in samples/s; 1 on success.
    int (*set_rate)(QuilSound* sound, int rate);
    // 11: volume 0..0x7fff; 1 on success.
    int (*set_volume)(QuilSound* sound, int volume);
    // 12: pan -0x8000 .. 0x7fff; 1 on success.
    int (*set_pan)(QuilSound* sound, int pan);
    // 13: the loop flag; 1.
    int (*set_loop)(QuilSound* sound, int loop);
    // 14: the play position in samples.
    int (*position)(QuilSound* sound);
    // 15: copies count samples into the sound at position, wrapping at its end (only the
    // last length samples of a longer write land); 1 on success.
    int (*write)(QuilSound* sound, int count, const unsigned char* samples, int position);
};

// The drivers. Their operations on sounds may be called from the main thread only.
extern const QuilAudioDriver quil_dsound_driver;
extern const QuilAudioDriver quil_waveout_driver;
extern const QuilAudioDriver quil_readback_driver;

// Opens the first driver that the options allow and that opens; the handle, or null (also
// when a driver is already current). Main thread.
QuilAudio* quil_audio_open(QuilWindow* window);
// Opens the readback driver (rate samples/s, blocks of block_length samples); the handle,
// or null (also when a driver is already current). Main thread.
QuilAudio* quil_audio_open_readback(QuilWindow* window, int rate, int block_length);
// Closes the current driver; afterwards none is current. Main thread.
void quil_audio_close(QuilAudio* audio);
// The current driver, or null. Main thread.
const QuilAudioDriver* quil_audio_driver();

// The forwarding entry points: the same operation of the current driver. Callers call them
// only while their audio handle is not null; with no driver current, or an operation the
// driver does not offer, they do nothing and give 0 or null. Main thread.
int quil_audio_commit(QuilAudio* audio);
const unsigned char* quil_audio_render(QuilAudio* audio);
QuilSound* quil_sound_create(QuilAudio* audio, int count, const unsigned char* samples, int rate);
void quil_sound_free(QuilSound* sound);
int quil_sound_play(QuilSound* sound);
int quil_sound_set_rate(QuilSound* sound, int rate);
int quil_sound_set_volume(QuilSound* sound, int volume);
int quil_sound_set_pan(QuilSound* sound, int pan);
int quil_sound_set_loop(QuilSound* sound, int loop);
int quil_sound_position(QuilSound* sound);
int quil_sound_write(QuilSound* sound, int count, const unsigned char* samples, int position);
