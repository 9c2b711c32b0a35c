// The main loop: one frame and the fixed step.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <GL/gl.h>

#include "engine/mathlib.h"
#include "engine/mem.h"
#include "platform/quil_time.h"
#include "race/camera.h"
#include "race/capture.h"
#include "race/game.h"
#include "race/game_world.h"
#include "race/rider_slots.h"
#include "race/game_loop.h"
#include "race/game_options.h"
#include "race/controls.h"
#include "race/game_local.h"
#include "race/render_world.h"
#include "race/demo.h"
#include "race/hud.h"
#include "race/engine_sound.h"
#include "race/race_front.h"
#include "race/race_tick.h"
#include "engine/font.h"
#include "platform/quil_audio.h"
#include "platform/quil_event.h"
#include "platform/quil_input.h"
#include "platform/quil_window.h"
#include "race/race_reset.h"
#include "race/standings.h"
#include "race/timing.h"
#include "riders/bike.h"
#include "riders/bike_controls.h"
#include "riders/collide.h"
#include "terrain/terrain.h"

// Draws the world as the previous frame's steps left it, waits until enough time has passed, then
// runs fixed steps until step_time has caught up with target_time. A step takes the input events
// due by its own wall time, turns the control bindings into sums, hands these to the watched local
// bike or the spectator camera, and then advances the race by one tick. The rules on views, pacing
// and controls work on what they are passed, while the frame and step functions read and write the
// shared game state. The clock in game_pacing must be set before the first frame, because the
// pacing measures from it.
static const int KEY_TAB = 9;

FrameStats game_frame_stats;
// Cleared once per frame just before the steps and set by handle_event, so a change made during
// the steps stays visible through the next frame's drawing.
int game_menu_changed;

// The loop's input between frames and steps, for the whole run: the frame reads the cursor,
// the menu keys set the mouse button, and each step sums the controls and keeps the
// sit/dab toggle's state.
struct LoopInput {
    // Follows the cursor-left key. While it is set, cursor motion goes to the open menu as key 16
    // instead of as a hover.
    int mouse_held;
    float cursor[2];
    // Zeroed at the start of every step; game_sum_controls only adds to it.
    float control_sums[CONTROL_COUNT];
    // The sit/dab control at the last step that fed the local bike. It is kept up to date with the
    // toggle off as well.
    float sticky_previous;
    int sticky_state;
};
static LoopInput loop_input;


static double time_now()
{
    long s, us;
    quil_time_now(&s, &us);
    return s + us * 1e-6;
}

float game_setting_or_default(const char* label, float fallback)
{
    // The lookup comes first so that the value is not asked for under a label that has no record.
    if (!widget_setting_find(label).record)
        return fallback;
    return (float)widget_setting_value(label);
}

// ---------------------------------------------------------------------------
// Pure rules

int game_view_rules(int view, int track_loaded, int watched_kind, int has_watched_bike)
{
    // The rules run in order and a later one overrides an earlier one. With a track loaded but no
    // watched bike, the title view first becomes the rider view here and then the free view below.
    if (track_loaded && view == VIEW_TITLE)
        view = VIEW_RIDER;
    // A local rider may not use the free view: when Tab leads there from the chase view, the next
    // frame turns it back into the rider view.
    if (watched_kind == CONTROL_LOCAL && view != VIEW_EDITOR && view != VIEW_RIDER && view != VIEW_CHASE)
        view = VIEW_RIDER;
    if (!has_watched_bike)
        view = VIEW_FREE;
    // Tested last so that a missing track wins over everything above, including the free view just
    // chosen.
    if (!track_loaded)
        view = VIEW_TITLE;
    return view;
}

int game_view_after_tab(int view, int editor_enabled)
{
    // The cycle is rider, editor (if enabled), chase, free and back to rider. The title view is
    // left alone, and game_view_rules may still correct the result at the next frame.
    switch (view) {
    case VIEW_EDITOR:
        return VIEW_CHASE;
    case VIEW_RIDER:
        return editor_enabled ? VIEW_EDITOR : VIEW_CHASE;
    case VIEW_CHASE:
        return VIEW_FREE;
    case VIEW_FREE:
        return VIEW_RIDER;
    default:
        return view;
    }
}

double game_frame_advance(double d, int online, float lock_fps, int warp, double* wait_seconds)
{
    *wait_seconds = 0;
    // Locked pacing returns the same period however long the frame took. At 25 fps a frame of 0.01
    // s waits 0.03 s more, while one of 0.1 s still advances by only 0.04 s, so the race then runs
    // slower than the wall clock.
    if (!online && lock_fps > 0) {
        double period = 1.0 / lock_fps;
        if (d < period)
            *wait_seconds = period - d;
        return period;
    }
    // Warp asks for 100 ticks per frame without waiting, whatever the measured time.
    if (!online && warp)
        return 100 * tick_length;
    // The cap limits the burst of steps after a stall: a frame of 0.5 s advances the race by 0.125
    // s and the rest is dropped.
    if (d >= tick_length)
        return d < 0.125 ? d : 0.125;
    *wait_seconds = tick_length - d;
    // Less than one tick has passed, so the caller waits for the remainder and measures again.
    return 0;
}

double game_frame_advance_online(double advance, double behind, int started)
{
    // The local race is ahead, so it slows down: the factor falls from 1 at level to 0.5 at one
    // second or more ahead. At behind = -0.5 it is 0.75.
    if (behind < 0)
        return advance * (0.5 + 0.5 * math_clampd(behind + 1, 0, 1));
    // During the race the catch-up is gentle, at most 1.125 times from 0.125 s behind. At 0.05 s
    // behind the factor is 1.05.
    if (started)
        return advance * (1 + 0.125 * math_clampd(8 * behind, 0, 1));
    // Before the start it may catch up much faster, up to 4 times at one second behind. At 0.5 s
    // behind the factor is 2.5.
    return advance * (1 + 3 * math_clampd(behind, 0, 1));
}

int game_frame_duration_bucket(double d)
{
    // Each bucket doubles the limit: a time of 3 ticks fails the limits of 1 and 2 ticks and lands
    // in bucket 2, below 4. Bucket 7 takes 64 ticks and more.
    for (int k = 0; k < 7; k++)
        if (d < tick_length * (double)(1 << k))
            return k;
    return 7;
}

void game_frame_stats_count(FrameStats* stats, double first_duration)
{
    stats->duration_counts[game_frame_duration_bucket(first_duration)]++;
}

void game_frame_stats_advance(FrameStats* stats, double advance)
{
    // The test for the first frame is needed because the smallest value starts at 0, which no
    // positive advance could replace.
    if (stats->frames == 0 || advance < stats->smallest_advance)
        stats->smallest_advance = advance;
    if (stats->frames == 0 || advance > stats->largest_advance)
        stats->largest_advance = advance;
    stats->frames++;
}

int game_step_next_event(const GameEventSource* source, double w, double now, int* code, int* pressed)
{
    // The last step of a frame ends at or after now, so it takes whatever is queued, including
    // events that arrived after now was measured. Earlier steps leave later events for the step
    // they belong to.
    if (w >= now)
        return source->next_any(source->context, code, pressed);
    return source->next_until(source->context, code, pressed, w);
}

int game_step_times(double now, double target, double* step_time, double* out, int max)
{
    int n = 0;
    // Steps are spread backwards from now. With a tick of 0.01, now 5.0, target 2.025 and
    // step_time 2.0, the step times 2.01, 2.02 and 2.03 give wall times 4.985, 4.995 and 5.005.
    // The overshoot stays in step_time and is taken off the next frame's steps.
    while (*step_time < target && n < max) {
        *step_time += tick_length;
        out[n++] = now - (target - *step_time);
    }
    return n;
}

void game_binding_event(ControlBinding* bindings, int code, int pressed)
{
    // The table ends at the row without a setting. The search goes on after a hit, so one key can
    // drive several controls.
    for (ControlBinding* b = bindings; b->setting; b++)
        if (b->setting->key_code == code)
            b->value = pressed ? 1.0f : 0.0f;
}

void game_sum_controls(ControlBinding* bindings, float sums[CONTROL_COUNT])
{
    for (ControlBinding* b = bindings; b->setting; b++) {
        // An axis is read afresh here, whereas a key's value stays as its last event left it, so a
        // held key counts in every step without further events.
        KeyBinding* k = b->setting;
        // A range of zero width (a hand-edited "@config") would give NaN controls.
        if (k->axis && k->axis_high != k->axis_low)
            b->value = controls_axis_value(k, quil_read_axis(k->axis));
        // Bindings of the same control add up, so opposite keys with opposite scales cancel out.
        sums[b->control] += b->scale * b->value;
    }
}

float game_clutch_value(float control, float current)
{
    // The clutch is fully disengaged at 7/8 of the control's travel: 0 gives 1, 0.4375 gives 0.5,
    // and 0.875 or more gives 0.
    float target = math_clampf(1.0f - control * 8.0f / 7.0f, 0, 1);
    if (target <= current)
        return target;
    // Re-engages at 4 per second.
    float eased = current + 4.0f * (float)tick_length;
    // Taking the smaller value keeps the last easing step from passing the target.
    return eased < target ? eased : target;
}

float game_sticky_sit_dab(float control, float* previous, int* state)
{
    // Only the rise flips the state: from off, the controls 0, 1, 1, 0, 1 give off, on, on, on,
    // off.
    if (*previous < 0.5f && control >= 0.5f)
        *state = !*state;
    *previous = control;
    return *state ? 1.0f : 0.0f;
}

int game_shift_direction(float control)
{
    return control > 0.5f ? 1 : control < -0.5f ? -1 : 0;
}

int game_step_watched_index(int index, int count, int forward)
{
    if (count <= 0)
        return -1;
    // Both ends stop instead of wrapping. An index equal to count, which step_watched passes for a
    // rider not in the standings, gives the last entry in either direction.
    if (forward)
        return index + 1 < count - 1 ? index + 1 : count - 1;
    return index - 1 > 0 ? index - 1 : 0;
}

// ---------------------------------------------------------------------------
// The frame

static Bike* watched_bike()
{
    // The result is null both for a watched index outside the slots and for an empty slot, so
    // callers must test it.
    int w = game_riders.watched;
    return w >= 0 && w < RIDER_SLOT_COUNT ? game_riders.bike[w] : nullptr;
}

static int watching_local()
{
    int w = game_riders.watched;
    // This looks at the slot's control kind alone; the slot may still have no bike.
    return w >= 0 && w < RIDER_SLOT_COUNT && game_riders.control_kind[w] == CONTROL_LOCAL;
}

static void draw_overlay_text(const char* text, float down)
{
    widget_begin_overlay(30);
    glTranslatef(0, -down, 0);
    // The width follows the window's shape at a height of 30 units: 640 by 480 gives 40, which is
    // also the fallback that avoids dividing by a zero height.
    float width = game_display.height > 0 ? 30.0f * game_display.width / game_display.height : 40.0f;
    text_draw_centered_shadow(1, 1, 1, 1, 0, width, text);
    widget_end_view();
}

static void draw_frame(QuilFrame* frame)
{
    game_display.width = frame->width;
    game_display.height = frame->height;
    // Only a window passes its size on to the options; a fullscreen frame leaves the chosen width
    // and height as they are.
    if (game_display.windowed) {
        game_options.width = frame->width;
        game_options.height = frame->height;
    }
    render_set_projection((float)frame->width, (float)frame->height, camera_field_of_view());
    widget_view.width = frame->width;
    widget_view.height = frame->height;
    widget_view.half_width = render_half_extents[0];
    widget_view.half_height = render_half_extents[1];
    Bike* bike = watched_bike();
    switch (game_view.mode) {
    case VIEW_RIDER:
        camera_rider_view(bike ? bike->bodies[BIKE_RIDER] : nullptr, game_riders.watched);
        if (game_options.show_hud)
            hud_draw_race(game_riders.watched);
        break;
    case VIEW_CHASE:
        if (bike)
            camera_chase_view(bike->bodies[BIKE_FRAME], watching_local());
        if (game_options.show_hud)
            hud_draw_race(game_riders.watched);
        break;
    case VIEW_FREE:
        camera_free_view();
        break;
    case VIEW_EDITOR:
        race_front.editor_draw();
        break;
    default:
        render_loading_screen("");
        break;
    }
    if (game_options.show_hud)
        hud_draw_info(game_riders.watched);
    // The capture runs after the HUD but before the pause text, the warmup text and the menu are
    // drawn, so those are not yet in the picture.
    if (game_options.record_video && !game_view.paused && game_view.mode != VIEW_TITLE)
        capture_video_frame(frame->width, frame->height);
    if (game_view.paused && game_options.show_paused)
        draw_overlay_text("Paused", 1);
    if (watching_local() && net_client.socket_open && net_client.grid_position == 160)
        draw_overlay_text("Warmup mode - collisions disabled", 28);
    race_front.menu_draw();
    // Waits for the GL work to complete here, so its time falls inside this frame's drawing.
    if (game_options.glfinish)
        glFinish();
}

static void feed_engine_sounds()
{
    if (!game_devices.audio)
        return;
    float factor;
    // Pause and the editor mute the engines. An open menu mutes them for a local rider, whose race
    // offline stands still, and leaves a quarter when watching someone else. With Volume at 5 that
    // quarter gives 0.25 * 5 * 0.1 = 0.125.
    if (game_view.paused || game_view.mode == VIEW_EDITOR)
        factor = 0;
    else if (menu_screen < 0)
        factor = 1;
    else
        factor = watching_local() ? 0.0f : 0.25f;
    float volume = factor * game_setting_or_default("Volume", 10.0f) * 0.1f;
    // Voices are updated at volume 0 too; skipping them would leave the last loud setting in
    // place.
    for (int i = 0; i < RIDER_SLOT_COUNT; i++)
        if (game_riders.bike[i] && game_riders.sound_voice[i])
            engine_sound_update(game_riders.bike[i], game_riders.sound_voice[i], volume);
    quil_audio_commit(game_devices.audio);
}

static int leader_finished()
{
    if (race_standings_count <= 0)
        return 0;
    int gates = race_standings[0].gates_passed;
    int first = gate_layout.first_lap_gates, per_lap = gate_layout.lap_gates;
    // The first lap has its own gate count. With 5 first-lap gates and 10 per lap, 24 gates give 2
    // laps and 25 give 3; fewer than 5 give none. The per_lap test also prevents a division by
    // zero.
    int laps = (gates >= first && per_lap > 0) ? (gates - first) / per_lap + 1 : 0;
    return laps >= game_race.final_lap;
}

static void warp_next_race()
{
    // The last code is saved before the shift overwrites it, and the shift runs from the end down
    // so that no code is copied twice. A line-up of 1, 2, 3 becomes 3, 1, 2.
    int last = game_riders.lineup_code[RIDER_SLOT_COUNT - 1];
    for (int i = RIDER_SLOT_COUNT - 1; i > 0; i--)
        game_riders.lineup_code[i] = game_riders.lineup_code[i - 1];
    game_riders.lineup_code[0] = last;
    race_reset(game_riders.lineup_code, 0, (int)widget_setting_value("Record Demo"),
               (int)(widget_setting_value("Minutes") * 60 / tick_length), (int)widget_setting_value("Laps"),
               (int)widget_setting_value("Robot Skill"));
}

void game_run_frame()
{
    Bike* bike = watched_bike();
    int w = game_riders.watched;
    int kind = w >= 0 && w < RIDER_SLOT_COUNT ? game_riders.control_kind[w] : CONTROL_FRAMES;
    // The rules run before drawing, so draw_frame gets a view that fits the track and bike present
    // now, whatever the last steps changed.
    game_view.mode = game_view_rules(game_view.mode, game_track_folder != nullptr, kind, bike != nullptr);

    // Without a frame to draw, the sounds, the pacing and the steps still run.
    QuilFrame* frame = quil_begin_frame(game_devices.window);
    if (frame) {
        draw_frame(frame);
        if (!quil_end_frame(game_devices.window)) {
            game_run.quit = 1;
            return;
        }
    }
    feed_engine_sounds();

    int online = net_client.socket_open;
    double now, advance;
    int first = 1;
    // Repeats because a wait can end before a full tick has passed; the time is then measured
    // again.
    for (;;) {
        now = time_now() - game_pacing.start_time;
        double d = now - game_pacing.frame_start;
        // Only the first measurement is counted, since later ones include the waiting.
        if (first)
            game_frame_stats_count(&game_frame_stats, d);
        first = 0;
        double wait;
        advance = game_frame_advance(d, online, game_options.lock_fps, game_options.warp, &wait);
        // Splits the wait into whole seconds and microseconds, as the platform call takes them.
        if (wait > 0)
            quil_wait((long)wait, (long)((wait - (long)wait) * 1e6));
        if (advance > 0) {
            // A locked frame has its advance before its wait is over, so now is read again;
            // otherwise frame_start would lie before the wait and the next frame would seem too
            // long.
            if (wait > 0)
                now = time_now() - game_pacing.start_time;
            break;
        }
    }
    game_frame_stats_advance(&game_frame_stats, advance);
    if (online) {
        // One tick of lag counts as level: with the server at tick 105 and the local race at 100,
        // the race is 4 ticks behind.
        double behind = (net_client.server_tick - game_race.tick - 1) * tick_length;
        advance = game_frame_advance_online(advance, behind, game_race.tick >= game_race.start_tick);
    }
    game_pacing.target_time += advance;
    game_clock += advance;
    // Set before the steps run, so the time they take counts towards the next frame.
    game_pacing.frame_start = now;

    int moved = 0;
    for (int i = 0; i < 2; i++) {
        float before = loop_input.cursor[i];
        loop_input.cursor[i] = game_devices.cursor_axis[i] ? (float)quil_read_axis(game_devices.cursor_axis[i]) : 0;
        moved |= before != loop_input.cursor[i];
    }
    widget_view.mouse_x = loop_input.cursor[0];
    widget_view.mouse_y = loop_input.cursor[1];
    if (menu_screen >= 0) {
        if (!loop_input.mouse_held)
            race_front.menu_mouse_hover();
        else if (moved)
            race_front.menu_key(16);
    }
    game_menu_changed = 0;

    game_pacing.step_now = game_pacing.start_time + now;
    double times[256];
    // One batch holds 256 step times. The outer loop fetches more if the advance needs them, and
    // step_time is already moved for the whole batch before its first step runs.
    while (game_pacing.step_time < game_pacing.target_time) {
        int n = game_step_times(now, game_pacing.target_time, &game_pacing.step_time, times, 256);
        for (int i = 0; i < n; i++)
            game_run_step(game_pacing.start_time + times[i]);
    }

    if (game_options.warp && game_view.mode != VIEW_TITLE && leader_finished())
        warp_next_race();
    // Measured in race ticks, not wall time, so warp reaches it sooner and a paused race does not
    // approach it.
    if (game_options.quit_after > 0 && game_track_folder && game_race.tick * tick_length >= game_options.quit_after)
        game_run.quit = 1;
    if (game_view.mode == VIEW_TITLE)
        return;
    terrain_frame_update(terrain);
    msg_update();
}

// ---------------------------------------------------------------------------
// The fixed step

static int window_next_until(void* context, int* code, int* pressed, double time)
{
    long s = (long)time;
    long us = (long)((time - s) * 1e6);
    uint32_t c = 0;
    int got = quil_next_event_until((QuilWindow*)context, &c, pressed, s, us);
    *code = (int)c;
    return got;
}

static int window_next_any(void* context, int* code, int* pressed)
{
    uint32_t c = 0;
    int got = quil_next_event((QuilWindow*)context, &c, pressed);
    *code = (int)c;
    return got;
}

// Moves every bike up out of the ground the editor may have raised under it.
static void reseat_riders()
{
    terrain_refresh_all(terrain);
    for (int i = 0; i < RIDER_SLOT_COUNT; i++) {
        Bike* bike = game_riders.bike[i];
        if (!bike)
            continue;
        // Starts the probe 0.125 higher and takes that back at the end, so a bike that was clear
        // returns to its height. One that needs two raises ends up 0.5 higher.
        bike_translate(bike, 0, 0.125f, 0);
        while (contact_bike_ground(bike)) {
            // The contacts of a probe are dropped before the next one, so they neither pile up nor
            // act on the bike in the next race tick.
            dJointGroupEmpty(game_contact_group);
            bike_translate(bike, 0, 0.25f, 0);
        }
        bike_translate(bike, 0, -0.125f, 0);
    }
    dJointGroupEmpty(game_contact_group);
}

static void step_watched(int forward)
{
    if (race_standings_count <= 0)
        return;
    int i = 0;
    while (i < race_standings_count && race_standings[i].slot != game_riders.watched)
        i++;
    int next = game_step_watched_index(i, race_standings_count, forward);
    // A local rider stays watched, except in the online warmup or while render statistics are
    // shown.
    if (!watching_local() || (net_client.socket_open && net_client.grid_position == 160) ||
        hud_draw_render_stats)
        game_riders.watched = race_standings[next].slot;
}

static void handle_event(int code, int pressed, int* remembered_menu)
{
    // Notices a menu change made by an earlier event of the same step.
    if (menu_screen != *remembered_menu) {
        *remembered_menu = menu_screen;
        game_menu_changed = 1;
    }
    // Done before the menu and editor can swallow the event; otherwise a key released while a menu
    // is open would stay pressed for its control.
    game_binding_event(game_control_bindings, code, pressed);
    if (code == game_devices.menu_key_codes[MENU_KEY_CURSOR_LEFT])
        loop_input.mouse_held = pressed;
    // The close button asks as Quit does (ending a capture, which would bind "Close").
    if (pressed && code == (int)QUIL_CLOSE_EVENT) {
        race_front.menu_capture_end();
        menu_screen = 18;
        menu_selected_item = 0;
        game_menu_changed = 1;
        return;
    }
    // A running key capture comes before Esc and the menu keys, so these can be captured as well.
    if (race_front.menu_capture_event(game_devices.window, code, pressed))
        return;
    if (pressed && code == game_devices.menu_key_codes[MENU_KEY_ESC]) {
        menu_screen = menu_screen < 0 ? 0 : -1;
        menu_selected_item = 0;
    }
    // An open menu keeps all further keys from the game, releases included.
    if (menu_screen >= 0) {
        if (pressed)
            race_front.menu_key(code);
        if (!game_track_folder)
            game_view.mode = VIEW_TITLE;
        return;
    }
    if (game_view.mode != VIEW_EDITOR && pressed && code == game_key_chat.key_code) {
        menu_screen = 16;
        menu_selected_item = 0;
        return;
    }
    if (game_view.mode == VIEW_TITLE)
        return;
    // The editor gets the event first; what it does not use goes on to the general keys below.
    if (game_view.mode == VIEW_EDITOR && race_front.editor_event(code, pressed))
        return;
    if (pressed && code == game_key_pause.key_code && !net_client.server)
        game_view.paused = !game_view.paused;
    else if (pressed && code == game_key_step.key_code && game_view.paused)
        race_tick();
    else if (code == KEY_TAB) {
        // Done while still in the editor view, before the race can tick with bikes inside raised
        // ground.
        if (game_view.mode == VIEW_EDITOR)
            reseat_riders();
        game_view.mode = game_view_after_tab(game_view.mode, game_run.editor_enabled);
    } else if (pressed && code == game_key_rewind.key_code)
        demo_seek(-1);
    else if (pressed && code == game_key_skip.key_code)
        demo_seek(1);
    else if (pressed && code == game_key_previous_bike.key_code)
        step_watched(0);
    else if (pressed && code == game_key_next_bike.key_code)
        step_watched(1);
    else if (pressed && code == game_key_screenshot.key_code && game_view.mode != VIEW_EDITOR)
        capture_save_screenshot(game_display.width, game_display.height);
}

float game_local_steer(float control)
{
    return widget_setting_value("Reversed Steering") != 0 ? -control : control;
}

static void apply_local_controls(Bike* bike, const float* c)
{
    bike_set_steer(bike, game_local_steer(c[CONTROL_STEER]));
    bike_set_front_brake(bike, c[CONTROL_FRONT_BRAKE]);
    bike_set_rear_brake(bike, c[CONTROL_REAR_BRAKE]);
    bike_set_throttle(bike, c[CONTROL_THROTTLE]);
    if (widget_setting_value("Sticky Sit/Dab") != 0)
        bike_set_sit_dab(bike,
                         game_sticky_sit_dab(c[CONTROL_SIT_DAB], &loop_input.sticky_previous, &loop_input.sticky_state));
    else {
        // Keeps the previous value current, so switching the toggle on while the control is held
        // does not count as a rise.
        loop_input.sticky_previous = c[CONTROL_SIT_DAB];
        bike_set_sit_dab(bike, c[CONTROL_SIT_DAB]);
    }
    bike_set_back_up(bike, c[CONTROL_BACK_UP]);
    bike_set_lean(bike, c[CONTROL_LEAN]);
    bike_set_clutch(bike, game_clutch_value(c[CONTROL_CLUTCH], bike_get_clutch(bike)));
    bike_shift(bike, game_shift_direction(c[CONTROL_SHIFT]));
}

void game_run_step(double w)
{
    for (float& sum : loop_input.control_sums)
        sum = 0;
    int remembered_menu = menu_screen;

    GameEventSource source = {game_devices.window, window_next_until, window_next_any};
    int code, pressed;
    while (game_step_next_event(&source, w, game_pacing.step_now, &code, &pressed))
        handle_event(code, pressed, &remembered_menu);

    race_front.menu_capture_step();

    // Summed after the events, so a key pressed in this step already counts in it.
    game_sum_controls(game_control_bindings, loop_input.control_sums);

    int server_set = net_client.server != nullptr;
    // Offline, an open menu halts a local rider's race here, before the tick. Online, or when only
    // watching, the race goes on behind the menu.
    if (!server_set && menu_screen >= 0 && watching_local())
        return;
    if (game_view.mode == VIEW_EDITOR) {
        race_front.editor_step();
        // Offline the race stands still in the editor; with a server it must go on, so the pause
        // is lifted and the step continues.
        if (!server_set)
            return;
        game_view.paused = 0;
    } else if (menu_screen < 0 && game_view.mode != VIEW_TITLE) {
        Bike* bike = watched_bike();
        if (watching_local()) {
            if (game_race.time_trial && loop_input.control_sums[CONTROL_BACK_UP] > 0.5f &&
                widget_setting_value("Backing Up Aborts Attempt") != 0)
                race_restart_attempt();
            // Fetched again because restarting the attempt may have replaced the bike.
            bike = watched_bike();
            if (bike)
                apply_local_controls(bike, loop_input.control_sums);
        } else {
            camera_spectator_step(game_view.mode, bike ? bike->bodies[BIKE_FRAME] : nullptr, loop_input.control_sums,
                                  game_view.paused);
        }
    }

    if (server_set) {
        game_view.paused = 0;
        race_front.net_tick();
    }
    if (!game_track_folder)
        game_view.mode = VIEW_TITLE;

    // Online, no tick runs until the server's tick count is above 0.
    if (!game_view.paused && game_view.mode != VIEW_TITLE && (!server_set || net_client.server_tick > 0)) {
        race_tick();
        // One block follows each tick, which keeps the recorded sound in step with race time
        // rather than with the frame rate.
        capture_audio_block(game_devices.audio);
    }
}
