// "timing_gates" reading: whatever the text, the reading is within its limits, holds only
// finite numbers and entries naming existing checkpoints, and its written form reads back
// to the same structure.
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/stream.h"
#include "fuzz_helper.h"
#include "race/timing.h"

// Holds one reading to the limits; both the first reading and the reread pass through here before
// their gate lists are compared, so those loops run on bounded counts.
static void check(const GateFile* g)
{
    const TimingLayout* l = &g->layout;
    if (g->start_count < 0 || g->start_count > GATE_MAX_START_GATES)
        abort();
    for (int i = 0; i < g->start_count; i++) {
        const StartGate* s = &g->starts[i];
        // The bounds lie just beyond pi, leaving room for float rounding at a half turn, and the
        // negated comparisons also catch a NaN yaw.
        if (!std::isfinite(s->x) || !std::isfinite(s->y) || !std::isfinite(s->z) || !(s->yaw >= -3.1416f) ||
            !(s->yaw <= 3.1416f))
            abort();
    }
    int n = l->checkpoint_count;
    if (n < 0 || n > GATE_MAX_CHECKPOINTS)
        abort();
    for (int i = 0; i < n; i++) {
        const Checkpoint* c = &l->checkpoints[i];
        if (!std::isfinite(c->radius))
            abort();
        for (int k = 0; k < 3; k++)
            if (!std::isfinite(c->centre[k]) || !std::isfinite(c->direction[k]))
                abort();
    }
    int f = l->first_lap_gates, p = l->lap_gates;
    // Without checkpoints no gate entry could name one, so both laps must be empty and there is
    // nothing further to check.
    if (n == 0) {
        if (f || p || l->first_lap_sections || l->lap_sections)
            abort();
        return;
    }
    if (f < 1 || f > GATE_MAX_LIST || p < 1 || p > GATE_MAX_LIST || l->first_lap_sections < 1 ||
        l->lap_sections < 1)
        abort();
    // One array holds both lists, the first lap's f entries and then the p of a later lap. With f
    // = 2 and p = 3, entries 0 and 1 count towards sections[0] and entries 2 to 4 towards
    // sections[1].
    int sections[2] = {0, 0};
    for (int i = 0; i < f + p; i++) {
        int e = l->gates[i];
        // An entry at or above GATE_NO_SWITCH is a checkpoint index with that offset added, and it
        // does not count as a section. A negative entry stays as it is and fails the next test.
        int index = e >= GATE_NO_SWITCH ? e - GATE_NO_SWITCH : e;
        if (index < 0 || index >= n)
            abort();
        sections[i >= f] += e < GATE_NO_SWITCH;
    }
    if (sections[0] != l->first_lap_sections || sections[1] != l->lap_sections)
        abort();
}

static int read_file(const std::string& path, GateFile* out)
{
    Stream* s = stream_open(path.c_str(), "rb");
    if (!s)
        abort();
    int timed = gate_read(s, out);
    stream_close(s);
    return timed;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string in_path = "/fuzz/in", out_path = "/fuzz/out";
    static GateFile first, second;
    fuzz_file(in_path, data, size);
    fuzz_file(out_path, "");
    int timed = read_file(in_path, &first);
    check(&first);
    if (timed != (first.layout.checkpoint_count > 0))
        abort();

    Stream* w = stream_open(out_path.c_str(), "wb");
    // The closing is part of the condition because the same path is opened for reading next, and a
    // failed close counts as a failed write.
    if (!w || !gate_write(w, &first.layout, first.starts, first.start_count) || !stream_close_checked(w))
        abort();
    int again = read_file(out_path, &second);
    check(&second);
    const TimingLayout *a = &first.layout, *b = &second.layout;
    // Only the second reading must be free of problems: the first comes from arbitrary text.
    if (again != timed || second.problem || second.start_count != first.start_count ||
        a->checkpoint_count != b->checkpoint_count || a->first_lap_gates != b->first_lap_gates ||
        a->lap_gates != b->lap_gates)
        abort();
    for (int i = 0; i < a->first_lap_gates + a->lap_gates; i++)
        if (a->gates[i] != b->gates[i])
            abort();
    return 0;
}
