/*
 * Passes every sound call to the one driver that is open, through that driver's table of
 * functions. Opening picks the driver, either the first enabled one that starts or the readback
 * driver on request, and records it with its handle. Until then, and again after closing, the
 * calls do nothing and return 0 or null. A second open is refused until the first is closed.
 */
#include "platform/quil_audio.h"

#include "platform/quil_log.h"

static const QuilAudioDriver* audio_driver;
// Kept for the exit hook, which has no argument to receive a handle; the other calls use the one
// their caller passes.
static QuilAudio* audio_handle;

// The fatal exit path's closer.
static void audio_close_current() { quil_audio_close(audio_handle); }

// A null handle changes nothing, so after a failed open the state is still free for another
// attempt.
static QuilAudio* audio_make_current(const QuilAudioDriver* driver, QuilAudio* audio)
{
    if (audio) {
        audio_driver = driver;
        audio_handle = audio;
        quil_close_audio_hook = audio_close_current;
    }
    return audio;
}

QuilAudio* quil_audio_open(QuilWindow* window)
{
    // The order of preference; a switch that is off skips its driver.
    static const struct {
        const char* option;
        const QuilAudioDriver* driver;
    } choices[] = {{"dsnd", &quil_dsound_driver}, {"waveout", &quil_waveout_driver}};
    if (audio_driver)
        return nullptr;
    for (const auto& c : choices) {
        // A driver counts as enabled unless its option says otherwise. If "dsnd" is off, or its
        // open returns null, the loop goes on to "waveout".
        if (quil_option_flag(c.option, 1)) {
            if (QuilAudio* audio = c.driver->open(window))
                return audio_make_current(c.driver, audio);
        }
    }
    return nullptr;
}

QuilAudio* quil_audio_open_readback(QuilWindow* window, int rate, int block_length)
{
    if (audio_driver)
        return nullptr;
    return audio_make_current(&quil_readback_driver,
                              quil_readback_driver.open_readback(window, rate, block_length));
}

void quil_audio_close(QuilAudio* audio)
{
    if (!audio_driver)
        return;
    // The driver closes first, while its table is still reachable; clearing the hook afterwards
    // keeps the exit path from closing the same handle twice.
    audio_driver->close(audio);
    audio_driver = nullptr;
    audio_handle = nullptr;
    quil_close_audio_hook = nullptr;
}

const QuilAudioDriver* quil_audio_driver() { return audio_driver; }

int quil_audio_commit(QuilAudio* audio) { return audio_driver ? audio_driver->commit(audio) : 0; }

const unsigned char* quil_audio_render(QuilAudio* audio)
{
    // The render entry may be null in a driver's table; the other entries are called untested, so
    // each driver must supply them.
    return audio_driver && audio_driver->render ? audio_driver->render(audio) : nullptr;
}

QuilSound* quil_sound_create(QuilAudio* audio, int count, const unsigned char* samples, int rate)
{
    return audio_driver ? audio_driver->create_sound(audio, count, samples, rate) : nullptr;
}

void quil_sound_free(QuilSound* sound)
{
    if (audio_driver)
        audio_driver->free(sound);
}

int quil_sound_play(QuilSound* sound) { return audio_driver ? audio_driver->play(sound) : 0; }

int quil_sound_set_rate(QuilSound* sound, int rate) { return audio_driver ? audio_driver->set_rate(sound, rate) : 0; }

int quil_sound_set_volume(QuilSound* sound, int volume)
{
    return audio_driver ? audio_driver->set_volume(sound, volume) : 0;
}

int quil_sound_set_pan(QuilSound* sound, int pan) { return audio_driver ? audio_driver->set_pan(sound, pan) : 0; }

int quil_sound_set_loop(QuilSound* sound, int loop) { return audio_driver ? audio_driver->set_loop(sound, loop) : 0; }

int quil_sound_position(QuilSound* sound) { return audio_driver ? audio_driver->position(sound) : 0; }

int quil_sound_write(QuilSound* sound, int count, const unsigned char* samples, int position)
{
    return audio_driver ? audio_driver->write(sound, count, samples, position) : 0;
}
