/*
 * Places the track's flaggers from a text stream, writes them back in the same layout, and picks
 * each one's texture every frame. Reading creates a billboard per flagger and stores its index,
 * and the per-frame code looks the billboard up again through that index and changes its texture,
 * moving only the start flagger. flagger_animate copies the race, standings and gate layout into a
 * FlaggerRace, so that flagger_update and its helpers need no race state beyond that struct, the
 * flagger records and the billboards. The checkpoint flags worked out on the way go back to the
 * gate layout. Loading must come before animating, because the reset is what marks the start and
 * lap flaggers as having no billboard.
 */
#include "race/flagger.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/stream.h"
#include "engine/texture.h"
#include "platform/quil_log.h"
#include "race/billboard.h"
#include "race/game.h"
#include "race/rider_slots.h"
#include "race/render_detail.h"
#include "race/race_front.h"
#include "race/timing.h"
#include "race/render_bike.h"
#include "race/standings.h"

StartFlagger flagger_start;
LapFlagger flagger_lap;
DynArray flaggers = {nullptr, 0, 0, sizeof(Flagger)};

void flagger_reset()
{
    memset(&flagger_start, 0, sizeof flagger_start);
    // Zeroed memory would name billboard 0, which is a real index, so the -1 has to be set after
    // the memset.
    flagger_start.billboard = -1;
    // The walk divides by this, so the reset value is not zero.
    flagger_start.move_time = 1.0f;
    memset(&flagger_lap, 0, sizeof flagger_lap);
    flagger_lap.billboard = -1;
}

// A billboard for a flagger, or -1 when the billboard array could not grow.
static int flagger_billboard(float x, float height_offset, float z, float height, float width_factor,
                             const char* name)
{
    int before = billboards.count;
    int index = billboard_create(x, height_offset, z, height, width_factor, name);
    return billboards.count > before ? index : -1;
}

static int all_finite(const float* v, int n)
{
    for (int i = 0; i < n; i++)
        if (!std::isfinite(v[i]))
            return 0;
    return 1;
}

// The upper limit is applied first, so a track without checkpoints gives -1 (none) for every
// index. With 12 checkpoints, 15 becomes 11 and -7 becomes -1.
static int clamp_checkpoint(int index, int checkpoint_count)
{
    if (index > checkpoint_count - 1)
        index = checkpoint_count - 1;
    if (index < -1)
        index = -1;
    return index;
}

// One texture name; 0 when none is read. A name that begins with a NUL byte is empty as
// text: it could not be written back, and would shift every field after it when read again.
static int read_name(Stream* stream, char name[1024])
{
    return stream_scanf(stream, " %1023s ", name) == 1 && name[0];
}

// Fills the start and lap records as it goes, so a failed read returns 0 but keeps what was
// already stored. The names stay null from the first one not read, provided flagger_reset ran
// before, and saving relies on that to know where to stop.
int flagger_read(Stream* stream, int checkpoint_count)
{
    char name[1024];
    float v[9];
    if (stream_scanf(stream, " [ %f %f %f ] [ %f %f %f ] %f %f %f ", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                     &v[6], &v[7], &v[8]) != 9 ||
        !all_finite(v, 9))
        return 0;
    StartFlagger* s = &flagger_start;
    memcpy(s->first, v, sizeof s->first);
    memcpy(s->second, v + 3, sizeof s->second);
    s->height = v[6];
    s->width_factor = v[7];
    s->move_time = v[8];
    for (int i = 0; i < 5; i++) {
        if (!read_name(stream, name))
            return 0;
        s->names[i] = mem_intern(name);
        // Only the first name makes a billboard; the later ones are textures that the same
        // billboard switches to.
        if (i == 0)
            s->billboard = flagger_billboard(s->first[0], s->first[1], s->first[2], s->height, s->width_factor, name);
        s->textures[i] = texture_load_data(name);
    }

    if (stream_scanf(stream, " [ %f %f %f ] %f %f ", &v[0], &v[1], &v[2], &v[3], &v[4]) != 5 || !all_finite(v, 5))
        return 0;
    LapFlagger* l = &flagger_lap;
    memcpy(l->position, v, sizeof l->position);
    l->height = v[3];
    l->width_factor = v[4];
    for (int i = 0; i < 4; i++) {
        if (!read_name(stream, name))
            return 0;
        l->names[i] = mem_intern(name);
        if (i == 0)
            l->billboard = flagger_billboard(v[0], v[1], v[2], l->height, l->width_factor, name);
        l->textures[i] = texture_load_data(name);
    }

    dynarray_init(&flaggers, sizeof(Flagger));
    int added = 0;
    // The end of the file is the normal way out: the nine fields of a further record cannot be
    // read. A malformed record ends the loop the same way, and the flaggers appended before it are
    // kept.
    for (;;) {
        int c[4];
        if (stream_scanf(stream, " [ %f %f %f ] %f %f %d %d %d %d", &v[0], &v[1], &v[2], &v[3], &v[4], &c[0], &c[1],
                         &c[2], &c[3]) != 9 ||
            !all_finite(v, 5))
            break;
        Flagger f;
        memset(&f, 0, sizeof f);
        for (int k = 0; k < 4; k++)
            f.checkpoints[k] = clamp_checkpoint(c[k], checkpoint_count);
        if (!read_name(stream, name))
            break;
        f.idle_name = mem_intern(name);
        f.billboard = flagger_billboard(v[0], v[1], v[2], v[3], v[4], name);
        f.idle_texture = texture_load_data(name);
        if (!read_name(stream, name))
            break;
        f.alert_name = mem_intern(name);
        f.alert_texture = texture_load_data(name);
        // A flagger without its billboard would animate whatever billboard came before it.
        if (f.billboard >= 0 && dynarray_append(&flaggers, &f))
            added++;
    }
    return added;
}

int flagger_load(const char* path, int checkpoint_count)
{
    flagger_reset();
    dynarray_init(&flaggers, sizeof(Flagger));
    dynarray_clear(&flaggers);
    Stream* stream = stream_open(path, "rb");
    if (!stream)
        return 0;
    int added = flagger_read(stream, checkpoint_count);
    stream_close(stream);
    if (game_render_detail.debug_level > 0)
        quil_log("%lu bytes texture memory used after flagger creation\n", texture_memory);
    return added;
}

// Writes names in order up to the first missing one; 1 when all n were written.
static int write_names(Stream* stream, const char* const* names, int n)
{
    for (int i = 0; i < n; i++) {
        if (!names[i])
            return 0;
        stream_printf(stream, "%s\n", names[i]);
    }
    return 1;
}

// Start and lap flaggers are written from their own records, since the start flagger's billboard
// moves during its walk and no longer holds the first point. Checkpoint flaggers keep no position
// of their own, so theirs is taken from the billboard.
int flagger_save_to(const char* path)
{
    Stream* stream = stream_open(path, "wb");
    if (!stream) {
        msg_post("Can't open 'flaggers'\n");
        return 0;
    }
    // Each section is written only when the one before it is complete, since the reader
    // stops at the first incomplete one.
    const StartFlagger* s = &flagger_start;
    const LapFlagger* l = &flagger_lap;
    if (s->names[0]) {
        stream_printf(stream, "[%f %f %f] [%f %f %f] %f %f %f\n", s->first[0], s->first[1], s->first[2],
                      s->second[0], s->second[1], s->second[2], s->height, s->width_factor, s->move_time);
        if (write_names(stream, s->names, 5) && l->names[0]) {
            stream_printf(stream, "[%f %f %f] %f %f\n", l->position[0], l->position[1], l->position[2], l->height,
                          l->width_factor);
            if (write_names(stream, l->names, 4))
                for (int i = 0; i < flaggers.count; i++) {
                    const Flagger* f = (const Flagger*)dynarray_at(&flaggers, i);
                    // Without a valid billboard there is no position to write, so the record is
                    // left out.
                    if (f->billboard < 0 || f->billboard >= billboards.count)
                        continue;
                    const Billboard* b = (const Billboard*)dynarray_at(&billboards, f->billboard);
                    stream_printf(stream, "[%f %f %f] %f %f %d %d %d %d %s %s\n", b->x, b->height_offset, b->z,
                                  b->height, b->width_factor, f->checkpoints[0], f->checkpoints[1],
                                  f->checkpoints[2], f->checkpoints[3], f->idle_name, f->alert_name);
                }
        }
    }
    // Success is reported only after the checked close, so a failure found while finishing the
    // file is not taken for a save.
    if (!stream_close_checked(stream)) {
        msg_post("Can't write 'flaggers'\n");
        return 0;
    }
    return 1;
}

int flagger_save()
{
    if (!game_track_folder)
        return 0;
    // The sizeof counts the '@', the "/flaggers" and the terminating NUL, 11 bytes in all. A
    // folder "abc" gives 14, which is exactly "@abc/flaggers" and its NUL.
    size_t n = strlen(game_track_folder) + sizeof "@/flaggers";
    char* path = (char*)mem_alloc(n);
    snprintf(path, n, "@%s/flaggers", game_track_folder);
    int ok = flagger_save_to(path);
    free(path);
    return ok;
}

void flagger_free_all()
{
    dynarray_free(&flaggers);
    flaggers.element_size = sizeof(Flagger);
    flagger_reset();
}

// The frame age matters only for another player's rider while online; in other cases any value may
// be passed. At 127 ticks such a rider still alerts, at 128 it no longer does.
int flagger_rider_alerts(int down, int online, int remote, int own_slot, int frame_age_ticks)
{
    if (!down)
        return 0;
    if (online && remote && !own_slot && frame_age_ticks >= 128)
        return 0;
    return 1;
}

// Turns the -1 of a flagger without a billboard, or an index past the end, into null, so callers
// need a single test.
static Billboard* flagger_billboard_at(int index)
{
    if (index < 0 || index >= billboards.count)
        return nullptr;
    return (Billboard*)dynarray_at(&billboards, index);
}

static void show_texture(Billboard* b, uint32_t texture, int tick)
{
    // This runs every frame, so without the early return the animation would start over each time
    // and never get past its beginning.
    if (b->texture == texture)
        return;
    texture_anim_stop(b->texture);
    texture_anim_start(texture, tick);
    b->texture = texture;
}

static void update_start(const FlaggerRace* race)
{
    StartFlagger* s = &flagger_start;
    Billboard* b = flagger_billboard_at(s->billboard);
    if (!b)
        return;
    double now = race->tick * tick_length;
    // The span is cut to a whole second and the walk begins one second after it. With a start of 5
    // s and a move time of 2 s, the flagger stands at the first point until 6 s, is halfway at 7 s
    // and arrives at 8 s.
    double start = std::floor(race->five_seconds * tick_length);
    double d = s->move_time;
    // A move time of 0 gives 0/0 at the instant of the walk; the clamp reads NaN as 0.
    double n = (now - (start + 1)) / d;
    if (!(n > 0))
        n = 0;
    if (n > 1)
        n = 1;
    float t = (float)n;
    b->x = s->first[0] + t * (s->second[0] - s->first[0]);
    b->z = s->first[2] + t * (s->second[2] - s->first[2]);
    // The ground is sampled at the x and z just set, so the flagger follows the terrain while its
    // height above it is blended between the two points.
    b->y = billboard_ground_height(b->x, b->z) + s->first[1] + t * (s->second[1] - s->first[1]);
    // With a start of 5 s and a move time of 2 s, texture 0 shows until 5.1 s, 1 until 5.4 s, 2
    // until 6 s, 3 during the walk and 4 from 8 s. A move time of 0 goes from 2 straight to 4.
    int k;
    if (now < start + 0.1)
        k = 0;
    else if (now < start + 0.4)
        k = 1;
    else if (now < start + 1)
        k = 2;
    else if (now >= start + 1 + d)
        k = 4;
    else
        k = 3;
    show_texture(b, s->textures[k], race->tick);
}

static void update_lap(const FlaggerRace* race)
{
    Billboard* b = flagger_billboard_at(flagger_lap.billboard);
    if (!b)
        return;
    int passed = race->standings_count > 0 ? race->standings[0].gates_passed : 0;
    // Counting the gate the leader is heading for changes the flag one gate early, while the
    // leader approaches the end of the lap. With 10 first-lap gates and 8 per lap, 9 gates passed
    // already gives lap 1, and 17 gives lap 2.
    int p = passed + 1;
    int lap;
    if (p < race->first_lap_gates)
        lap = 0;
    else if (race->lap_gates > 0)
        lap = (p - race->first_lap_gates) / race->lap_gates + 1;
    else
        lap = 1; // a layout of first-lap gates only has no second lap to count
    int k;
    // The last-lap flag is tested before the half-race flag, so it wins in a short race where both
    // fall on the same lap. While the final lap is unknown its huge value keeps the choice to race
    // on or half race.
    if (race->final_lap > lap)
        k = race->final_lap - 1 == lap ? 2 : (lap == race->half_race_lap ? 1 : 0);
    else
        k = 3;
    show_texture(b, flagger_lap.textures[k], race->tick);
}

// Works in two passes: each alerting rider in the standings first marks the checkpoint of its next
// gate, then each flagger looks for a mark on its own checkpoints. Several riders may mark the
// same checkpoint.
static void update_checkpoints(const FlaggerRace* race, int* flagged)
{
    int n = race->checkpoint_count;
    for (int i = 0; i < n; i++)
        flagged[i] = 0;
    int first = race->first_lap_gates, lap = race->lap_gates;
    for (int e = 0; e < race->standings_count; e++) {
        const StandingEntry* entry = &race->standings[e];
        if (entry->slot < 0 || entry->slot >= FLAGGER_RIDER_SLOTS || !race->alerts[entry->slot])
            continue;
        int g = entry->gates_passed;
        int index;
        if (g < first)
            index = g;
        else if (lap > 0)
            index = first + (g - first) % lap;
        else
            continue; // past the last gate of a layout without laps: no next gate
        if (index < 0)
            continue;
        int checkpoint = race->gate_list[index];
        // Entries may carry an offset of 100000 on top of the checkpoint index, so 100003 means
        // checkpoint 3.
        if (checkpoint >= 100000)
            checkpoint -= 100000;
        if (checkpoint >= 0 && checkpoint < n)
            flagged[checkpoint] = 1;
    }
    for (int i = 0; i < flaggers.count; i++) {
        const Flagger* f = (const Flagger*)dynarray_at(&flaggers, i);
        Billboard* b = flagger_billboard_at(f->billboard);
        if (!b)
            continue;
        int alert = 0;
        for (int k = 0; k < 4; k++)
            if (f->checkpoints[k] >= 0 && f->checkpoints[k] < n && flagged[f->checkpoints[k]])
                alert = 1;
        show_texture(b, alert ? f->alert_texture : f->idle_texture, race->tick);
    }
}

void flagger_update(const FlaggerRace* race, int* flagged)
{
    // Leaves flagged unwritten, so a caller must not use its contents when the layout has no
    // gates.
    if (race->first_lap_gates + race->lap_gates <= 0)
        return;
    update_start(race);
    update_lap(race);
    update_checkpoints(race, flagged);
}

void flagger_animate()
{
    static FlaggerRace race;
    static int gate_list[512];
    static int flagged[FLAGGER_MAX_CHECKPOINTS];
    race.tick = game_race.tick;
    race.five_seconds = game_race.five_seconds;
    race.final_lap = game_race.final_lap;
    race.half_race_lap = game_race.half_race_lap;
    race.first_lap_gates = gate_layout.first_lap_gates;
    race.lap_gates = gate_layout.lap_gates;
    // The layout holds at most 256 entries per list and 256 checkpoints.
    if (race.first_lap_gates < 0 || race.lap_gates < 0 || race.first_lap_gates > 256 || race.lap_gates > 256)
        return;
    // The limits just checked keep this copy within the 512 entries of gate_list.
    for (int i = 0; i < race.first_lap_gates + race.lap_gates; i++)
        gate_list[i] = gate_layout.gates[i];
    race.gate_list = gate_list;
    race.checkpoint_count = gate_layout.checkpoint_count;
    if (race.checkpoint_count > FLAGGER_MAX_CHECKPOINTS)
        race.checkpoint_count = FLAGGER_MAX_CHECKPOINTS;
    race.standings = race_standings;
    race.standings_count = race_standings_count;
    for (int slot = 0; slot < FLAGGER_RIDER_SLOTS; slot++) {
        Bike* bike = game_riders.bike[slot];
        race.alerts[slot] = (unsigned char)flagger_rider_alerts(
            bike && race_rider_down(bike), net_client.socket_open, game_riders.control_kind[slot] == CONTROL_FRAMES,
            slot == net_client.own_slot, game_race.tick - net_client.frame_tick[slot]);
    }
    // flagger_update would write no flags here, and the copy below would hand on those of an
    // earlier frame.
    if (race.first_lap_gates + race.lap_gates <= 0)
        return;
    flagger_update(&race, flagged);
    for (int i = 0; i < race.checkpoint_count; i++)
        gate_layout.checkpoints[i].flagged = flagged[i];
}
