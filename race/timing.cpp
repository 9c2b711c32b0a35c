// The loaded track's timing gates: loading makes a reading of "timing_gates" the track's
// (statues for the start gates, the line store and route tables), saving writes it back.
#include "race/timing.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/mem.h"
#include "engine/stream.h"
#include "platform/quil_log.h"
#include "race/game.h"
#include "race/render_detail.h"
#include "race/statue.h"
#include "riders/lines.h"

TimingLayout gate_layout;
StartGate gate_starts[GATE_MAX_START_GATES];
int gate_start_count;

// Large enough to live outside the stack; main thread only.
static GateFile reading;

void gate_free()
{
    lines_store_destroy(gate_layout.line_store);
    free(gate_layout.route_tables);
    memset(&gate_layout, 0, sizeof gate_layout);
    memset(gate_starts, 0, sizeof gate_starts);
    gate_start_count = 0;
}

void gate_load(const char* path)
{
    gate_free();
    Stream* stream = stream_open(path, "rb");
    if (!stream)
        return;
    int timed = gate_read(stream, &reading);
    stream_close(stream);
    if (reading.problem)
        msg_post(reading.problem);

    for (int i = 0; i < reading.start_count; i++) {
        StartGate* g = &gate_starts[i];
        *g = reading.starts[i];
        // The gate's statue stands 3 ft behind the start position.
        g->statue = statue_create(g->x - 3 * sinf(g->yaw), g->y, g->z - 3 * cosf(g->yaw), g->yaw, STATUE_START_GATE_MODEL,
                                  STATUE_START_GATE_TEXTURE, STATUE_START_GATE_SHAPE);
    }
    gate_start_count = reading.start_count;
    if (!timed)
        return;

    gate_layout = reading.layout;
    int sections = gate_section_total(&gate_layout);
    size_t route_bytes = sizeof(int) * (size_t)GATE_ROUTE_TYPES * (size_t)sections;
    gate_layout.route_tables = (int*)mem_alloc(route_bytes);
    memset(gate_layout.route_tables, 0, route_bytes);
    gate_layout.line_store = lines_store_alloc(sections);
    gate_layout.line_id_counter = 0;
    if (game_render_detail.debug_level > 0)
        quil_log("Found %d timing gates, first lap has %d gates, normal lap has %d\n", gate_layout.checkpoint_count,
                 gate_layout.first_lap_gates, gate_layout.lap_gates);
}

int gate_save()
{
    char path[1100];
    Stream* stream = nullptr;
    if (game_track_folder &&
        snprintf(path, sizeof path, "@%s/timing_gates", game_track_folder) < (int)sizeof path)
        stream = stream_open(path, "wb");
    if (!stream) {
        msg_post("Can't open 'timing_gates'\n");
        return 0;
    }
    int written = gate_write(stream, &gate_layout, gate_starts, gate_start_count);
    // A close that could not put the new file in place keeps the old one: not a success.
    if (!stream_close_checked(stream) || !written) {
        msg_post("Can't write 'timing_gates'\n");
        return 0;
    }
    return 1;
}
