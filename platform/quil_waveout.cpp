/*
 * Feeds an SDL output device from a thread that mixes fragments, and offers the mixer's voice
 * operations through a driver table. One static record holds the device, the fragments, the mixer
 * and the lock. waveout_open fills it and starts the thread last; once the device is open, a
 * failure is undone through waveout_close, which joins the thread before it frees what the thread
 * uses. Callers and the thread meet in the mixer under the lock, while stopping is a handshake on
 * the atomic flags.
 */
#include "platform/quil_waveout.h"

#include "platform/quil_audio.h"
#include "platform/quil_log.h"
#include "platform/quil_mixer.h"
#include "platform/quil_time.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <cstdlib>
#include <thread>

enum {
    WAVEOUT_FRAGMENTS = 64,
    WAVEOUT_ERROR = 1,
    WAVEOUT_STOP = 2,
    // Linux threads need far more than a small system stack; the log alone formats on it.
    WAVEOUT_THREAD_STACK = 256 * 1024,
};

struct WaveoutDriver {
    int open;
    SDL_AudioDeviceID device;
    std::atomic<int> written;  // fragments mixed and queued
    int mixahead;              // fragments, 1..32
    int fragment_bytes;
    unsigned char* memory;     // the fragments
    SDL_Thread* thread;
    int thread_running;
    QuilMutex* lock;           // the mixer lock
    QuilMixer mixer;
    std::atomic<int> flags;    // WAVEOUT_ERROR, WAVEOUT_STOP; both threads change it
};

static WaveoutDriver waveout;

// The product is taken in 64 bits so that a large setting does not overflow it. The default 125
// gives 8000 / 1000 = 8 fragments; 10 gives 0 and is raised to 1; 1000 gives 64 and is cut to 32.
int quil_waveout_mixahead(int milliseconds)
{
    int fragments = (int)(((int64_t)milliseconds * WAVEOUT_FRAGMENTS) / 1000);
    return fragments < 1 ? 1 : fragments > 32 ? 32 : fragments;
}

int quil_waveout_fragments_written() { return waveout.open ? waveout.written.load() : 0; }

// The oldest of the last mixahead fragments written has been played.
static int waveout_fragment_done()
{
    // At 22050 Hz in stereo a fragment has 688 bytes, so with a mixahead of 8 this turns true once
    // fewer than 5504 bytes are queued.
    return SDL_GetQueuedAudioSize(waveout.device) < (Uint32)(waveout.mixahead * waveout.fragment_bytes);
}

static int SDLCALL waveout_thread(void*)
{
    quil_log("Audio thread begin\n");
    int k = 0;
    if (!(waveout.flags.load() & WAVEOUT_STOP)) {
        for (;;) {
            int written = ++waveout.written;
            unsigned char* fragment = waveout.memory + (size_t)k * (size_t)waveout.fragment_bytes;
            // Held for the mix alone, not for queueing or waiting, so voice operations are not
            // held up by a slow device.
            quil_mutex_wait(waveout.lock);
            waveout.mixer.output = fragment;
            quil_mixer_mix(&waveout.mixer);
            quil_mutex_release(waveout.lock);
            // SDL copies the bytes, so the slot may be reused later. After an error the loop goes
            // on, and the atomic OR cannot lose a stop set at the same moment.
            if (SDL_QueueAudio(waveout.device, fragment, (Uint32)waveout.fragment_bytes) != 0) {
                quil_log("Audio thread: Write error\n");
                waveout.flags |= WAVEOUT_ERROR;
            }
            k = (k + 1) % WAVEOUT_FRAGMENTS;
            // The first mixahead - 1 fragments are queued without a wait, which builds up the
            // reserve; from then on the loop keeps pace with the device.
            if (written >= waveout.mixahead && !waveout_fragment_done()) {
                quil_wait(0, 15000);
                // The wait above has used 15 of 1000 ms. Another 66 waits bring 985 down to -5, so
                // a stall is declared after about 1005 ms.
                int budget = 985;
                while (!waveout_fragment_done()) {
                    quil_wait(0, 15000);
                    budget -= 15;
                    if (budget < 0) {
                        // A stalled device: drop what it holds and go on.
                        SDL_ClearQueuedAudio(waveout.device);
                        quil_log("Audio thread: Timeout on fragment %d\n", written);
                        budget = 1000;
                    }
                }
            }
            // Tested once per fragment, so a stop may have to wait until the device has room or
            // the timeout passes.
            if (waveout.flags.load() & WAVEOUT_STOP)
                break;
        }
    }
    quil_log("Audio thread end\n");
    // Tells the closing thread that this one is done with the record.
    waveout.flags &= ~WAVEOUT_STOP;
    return 0;
}

static void waveout_close(QuilAudio*)
{
    if (!waveout.open) {
        quil_log("Can't close audio, not open\n");
        return;
    }
    quil_log("Closing audio\n");
    if (waveout.thread_running) {
        waveout.flags |= WAVEOUT_STOP;
        // The thread clears the flag as its last act on the record; SDL_WaitThread then joins it
        // and releases its handle.
        while (waveout.flags.load() & WAVEOUT_STOP)
            std::this_thread::yield();
        SDL_WaitThread(waveout.thread, nullptr);
        waveout.thread = nullptr;
        waveout.thread_running = 0;
    }
    quil_mutex_close(waveout.lock);
    waveout.lock = nullptr;
    if (waveout.device) {
        SDL_ClearQueuedAudio(waveout.device);
        SDL_CloseAudioDevice(waveout.device);
    }
    waveout.device = 0;
    free(waveout.memory);
    waveout.memory = nullptr;
    // right_sums points into this same allocation, so one free releases both.
    free(waveout.mixer.left_sums);
    waveout.mixer = QuilMixer{};
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    waveout.open = 0;
}

// Fails the rest of the open: logs, closes what was made.
static QuilAudio* waveout_fail(const char* message)
{
    quil_log("%s", message);
    waveout_close(nullptr);
    return nullptr;
}

static QuilAudio* waveout_open(QuilWindow*)
{
    quil_log("Opening waveOut audio...\n");
    if (waveout.open) {
        quil_log("Audio already open\n");
        return nullptr;
    }
    waveout.device = 0;
    waveout.written = 0;
    waveout.memory = nullptr;
    waveout.thread = nullptr;
    waveout.thread_running = 0;
    waveout.lock = nullptr;
    waveout.mixer = QuilMixer{};
    waveout.flags = 0;

    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        quil_log("No audio device\n");
        return nullptr;
    }
    char* name = nullptr;
    SDL_AudioSpec device_spec = {};
    int device_channels = 2;
    if (SDL_GetDefaultAudioInfo(&name, &device_spec, 0) == 0) {
        device_channels = device_spec.channels;
        quil_log("Found a %s\n", name ? name : SDL_GetCurrentAudioDriver());
        SDL_free(name);
    } else {
        // Backends without a default-device query: the first output, else the driver.
        const char* first = SDL_GetNumAudioDevices(0) > 0 ? SDL_GetAudioDeviceName(0, 0) : nullptr;
        if (first && SDL_GetAudioDeviceSpec(0, 0, &device_spec) == 0 && device_spec.channels)
            device_channels = device_spec.channels;
        quil_log("Found a %s\n", first ? first : SDL_GetCurrentAudioDriver());
    }

    int channels = quil_option_int("sound-channels", 16);
    int rate = quil_option_int("sound-rate", 22050);
    // Rounds down: 22050 / 64 gives 344 samples. At one byte per sample that is 344 bytes in mono
    // and 688 in stereo.
    int fragment_length = rate / WAVEOUT_FRAGMENTS;
    waveout.mixahead = quil_waveout_mixahead(quil_option_int("sound-mixahead", 125));
    int stereo = device_channels >= 2;
    int output_channels = stereo ? 2 : 1;
    waveout.fragment_bytes = fragment_length * output_channels;
    quil_log("Waveout rate: %d\n", rate);
    quil_log("Waveout channels: %d\n", channels);
    quil_log("Waveout mixahead: %d\n", waveout.mixahead * 1000 / WAVEOUT_FRAGMENTS);

    SDL_AudioSpec want = {};
    want.freq = rate;
    want.format = AUDIO_U8;
    want.channels = (Uint8)output_channels;
    // The device's own buffer: the largest power of two within a fragment.
    want.samples = 1;
    // A fragment of 344 gives 256, since 512 would no longer fit; the cap keeps the value within
    // its 16 bits.
    while (want.samples * 2 <= fragment_length && want.samples < 0x4000)
        want.samples *= 2;
    want.callback = nullptr;
    // The last 0 allows no changes, so SDL converts if the hardware differs and the mixer can
    // count on 8-bit unsigned samples at this rate.
    waveout.device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (!waveout.device) {
        quil_log("Can't open waveOut\n");
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    // Set before the remaining steps because waveout_close returns early on a record that is not
    // open, and waveout_fail relies on it.
    waveout.open = 1;

    waveout.memory = (unsigned char*)calloc(WAVEOUT_FRAGMENTS, (size_t)waveout.fragment_bytes);
    if (!waveout.memory)
        return waveout_fail("GlobalAlloc() failed\n");
    waveout.mixer.left_sums = (int32_t*)malloc(sizeof(int32_t) * (size_t)fragment_length * (size_t)output_channels);
    if (!waveout.mixer.left_sums)
        return waveout_fail("malloc() failed\n");
    waveout.mixer.right_sums = stereo ? waveout.mixer.left_sums + fragment_length : nullptr;
    waveout.mixer.channels = channels;
    waveout.mixer.stereo = stereo;
    waveout.mixer.rate = rate;
    waveout.mixer.block_length = fragment_length;
    waveout.lock = quil_mutex_create();
    if (!waveout.lock)
        return waveout_fail("Can't create mutex\n");
    // SDL opens devices paused; left so, the queue would not drain and the thread would run into
    // its timeout.
    SDL_PauseAudioDevice(waveout.device, 0);
    waveout.thread = SDL_CreateThreadWithStackSize(waveout_thread, "quil_audio", WAVEOUT_THREAD_STACK, nullptr);
    if (!waveout.thread)
        return waveout_fail("Can't create thread\n");
    waveout.thread_running = 1;
    quil_log("Audio opened!\n");
    return reinterpret_cast<QuilAudio*>(&waveout);
}

static int waveout_commit(QuilAudio*) { return 1; }

// --- voice operations: the mixer's, each under the mixer lock ---

static QuilMixerVoice* waveout_voice(QuilSound* sound) { return reinterpret_cast<QuilMixerVoice*>(sound); }

// Holds the mixer lock for a scope. The return expressions below are evaluated before the
// destructor releases it.
struct WaveoutLock {
    WaveoutLock() { quil_mutex_wait(waveout.lock); }
    ~WaveoutLock() { quil_mutex_release(waveout.lock); }
};

static QuilSound* waveout_create_sound(QuilAudio*, int count, const unsigned char* samples, int rate)
{
    WaveoutLock hold;
    return reinterpret_cast<QuilSound*>(quil_mixer_create(&waveout.mixer, count, samples, rate));
}

static QuilSound* waveout_clone(QuilSound* sound)
{
    WaveoutLock hold;
    return reinterpret_cast<QuilSound*>(quil_mixer_clone(waveout_voice(sound)));
}

static void waveout_free(QuilSound* sound)
{
    WaveoutLock hold;
    quil_mixer_free(waveout_voice(sound));
}

static int waveout_play(QuilSound* sound)
{
    WaveoutLock hold;
    return quil_mixer_play(waveout_voice(sound));
}

static int waveout_stop(QuilSound* sound)
{
    WaveoutLock hold;
    return quil_mixer_stop(waveout_voice(sound));
}

static int waveout_set_rate(QuilSound* sound, int rate)
{
    WaveoutLock hold;
    return quil_mixer_set_rate(waveout_voice(sound), rate);
}

static int waveout_set_volume(QuilSound* sound, int volume)
{
    WaveoutLock hold;
    return quil_mixer_set_volume(waveout_voice(sound), volume);
}

static int waveout_set_pan(QuilSound* sound, int pan)
{
    WaveoutLock hold;
    return quil_mixer_set_pan(waveout_voice(sound), pan);
}

static int waveout_set_loop(QuilSound* sound, int loop)
{
    WaveoutLock hold;
    return quil_mixer_set_loop(waveout_voice(sound), loop);
}

// Tells how far the mixer has got, which runs ahead of what is heard by the fragments still
// queued.
static int waveout_position(QuilSound* sound)
{
    WaveoutLock hold;
    return quil_mixer_position(waveout_voice(sound));
}

static int waveout_write(QuilSound* sound, int count, const unsigned char* samples, int position)
{
    WaveoutLock hold;
    return quil_mixer_write(waveout_voice(sound), count, samples, position);
}

// Initialised by position, so the order must match the members of QuilAudioDriver; the null
// entries are operations this driver does not supply.
const QuilAudioDriver quil_waveout_driver = {
    waveout_open,
    nullptr,
    waveout_close,
    waveout_commit,
    nullptr,
    waveout_create_sound,
    waveout_clone,
    waveout_free,
    waveout_play,
    waveout_stop,
    waveout_set_rate,
    waveout_set_volume,
    waveout_set_pan,
    waveout_set_loop,
    waveout_position,
    waveout_write,
};
