// The console: drawing, keys, history and the chain of commands.
#include "frontend/console.h"

#include <GL/gl.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/font.h"
#include "engine/mem.h"
#include "engine/stream.h"
#include "frontend/net.h"
#include "frontend/setup_file.h"
#include "race/demo.h"
#include "race/engine_sound.h"
#include "race/camera.h"
#include "race/game.h"
#include "race/rider_slots.h"
#include "race/game_lists.h"
#include "race/game_loop.h"
#include "race/hud.h"
#include "race/race_front.h"
#include "race/race_reset.h"
#include "race/render_world.h"
#include "race/timing.h"
#include "race/track.h"
#include "riders/bike.h"
#include "riders/bike_controls.h"
#include "riders/timing_layout.h"

// Draws the message log with an input line below it, edits that line, and runs it as a command or
// sends it as chat. console_key hands a finished line to console_execute, whose result decides
// what happens to it: 1 moves it into the history and clears the input, 0 leaves it in place to be
// corrected. A refused file name therefore returns 0, while a usage message counts as taken.
// Commands act on globals of the race, display and camera and answer through msg_post. The camera
// keyframes form one heap array kept sorted by tick.
static char console_input_text[CONSOLE_LINE_SIZE];
TextField console_input = {"> ", CONSOLE_LINE_SIZE - 1, console_input_text, 0, 1, {}};
char console_history[CONSOLE_HISTORY][CONSOLE_LINE_SIZE];
// Can reach CONSOLE_HISTORY, one more than the taken lines that fit, so console_key limits it
// before using it as an index.
int console_history_count;
int console_history_cursor;
int console_scroll;
// Far enough back that the first chat line is never taken for a repeat.
static const double console_never = -1.0e9;
double console_last_chat = console_never;
ConsoleKeys console_keys = {-1, -1, -1, -1};
// A link may be null, so console_execute tests it before the call.
ConsoleLinks console_links;

void console_reset()
{
    widget_text_set(&console_input, "");
    memset(console_history, 0, sizeof console_history);
    console_history_count = 0;
    console_history_cursor = 0;
    console_scroll = 0;
    console_last_chat = console_never;
}

// With scroll 0 the bottom row has age 0 and row 0 has age CONSOLE_ROWS - 1; each scroll step adds
// 1 to every row.
int console_row_age(int row, int scroll) { return CONSOLE_ROWS - 1 + scroll - row; }

// ---- drawing and keys

void console_draw()
{
    const float lines = CONSOLE_ROWS + 2;
    widget_begin_overlay(lines);
    // The height of one text line in view units. A view without height falls back to 1, so the
    // width below is not divided by zero.
    float unit = widget_view.half_height > 0 ? 2 * widget_view.half_height / lines : 1;
    float across = widget_view.half_width / unit * 2;
    const float cover[4] = {0, 0, 0, 0.75f};
    widget_fill_rect(cover, -1, 2, across + 1, -lines - 1);
    for (int row = 0; row < CONSOLE_ROWS; row++) {
        // Each row is moved down from the same origin, so the matrix is restored after it;
        // otherwise the offsets would add up.
        glPushMatrix();
        glTranslatef(0, (float)-row, 0);
        // While scrolled back, the bottom row shows this marker in place of its message.
        if (row == CONSOLE_ROWS - 1 && console_scroll > 0)
            text_draw(0.75f, 0.75f, 0.75f, 1, "^    ^    ^    ^    ^");
        else
            text_draw(0.75f, 0.75f, 0.75f, 1, msg_line(console_row_age(row, console_scroll)));
        glPopMatrix();
    }
    glPushMatrix();
    glTranslatef(0, (float)-CONSOLE_ROWS, 0);
    float pixels = widget_view.height / lines;
    float cursor[2] = {0, (float)-(CONSOLE_ROWS + 1)};
    float scale[2] = {pixels, -pixels};
    widget_text_field(&console_input, 1, cursor, scale, across, 0, 0.02f);
    glPopMatrix();
    widget_end_view();
}

// Keeps the input in the history line under the cursor and shows line `to`.
static void take_history_line(int to)
{
    // Saving comes before loading, so edits survive leaving a line. When `to` is the current line,
    // the text is written and read back unchanged.
    snprintf(console_history[console_history_cursor], CONSOLE_LINE_SIZE, "%s", console_input.text);
    console_history_cursor = to;
    widget_text_set(&console_input, console_history[to]);
    console_input.cursor = (int)strlen(console_input.text);
}

void console_key(int code)
{
    if (code == widget_keys.enter || code == widget_keys.keypad_enter) {
        char line[CONSOLE_LINE_SIZE];
        snprintf(line, sizeof line, "%s", console_input.text);
        if (!console_execute(line))
            return;
        memmove(console_history[2], console_history[1], (size_t)(CONSOLE_HISTORY - 2) * CONSOLE_LINE_SIZE);
        snprintf(console_history[1], CONSOLE_LINE_SIZE, "%s", line);
        console_history[0][0] = 0;
        if (console_history_count < CONSOLE_HISTORY)
            console_history_count++;
        widget_text_set(&console_input, "");
        console_history_cursor = 0;
        console_input.cursor = 0;
        return;
    }
    if (code == console_keys.up) {
        // Line 0 is the one being edited; the taken lines are 1..count (at most 99).
        int last = console_history_count < CONSOLE_HISTORY - 1 ? console_history_count : CONSOLE_HISTORY - 1;
        // With three taken lines the cursor goes 1, 2, 3 and then stays at 3; with none it stays
        // at 0.
        int to = console_history_cursor + 1 > last ? last : console_history_cursor + 1;
        take_history_line(to);
        return;
    }
    if (code == console_keys.down) {
        int to = console_history_cursor - 1 < 0 ? 0 : console_history_cursor - 1;
        take_history_line(to);
        return;
    }
    if (code == console_keys.page_up) {
        console_scroll = console_scroll + 1 > CONSOLE_SCROLL_MAX ? CONSOLE_SCROLL_MAX : console_scroll + 1;
        return;
    }
    if (code == console_keys.page_down) {
        console_scroll = console_scroll - 1 < 0 ? 0 : console_scroll - 1;
        return;
    }
    // Only codes that no branch above has claimed reach the text field.
    widget_text_input(&console_input, code);
}

// ---- commands

static void post_switch(const char* what, int on)
{
    char text[96];
    snprintf(text, sizeof text, on ? "%.60s ON" : "%.60s OFF", what);
    msg_post(text);
}

// Null covers both an index outside the slots and an empty slot. A non-null result thus also
// proves the index in range, which set_pipe relies on when it indexes engine_sounds.
static Bike* watched_bike()
{
    int w = game_riders.watched;
    return w >= 0 && w < RIDER_SLOT_COUNT ? game_riders.bike[w] : nullptr;
}

// The argument of a prefix command: the text right after the word and one character.
static const char* argument_of(const char* rest, size_t word_length)
{
    // "fov 90" with length 3 gives "90", and a bare "fov" gives the empty string. The skipped
    // character is not checked.
    return strlen(rest) > word_length ? rest + word_length + 1 : "";
}

// The name after a command word: leading and trailing blanks removed, into out.
static void name_argument(const char* text, char* out, size_t size)
{
    // Blanks inside the name stay: "  my setup " becomes "my setup".
    while (*text == ' ' || *text == '\t')
        text++;
    snprintf(out, size, "%s", text);
    size_t n = strlen(out);
    while (n > 0 && (out[n - 1] == ' ' || out[n - 1] == '\t'))
        out[--n] = 0;
}

static const char* const name_refused = "Give a plain file name: no '/', '\\' or '..', not beginning with '.'";

// The message refusing a file name, or none when it is a plain one.
static const char* name_problem(const char* name)
{
    // The length is tested first because it has a message of its own.
    if (strlen(name) > SETUP_NAME_MAX)
        return "Name too long";
    return setup_name_is_plain(name) ? nullptr : name_refused;
}

static void save_track_info()
{
    if (!game_track_folder)
        return;
    char path[1024];
    snprintf(path, sizeof path, "@%s.trackinfo", game_track_folder);
    Stream* s = stream_open(path, "wb");
    if (!s) {
        msg_post("Can't write the track info file");
        return;
    }
    // The folder name serves as the long name when the track list does not hold this folder.
    const char* name = game_track_folder;
    for (int i = 0; i < game_track_count; i++)
        if (game_track_folders && strcmp(game_track_folders[i], game_track_folder) == 0)
            name = game_track_names[i];
    stream_printf(s, "dir=%s\nlongname=%s\n", game_track_folder, name);
    stream_printf(s, "firstlap=%d\nnormallap=%d\n", gate_layout.first_lap_gates, gate_layout.lap_gates);
    stream_printf(s, "gatecount=%d\nhash=", gate_start_count);
    // Two digits a byte, with leading zeros, make the hash 40 characters long.
    for (int i = 0; i < 20; i++)
        stream_printf(s, "%02x", track_digest[i]);
    stream_puts(s, "\n");
    // The fixed text adds at most 30 characters to the 150 allowed for the folder, so the message
    // fits.
    char text[200];
    if (stream_close_checked(s))
        snprintf(text, sizeof text, "Track info saved to %.150s.trackinfo", game_track_folder);
    else
        snprintf(text, sizeof text, "Writing %.150s.trackinfo failed", game_track_folder);
    msg_post(text);
}

static int set_pipe(const char* args)
{
    Bike* bike = watched_bike();
    if (!bike)
        return 0;
    const char* cls = bike->model.bike_class ? bike->model.bike_class : "";
    // A bike without a class name gets the second set of values, like any class other than these
    // two.
    int four_stroke = strcmp(cls, "250f") == 0 || strcmp(cls, "450f") == 0;
    float l1 = four_stroke ? 5.0f : 1.75f, l2 = four_stroke ? 0.9182072f : 0.3f;
    float gain = four_stroke ? -0.85f : -0.75f;
    int first = 0, last = 15;
    // sscanf fills from the left and leaves the rest at the defaults: "pipe 6 1" on a "450f" keeps
    // the gain -0.85 and taps 0 to 15. Those defaults come from the class, not from the pipe in
    // use, so a bare "pipe" goes back to the class values.
    sscanf(args, "%f %f %f %d %d", &l1, &l2, &gain, &first, &last);
    // %f also reads "nan" and "inf", so a successful parse is not enough.
    if (!std::isfinite(l1) || !std::isfinite(l2) || !std::isfinite(gain)) {
        msg_post("Usage: pipe <L1> <L2> <gain> <first> <last>");
        return 1;
    }
    // The setter keeps the taps within 0..15 and the delays within the history.
    engine_sound_set_pipe(&engine_sounds[game_riders.watched].description, l1, l2, gain, first, last);
    msg_post("Pipe updated");
    return 1;
}

static int aim_camera(const char* args)
{
    if (!watched_bike())
        return 0;
    float yaw, pitch;
    if (sscanf(args, "%f %f", &yaw, &pitch) == 2 && std::isfinite(yaw) && std::isfinite(pitch)) {
        // Degrees become radians: 90 gives about 1.5708.
        camera_free.yaw = (float)(yaw * 0.017453292519943295);
        camera_free.pitch = (float)(pitch * 0.017453292519943295);
        // Turn rates left from earlier are cleared together with setting the new angles.
        camera_free.yaw_rate = camera_free.pitch_rate = 0;
        msg_post("Camera aimed");
    } else {
        msg_post("Usage: camangle <yaw> <pitch>");
    }
    return 1;
}

static void frame_histogram()
{
    char text[160];
    int n = 0;
    // The labels halve from 128 down to 1. Eight counts of 11 characters each make 117 characters
    // in all, so n stays below the buffer size and the remaining size cannot wrap around.
    for (int i = 0; i < 8; i++)
        n += snprintf(text + n, sizeof text - (size_t)n, "%d=%d ", 128 >> i, game_frame_stats.duration_counts[i]);
    msg_post(text);
    // The next fpshist then covers only frames counted after this one.
    memset(game_frame_stats.duration_counts, 0, sizeof game_frame_stats.duration_counts);
}

static int read_setup(const char* args)
{
    char name[1024];
    name_argument(args, name, sizeof name);
    if (!*name) {
        msg_post("Usage: readsetup <name>");
        return 1;
    }
    // Returning 0 keeps the typed line in the input, so the name can be corrected without typing
    // the command again.
    if (const char* problem = name_problem(name)) {
        msg_post(problem);
        return 0;
    }
    if (!setup_read_file(name)) {
        msg_post("Error reading setup");
        return 1;
    }
    // Reached only after a successful read. The new settings are applied at once only to a watched
    // bike under local control; other bikes are left alone.
    net_mark_client_info_changed();
    int w = game_riders.watched;
    if (w >= 0 && w < RIDER_SLOT_COUNT && game_riders.control_kind[w] == CONTROL_LOCAL && game_riders.bike[w])
        bike_apply_settings(game_riders.bike[w]);
    msg_post("Setup updated");
    return 1;
}

static int write_setup(const char* args)
{
    char name[1024];
    name_argument(args, name, sizeof name);
    if (!*name) {
        msg_post("Usage: writesetup <name>");
        return 1;
    }
    if (const char* problem = name_problem(name)) {
        msg_post(problem);
        return 0;
    }
    // A failed write keeps the old file and must not claim otherwise.
    msg_post(setup_write_file(name) ? "Setup written" : "Error writing setup");
    return 1;
}

static int send_file(const char* rest)
{
    char name[1024];
    name_argument(rest, name, sizeof name);
    name_argument(name + strlen("sendfile"), name, sizeof name);
    if (!*name) {
        msg_post("Usage: sendfile <name>");
        return 1;
    }
    if (const char* problem = name_problem(name)) {
        msg_post(problem);
        return 0;
    }
    // The upload call gets the command text from the word "sendfile" on, not the name checked
    // above.
    net_start_upload(rest);
    return 1;
}

static int chat(const char* line)
{
    if (!*line)
        return 0;
    // With the last line at 10.0, one at 12.0 is refused and one at 12.5 passes. A refusal leaves
    // the stored time alone, so it does not lengthen the wait.
    if (game_clock - console_last_chat <= 2.0) {
        msg_post("No one likes a spammer");
        return 0;
    }
    // Set before the connection is tested, so a line typed while offline starts the wait too.
    console_last_chat = game_clock;
    if (!net_client.socket_open) {
        msg_post("Not connected to server");
        return 1;
    }
    char text[CONSOLE_CHAT_MAX + 1];
    // A line longer than CONSOLE_CHAT_MAX characters is cut here.
    snprintf(text, sizeof text, "%s", line);
    if (!net_send_chat(text))
        msg_post("Not connected to server");
    return 1;
}

int console_execute(const char* line)
{
    if (!line)
        return 0;
    if (line[0] != '/' && line[0] != '\\')
        return chat(line);
    const char* rest = line + 1;
    // exact compares everything after the slash, so "togglefps" with a trailing blank is unknown.
    // prefix accepts anything that starts with the word, so a new command placed further down must
    // not begin with an earlier prefix word such as "pipe" or "fov".
    auto exact = [rest](const char* word) { return strcmp(rest, word) == 0; };
    auto prefix = [rest](const char* word) { return strncmp(rest, word, strlen(word)) == 0; };
    if (exact("savetrackinfo")) {
        save_track_info();
        return 1;
    }
    if (exact("renderstats")) {
        // Sets the switch instead of flipping it, so repeating the command clears the peaks again
        // and leaves the display on.
        hud_draw_render_stats = 1;
        if (console_links.clear_render_stat_peaks)
            console_links.clear_render_stat_peaks();
        return 1;
    }
    if (exact("togglespy")) {
        hud_draw_render_stats = !hud_draw_render_stats;
        post_switch("Spy mode", hud_draw_render_stats);
        return 1;
    }
    if (prefix("bbopt")) {
        int n;
        // The parse result is tested first because n has no value when no number was read.
        if (sscanf(argument_of(rest, 5), "%d", &n) != 1 || n < 0 || n > 1024) {
            msg_post("Usage: bbopt <entries 0..1024>");
            return 1;
        }
        render_billboard_lookahead = n;
        char text[80];
        snprintf(text, sizeof text, "Billboard optimization window is now %d", n);
        msg_post(text);
        return 1;
    }
    if (prefix("pipe"))
        return set_pipe(argument_of(rest, 4));
    if (prefix("namedemo")) {
        console_name_demo(argument_of(rest, 8));
        return 1;
    }
    if (prefix("camangle"))
        return aim_camera(argument_of(rest, 8));
    if (prefix("fov")) {
        msg_post(setup_setting_set("Field Of View", argument_of(rest, 3)) ? "fov set" : "Usage: fov <degrees>");
        return 1;
    }
    if (prefix("fpshist")) {
        frame_histogram();
        return 1;
    }
    if (exact("forcereload")) {
        race_force_reload = 1;
        msg_post("Track will be reloaded on next restart");
        return 1;
    }
    if (prefix("readsetup"))
        return read_setup(argument_of(rest, 9));
    if (prefix("writesetup"))
        return write_setup(argument_of(rest, 10));
    if (exact("addkey")) {
        console_add_keyframe();
        msg_post("Keyframe added");
        return 1;
    }
    if (exact("deletekey") || exact("rmkey")) {
        console_delete_keyframe();
        msg_post("Keyframe deleted");
        return 1;
    }
    if (exact("clearkeys")) {
        // With a null pointer and a zero count console_add_keyframe can start afresh, since
        // realloc of null allocates a new block.
        free(camera_keys);
        camera_keys = nullptr;
        camera_key_count = 0;
        msg_post("Keyframes cleared");
        return 1;
    }
    if (exact("listkeys")) {
        for (int i = 0; i < camera_key_count; i++) {
            const CameraKey& k = camera_keys[i];
            char text[200];
            snprintf(text, sizeof text,
                     "pos = { %.2f, %.2f, %.2f }, rot = { %.2f, %.2f, %.2f, %.2f }, time = %.2f", k.position[0],
                     k.position[1], k.position[2], k.quat[0], k.quat[1], k.quat[2], k.quat[3], k.tick * tick_length);
            msg_post(text);
        }
        return 1;
    }
    if (exact("togglekeycam")) {
        camera_keys_playback = !camera_keys_playback;
        post_switch("Keycam mode", camera_keys_playback);
        return 1;
    }
    if (exact("togglefps")) {
        hud_draw_fps = !hud_draw_fps;
        post_switch("FPS display", hud_draw_fps);
        return 1;
    }
    if (exact("toggletime")) {
        hud_draw_time = !hud_draw_time;
        post_switch("Time display", hud_draw_time);
        return 1;
    }
    if (exact("toggleping")) {
        hud_draw_ping = !hud_draw_ping;
        post_switch("Ping display", hud_draw_ping);
        return 1;
    }
    const char* word = rest;
    while (*word == ' ' || *word == '\t')
        word++;
    // The word must end here, so "sendfilex" is unknown. Blanks between the slash and the word are
    // allowed for this command only.
    if (strncmp(word, "sendfile", 8) == 0 && (word[8] == 0 || word[8] == ' ' || word[8] == '\t'))
        return send_file(word);
    return 0;
}

void console_name_demo(const char* text)
{
    if (!demo_record_stream || demo_play_stream) {
        msg_post("Not currently recording a demo");
        return;
    }
    while (*text == ' ' || *text == '\t')
        text++;
    // The name ends at the first blank: "namedemo a b" uses "a".
    size_t n = strcspn(text, " \t");
    // Tested before the copy, so the buffer holds the whole word; a silently cut one would name a
    // different file.
    if (n > 1016) {
        msg_post("Name too long");
        return;
    }
    char name[1024];
    snprintf(name, sizeof name, "%.*s", (int)n, text);
    if (const char* problem = name_problem(name)) {
        msg_post(problem);
        return;
    }
    if (!demo_set_save_name(name)) {
        msg_post(name_refused);
        return;
    }
    msg_post("Demo name updated");
}

void console_add_keyframe()
{
    CameraKey key;
    memcpy(key.position, camera_free.position, sizeof key.position);
    double a = camera_free.yaw, b = camera_free.pitch;
    // The quaternion, in the order x, y, z, w, of a yaw about y combined with a pitch about x. It
    // has unit length: a yaw of 90 degrees without pitch gives about (0, 0.707, 0, 0.707).
    key.quat[0] = (float)(cos(a / 2) * sin(b / 2));
    key.quat[1] = (float)(sin(a / 2) * cos(b / 2));
    key.quat[2] = (float)(-sin(a / 2) * sin(b / 2));
    key.quat[3] = (float)(cos(a / 2) * cos(b / 2));
    WidgetSetting fov = widget_setting_find("Field Of View");
    // Without a slider under that label the keyframe takes 110.
    key.fov = fov.kind == WIDGET_SLIDER ? (float)((Slider*)fov.record)->value : 110.0f;
    key.tick = game_race.tick;
    // A failed realloc returns null and leaves the old block alive, so the result goes to a
    // separate pointer; stored directly, it would lose the existing keyframes.
    CameraKey* grown = (CameraKey*)realloc(camera_keys, sizeof(CameraKey) * (size_t)(camera_key_count + 1));
    if (!grown)
        return;  // no room: the keyframe is dropped
    camera_keys = grown;
    int at = 0;
    // A new key goes after those of the same tick: among ticks 10, 20, 30 a new 20 lands at index
    // 2. The search in console_delete_keyframe needs this order.
    while (at < camera_key_count && camera_keys[at].tick <= key.tick)
        at++;
    memmove(&camera_keys[at + 1], &camera_keys[at], sizeof(CameraKey) * (size_t)(camera_key_count - at));
    camera_keys[at] = key;
    camera_key_count++;
}

void console_delete_keyframe()
{
    int n = camera_key_count;
    // A single keyframe goes whatever its tick, and with none the count stays 0. The block stays
    // allocated for the next realloc.
    if (n < 2) {
        camera_key_count = 0;
        return;
    }
    int now = game_race.tick;
    int next = 0;
    // next ends at the first key later than now, or at n when there is none.
    while (next < n && camera_keys[next].tick <= now)
        next++;
    // The key nearest in time is removed, and a tie takes the earlier one: with keys at 100 and
    // 200, tick 150 removes the first and tick 160 the second. Outside the keys' span the end key
    // goes.
    int remove;
    if (next == n)
        remove = n - 1;
    else if (next == 0)
        remove = 0;
    else
        remove = (now - camera_keys[next - 1].tick <= camera_keys[next].tick - now) ? next - 1 : next;
    // Closes the gap and keeps the order; when the last key goes, zero bytes are moved.
    memmove(&camera_keys[remove], &camera_keys[remove + 1], sizeof(CameraKey) * (size_t)(n - remove - 1));
    camera_key_count = n - 1;
}
