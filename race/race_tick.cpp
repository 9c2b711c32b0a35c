// The race tick. Its order matters: contacts are found before the world step that uses
// them, riders' controls are applied after the auto pilot sets them, and the demo records
// the poses the step produced.
#include "race/race_tick.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/mem.h"
#include "engine/stream.h"
#include "engine/mathlib.h"
#include "race/game.h"
#include "race/game_world.h"
#include "race/rider_slots.h"
#include "race/render_detail.h"
#include "race/game_local.h"
#include "race/statue.h"
#include "race/particle.h"
#include "race/demo.h"
#include "race/engine_sound.h"
#include "race/race_front.h"
#include "race/race_reset.h"
#include "race/standings.h"
#include "race/timing.h"
#include "riders/autopilot.h"
#include "riders/bike.h"
#include "riders/bike_controls.h"
#include "riders/bike_model.h"
#include "riders/bike_step.h"
#include "riders/collide.h"
#include "riders/gates.h"
#include "riders/pose.h"
#include "terrain/terrain.h"

float race_out_wait = 10.0f;
float race_out_factor = 1.5f;
int race_best_lap, race_last_lap;
int race_false_start_ticks;

// Scratch lists kept between ticks: the rider list and the two statue merge lists.
static Bike* rider_list[RIDER_SLOT_COUNT];
// Two equally sized buffers that take turns as input and output while the statue lists of several
// grid cells are merged. merge_capacity is the number of ints each can hold.
static int* merge_lists[2];
static int merge_capacity;

// Length of the frame body's velocity. A bike without a frame body counts as standing still, so it
// sorts behind the moving ones.
static float body_speed(Bike* bike)
{
    dBodyID body = bike->bodies[BIKE_FRAME];
    if (!body)
        return 0;
    const dReal* v = dBodyGetLinearVel(body);
    return (float)sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

void race_tick_free()
{
    for (int k = 0; k < 2; k++) {
        free(merge_lists[k]);
        merge_lists[k] = nullptr;
    }
    // The capacity must drop to zero along with the pointers, otherwise a later
    // statue_collide_bike would take the null buffers for big enough and write through them.
    merge_capacity = 0;
}

int race_compare_speed(Bike* a, Bike* b)
{
    float sa = body_speed(a), sb = body_speed(b);
    return sa > sb ? -1 : sa < sb ? 1 : 0;
}

// The sorted elements are themselves Bike pointers, so each argument is a pointer to a pointer.
static int compare_speed_entries(const void* a, const void* b)
{
    return race_compare_speed(*(Bike* const*)a, *(Bike* const*)b);
}

int race_statue_cell(float c, float extent)
{
    // The eight cells cover only the middle three quarters of the terrain, from extent / 8 to 7
    // extent / 8, and whatever lies outside falls into the edge cells. With an extent of 3200 a
    // cell is 300 wide and starts counting at 400: c = 1100 gives (0.34375 - 0.125) * 32 / 3 =
    // 2.33, cell 2.
    float f = floorf(((c / extent) - 0.125f) * 4.0f / 3.0f * 8.0f);
    if (!(f >= 0)) // also catches a NaN
        return 0;
    return f > 7 ? 7 : (int)f;
}

int race_merge_sorted(const int* a, int na, const int* b, int nb, int* out)
{
    int i = 0, j = 0, n = 0;
    while (i < na || j < nb) {
        int v;
        if (j >= nb || (i < na && a[i] <= b[j]))
            v = a[i++];
        else
            v = b[j++];
        // Comparing with the last value written is enough because both inputs ascend, so equal
        // values arrive one after another: {1, 4} and {4, 7} give {1, 4, 7}. Out must have room
        // for na + nb values and must not overlap the inputs.
        if (n == 0 || out[n - 1] != v)
            out[n++] = v;
    }
    return n;
}

int statue_collide_bike(Bike* bike)
{
    contact_bike_ground(bike);
    dBodyID body = bike->bodies[BIKE_FRAME];
    if (!body || statue_count <= 0)
        return 0;
    const dReal* p = dBodyGetPosition(body);
    float x = (float)p[0], z = (float)p[2];
    float e = terrain->extent;
    // The cells under the corners of a square reaching 6 ft to each side of the frame body. When
    // they coincide, the cell's own list is used directly and nothing is merged.
    int c0 = race_statue_cell(x - 6, e), c1 = race_statue_cell(x + 6, e);
    int r0 = race_statue_cell(z - 6, e), r1 = race_statue_cell(z + 6, e);

    const int* list;
    int count;
    if (c0 == c1 && r0 == r1) {
        list = statue_grid_cells[r0 * 8 + c0];
        count = statue_grid_counts[r0 * 8 + c0];
    } else {
        // The summed counts are an upper bound for the merged list, since merging can only drop
        // duplicates. The buffers grow to that bound and are kept for later calls; their old
        // contents are not needed, so they are freed and allocated anew.
        int total = 0;
        for (int r = r0; r <= r1; r++)
            for (int c = c0; c <= c1; c++)
                total += statue_grid_counts[r * 8 + c];
        if (total > merge_capacity) {
            for (int k = 0; k < 2; k++) {
                free(merge_lists[k]);
                merge_lists[k] = (int*)mem_alloc(sizeof(int) * total);
            }
            merge_capacity = total;
        }
        count = 0;
        int current = 0;
        for (int r = r0; r <= r1; r++)
            for (int c = c0; c <= c1; c++) {
                int cell = r * 8 + c;
                // Folds one cell after another into the running list. A statue listed in several
                // cells ends up in it once, so its contacts are not created twice. This relies on
                // each cell's list being in ascending order. The first round reads no old data
                // because count is 0.
                count = race_merge_sorted(merge_lists[current], count, statue_grid_cells[cell],
                                          statue_grid_counts[cell], merge_lists[1 - current]);
                current = 1 - current;
            }
        list = merge_lists[current];
    }

    static const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    int result = 0;
    for (int k = 0; k < count; k++) {
        Statue* s = &statues[list[k]];
        // A statue with a face_viewer_distance is tested unrotated, so its stored rotation has no
        // influence on the contact.
        const float* rotation = s->face_viewer_distance != 0 ? identity : s->rotation;
        result = contact_bike_shape(bike, s->shape, nullptr, s->position, rotation);
        // The stamp is compared with the current tick in drop_start_gates, which therefore has to
        // run before race_tick advances the tick.
        if (result)
            s->contact_tick = game_race.tick;
    }
    return result;
}

int race_rider_out_rule(int g, int t, int tick, int finished, const StandingEntry* standings, int count,
                        const RiderGateQuery* q)
{
    const double h = tick_length;
    // Times are compared in seconds: within race_out_wait of the last crossing nobody is out, not
    // even a finished rider.
    if (t * h + race_out_wait > tick * h)
        return 0;
    if (finished)
        return 1;
    if (count < 2)
        return 0;
    for (int i = 0; i < count; i++) {
        const StandingEntry* e = &standings[i];
        if (!q->has_bike(e->slot, q->context))
            continue;
        // Reaching an entry that has not passed more gates than this rider means no usable rider
        // ahead was found to measure against, so the rider stays in.
        if (e->gates_passed <= g)
            return 0;
        int before = q->tick_at(e->slot, g - 1, q->context), at = q->tick_at(e->slot, g, q->context);
        if (before < 0 || at < 0)
            continue;
        // The first usable entry decides alone. With 128 ticks per second, say g = 5 and t = 1000,
        // and the leader crossed gate 4 at tick 800 and gate 5 at 1440. Those 640 ticks times 1.5
        // are 960, plus 1280 for the 10 s wait: the rider is out from tick 3240 on.
        return t * h + race_out_factor * (at - before) * h + race_out_wait <= tick * h;
    }
    return 0;
}

static Bike* slot_bike(int slot) { return slot >= 0 && slot < RIDER_SLOT_COUNT ? game_riders.bike[slot] : nullptr; }
static int live_has_bike(int slot, void*) { return slot_bike(slot) != nullptr; }
static int live_tick_at(int slot, int gate, void*)
{
    Bike* bike = slot_bike(slot);
    return bike ? gates_tick_at(bike, gate) : -1;
}

static const RiderGateQuery live_query = {nullptr, live_has_bike, live_tick_at};

int race_rider_out(Bike* bike)
{
    int g = gates_count(bike);
    // Gates are indexed from 0, so after g gates the last crossing is that of gate g - 1. A
    // missing crossing tick falls back to the start tick, which keeps the -1 out of the time rule.
    int t = g > 0 ? gates_tick_at(bike, g - 1) : game_race.start_tick;
    if (t < 0)
        t = game_race.start_tick;
    return race_rider_out_rule(g, t, game_race.tick, gates_check_finished(bike), race_standings,
                               race_standings_count, &live_query);
}

float race_start_gate_drop(float drop, int tick, int start_tick, int touched)
{
    if (tick <= start_tick || touched)
        return drop;
    // The drop shrinks by 8 per second, which is 1/16 per tick at 128 ticks per second, and stops
    // at 0. A drop of 2 thus takes 32 untouched ticks. A touched gate pauses where it is and goes
    // on once it is free.
    drop -= 8.0f * (float)tick_length;
    return drop < 0 ? 0 : drop;
}

void race_start_gate_rotation(const float g[9], float drop, float out[9])
{
    // Each unit of drop tips the gate by 3 pi / 16, or 33.75 degrees, about its own x axis; a drop
    // of 2 is 67.5 degrees. At drop 0 the result is the ground orientation itself.
    float a = drop * 3.0f * math_pi_f / 16.0f;
    float c = cosf(a), s = sinf(a);
    const float x[9] = {1, 0, 0, 0, c, s, 0, -s, c};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            out[i * 3 + j] = g[i * 3 + 0] * x[0 * 3 + j] + g[i * 3 + 1] * x[1 * 3 + j] + g[i * 3 + 2] * x[2 * 3 + j];
}

int race_extrapolation_ticks(int age)
{
    if (age <= 0)
        return 0;
    // The cap of 64 ticks, half a second, limits how far a rider is carried on along an outdated
    // motion when frames stop coming.
    return age < 64 ? age : 64;
}

int race_false_start(float dx, float dy, float dz)
{
    // Compares squares, so 9 stands for 3 ft and a move of exactly 3 ft already counts.
    return dx * dx + dy * dy + dz * dz >= 9.0f;
}

int race_false_start_hold(int tick, int start_tick)
{
    // Adding the ticks left before the start makes the hold end at the same moment however early
    // the rider moved. Caught 256 ticks before the start, the hold is 1920 + 256 = 2176 ticks.
    return (int)(15.0 / tick_length) + (start_tick - tick);
}

int race_keep_as_fastest(int fast_exists, int player_gates, int ghost_gates, int lap_ticks)
{
    // Ghost and player are compared at the moment the player completes the lap, so having passed
    // more gates means being ahead. A tie keeps the old demo.
    return !fast_exists || (player_gates >= 0 && player_gates > ghost_gates && lap_ticks > 0);
}

int race_lap_ticks(Bike* bike, int first, int per_lap)
{
    int a = gates_tick_at(bike, first - 1);
    int b = gates_tick_at(bike, first + per_lap - 1);
    if (a < 0 || b < 0)
        return 0;
    // Both ends having ticks is not enough: a gate without one in between voids the lap. With
    // first = 10 and per_lap = 8 the gates 9 to 17 are checked and the lap is tick(17) - tick(9).
    for (int i = first - 1; i <= first + per_lap - 1; i++)
        if (gates_tick_at(bike, i) < 0)
            return 0;
    return b - a;
}

static int online() { return net_client.socket_open; }

static void move_remote_riders()
{
    unsigned char frame[64];
    for (int i = 0; i < RIDER_SLOT_COUNT; i++) {
        Bike* bike = game_riders.bike[i];
        if (!bike || game_riders.control_kind[i] != CONTROL_FRAMES)
            continue;
        if (net_client.grid_position == 160) {
            // In this mode remote riders are posed from their recorded history 127 ticks back,
            // just under a second, instead of being extrapolated beyond their latest frame.
            pose_history_sample(i, bike, frame, game_race.tick - 127);
            pose_unpack(bike, frame, POSE_FRAME_BYTES, 5, 1);
        } else {
            int n = race_extrapolation_ticks(game_race.tick - net_client.frame_tick[i]);
            if (n > 0)
                bike_extrapolate(bike, terrain, n);
        }
    }
}

static void find_contacts()
{
    int n = 0;
    if (!online()) {
        for (int i = 0; i < RIDER_SLOT_COUNT; i++) {
            Bike* bike = game_riders.bike[i];
            // Riders driven by frames follow recorded poses, so offline they neither touch statues
            // nor collide with other riders.
            if (!bike || game_riders.control_kind[i] == CONTROL_FRAMES)
                continue;
            statue_collide_bike(bike);
            rider_list[n++] = bike;
        }
        mem_heapsort(rider_list, n, sizeof(Bike*), compare_speed_entries);
        contact_bike_pairs(rider_list, n, 0);
        return;
    }
    int own_slot = net_client.own_slot;
    Bike* own = own_slot >= 0 && own_slot < RIDER_SLOT_COUNT ? game_riders.bike[own_slot] : nullptr;
    // Online, contacts are made just for the own bike; the other riders are merely candidates to
    // hit it. Its out state is worked out once, before the loop.
    int own_out = own ? race_rider_out(own) : 0;
    for (int i = 0; i < RIDER_SLOT_COUNT; i++) {
        Bike* bike = game_riders.bike[i];
        if (!bike || game_riders.control_kind[i] != CONTROL_FRAMES)
            continue;
        // A rider whose latest frame is a second old or more is probably not where it is drawn, so
        // it cannot be hit.
        if ((game_race.tick - net_client.frame_tick[i]) * tick_length >= 1.0)
            continue;
        // While the own rider is still racing, riders who are out are passed through. Once the own
        // rider is out, this filter no longer applies.
        if (own && !own_out && race_rider_out(bike))
            continue;
        rider_list[n++] = bike;
    }
    if (!own)
        return;
    statue_collide_bike(own);
    if (net_client.grid_position == 160)
        return;
    mem_heapsort(rider_list, n, sizeof(Bike*), compare_speed_entries);
    for (int i = 0; i < n; i++)
        contact_bike_bike(own, rider_list[i], 1);
}

static void emit_roost()
{
    int slots[RIDER_SLOT_COUNT];
    int n = 0;
    for (int i = 0; i < RIDER_SLOT_COUNT; i++)
        if (game_riders.bike[i])
            slots[n++] = i;
    for (int k = 0; k < n; k++) {
        // The first bike served changes with the tick, so no slot is permanently ahead of the
        // others: with three bikes, tick 7 serves entries 1, 2, 0. Without bikes the loop does not
        // run, so there is no division by zero.
        int slot = slots[(unsigned)(game_race.tick + k) % (unsigned)n];
        particle_emit_bike(game_riders.bike[slot], game_riders.control_kind[slot] != CONTROL_FRAMES);
    }
}

static void own_rider_start_check(Bike* bike)
{
    // During the hold the rider's own input is overwritten every tick: both brakes on, throttle at
    // 0. step_riders calls this before bike_step so that these values are the ones applied. The
    // early return also keeps a second penalty from being given meanwhile.
    if (race_false_start_ticks > 0) {
        race_false_start_ticks--;
        bike_set_front_brake(bike, 1);
        bike_set_rear_brake(bike, 1);
        bike_set_back_up(bike, 0);
        bike_set_clutch(bike, 0);
        bike_set_throttle(bike, 0);
        bike_set_sit_dab(bike, 1);
        return;
    }
    // The start tick itself is still checked; from the next tick on the rider may move freely.
    if (game_race.tick > game_race.start_tick)
        return;
    dBodyID body = bike->bodies[BIKE_FRAME];
    if (!body)
        return;
    const dReal* p = dBodyGetPosition(body);
    const float* s = race_start_position;
    if (race_false_start((float)p[0] - s[0], (float)p[1] - s[1], (float)p[2] - s[2])) {
        race_false_start_ticks = race_false_start_hold(game_race.tick, game_race.start_tick);
        msg_post("15 second false start penalty");
    }
}

static void step_riders()
{
    for (int i = 0; i < RIDER_SLOT_COUNT; i++) {
        Bike* bike = game_riders.bike[i];
        if (!bike)
            continue;
        int kind = game_riders.control_kind[i];
        if (kind == CONTROL_AUTOPILOT)
            autopilot_step(bike);
        if (online() && kind == CONTROL_FRAMES)
            bike_disable(bike);
        if (online() && kind == CONTROL_LOCAL)
            own_rider_start_check(bike);
        bike_step(bike, kind != CONTROL_FRAMES);
        // Online, just the local rider's gate progress is advanced here; offline it is done for
        // every rider, demo riders included.
        if (!online() || kind == CONTROL_LOCAL)
            rider_progress_step(bike);
    }
}

static void drop_start_gates()
{
    // Ten seconds after the start the gates are left as they are, even one that was held up by a
    // bike.
    if (game_race.tick * tick_length > game_race.start_tick * tick_length + 10)
        return;
    for (int i = 0; i < gate_start_count; i++) {
        StartGate* gate = &gate_starts[i];
        // A gate at drop 0 is finished and skipped. The tick that brought it to 0 still wrote its
        // rotation, so it rests exactly along the ground.
        if (gate->statue < 0 || gate->statue >= statue_count || !(gate->drop > 0))
            continue;
        Statue* s = &statues[gate->statue];
        gate->drop = race_start_gate_drop(gate->drop, game_race.tick, game_race.start_tick,
                                          s->contact_tick == game_race.tick);
        float ground[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        terrain_orientation_at(terrain, ground, s->position[0], s->position[2], s->yaw);
        // The rotation is rebuilt from the ground orientation each tick rather than turned
        // further, so rounding errors do not add up.
        race_start_gate_rotation(ground, gate->drop, s->rotation);
    }
}

static void record_demo()
{
    if (!demo_record_stream)
        return;
    if (online())
        demo_write_net_frames();
    else
        demo_write_frame();
}

// The player finished a time-trial lap: keep the faster demo as the ghost and race it.
static void time_trial_lap()
{
    Bike* player = game_riders.bike[0];
    // Both gate counts have to be read before the loop below frees the ghost and later code
    // rewinds the player.
    int player_gates = gates_count(player);
    int ghost_gates = game_riders.bike[1] ? gates_count(game_riders.bike[1]) : -1;
    // Both demos are closed before the copy further down, so that it reads a completely written
    // last lap and can replace the fastest one.
    demo_close_read();
    demo_close_write();
    demo_rider_count = 0;
    for (int i = 1; i < RIDER_SLOT_COUNT; i++) {
        game_free_rider(i);
        game_riders.control_kind[i] = CONTROL_FRAMES;
    }
    if (gate_layout.checkpoint_count <= 0 || !game_track_folder)
        return;
    char fast_path[1100], last_path[1100];
    // The precision limits the folder to 1000 characters, which leaves room in the buffer for the
    // file name, so the path's ending is never cut off.
    snprintf(fast_path, sizeof fast_path, "@%.1000s/fastlap.ksdemo", game_track_folder);
    snprintf(last_path, sizeof last_path, "@%.1000s/lastlap.ksdemo", game_track_folder);
    Stream* probe = stream_open(fast_path, "rb");
    int fast_exists = probe != nullptr;
    if (probe)
        stream_close(probe);

    int first = gate_layout.first_lap_gates, per_lap = gate_layout.lap_gates;
    int lap = race_lap_ticks(player, first, per_lap);
    race_last_lap = lap;
    if (lap > 0 && (lap < race_best_lap || race_best_lap == 0))
        race_best_lap = lap;

    // Through a temporary file: a crash during the copy keeps the old fastest lap whole.
    if (race_keep_as_fastest(fast_exists, player_gates, ghost_gates, lap))
        demo_copy_file(last_path, fast_path);

    // Opened only after the copy, so a new fastest lap is already the ghost of the next attempt.
    // Recording starts over at the same time.
    demo_open_read();
    demo_open_write();
    // Demo rider i goes to slot i + 1, because slot 0 belongs to the player; hence the limit of
    // one less than the slot count.
    for (int i = 0; i < demo_rider_count && i < RIDER_SLOT_COUNT - 1; i++) {
        DemoRider* d = &demo_riders[i];
        Bike* bike = bike_create(game_world, bike_model_legacy_name(d->bike_name), i + 1, d->number, d->body_texture,
                                 d->head_texture, d->bike_texture, d->wheels_texture);
        game_riders.bike[i + 1] = bike;
        if (!bike)
            continue;
        engine_sound_create(&game_riders.sound_voice[i + 1], bike, nullptr);
        bike_disable(bike);
        // Rewinds the ghost to first - 1 passed gates, which makes gate first - 1, the one lap
        // timing starts from, its next gate. The player is rewound equally below, so both begin
        // the new lap level.
        gates_truncate(bike, first - 1);
    }
    if (game_riders.bike[0]) {
        gates_truncate(game_riders.bike[0], first - 1);
        rider_progress_step(game_riders.bike[0]);
        results_update_standings();
    }
}

void race_tick()
{
    contact_set_current_tick(game_race.tick);
    if (online())
        move_remote_riders();

    // Lap counts from before the riders are stepped; a difference at the end of the tick shows
    // that a lap was completed during it. -1 stands for an empty slot.
    int laps_player = -1, laps_ghost = -1;
    if (game_race.time_trial) {
        if (game_riders.bike[0])
            laps_player = gates_laps_completed(game_riders.bike[0]);
        if (game_riders.bike[1])
            laps_ghost = gates_laps_completed(game_riders.bike[1]);
    }

    find_contacts();
    emit_roost();
    // Remote riders get their motion from frames, so their velocities are put back after the world
    // step. Otherwise a bump against the own bike would change the motion they are extrapolated
    // with.
    if (online())
        for (int i = 0; i < RIDER_SLOT_COUNT; i++)
            if (game_riders.bike[i] && game_riders.control_kind[i] == CONTROL_FRAMES)
                bike_save_velocities(game_riders.bike[i]);
    dWorldStep(game_world, tick_length);
    // Contact joints hold for one step only. Left in the group, they would keep acting at places
    // the bikes have already left.
    dJointGroupEmpty(game_contact_group);
    if (online())
        for (int i = 0; i < RIDER_SLOT_COUNT; i++)
            if (game_riders.bike[i] && game_riders.control_kind[i] == CONTROL_FRAMES)
                bike_restore_velocities(game_riders.bike[i]);

    if (game_render_detail.rut_depth > 0)
        for (int i = 0; i < RIDER_SLOT_COUNT; i++)
            if (game_riders.bike[i] && game_riders.control_kind[i] != CONTROL_FRAMES)
                track_apply_ruts(game_riders.bike[i]);

    step_riders();
    particle_step();
    drop_start_gates();

    // Contact stamps, gate drops and start checks above use the old tick; demo recording and
    // playback below use the new one.
    game_race.tick++;
    // Refreshes the standings every 512 ticks, 4 s at 128 ticks per second. The out rule reads
    // them, so it can lag behind by that much.
    if (online() && (game_race.tick & 511) == 511)
        results_update_standings();

    record_demo();
    demo_read_frame();

    if (!game_race.time_trial)
        return;
    Bike* ghost = game_riders.bike[1];
    // The ghost's lap can set the best time too. This comes before the player's check because
    // time_trial_lap frees the ghost's bike.
    if (ghost && gates_laps_completed(ghost) != laps_ghost) {
        int lap = race_lap_ticks(ghost, gate_layout.first_lap_gates, gate_layout.lap_gates);
        if (lap > 0 && (lap < race_best_lap || race_best_lap == 0))
            race_best_lap = lap;
    }
    if (game_riders.bike[0] && gates_laps_completed(game_riders.bike[0]) != laps_player)
        time_trial_lap();
}
