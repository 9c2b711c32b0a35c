// The "timing_gates" text: reading into a GateFile and writing a layout back. Nothing here
// touches the game: gate_load and gate_save in timing.cpp make a reading the track's.
#include "race/timing.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/stream.h"
#include "engine/mathlib.h"

// Room for " %80s " and its terminator.
enum { WORD_SIZE = 81 };

// GateFile.problem is only a pointer, so a message with a word in it needs storage that outlives
// the call. The fixed text and the 40 characters at most of the word take about 110 bytes.
static char problem_text[160];

// The first problem wins: after a number out of range, the later complaint about missing lap lists
// is only a consequence and must not replace it.
static void set_problem(GateFile* out, const char* text)
{
    if (!out->problem)
        out->problem = text;
}

static void set_unexpected(GateFile* out, const char* word)
{
    if (out->problem)
        return;
    snprintf(problem_text, sizeof problem_text,
             "timing_gates warning: unexpected '%.40s'; the rest of the file is ignored\n", word);
    out->problem = problem_text;
}

static const char* const not_finite =
    "timing_gates warning: a number out of range; the rest of the file is ignored\n";

// Takes the next word and the white space after it. At the end of the stream it returns 0 and
// leaves word empty; a word over 80 characters is cut there and its rest stays in the stream.
static int read_word(Stream* stream, char word[WORD_SIZE])
{
    word[0] = 0;
    return stream_scanf(stream, " %80s ", word) == 1;
}

static int all_finite(const float* v, int n)
{
    for (int i = 0; i < n; i++)
        if (!std::isfinite(v[i]))
            return 0;
    return 1;
}

// frac((yaw + pi) / 2 pi) x 2 pi - pi for a yaw outside -pi..pi.
static float wrap_yaw(float yaw)
{
    // A yaw already in range is returned untouched, so rounding cannot shift it.
    if (yaw >= -math_pi && yaw <= math_pi)
        return yaw;
    // floor, not truncation, keeps the fraction in 0..1 for negative yaws too: 4 gives t = 1.137
    // and ends as -2.283, -4 gives t = -0.137, fraction 0.863, and ends as 2.283.
    double t = (yaw + math_pi) / (2 * math_pi);
    return (float)((t - floor(t)) * 2 * math_pi - math_pi);
}

// Reads the start gates; 0 when a number was not finite (reading ends).
static int read_start_gates(Stream* stream, GateFile* out)
{
    float v[4];
    // The count is tested before the scan, so a gate beyond the limit stays unread and gate_read
    // then reports it as an unexpected word.
    while (out->start_count < GATE_MAX_START_GATES &&
           stream_scanf(stream, " [ %f %f %f ] %f ", &v[0], &v[1], &v[2], &v[3]) == 4) {
        // Tested before start_count moves: the bad gate is not stored, while those read before it
        // stay.
        if (!all_finite(v, 4)) {
            set_problem(out, not_finite);
            return 0;
        }
        StartGate* g = &out->starts[out->start_count++];
        g->x = v[0];
        g->y = v[1];
        g->z = v[2];
        g->yaw = wrap_yaw(v[3]);
        g->drop = 1;
        // No statue yet; gate_load creates it and fills in the index.
        g->statue = -1;
    }
    return 1;
}

static int read_checkpoints(Stream* stream, GateFile* out)
{
    TimingLayout* l = &out->layout;
    float v[7];
    while (l->checkpoint_count < GATE_MAX_CHECKPOINTS &&
           stream_scanf(stream, "%f [ %f %f %f ] [ %f %f %f ] ", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                        &v[6]) == 7) {
        // v holds the radius, then the centre, then the direction; one bad number among the seven
        // drops the checkpoint and ends the whole reading.
        if (!all_finite(v, 7)) {
            set_problem(out, not_finite);
            return 0;
        }
        Checkpoint* c = &l->checkpoints[l->checkpoint_count++];
        c->radius = v[0];
        memcpy(c->centre, &v[1], sizeof c->centre);
        memcpy(c->direction, &v[4], sizeof c->direction);
        c->flagged = 0;
    }
    return 1;
}

// Appends a list's integers behind the gate list; returns the entries read and counts the
// section-ending ones (below GATE_NO_SWITCH, before any clamping) into *sections.
static int read_list(Stream* stream, int* gates, int* sections)
{
    int n = 0, value;
    while (n < GATE_MAX_LIST && stream_scanf(stream, " %d ", &value) == 1) {
        gates[n++] = value;
        if (value < GATE_NO_SWITCH)
            (*sections)++;
    }
    return n;
}

// An entry made to name one of n checkpoints, keeping its offset.
static int normalise_entry(int entry, int n)
{
    // Negative entries go to 0 first, since % would keep their sign and give a negative index.
    if (entry < 0)
        entry = 0;
    int offset = entry >= GATE_NO_SWITCH ? GATE_NO_SWITCH : 0;
    int index = entry % GATE_NO_SWITCH;
    // Needs n >= 1, or the index would become -1. With n = 5, GATE_NO_SWITCH + 7 becomes
    // GATE_NO_SWITCH + 4: the last checkpoint, still not ending a section.
    if (index > n - 1)
        index = n - 1;
    return offset + index;
}

// Works one word ahead: while have is set, word holds a keyword that no section has taken yet.
// Each section that recognises it reads its items and then fetches the next word, so sections are
// accepted only in the fixed order.
int gate_read(Stream* stream, GateFile* out)
{
    memset(out, 0, sizeof *out);
    TimingLayout* l = &out->layout;
    char word[WORD_SIZE];
    int first = 0, lap = 0, first_sections = 0, lap_sections = 0;

    int have = read_word(stream, word);
    int reading = 1;
    if (have && strcmp(word, "startinggate:") == 0) {
        reading = read_start_gates(stream, out);
        // After a bad number no further word is fetched, so have stays 0 and neither the
        // checkpoints nor the unexpected-word message follow.
        have = reading && read_word(stream, word);
    }
    if (reading && have && strcmp(word, "checkpoints:") == 0) {
        reading = read_checkpoints(stream, out);
        have = reading && read_word(stream, word);
        if (have && strcmp(word, "firstlap:") == 0) {
            first = read_list(stream, l->gates, &first_sections);
            have = read_word(stream, word);
        }
        if (have && strcmp(word, "normallap:") == 0) {
            // The normal lap starts directly behind the entries actually read for the first lap,
            // not at a fixed offset; gate_write relies on the same packing.
            lap = read_list(stream, l->gates + first, &lap_sections);
            have = read_word(stream, word);
        }
    }
    // A word still held here is one that no section accepted, such as a misspelt keyword or
    // "firstlap:" without "checkpoints:" before it.
    if (have)
        set_unexpected(out, word);

    int n = l->checkpoint_count;
    // A list whose entries all carry GATE_NO_SWITCH has gates but no section, and leaves the track
    // untimed as well.
    if (n > 0 && first > 0 && lap > 0 && first_sections > 0 && lap_sections > 0) {
        // Entries can be clamped only now, when the checkpoint count is known to be above 0.
        for (int i = 0; i < first + lap; i++)
            l->gates[i] = normalise_entry(l->gates[i], n);
        l->first_lap_gates = first;
        l->lap_gates = lap;
        l->first_lap_sections = first_sections;
        l->lap_sections = lap_sections;
        return 1;
    }
    // A file with start gates alone is a valid untimed track and gets no message.
    if (n > 0)
        set_problem(out, "timing_gates warning: no usable lap lists; the track is not timed\n");
    // Untimed: nothing of the layout stays, only the start gates.
    int start_count = out->start_count;
    const char* problem = out->problem;
    memset(l, 0, sizeof *l);
    out->start_count = start_count;
    out->problem = problem;
    return 0;
}

int gate_write(Stream* stream, const TimingLayout* layout, const StartGate* starts, int start_count)
{
    int ok = 1;
    // A negative result from any print clears ok for good; writing still goes on to the end, and
    // the caller learns of the failure from the return value.
    auto put = [&](int written) {
        if (written < 0)
            ok = 0;
    };
    // Empty sections are left out together with their keyword, and the order matches the one
    // gate_read accepts.
    if (start_count > 0) {
        put(stream_printf(stream, "startinggate:\n"));
        for (int i = 0; i < start_count; i++) {
            const StartGate* g = &starts[i];
            put(stream_printf(stream, "[%f %f %f]", g->x, g->y, g->z));
            put(stream_printf(stream, " %f\n", g->yaw));
        }
    }
    if (layout->checkpoint_count > 0) {
        put(stream_printf(stream, "checkpoints:\n"));
        for (int i = 0; i < layout->checkpoint_count; i++) {
            const Checkpoint* c = &layout->checkpoints[i];
            put(stream_printf(stream, "%f ", c->radius));
            put(stream_printf(stream, "[%f %f %f]", c->centre[0], c->centre[1], c->centre[2]));
            put(stream_printf(stream, " "));
            put(stream_printf(stream, "[%f %f %f]", c->direction[0], c->direction[1], c->direction[2]));
            put(stream_printf(stream, "\n"));
        }
    }
    const int* gates = layout->gates;
    if (layout->first_lap_gates > 0) {
        put(stream_printf(stream, "firstlap:\n"));
        for (int i = 0; i < layout->first_lap_gates; i++)
            put(stream_printf(stream, "%d ", gates[i]));
        put(stream_printf(stream, "\n"));
    }
    if (layout->lap_gates > 0) {
        put(stream_printf(stream, "normallap:\n"));
        // With 3 first lap gates, the normal lap is written from gates[3] on.
        for (int i = 0; i < layout->lap_gates; i++)
            put(stream_printf(stream, "%d ", gates[layout->first_lap_gates + i]));
        put(stream_printf(stream, "\n"));
    }
    return ok;
}

int gate_section_total(const TimingLayout* layout)
{
    // For a layout gate_read accepted, the sum is at least 2, one section from each list;
    // gate_load sizes the route tables and the line store by it.
    if (layout->checkpoint_count <= 0)
        return 0;
    return layout->first_lap_sections + layout->lap_sections;
}
