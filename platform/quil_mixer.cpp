/*
 * Mixes 8-bit unsigned sounds in software and offers the result as an audio driver without a
 * device. A voice refers to a counted sample block, which clones share, and has a left and a right
 * part; while it plays, these are linked into process-wide lists by loudness level. Play and stop
 * mostly set flags, and quil_mixer_mix acts on them: it walks the lists from loud to quiet, adds
 * the parts into sums, retires ended voices and clips the sums to bytes. Nothing here takes a
 * lock, so voice calls and mixing must not overlap.
 */
#include "platform/quil_mixer.h"

#include "platform/quil_audio.h"
#include "platform/quil_log.h"

#include <cstdlib>
#include <cstring>

// Process-wide: the lists by level and channel, and the volume tables (level 1..31).
static QuilMixerPart* mixer_left_lists[32];
// Used for stereo voices only; a mono voice lives in the left lists alone.
static QuilMixerPart* mixer_right_lists[32];
// Indexed by level - 1 and then by the raw sample byte, giving a signed value. Level 0 is silence
// and has no row.
static signed char mixer_tables[31][256];
static int mixer_tables_built;

// Also empties the lists, so it must run before any voice is linked; quil_mixer_create sees to
// that.
static void mixer_build_tables()
{
    for (int level = 1; level <= 31; level++) {
        signed char* t = mixer_tables[level - 1];
        t[128] = 0;
        // The magnitude uses j - 1, so 0x81 and 0x7f are silent too.
        for (int j = 1; j <= 127; j++)
            t[128 + j] = (signed char)(level * (j - 1) / 32);
        // Runs to 128 because byte 0 lies 128 below the midpoint, one step more than 255 lies
        // above it. At level 31, byte 255 gives 31 * 126 / 32 = 122 and byte 0 gives -123.
        for (int j = 1; j <= 128; j++)
            t[128 - j] = (signed char)-(level * (j - 1) / 32);
    }
    memset(mixer_left_lists, 0, sizeof mixer_left_lists);
    memset(mixer_right_lists, 0, sizeof mixer_right_lists);
    mixer_tables_built = 1;
}

// level must be 1 to 31; 0 would index before the table.
int quil_mixer_table_entry(int level, unsigned char sample)
{
    if (!mixer_tables_built)
        mixer_build_tables();
    return mixer_tables[level - 1][sample];
}

// With volume in 0..0x7fff and pan in -0x8000..0x7fff the products fit an int and the levels come
// out as 0..31. Full volume gives 15 and 15 at pan 0, and 31 and 0 at pan -0x8000.
void quil_mixer_levels(int volume, int pan, int* left, int* right)
{
    *left = ((0x7fff - pan) * volume) >> 26;
    *right = (volume * (pan + 0x8000)) >> 26;
}

// --- lists ---

static void mixer_link_part(QuilMixerPart** lists, QuilMixerPart* part)
{
    // The level picks the list, so it must not change while the part is linked.
    QuilMixerPart** head = &lists[part->level];
    part->previous = nullptr;
    part->next = *head;
    if (*head)
        (*head)->previous = part;
    *head = part;
}

static void mixer_unlink_part(QuilMixerPart** lists, QuilMixerPart* part)
{
    // A part without a predecessor is the head of its list, which is found again through
    // part->level.
    if (part->previous)
        part->previous->next = part->next;
    else
        lists[part->level] = part->next;
    if (part->next)
        part->next->previous = part->previous;
    part->next = part->previous = nullptr;
}

static void mixer_link(QuilMixerVoice* v)
{
    mixer_link_part(mixer_left_lists, &v->left);
    if (v->flags & QUIL_MIXER_STEREO)
        mixer_link_part(mixer_right_lists, &v->right);
}

static void mixer_unlink(QuilMixerVoice* v)
{
    mixer_unlink_part(mixer_left_lists, &v->left);
    if (v->flags & QUIL_MIXER_STEREO)
        mixer_unlink_part(mixer_right_lists, &v->right);
}

// --- voice operations ---

static QuilMixerVoice* mixer_new_voice()
{
    QuilMixerVoice* v = (QuilMixerVoice*)calloc(1, sizeof(QuilMixerVoice));
    if (v) {
        // The lists hold parts, not voices; these pointers lead the mixing code back to the voice.
        v->left.voice = v;
        v->right.voice = v;
    }
    return v;
}

// Converts the samples to the mixer's rate once, here; rate 0 means they already have it and are
// copied. The new voice is stopped and linked nowhere.
QuilMixerVoice* quil_mixer_create(QuilMixer* mixer, int count, const unsigned char* samples, int rate)
{
    if (!mixer_tables_built)
        mixer_build_tables();
    // 64 bits: count x rate overflows 32 bits for long sounds.
    int64_t length = rate ? (int64_t)count * mixer->rate / rate : count;
    // Also refuses sounds that shrink to nothing: one sample at 44100 for a 22050 mixer gives
    // 22050 / 44100 = 0. Later code divides by the length and relies on it being at least 1.
    if (length <= 0 || length > 0x7fffffff - 3)
        return nullptr;
    QuilMixerVoice* v = mixer_new_voice();
    if (!v)
        return nullptr;
    QuilMixerBlock* block = (QuilMixerBlock*)calloc(1, sizeof(QuilMixerBlock) + (size_t)length + 3);
    if (!block) {
        free(v);
        return nullptr;
    }
    block->references = 1;
    block->length = (int)length;
    block->samples = (unsigned char*)(block + 1);
    if (rate) {
        // Nearest lower pick: sample k takes input floor(k x count / length).
        int64_t source = 0, error = 0;
        // error carries the remainder, so no division is needed per sample. With count 4 and
        // length 2, error goes 4, 2, 0 while source moves to 2, so inputs 0 and 2 are taken.
        for (int64_t k = 0; k < length; k++) {
            block->samples[k] = samples[source];
            error += count;
            while (error >= length) {
                error -= length;
                source++;
            }
        }
    } else {
        memcpy(block->samples, samples, (size_t)count);
    }
    v->samples = block;
    v->output_rate = mixer->rate;
    // The stored samples now have the mixer's rate, so this rate plays them at their original
    // speed.
    v->sound_rate = mixer->rate;
    v->volume = 0x7fff;
    v->flags = mixer->stereo ? QUIL_MIXER_STEREO : 0;
    // Mono uses pan -0x8000, which sends the full level to the left part, the only one that gets
    // mixed.
    v->pan = mixer->stereo ? 0 : -0x8000;
    quil_mixer_levels(v->volume, v->pan, &v->left.level, &v->right.level);
    return v;
}

QuilMixerVoice* quil_mixer_clone(QuilMixerVoice* voice)
{
    QuilMixerVoice* v = mixer_new_voice();
    if (!v)
        return nullptr;
    *v = *voice;
    // The struct copy brought over pointers to the original's parts and neighbours; left as they
    // were, mixing or unlinking the clone would act on the original.
    v->left.voice = v;
    v->right.voice = v;
    v->left.next = v->left.previous = v->right.next = v->right.previous = nullptr;
    v->left.level_used = v->right.level_used = 0;
    // The clone is in no list, so it must not claim to be playing. Looping, stereo, volume, pan
    // and rate carry over.
    v->flags &= (unsigned char)~(QUIL_MIXER_PLAYING | QUIL_MIXER_RESTART | QUIL_MIXER_FINISHED | QUIL_MIXER_ENDED);
    // The block is shared, so a later quil_mixer_write to one voice is heard in its clones too.
    v->samples->references++;
    return v;
}

void quil_mixer_free(QuilMixerVoice* voice)
{
    // A playing voice has to leave the lists first, or the next mix would walk into freed memory.
    if (voice->flags & QUIL_MIXER_PLAYING)
        mixer_unlink(voice);
    if (--voice->samples->references == 0)
        free(voice->samples);
    free(voice);
}

int quil_mixer_play(QuilMixerVoice* voice)
{
    // Cancels a stop that the mixer has not acted on yet.
    voice->flags &= (unsigned char)~(QUIL_MIXER_FINISHED | QUIL_MIXER_ENDED);
    voice->flags |= QUIL_MIXER_RESTART;
    // A voice already playing stays where it is: linking it twice would corrupt the list. The
    // rewind itself is left to the next mix.
    if (!(voice->flags & QUIL_MIXER_PLAYING)) {
        voice->flags |= QUIL_MIXER_PLAYING;
        mixer_link(voice);
    }
    return 1;
}

int quil_mixer_stop(QuilMixerVoice* voice)
{
    // Only a request: the voice stays linked until the next mix has faded it out at a sign change
    // and removed it.
    voice->flags |= QUIL_MIXER_FINISHED;
    return 1;
}

int quil_mixer_set_rate(QuilMixerVoice* voice, int rate)
{
    voice->sound_rate = rate;
    return 1;
}

int quil_mixer_set_volume(QuilMixerVoice* voice, int volume)
{
    int playing = voice->flags & QUIL_MIXER_PLAYING;
    // The level selects the list, so the voice leaves under its old level and returns under the
    // new one.
    if (playing)
        mixer_unlink(voice);
    voice->volume = volume < 0 ? 0 : volume > 0x7fff ? 0x7fff : volume;
    quil_mixer_levels(voice->volume, voice->pan, &voice->left.level, &voice->right.level);
    if (playing)
        mixer_link(voice);
    return 1;
}

int quil_mixer_set_pan(QuilMixerVoice* voice, int pan)
{
    // A mono voice ignores the requested pan and stays at -0x8000, so volume alone sets its level.
    if (!(voice->flags & QUIL_MIXER_STEREO) || pan < -0x8000)
        pan = -0x8000;
    else if (pan > 0x7fff)
        pan = 0x7fff;
    voice->pan = pan;
    return quil_mixer_set_volume(voice, voice->volume);
}

int quil_mixer_set_loop(QuilMixerVoice* voice, int loop)
{
    voice->flags = (unsigned char)(loop ? voice->flags | QUIL_MIXER_LOOP : voice->flags & ~QUIL_MIXER_LOOP);
    return 1;
}

int quil_mixer_position(QuilMixerVoice* voice)
{
    // Before a pending restart is mixed the stored position is still the old one, so 0 is
    // reported. The position counts samples at the mixer's rate, not the sound's original one.
    if ((voice->flags & QUIL_MIXER_PLAYING) && !(voice->flags & QUIL_MIXER_RESTART))
        return (int)voice->left.position;
    return 0;
}

int quil_mixer_write(QuilMixerVoice* voice, int count, const unsigned char* samples, int position)
{
    int length = voice->samples->length;
    // Treats the block as a ring, where only the last length samples would survive. With length
    // 100, count 250 and position 10, it skips 150 samples and starts at (10 + 150) % 100 = 60.
    if (count > length) {
        samples += count - length;
        position = (int)(((int64_t)position + count - length) % length);
        count = length;
    } else {
        position %= length;
    }
    if (count <= 0)
        return 1;
    // The remainder of a negative position is negative: -10 in a block of 100 becomes 90.
    if (position < 0)
        position += length;
    // Split at the end of the block: 30 samples at position 90 of 100 go as 10 to the end and 20
    // to the start.
    int first = count < length - position ? count : length - position;
    memcpy(voice->samples->samples + position, samples, (size_t)first);
    memcpy(voice->samples->samples, samples + first, (size_t)(count - first));
    return 1;
}

// --- mixing ---

// Mixes count output samples of one part into sums (audible), or only advances it.
static void mixer_mix_part(const QuilMixer* mixer, QuilMixerPart* part, int32_t* sums, int count, int audible)
{
    QuilMixerVoice* v = part->voice;
    const unsigned char* data = v->samples->samples;
    uint32_t length = (uint32_t)v->samples->length;
    uint32_t out_rate = (uint32_t)mixer->rate;
    // Any int rate is accepted; negative ones act as the huge unsigned rates they cast to.
    uint32_t sound_rate = (uint32_t)v->sound_rate;
    uint32_t step_i = sound_rate / out_rate;
    // The step is a 32.32 fixed-point number. For 11025 on a 22050 output, step_i is 0 and step_f
    // is 2 * 11025 * 97391 = 2147471550, just under one half. Halving the range first keeps the
    // result within 32 bits.
    uint32_t step_f = 2u * (sound_rate % out_rate) * (0x80000000u / out_rate);
    uint64_t step = ((uint64_t)step_i << 32) | step_f;
    int loop = v->flags & QUIL_MIXER_LOOP;
    uint32_t pos = part->position, frac = part->fraction;
    // The target level: 0 when over budget or stopping. b is the level the part was last heard at.
    int a = audible && !(v->flags & QUIL_MIXER_FINISHED) ? part->level : 0;
    int b = part->level_used;
    int n = 0;
    int ran_out = 0;

    auto advance = [&] {
        uint32_t f0 = frac;
        frac += step_f;
        // A fraction that got smaller has wrapped, which carries one whole sample into pos.
        pos += step_i + (frac < f0 ? 1u : 0u);
    };

    // Hand over at the old level until the waveform changes sign.
    if (b != 0 && (a != b || (v->flags & QUIL_MIXER_RESTART))) {
        const signed char* table = mixer_tables[b - 1];
        // Bit 0x80 tells which side of the midpoint a sample is on. Changing level where the wave
        // crosses it avoids an audible step.
        unsigned char sign = data[pos] & 0x80;
        while (n < count && (data[pos] & 0x80) == sign) {
            sums[n++] += table[data[pos]];
            advance();
            if (pos >= length) {
                pos = 0;
                frac = 0;
                if (!loop)
                    ran_out = 1;
                break;
            }
        }
    }
    // Set even if no sign change came, so a handover lasts one block at most.
    part->level_used = a;
    // The rewind waits until here so that the handover above could finish from the old position.
    if (v->flags & QUIL_MIXER_RESTART) {
        pos = 0;
        frac = 0;
    }
    int done = ran_out || (v->flags & QUIL_MIXER_FINISHED) || n == count;
    if (!done && a > 0) {
        const signed char* table = mixer_tables[a - 1];
        while (n < count) {
            // Output samples until the samples run out, counted exactly: the sound's last
            // sample is played too, so a pass over L samples lasts L / step.
            uint64_t remaining = ((uint64_t)(length - pos) << 32) - frac;
            // Rounded up: 10 samples at a step of 3 give 4 outputs, from positions 0, 3, 6 and 9.
            // A step of 0 never runs out, so only count limits it.
            uint64_t limit = step ? (remaining + step - 1) / step : UINT64_MAX;
            int todo = limit < (uint64_t)(count - n) ? (int)limit : count - n;
            int32_t* s = sums + n;
            // At exactly one sample per output the fraction cannot change, so the data is read
            // straight through.
            if (step == ((uint64_t)1 << 32)) {
                for (int k = 0; k < todo; k++)
                    s[k] += table[data[pos + k]];
                pos += (uint32_t)todo;
            } else {
                for (int k = 0; k < todo; k++) {
                    s[k] += table[data[pos]];
                    advance();
                }
            }
            n += todo;
            if (pos >= length) {
                if (!loop) {
                    ran_out = 1;
                    pos = 0;
                    frac = 0;
                    break;
                }
                // The remainder is needed because one step may be longer than the whole loop.
                pos %= length; // fraction kept
            }
        }
    } else if (!done) {
        // Silent or beyond the budget: only advance.
        uint64_t offset = pos + ((uint64_t)(count - n) * sound_rate) / out_rate;
        // Silent parts move by whole samples; the lost fraction cannot be heard. 512 outputs at
        // half rate move pos by 256.
        frac = 0;
        if (offset < length) {
            pos = (uint32_t)offset;
        } else if (loop) {
            pos = (uint32_t)(offset % length);
        } else {
            ran_out = 1;
            pos = 0;
        }
    }
    if (ran_out)
        v->flags |= QUIL_MIXER_ENDED;
    part->position = pos;
    part->fraction = frac;
}

void quil_mixer_mix(QuilMixer* mixer)
{
    int count = mixer->block_length;
    memset(mixer->left_sums, 0, sizeof(int32_t) * (size_t)count);
    if (mixer->stereo)
        memset(mixer->right_sums, 0, sizeof(int32_t) * (size_t)count);

    // Counts parts, not voices: a voice heard on both sides takes two, so 16 channels carry 8 such
    // voices.
    int budget = mixer->channels;
    for (int level = 31; level >= 0; level--) {
        QuilMixerPart* l = mixer_left_lists[level];
        QuilMixerPart* r = mixer->stereo ? mixer_right_lists[level] : nullptr;
        // Left and right take turns within a level, so neither side uses up the budget first.
        while (l || r) {
            if (l) {
                int audible = budget > 0 && level >= 1;
                budget -= audible;
                mixer_mix_part(mixer, l, mixer->left_sums, count, audible);
                l = l->next;
            }
            if (r) {
                int audible = budget > 0 && level >= 1;
                budget -= audible;
                mixer_mix_part(mixer, r, mixer->right_sums, count, audible);
                r = r->next;
            }
        }
    }

    // The left part leads: the right one takes its place, so both stay in step.
    for (int level = 31; level >= 0; level--) {
        QuilMixerPart* next;
        for (QuilMixerPart* l = mixer_left_lists[level]; l; l = next) {
            // Read before the unlink below, which clears l->next.
            next = l->next;
            QuilMixerVoice* v = l->voice;
            // Cleared only now, because both parts of the voice had to see the restart.
            v->flags &= (unsigned char)~QUIL_MIXER_RESTART;
            v->right.position = l->position;
            v->right.fraction = l->fraction;
            if (v->flags & (QUIL_MIXER_FINISHED | QUIL_MIXER_ENDED)) {
                mixer_unlink(v);
                // PLAYING goes only after the unlink, so the flag always agrees with list
                // membership and a later play links the voice again.
                v->flags &= (unsigned char)~(QUIL_MIXER_FINISHED | QUIL_MIXER_ENDED | QUIL_MIXER_PLAYING);
            }
        }
    }

    unsigned char* out = mixer->output;
    for (int k = 0; k < count; k++) {
        // Loud sums are clipped, not wrapped: 122 + 122 = 244 becomes 127 and is stored as 255.
        // Stereo output alternates left and right bytes.
        int32_t s = mixer->left_sums[k];
        *out++ = (unsigned char)((s < -128 ? -128 : s > 127 ? 127 : s) + 128);
        if (mixer->stereo) {
            s = mixer->right_sums[k];
            *out++ = (unsigned char)((s < -128 ? -128 : s > 127 ? 127 : s) + 128);
        }
    }
}

// --- the readback driver: the mixer without a device, one block per render ---

static QuilMixer* readback_mixer(QuilAudio* audio) { return reinterpret_cast<QuilMixer*>(audio); }
// The driver's handles are the mixer's own objects under other types, so the casts involve no
// lookup.
static QuilMixerVoice* mixer_voice(QuilSound* sound) { return reinterpret_cast<QuilMixerVoice*>(sound); }

static QuilAudio* readback_open(QuilWindow*, int rate, int block_length)
{
    quil_log("Opening readback audio...\n");
    QuilMixer* mixer = (QuilMixer*)calloc(1, sizeof(QuilMixer));
    // One allocation: left sums, right sums, then the output pairs.
    unsigned char* memory = mixer ? (unsigned char*)malloc(10 * (size_t)block_length) : nullptr;
    // memory is also null when the mixer could not be allocated, so one test covers both failures.
    if (!memory) {
        free(mixer);
        quil_log("Malloc failed\n");
        return nullptr;
    }
    // Each output sample takes 4 + 4 bytes of sums and 2 of output. A block of 512 needs 5120
    // bytes, with right sums at 2048 and output at 4096.
    mixer->left_sums = (int32_t*)memory;
    mixer->right_sums = (int32_t*)(memory + 4 * (size_t)block_length);
    mixer->output = memory + 8 * (size_t)block_length;
    // A setting of 0 or less mutes everything, though sounds still advance and end.
    mixer->channels = quil_option_int("sound-channels", 16);
    mixer->stereo = 1;
    mixer->rate = rate;
    mixer->block_length = block_length;
    quil_log("Audio opened!\n");
    return reinterpret_cast<QuilAudio*>(mixer);
}

static void readback_close(QuilAudio* audio)
{
    QuilMixer* mixer = readback_mixer(audio);
    // left_sums is the start of the shared allocation, so this releases the right sums and the
    // output too.
    free(mixer->left_sums);
    free(mixer);
}

static int readback_commit(QuilAudio*) { return 1; }

// Each call moves the playing sounds on by one block. The returned buffer belongs to the mixer and
// is overwritten by the next render.
static const unsigned char* readback_render(QuilAudio* audio)
{
    QuilMixer* mixer = readback_mixer(audio);
    quil_mixer_mix(mixer);
    return mixer->output;
}

static QuilSound* readback_create_sound(QuilAudio* audio, int count, const unsigned char* samples, int rate)
{
    return reinterpret_cast<QuilSound*>(quil_mixer_create(readback_mixer(audio), count, samples, rate));
}

static QuilSound* readback_clone(QuilSound* sound)
{
    return reinterpret_cast<QuilSound*>(quil_mixer_clone(mixer_voice(sound)));
}

static void readback_free(QuilSound* sound) { quil_mixer_free(mixer_voice(sound)); }
static int readback_play(QuilSound* sound) { return quil_mixer_play(mixer_voice(sound)); }
static int readback_stop(QuilSound* sound) { return quil_mixer_stop(mixer_voice(sound)); }
static int readback_set_rate(QuilSound* sound, int rate) { return quil_mixer_set_rate(mixer_voice(sound), rate); }
static int readback_set_volume(QuilSound* sound, int v) { return quil_mixer_set_volume(mixer_voice(sound), v); }
static int readback_set_pan(QuilSound* sound, int pan) { return quil_mixer_set_pan(mixer_voice(sound), pan); }
static int readback_set_loop(QuilSound* sound, int loop) { return quil_mixer_set_loop(mixer_voice(sound), loop); }
static int readback_position(QuilSound* sound) { return quil_mixer_position(mixer_voice(sound)); }

static int readback_write(QuilSound* sound, int count, const unsigned char* samples, int position)
{
    return quil_mixer_write(mixer_voice(sound), count, samples, position);
}

// The entries are matched by position, so their order has to follow the fields of QuilAudioDriver.
const QuilAudioDriver quil_readback_driver = {
    nullptr,
    readback_open,
    readback_close,
    readback_commit,
    readback_render,
    readback_create_sound,
    readback_clone,
    readback_free,
    readback_play,
    readback_stop,
    readback_set_rate,
    readback_set_volume,
    readback_set_pan,
    readback_set_loop,
    readback_position,
    readback_write,
};
