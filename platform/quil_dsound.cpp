/*
 * Mixes 8-bit mono voices into 16-bit stereo inside an SDL callback and fills the driver table
 * with the operations that control them. Creating or cloning a sound links a voice into its
 * record's list, which the callback walks while the operations are held off by the device lock.
 * Volume and pan go through the pan law to attenuations and then to two linear gains, so the mix
 * itself needs only integer arithmetic. Each voice points back at its record, so voices must be
 * freed before the record is closed.
 */
#include "platform/quil_dsound.h"

#include "platform/quil_audio.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

enum {
    DSOUND_OUTPUT_RATE = 44100,
    DSOUND_DEFAULT_RATE = 22050,
    DSOUND_CALLBACK_FRAMES = 1024,
    // The frequencies a sound buffer accepts.
    DSOUND_MIN_RATE = 100,
    DSOUND_MAX_RATE = 200000,
};

// --- volume and pan law ---

struct DsoundDbTable {
    // Entry 1024 is the upper neighbour that interpolation needs for the last interval, 1023 to
    // 1024.
    short entry[1025];
};

static const DsoundDbTable& dsound_db_table()
{
    // Built on first use; the language makes the initialisation of a local static run once even
    // when threads race. Entry 512 is 2000 * log10(50000) - 10000 = -602, about -6 dB for half
    // amplitude. Entry 0 is set by hand because log10(0) has no finite value.
    static const DsoundDbTable table = [] {
        DsoundDbTable t;
        t.entry[0] = -10000;
        t.entry[1024] = 0;
        // The cast truncates the negative result toward zero.
        for (int i = 1; i < 1024; i++)
            t.entry[i] = (short)(2000.0 * std::log10(i / 1024.0 * 100000.0) - 10000.0);
        return t;
    }();
    return table;
}

int quil_dsound_db(int x)
{
    if (x < 0)
        return -10000;
    if (x > 0x7fff)
        return 0;
    const short* t = dsound_db_table().entry;
    // The upper ten bits pick the entry and the lower five interpolate. For x = 0x4010, i is 512
    // and f is 16; between -602 and -600 that gives -601.
    int i = x >> 5, f = x & 31;
    return t[i] + (((t[i + 1] - t[i]) * f) >> 5);
}

void quil_dsound_pan_law(int volume, int pan, int* volume_value, int* pan_value)
{
    // m is the distance from the centre. It raises the volume factor from one half at the centre
    // to about one at either edge, while the pan value attenuates the opposite side. Volume 0x7fff
    // at pan 0 scales to 16383, which is -603.
    int m;
    if (pan < 0) {
        *pan_value = quil_dsound_db(pan + 0x7fff);
        m = -pan;
    } else {
        *pan_value = -quil_dsound_db(0x7fff - pan);
        m = pan;
    }
    // 64 bits: the volume is stored unclamped, so the product may exceed 32 bits.
    *volume_value = quil_dsound_db((int)(((int64_t)(m / 2 + 0x4000) * volume) / 0x8000));
}

static int dsound_amplitude(int db)
{
    if (db <= -10000)
        return 0;
    // Hundredths of a decibel divided by 2000 is the power of ten of an amplitude, so -603 becomes
    // 16366, about half of 0x8000.
    return (int)std::lround(0x8000 * std::pow(10.0, db / 2000.0));
}

// Pan only ever takes away from one side. Volume -602 with pan value 600 gives the left -1202 and
// the right -602; a pan value of 10000 silences the left completely.
void quil_dsound_gains(int volume_value, int pan_value, int* left, int* right)
{
    *left = dsound_amplitude(volume_value - (pan_value > 0 ? pan_value : 0));
    *right = dsound_amplitude(volume_value + (pan_value < 0 ? pan_value : 0));
}

// --- the mix ---

static void dsound_mix_voice(QuilDsoundVoice* v, int32_t* sums, int frames, int output_rate)
{
    QuilDsoundBuffer* b = &v->buffer;
    const unsigned char* data = v->samples->samples;
    uint64_t end = (uint64_t)v->samples->length << 32;
    // Source samples per output frame in 32.32 fixed point: 22050 into 44100 is 0x80000000, so
    // each sample is heard twice. The length must be above 0, as the creation code ensures, or the
    // remainder by end below would divide by zero.
    uint64_t step = ((uint64_t)b->rate << 32) / (uint64_t)output_rate;
    int gl = b->gain_left, gr = b->gain_right;
    // A silent voice still advances, so it stays in time and ends when it should.
    if (gl == 0 && gr == 0) {
        b->position += step * (uint64_t)frames;
    } else {
        for (int k = 0; k < frames; k++) {
            // Centres the byte on zero and widens it: 0 becomes -32768, 128 becomes 0, 255 becomes
            // 32512. Multiplied by a gain of at most 0x8000 it still fits in 32 bits.
            int s = ((int)data[b->position >> 32] - 128) * 256;
            sums[2 * k] += (s * gl) >> 15;
            sums[2 * k + 1] += (s * gr) >> 15;
            b->position += step;
            if (b->position >= end) {
                if (!b->looping)
                    break;
                // A remainder, not one subtraction, because a step can be longer than a very short
                // sound.
                b->position %= end;
            }
        }
    }
    // Reached by the silent path and by the break above. A finished voice is rewound, so its
    // position then reads 0.
    if (b->position >= end) {
        if (b->looping) {
            b->position %= end;
        } else {
            b->playing = 0;
            b->position = 0;
        }
    }
}

void quil_dsound_mix(QuilDsoundAudio* audio, int16_t* out, int frames)
{
    enum { CHUNK = 256 };
    int32_t sums[2 * CHUNK];
    while (frames > 0) {
        int n = frames < CHUNK ? frames : CHUNK;
        // Clearing the sums also makes the output silence when no voice is playing.
        memset(sums, 0, sizeof sums);
        for (QuilDsoundVoice* v = audio->voices; v; v = v->next)
            if (v->buffer.playing)
                dsound_mix_voice(v, sums, n, audio->output_rate);
        // Clamping waits until all voices are added, so loud voices of opposite sign can still
        // cancel.
        for (int k = 0; k < 2 * n; k++) {
            int32_t s = sums[k];
            out[k] = (int16_t)(s < -32768 ? -32768 : s > 32767 ? 32767 : s);
        }
        out += 2 * n;
        frames -= n;
    }
}

static void SDLCALL dsound_callback(void* userdata, Uint8* stream, int bytes)
{
    // A frame is two 16-bit samples, four bytes.
    quil_dsound_mix((QuilDsoundAudio*)userdata, (int16_t*)stream, bytes / 4);
}

// --- driver slots ---

static QuilDsoundAudio* dsound_audio(QuilAudio* audio) { return reinterpret_cast<QuilDsoundAudio*>(audio); }
static QuilDsoundVoice* dsound_voice(QuilSound* sound) { return reinterpret_cast<QuilDsoundVoice*>(sound); }

// A record with device 0 has no callback to keep out, so it takes no lock.
static void dsound_lock(QuilDsoundAudio* audio)
{
    if (audio->device)
        SDL_LockAudioDevice(audio->device);
}

static void dsound_unlock(QuilDsoundAudio* audio)
{
    if (audio->device)
        SDL_UnlockAudioDevice(audio->device);
}

static QuilAudio* dsound_open(QuilWindow*)
{
    QuilDsoundAudio* audio = (QuilDsoundAudio*)calloc(1, sizeof(QuilDsoundAudio));
    if (!audio)
        return nullptr;
    audio->output_rate = DSOUND_OUTPUT_RATE;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        free(audio);
        return nullptr;
    }
    SDL_AudioSpec want = {};
    want.freq = DSOUND_OUTPUT_RATE;
    // Native byte order, which lets the callback treat the stream as int16_t.
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = DSOUND_CALLBACK_FRAMES;
    want.callback = dsound_callback;
    want.userdata = audio;
    // No allowed changes: SDL converts to whatever the device plays.
    audio->device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (!audio->device) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        free(audio);
        return nullptr;
    }
    // SDL opens devices paused. The callback can run from here on, so the record must be complete
    // by now.
    SDL_PauseAudioDevice(audio->device, 0);
    return reinterpret_cast<QuilAudio*>(audio);
}

static void dsound_close(QuilAudio* handle)
{
    QuilDsoundAudio* audio = dsound_audio(handle);
    // The device is closed first because its callback uses the record freed below.
    SDL_CloseAudioDevice(audio->device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    free(audio);
}

// Changes take effect as soon as each operation releases the lock, so there is nothing to gather
// up here.
static int dsound_commit(QuilAudio*) { return 1; }

static void dsound_link(QuilDsoundVoice* v)
{
    QuilDsoundAudio* audio = v->driver;
    dsound_lock(audio);
    v->previous = nullptr;
    v->next = audio->voices;
    if (audio->voices)
        audio->voices->previous = v;
    audio->voices = v;
    dsound_unlock(audio);
}

static void dsound_free(QuilSound* sound)
{
    QuilDsoundVoice* v = dsound_voice(sound);
    QuilDsoundAudio* audio = v->driver;
    // Unlinking under the lock guarantees that the mix has let go of the voice before its memory
    // is freed.
    dsound_lock(audio);
    if (v->previous)
        v->previous->next = v->next;
    else if (audio->voices == v)
        audio->voices = v->next;
    if (v->next)
        v->next->previous = v->previous;
    dsound_unlock(audio);
    if (v->samples && --v->samples->references == 0)
        free(v->samples);
    free(v);
}

static int dsound_apply_volume_pan(QuilDsoundVoice* v)
{
    int volume_value, pan_value, left, right;
    quil_dsound_pan_law(v->volume, v->pan, &volume_value, &pan_value);
    quil_dsound_gains(volume_value, pan_value, &left, &right);
    // The gains are computed before locking, so the callback waits for two stores only and never
    // mixes with one old and one new gain.
    dsound_lock(v->driver);
    v->buffer.gain_left = left;
    v->buffer.gain_right = right;
    dsound_unlock(v->driver);
    return 1;
}

static QuilSound* dsound_create_sound(QuilAudio* handle, int count, const unsigned char* samples, int rate)
{
    QuilDsoundAudio* audio = dsound_audio(handle);
    int buffer_rate = rate ? rate : DSOUND_DEFAULT_RATE;
    if (count <= 0 || buffer_rate < DSOUND_MIN_RATE || buffer_rate > DSOUND_MAX_RATE)
        return nullptr;
    QuilDsoundVoice* v = (QuilDsoundVoice*)calloc(1, sizeof(QuilDsoundVoice));
    if (!v)
        return nullptr;
    v->driver = audio;
    // The recorded volume does not act on the gains until a setter runs. The starting gains are
    // 0x8000, while the pan law gives 16366 for this same volume at the centre.
    v->volume = 0x7fff;
    v->pan = 0;
    // Three spare bytes after the samples, as every sample block has.
    QuilDsoundBlock* block = (QuilDsoundBlock*)calloc(1, sizeof(QuilDsoundBlock) + (size_t)count + 3);
    if (!block) {
        free(v);
        return nullptr;
    }
    block->references = 1;
    block->length = count;
    // The samples follow the header in one allocation, so freeing the block frees both.
    block->samples = (unsigned char*)(block + 1);
    memcpy(block->samples, samples, (size_t)count);
    v->samples = block;
    v->buffer.rate = buffer_rate;
    v->buffer.rate_control = rate == 0;
    // A new buffer plays at full volume, centred, until its volume or pan is set.
    v->buffer.gain_left = v->buffer.gain_right = 0x8000;
    // Linked last, since the callback may read the voice as soon as it is in the list.
    dsound_link(v);
    return reinterpret_cast<QuilSound*>(v);
}

// The clone sounds like its original until a setter runs. Its recorded volume is 0, so setting
// only the pan computes silence; set the volume too.
static QuilSound* dsound_clone(QuilSound* sound)
{
    QuilDsoundVoice* original = dsound_voice(sound);
    QuilDsoundVoice* v = (QuilDsoundVoice*)calloc(1, sizeof(QuilDsoundVoice));
    if (!v)
        return nullptr;
    dsound_lock(original->driver);
    v->driver = original->driver;
    v->samples = original->samples;
    v->samples->references++;
    v->flags = original->flags & QUIL_DSOUND_LOOP;
    // The duplicate buffer starts with the original's settings, stopped at 0; the record's
    // volume and pan read 0 until set.
    v->buffer = original->buffer;
    v->buffer.playing = 0;
    v->buffer.position = 0;
    dsound_unlock(original->driver);
    dsound_link(v);
    return reinterpret_cast<QuilSound*>(v);
}

static int dsound_play(QuilSound* sound)
{
    QuilDsoundVoice* v = dsound_voice(sound);
    dsound_lock(v->driver);
    v->buffer.position = 0;
    // The loop flag is copied at the start of play, so changing it later affects the next play and
    // not the current one.
    v->buffer.looping = v->flags & QUIL_DSOUND_LOOP;
    v->buffer.playing = 1;
    dsound_unlock(v->driver);
    return 1;
}

static int dsound_stop(QuilSound* sound)
{
    QuilDsoundVoice* v = dsound_voice(sound);
    dsound_lock(v->driver);
    // The position is kept, so it can still be read after a stop, though play starts again from 0.
    v->buffer.playing = 0;
    dsound_unlock(v->driver);
    return 1;
}

static int dsound_set_rate(QuilSound* sound, int rate)
{
    QuilDsoundVoice* v = dsound_voice(sound);
    if (!v->buffer.rate_control || rate < DSOUND_MIN_RATE || rate > DSOUND_MAX_RATE)
        return 0;
    dsound_lock(v->driver);
    v->buffer.rate = rate;
    dsound_unlock(v->driver);
    return 1;
}

static int dsound_set_volume(QuilSound* sound, int volume)
{
    QuilDsoundVoice* v = dsound_voice(sound);
    // Values above 0x7fff have an effect: 0xffff at the centre scales to 32767 and so plays
    // without attenuation.
    v->volume = volume;
    return dsound_apply_volume_pan(v);
}

static int dsound_set_pan(QuilSound* sound, int pan)
{
    QuilDsoundVoice* v = dsound_voice(sound);
    // Limiting -0x8000 to -0x7fff keeps the range symmetric.
    v->pan = pan < -0x7fff ? -0x7fff : pan > 0x7fff ? 0x7fff : pan;
    return dsound_apply_volume_pan(v);
}

static int dsound_set_loop(QuilSound* sound, int loop)
{
    QuilDsoundVoice* v = dsound_voice(sound);
    dsound_lock(v->driver);
    v->flags = (unsigned char)(loop ? v->flags | QUIL_DSOUND_LOOP : v->flags & ~QUIL_DSOUND_LOOP);
    dsound_unlock(v->driver);
    return 1;
}

static int dsound_position(QuilSound* sound)
{
    QuilDsoundVoice* v = dsound_voice(sound);
    dsound_lock(v->driver);
    int position = (int)(v->buffer.position >> 32);
    dsound_unlock(v->driver);
    return position;
}

static int dsound_write(QuilSound* sound, int count, const unsigned char* samples, int position)
{
    QuilDsoundVoice* v = dsound_voice(sound);
    int length = v->samples->length;
    // With length 100, 130 samples at position 90 become the last 100 at 120, which wraps to 20.
    // Each lands where the full write would have left it.
    if (count > length) {
        samples += count - length;
        position += count - length;
        count = length;
    }
    if (count <= 0)
        return 1;
    position %= length;
    // The remainder keeps the sign of a negative position: -10 in 100 samples becomes 90.
    if (position < 0)
        position += length;
    int first = count < length - position ? count : length - position;
    // Covers both copies, so the callback never plays a half-finished write, through this voice or
    // a clone.
    dsound_lock(v->driver);
    memcpy(v->samples->samples + position, samples, (size_t)first);
    memcpy(v->samples->samples, samples + first, (size_t)(count - first));
    dsound_unlock(v->driver);
    return 1;
}

// The order must match the slots of QuilAudioDriver. The two nulls are the readback open and
// render.
const QuilAudioDriver quil_dsound_driver = {
    dsound_open,
    nullptr,
    dsound_close,
    dsound_commit,
    nullptr,
    dsound_create_sound,
    dsound_clone,
    dsound_free,
    dsound_play,
    dsound_stop,
    dsound_set_rate,
    dsound_set_volume,
    dsound_set_pan,
    dsound_set_loop,
    dsound_position,
    dsound_write,
};
