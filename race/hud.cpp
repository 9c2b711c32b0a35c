/*
 * Draws the overlay over the race view and the loading screen with immediate-mode OpenGL. A first
 * group of functions works on plain numbers (best lap, gaps, fades, time texts); the drawing code
 * copies gate ticks from the bikes into arrays and passes them through these. hud_draw_race draws
 * the dials, pitboard, map and titles, while hud_draw_info draws the results board and the text
 * lines. Both, like the loading screen, work between overlay_begin and overlay_end, which save and
 * restore the GL state. Static tables and texture handles are reused from frame to frame.
 */
#include "race/hud.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/font.h"
#include "engine/mem.h"
#include "engine/texture.h"
#include "engine/widget.h"
#include "engine/mathlib.h"
#include "platform/quil_log.h"
#include "platform/quil_time.h"
#include "platform/quil_window.h"
#include "race/camera.h"
#include "race/game.h"
#include "race/rider_slots.h"
#include "race/game_local.h"
#include "race/race_front.h"
#include "race/render_world.h"
#include "race/series.h"
#include "race/standings.h"
#include "race/timing.h"
#include "race/track.h"
#include "riders/bike.h"
#include "riders/bike_controls.h"
#include "riders/bike_engine.h"
#include "riders/gates.h"
#include "terrain/terrain.h"

int hud_draw_fps = 0, hud_draw_time = 0, hud_draw_ping = 0, hud_draw_render_stats = 0;

// Sizes are fractions of the view's half height, so the dial, map and pitboard keep their shape at
// any window width.
static const float kDialSide = 0.46680503f;
static const float kPitboardScale = 0.6227179f;
static const char* const kBuildText = "2012-11-16-1131 snapshot";

// --- Rules ---

int hud_best_lap(const float* times, int n)
{
    // Laps count from 1 and the first is not a candidate, so at least two are needed; times[0] and
    // times[1] are not read. 0 means no best lap.
    if (n < 2)
        return 0;
    int best = 2;
    // A time of 0 counts as missing and gives way to any later lap. With times[2] = 0, times[3] =
    // 40 and times[4] = 38.5 the result is 4; on equal times the earlier lap stays.
    for (int j = 3; j <= n; j++)
        if (times[best] == 0 || (times[j] != 0 && times[j] < times[best]))
            best = j;
    return best;
}

int hud_gap_ticks(int watched_gates, const int* watched_ticks, int reference_gates, const int* reference_ticks)
{
    // The riders are compared at the last gate both have passed. With 5 and 7 gates that is index
    // 4; if either has none, k is -1 and the gap is 0.
    int k = (watched_gates < reference_gates ? watched_gates : reference_gates) - 1;
    if (k < 0)
        return 0;
    int w = watched_ticks[k], r = reference_ticks[k];
    if (w < 1 || r < 1)
        return 0;
    // Positive when the reference came to the gate later, that is, when the watched rider was
    // ahead there.
    return r - w;
}

float hud_lapping_seconds(int watched_gates, const int* watched_ticks, int other_gates, int other_last_tick,
                          int first_lap_gates, int lap_gates)
{
    int h = watched_gates, g = other_gates;
    if (lap_gates <= 0 || h < first_lap_gates || g <= h || h < 1)
        return 0;
    // Rounds up to whole laps, so that the gate found is one the watched rider has already passed.
    // With h = 12, g = 20 and 10 gates a lap, laps_back is 17 / 10 = 1 and k is 19 - 10 = 9.
    int laps_back = (g - h + lap_gates - 1) / lap_gates;
    int k = g - 1 - lap_gates * laps_back;
    if (k < 0 || k >= h)
        return 0;
    // Both riders are timed at the same place on the track, the watched one a lap or more earlier
    // in the count. The result is dropped if the other rider got there first, or if the watched
    // rider's own latest gate came more than 15 seconds after it.
    int tick = watched_ticks[k], own_last = watched_ticks[h - 1];
    if (tick < 1 || tick > other_last_tick || own_last - tick > (int)(15 / tick_length))
        return 0;
    float t = (float)((other_last_tick - tick) * tick_length);
    // Gaps above 3 seconds also give 0, so callers need only test for a positive value.
    return t > 0 && t <= 3 ? t : 0;
}

float hud_title_alpha(float t)
{
    if (t >= 3)
        return 0;
    // Full strength for the first 2 seconds, then a fade over the third: t = 2.25 gives 0.75.
    float a = 3 - t;
    return a < 0 ? 0 : a > 1 ? 1 : a;
}

void hud_race_length_text(int length_ticks, int laps, char* out, int size)
{
    // Rounded to the nearest minute. A length of 0 ticks means the race is set by laps alone.
    int minutes = (int)std::floor(length_ticks * tick_length / 60 + 0.5);
    if (length_ticks == 0)
        snprintf(out, (size_t)size, "%d laps", laps);
    else if (laps == 0)
        snprintf(out, (size_t)size, "%d minutes", minutes);
    else
        snprintf(out, (size_t)size, "%d minutes + %d laps", minutes, laps);
}

void hud_format_time(float seconds, int thousandths, char* out, int size)
{
    // The negated test catches NaN as well as negative times.
    if (!(seconds >= 0))
        seconds = 0;
    int scale = thousandths ? 1000 : 10;
    // Rounds before splitting into minutes and seconds, so a carry reaches the minutes: 59.96 in
    // tenths becomes 600 and prints 1:00.0, not 0:60.0.
    long total = (long)std::floor(seconds * scale + 0.5f);
    long whole = total / scale;
    if (thousandths)
        snprintf(out, (size_t)size, "%ld:%02ld.%03ld", whole / 60, whole % 60, total % scale);
    else
        snprintf(out, (size_t)size, "%ld:%02ld.%ld", whole / 60, whole % 60, total % scale);
}

// --- What the drawing reads of a rider ---

static Bike* slot_bike(int slot) { return slot >= 0 && slot < RIDER_SLOT_COUNT ? game_riders.bike[slot] : nullptr; }

// The gate ticks of a bike, index = gate; fills at most max.
static int bike_ticks(const Bike* bike, int* ticks, int max)
{
    // A null bike has no gates, which makes the gap functions return 0 without a check in their
    // callers.
    int n = bike ? gates_count(bike) : 0;
    n = n < max ? n : max;
    for (int i = 0; i < n; i++)
        ticks[i] = gates_tick_at(bike, i);
    return n;
}

static int bike_best_lap(const Bike* bike, float* best_time)
{
    int n = gates_laps_completed(bike);
    // Indexed by lap number from 1, so 1024 places hold 1023 laps; later laps are left out. The
    // table is shared by all calls and refilled in each.
    static float times[1024];
    if (n > 1023)
        n = 1023;
    for (int j = 1; j <= n; j++)
        times[j] = gates_lap_time(bike, j);
    int best = hud_best_lap(times, n);
    *best_time = best ? times[best] : 0;
    return best;
}

static int laps_from_gates(int gates)
{
    // The first lap has its own gate count. With 10 gates in the first lap and 8 in the others, 26
    // gates make (26 - 10) / 8 + 1 = 3 laps, and 9 gates make none.
    int f = gate_layout.first_lap_gates, p = gate_layout.lap_gates;
    return gates >= f && p > 0 ? (gates - f) / p + 1 : 0;
}

static uint32_t hud_texture(const char* name, uint32_t* cache)
{
    // Loads at first use. 0 marks an empty cache, so a load that gave 0 is tried again at the next
    // draw.
    if (!*cache)
        *cache = texture_load(name);
    return *cache;
}

static uint32_t tach_texture, shifter_texture, pitboard_texture, title_texture;

static void textured_quad(uint32_t texture, float x0, float y0, float x1, float y1, float s0, float t0, float s1,
                          float t1)
{
    // Without a texture the quad is still drawn, filled with the current colour. Texturing stays
    // as set here, so flat shapes drawn afterwards must turn it off themselves.
    if (texture) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture);
    } else {
        glDisable(GL_TEXTURE_2D);
    }
    glBegin(GL_QUADS);
    glTexCoord2f(s0, t0);
    glVertex2f(x0, y0);
    glTexCoord2f(s0, t1);
    glVertex2f(x0, y1);
    glTexCoord2f(s1, t1);
    glVertex2f(x1, y1);
    glTexCoord2f(s1, t0);
    glVertex2f(x1, y0);
    glEnd();
}

static void flat_rect(float r, float g, float b, float a, float x0, float y0, float x1, float y1)
{
    const float colour[4] = {r, g, b, a};
    widget_fill_rect(colour, x0, y0, x1, y1);
    // Blending is turned on again whatever the fill left behind, because the overlay drawing that
    // follows counts on it.
    glEnable(GL_BLEND);
}

// Overlay state: no depth, no culling, no lighting or fog, blended, modulated textures.
static void overlay_begin()
{
    // Must be paired with overlay_end, or the attribute and matrix stacks fill up. The texture
    // group also covers the texture environment mode set below.
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_TEXTURE_BIT | GL_CURRENT_BIT);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    glDisable(GL_ALPHA_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    // Puts the drawing plane one unit in front of the eye, where the view spans -R..R across and
    // -T..T upward.
    glTranslatef(0, 0, -1);
}

static void overlay_end()
{
    // Pops the modelview matrix, so GL_MODELVIEW must still be the current matrix mode.
    glPopMatrix();
    glPopAttrib();
}

// --- hud_draw_race ---

static void draw_tachometer(const Bike* bike, float R, float T)
{
    float side = kDialSide * T, half = side / 2;
    glPushMatrix();
    // Moves to the bottom right corner and scales so that the dial spans -1..1; the gear symbol
    // and needle use the same units.
    glTranslatef(R - half, -T + half, 0);
    glScalef(half, half, 1);
    glColor4f(1, 1, 1, 1);
    textured_quad(hud_texture("!@tach.png", &tach_texture), -1, 1, 1, -1, 0, 0, 1, 1);
    // The gear symbol: a cell of the 3 x 3 atlas.
    int g = bike_get_gear(bike);
    g = g < 0 ? 0 : g;
    // Gear 4 gives column 1, row 1, so s0 and t0 are both 1/3. Negative gears use cell 0, and from
    // 9 on the cells repeat.
    float s0 = (g % 3) / 3.0f, t0 = ((g / 3) % 3) / 3.0f;
    textured_quad(hud_texture("!@shifter.png", &shifter_texture), -1.0f / 3, 1.0f / 3, 1.0f / 3, -1.0f / 3, s0,
                  t0, s0 + 1.0f / 3, t0 + 1.0f / 3);
    // The needle, upright at 8000 rpm, turning clockwise with the engine speed.
    float turn = (bike_engine_rpm(bike) * 0.000046875f - 0.375f) * 360;
    // glRotatef turns anticlockwise for positive angles, hence the minus. At 0 rpm turn is -0.375
    // * 360 = -135 degrees, and each 1000 rpm adds 16.875.
    glRotatef(-turn, 0, 0, 1);
    // The needle is a plain opaque triangle. Blending comes back on afterwards for the rest of the
    // overlay.
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glColor4f(0.75f, 0, 0, 1);
    glBegin(GL_TRIANGLES);
    glVertex2f(0, 0.75f);
    glVertex2f(-0.1f, 0.25f);
    glVertex2f(0.1f, 0.25f);
    glEnd();
    glEnable(GL_BLEND);
    glPopMatrix();
}

// The watched rider's place in the standings (the entry count when not listed).
static int standings_position(int slot)
{
    // Places count from 0. A result equal to the count tells callers that the rider is not listed.
    for (int i = 0; i < race_standings_count; i++)
        if (race_standings[i].slot == slot)
            return i;
    return race_standings_count;
}

static void draw_pitboard(int slot, const Bike* bike, float R, float T)
{
    float P = kPitboardScale * T;
    glPushMatrix();
    glTranslatef(-R, -T, 0);
    glScalef(P, P, 1);
    glColor4f(1, 1, 1, 1);
    // The quad leaves out the texture's top and bottom margins; its height, 0.8125 - 0.125, equals
    // the texture span 0.875 - 0.1875, so the picture is not stretched.
    textured_quad(hud_texture("!@pitboard.png", &pitboard_texture), 0, 0.8125f, 1, 0.125f, 0, 0.1875f, 1, 0.875f);
    const float line = 0.0703125f;
    glTranslatef(0.37109375f, 0.6796875f - line, 0);
    // From here one unit is one line of text on the board, and the moves below are counted in
    // lines.
    glScalef(line, line, 1);
    text_draw(0, 0, 0, 1, bike_get_number(bike));

    int p = standings_position(slot);
    int laps = gates_laps_completed(bike);
    char text[128];
    // A race also shows the lap being ridden, one more than the laps completed.
    if (game_race.time_trial)
        snprintf(text, sizeof text, "P%d", p + 1);
    else
        snprintf(text, sizeof text, "L%d P%d", laps + 1, p + 1);
    glPushMatrix();
    glTranslatef(0, -2, 0);
    glScalef(1.25f, 1.25f, 1);
    text_draw(0, 0, 0, 1, text);
    glPopMatrix();

    // The gap to the rider ahead (the second one for the leader).
    float gap = 0;
    int reference = p == 0 ? 1 : p - 1;
    // Skips unlisted riders and a leader with nobody behind; the gap then prints as +0.0.
    if (p < race_standings_count && reference < race_standings_count) {
        static int watched_ticks[4096], reference_ticks[4096];
        const Bike* other = slot_bike(race_standings[reference].slot);
        int gw = bike_ticks(bike, watched_ticks, 4096), gr = bike_ticks(other, reference_ticks, 4096);
        // The sign comes from hud_gap_ticks: plus for a leader ahead of the second rider, minus
        // for a rider behind the one ahead.
        gap = (float)(hud_gap_ticks(gw, watched_ticks, gr, reference_ticks) * tick_length);
    }
    snprintf(text, sizeof text, "%+.1f ", gap);
    glTranslatef(0, -3.5f, 0);
    text_draw(0, 0, 0, 1, text);

    float last = 0, best_time = 0;
    // Outside a time trial the first lap is not shown as a last lap, in line with hud_best_lap
    // leaving it out.
    if (game_race.time_trial || laps >= 2)
        last = gates_lap_time(bike, game_race.time_trial ? -1 : laps);
    bike_best_lap(bike, &best_time);
    char time[32];
    glTranslatef(0, -1, 0);
    if (last > 0) {
        hud_format_time(last, 0, time, sizeof time);
        snprintf(text, sizeof text, "Last - %s ", time);
        text_draw(0, 0, 0, 1, text);
    }
    // The move is made even when no last lap was printed, so the best time keeps its row.
    glTranslatef(0, -1, 0);
    if (best_time > 0) {
        hud_format_time(best_time, 0, time, sizeof time);
        snprintf(text, sizeof text, "Best - %s", time);
        text_draw(0, 0, 0, 1, text);
    }
    glPopMatrix();
}

static void draw_lapping_strip(int slot, const Bike* bike, float R, float T)
{
    if (race_standings_count < 2)
        return;
    int p = standings_position(slot);
    static int ticks[4096];
    int h = bike_ticks(bike, ticks, 4096);
    char line[1024] = "";
    // Looks only at riders placed ahead of the watched one, and gathers those coming up to lap
    // them. An empty line at the end means no strip is drawn.
    for (int i = 0; i < p && i < race_standings_count; i++) {
        const StandingEntry& e = race_standings[i];
        const Bike* other = slot_bike(e.slot);
        if (!other)
            continue;
        float t = hud_lapping_seconds(h, ticks, e.gates_passed, e.last_tick, gate_layout.first_lap_gates,
                                      gate_layout.lap_gates);
        if (t > 0) {
            size_t used = strlen(line);
            // Appends at the end of the text within the room left. A full line is cut off, and
            // numbers are limited to five characters.
            snprintf(line + used, sizeof line - used, " %.5s (%.1f) ", bike_get_number(other), t);
        }
    }
    if (!line[0])
        return;
    float h_line = T / 15;
    flat_rect(0, 0.5f, 1, 0.5f, -R, -T + h_line, R, -T);
    glPushMatrix();
    glTranslatef(0, -T, 0);
    glScalef(h_line, h_line, 1);
    text_draw_centered(1, 1, 1, 1, -R / h_line, R / h_line, line);
    glPopMatrix();
}

static void map_square(float x, float z, float half, float r, float g, float b)
{
    glColor4f(r, g, b, 1);
    glBegin(GL_QUADS);
    // Map z grows downward while GL's y grows upward, so z is negated.
    glVertex2f(x - half, -(z - half));
    glVertex2f(x - half, -(z + half));
    glVertex2f(x + half, -(z + half));
    glVertex2f(x + half, -(z - half));
    glEnd();
}

// A triangle of the heading arrow: shape points (right, forward-negative) turned along f.
static void arrow_triangle(float x, float z, float fx, float fz, const float (*points)[2], float r, float g, float b)
{
    glColor4f(r, g, b, 1);
    glBegin(GL_TRIANGLES);
    for (int i = 0; i < 3; i++) {
        float px = points[i][0], pz = points[i][1];
        // px runs along the rider's right, (-fz, fx), and negative pz along the heading. With f =
        // (0, -1), up the map, the offset is simply (px, pz).
        float ox = px * -fz - pz * fx, oz = px * fx - pz * fz;
        glVertex2f(x + ox, -(z + oz));
    }
    glEnd();
}

static void draw_map(int watched, float R, float T)
{
    // The extent divides each position below, so it must be above 0.
    if (!track_map_texture || !terrain || !(terrain->extent > 0))
        return;
    float side = kDialSide * T;
    float extent = terrain->extent;
    glPushMatrix();
    glTranslatef(R - side, T, 0);
    glScalef(side, side, 1);
    // Map units: x to the right and z downward, 0..1 over the terrain.
    glColor4f(1, 1, 1, 1);
    textured_quad(track_map_texture, 0, 0, 1, -1, 0, 0, 1, 1);
    glDisable(GL_TEXTURE_2D);
    // First pass: a black square under each bike, twice the size of the coloured one, which leaves
    // a border. Bikes not in the standings stay plain black.
    for (int i = 0; i < RIDER_SLOT_COUNT; i++) {
        const Bike* bike = game_riders.bike[i];
        if (!bike)
            continue;
        const dReal* p = dBodyGetPosition(bike_get_frame_body(bike));
        map_square((float)p[0] / extent, (float)p[2] / extent, 1.0f / 64, 0, 0, 0);
    }
    // Goes from last place to first, so the leader's green square lies on top where riders
    // overlap.
    for (int i = race_standings_count - 1; i >= 0; i--) {
        const Bike* bike = slot_bike(race_standings[i].slot);
        if (!bike)
            continue;
        const dReal* p = dBodyGetPosition(bike_get_frame_body(bike));
        float x = (float)p[0] / extent, z = (float)p[2] / extent;
        // Tested before the place, so a finished leader turns grey too.
        if (bike->finished)
            map_square(x, z, 1.0f / 128, 0.25f, 0.25f, 0.25f);
        else if (i == 0)
            map_square(x, z, 1.0f / 128, 0, 1, 0);
        else
            map_square(x, z, 1.0f / 128, 1, 1, 1);
    }
    const Bike* bike = slot_bike(watched);
    if (bike) {
        dBodyID body = bike_get_frame_body(bike);
        const dReal* p = dBodyGetPosition(body);
        const dReal* r = dBodyGetRotation(body);
        // The heading is the body's negative z axis, taken from the third column of ODE's 3 x 4
        // rotation matrix and flattened onto the ground. A bike pointing straight up or down has
        // no heading, and its arrow is skipped.
        float fx = (float)-r[2], fz = (float)-r[10], length = std::sqrt(fx * fx + fz * fz);
        if (length > 0) {
            fx /= length;
            fz /= length;
            float x = (float)p[0] / extent, z = (float)p[2] / extent;
            // The black pieces are larger than the red ones and drawn first, which gives the arrow
            // an outline.
            static const float black_head[3][2] = {
                {0, -0.03515625f}, {-0.03515625f, 0.03515625f}, {0.03515625f, 0.03515625f}};
            static const float black_tail[3][2] = {
                {0, -0.03515625f}, {-0.0234375f, 0.05859375f}, {0.0234375f, 0.05859375f}};
            static const float red_head[3][2] = {{0, -0.0234375f}, {-0.0234375f, 0.0234375f}, {0.0234375f, 0.0234375f}};
            static const float red_tail[3][2] = {{0, -0.0234375f}, {-0.01171875f, 0.046875f}, {0.01171875f, 0.046875f}};
            arrow_triangle(x, z, fx, fz, black_head, 0, 0, 0);
            arrow_triangle(x, z, fx, fz, black_tail, 0, 0, 0);
            arrow_triangle(x, z, fx, fz, red_head, 1, 0, 0);
            arrow_triangle(x, z, fx, fz, red_tail, 1, 0, 0);
        }
    }
    glPopMatrix();
}

const char* hud_series_event_name()
{
    // Both indices must be in range before the name is read; null tells draw_titles to use the
    // track name.
    if (series_running < 0 || series_running >= series_count)
        return nullptr;
    const Series* s = &series_list[series_running];
    if (series_running_event < 0 || series_running_event >= s->event_count)
        return nullptr;
    return s->events[series_running_event].name;
}

static void draw_titles()
{
    float t = (float)(game_race.tick * tick_length);
    float alpha = hud_title_alpha(t);
    if (alpha <= 0)
        return;
    // A series race shows its event's name instead of the track and the race length.
    if (const char* event = hud_series_event_name()) {
        glPushMatrix();
        // Text lines are a tenth of a unit high, so the limits -10..10 are -1..1 in the view.
        glScalef(0.1f, 0.1f, 1);
        text_draw_centered_shadow(1, 1, 1, alpha, -10, 10, event);
        glPopMatrix();
        return;
    }
    if (!track_display_name)
        return;
    char length[64];
    hud_race_length_text(game_race.length_ticks, game_race.laps, length, sizeof length);
    glPushMatrix();
    glScalef(0.1f, 0.1f, 1);
    text_draw_centered_shadow(1, 1, 1, alpha, -10, 10, track_display_name);
    glTranslatef(0, -1, 0);
    text_draw_centered_shadow(1, 1, 1, alpha, -10, 10, length);
    glPopMatrix();
}

void hud_draw_arc(float from, float to, float inner_radius, float outer_radius, const float inner_colour[4],
                  const float outer_colour[4])
{
    // Steps follow the arc's length. A quarter turn gives m = 15, so 17 point pairs and 16
    // segments; even an empty arc has one segment, which keeps the division by m + 1 valid.
    int m = (int)(std::fabs(to - from) * 31 / math_pi_f);
    glBegin(GL_QUAD_STRIP);
    for (int i = 0; i < m + 2; i++) {
        float a = from + (to - from) * i / (m + 1);
        glColor4fv(inner_colour);
        // Sine for x and cosine for y put angle 0 at the top and make positive angles run
        // clockwise.
        glVertex2f(inner_radius * std::sin(a), inner_radius * std::cos(a));
        glColor4fv(outer_colour);
        glVertex2f(outer_radius * std::sin(a), outer_radius * std::cos(a));
    }
    glEnd();
}

void hud_draw_lean_indicator(const Bike* bike)
{
    if (!bike || !terrain || !terrain->heights)
        return;
    dBodyID body = bike_get_frame_body(bike);
    const dReal* p = dBodyGetPosition(body);
    float n[3];
    terrain_normal_at(terrain, (float)p[0], (float)p[2], n);
    dVector3 local;
    // Turning the ground normal into the bike's own frame measures the lean against the slope
    // under it, not against the vertical.
    dBodyVectorFromWorld(body, n[0], n[1], n[2], local);
    float a = std::atan2((float)local[0], (float)local[1]);
    float T = render_half_extents[1];
    const float red_in[4] = {1, 0, 0, 0}, red_out[4] = {1, 0, 0, 0.25f};
    const float black_in[4] = {0, 0, 0, 0}, black_out[4] = {0, 0, 0, 0.25f};
    // The limit is 36 degrees in radians; beyond it the arc turns from black to red.
    int steep = std::fabs(a) > 0.6283185f;
    glPushMatrix();
    glScalef(0.93361005f * T, 0.93361005f * T, 1);
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    // The arc starts at the horizontal and grows upward with the lean. For a = 0.5 it covers -1.07
    // to -1.57 radians on the left; negative values mirror it on the right.
    if (a >= 0)
        hud_draw_arc(a - math_pi_f / 2, -math_pi_f / 2, 0.5f, 1, steep ? red_in : black_in, steep ? red_out : black_out);
    else
        hud_draw_arc(math_pi_f / 2, a + math_pi_f / 2, 0.5f, 1, steep ? red_in : black_in, steep ? red_out : black_out);
    glPopMatrix();
}

void hud_draw_race(int watched_slot)
{
    float R = render_half_extents[0], T = render_half_extents[1];
    overlay_begin();
    const Bike* bike = slot_bike(watched_slot);
    if (bike) {
        draw_tachometer(bike, R, T);
        draw_pitboard(watched_slot, bike, R, T);
        draw_lapping_strip(watched_slot, bike, R, T);
        // The setting is looked up by its label, so this text must match the label of the setting.
        if (widget_setting_value("Lean Indicator") != 0)
            hud_draw_lean_indicator(bike);
    }
    // The map and titles do not need a watched bike and are drawn without one.
    draw_map(watched_slot, R, T);
    draw_titles();
    overlay_end();
}

// --- hud_draw_info ---

static double fps_window_start;
static int fps_frames, fps_shown;

static void count_frame()
{
    long s, us;
    quil_time_now(&s, &us);
    double now = s + us * 1e-6;
    fps_frames++;
    // The rate is refreshed once at least a second has gone by: 61 frames in 1.02 seconds show 60.
    // While the start is still 0 there is no measured window, and 0 is shown.
    if (now - fps_window_start >= 1) {
        fps_shown = fps_window_start > 0 ? (int)(fps_frames / (now - fps_window_start) + 0.5) : 0;
        fps_window_start = now;
        fps_frames = 0;
    }
}

static void overlay_text(float x, float y, float r, float g, float b, const char* text)
{
    glPushMatrix();
    // Takes y downward, so callers step to the next line with y++.
    glTranslatef(x, -y, 0);
    text_draw(r, g, b, 1, text);
    glPopMatrix();
}

// The results board; returns 1 when it was shown.
// What the final results charged: laps taken away and the seconds added to a rider's
// time for cutting the track, one red line at half scale per penalised rider from line y.
int hud_penalty_text(const StandingEntry* entry, const Bike* bike, char* out, int size)
{
    // Leaves a valid empty string when there is no penalty, so size must be at least 1.
    out[0] = 0;
    int gates = gates_count(bike);
    int crossing = gates > 0 ? gates_tick_at(bike, gates - 1) : 0;
    // The bike keeps the gates it really crossed and the entry holds the charged result, so the
    // differences are the penalty. With 34 gates crossed, 26 in the entry and 8 a lap, one lap was
    // taken away.
    int laps = gate_layout.lap_gates > 0 ? (gates - entry->gates_passed) / gate_layout.lap_gates : 0;
    int added = entry->last_tick - crossing;
    if (laps <= 0 && added <= 0)
        return 0;
    int n = snprintf(out, (size_t)size, "%3s penalized ", bike_get_number(bike));
    // snprintf returns the length it wanted to write, which can exceed the buffer; the test keeps
    // size - n from going negative and turning into a huge size_t.
    if (laps > 0 && n >= 0 && n < size)
        n += snprintf(out + n, (size_t)(size - n), "%d %s ", laps, laps == 1 ? "lap" : "laps");
    if (n >= 0 && n < size)
        snprintf(out + n, (size_t)(size - n), "%.2f seconds for cutting track", (added > 0 ? added : 0) * tick_length);
    return 1;
}

static void draw_penalties(const StandingEntry* entries, int count, float y)
{
    glPushMatrix();
    glScalef(0.5f, 0.5f, 1);
    // At half scale a line takes half the height, so the start row is doubled to stay in place.
    y *= 2;
    for (int i = 0; i < count; i++) {
        Bike* b = slot_bike(entries[i].slot);
        char text[160];
        if (b && hud_penalty_text(&entries[i], b, text, sizeof text))
            overlay_text(0, y++, 1, 0, 0, text);
    }
    glPopMatrix();
}

static void draw_results(int watched)
{
    const StandingEntry* entries = game_race.results_final ? results_final : race_standings;
    int count = game_race.results_final ? results_final_count : race_standings_count;
    if (count <= 0)
        return;
    // Before the results are final, the board waits until the first entry has finished.
    Bike* first = slot_bike(entries[0].slot);
    if (!first || !(game_race.results_final || gates_check_finished(first)))
        return;
    glPushMatrix();
    glTranslatef(0.25f, -0.25f, 0);
    const float box[4] = {0, 0, 0, 0.25f};
    // Counts with the same test as the row loop below; the two must agree or the box will not fit
    // its rows.
    int shown = 0;
    for (int i = 0; i < count; i++) {
        Bike* b = slot_bike(entries[i].slot);
        if (b && (game_race.results_final || gates_check_finished(b)))
            shown++;
    }
    // The box ends one line below the last row, which leaves room for the total race time.
    widget_fill_rect(box, 0, 1, 19, -1.5f - shown);
    glEnable(GL_BLEND);
    text_draw_centered(1, 1, 1, 1, 0, 19, game_race.results_final ? "Final Results" : "Unofficial Results");
    glPushMatrix();
    glTranslatef(0, -0.5f, 0);
    glScalef(0.5f, 0.5f, 1);
    static const struct {
        const char* word;
        float from, to;
    } header[6] = {{"Pos.", 0, 4}, {"No.", 4, 8}, {"Lap", 8, 12.5f}, {"Gap", 12.5f, 23}, {"Best Time", 23, 33},
                   {"BLap", 33, 38}};
    for (const auto& h : header)
        text_draw_centered(1, 1, 1, 1, h.from, h.to, h.word);
    glPopMatrix();
    static int ticks_a[4096], ticks_b[4096];
    int row = 0;
    for (int i = 0; i < count; i++) {
        Bike* b = slot_bike(entries[i].slot);
        if (!b || !(game_race.results_final || gates_check_finished(b)))
            continue;
        float y = 1.5f + row;
        if (row % 2 == 1) {
            const float band[4] = {1, 1, 1, 0.25f};
            widget_fill_rect(band, 0, -y + 1, 19, -y);
            glEnable(GL_BLEND);
        }
        float c = entries[i].slot == watched ? 1.0f : 0.75f;
        char text[64];
        // Uses the place in the list, not the row, so riders left off the board do not shift the
        // numbers.
        snprintf(text, sizeof text, "%d", i + 1);
        overlay_text(1.5f, y, c, c, c, text);
        snprintf(text, sizeof text, "%3s", bike_get_number(b));
        overlay_text(4, y, c, c, c, text);
        // Laps come from the entry's gates, so laps taken away as a penalty are missing here.
        snprintf(text, sizeof text, "L%d", laps_from_gates(entries[i].gates_passed));
        overlay_text(6.25f, y, c, c, c, text);
        // Each rider is compared with the one ahead, the winner with the second; the sign is
        // dropped. Gate ticks are used here, so seconds added as a penalty do not enter the gap.
        int other = i == 0 ? 1 : i - 1;
        int gap = 0;
        if (other < count) {
            int ga = bike_ticks(b, ticks_a, 4096), gb = bike_ticks(slot_bike(entries[other].slot), ticks_b, 4096);
            gap = hud_gap_ticks(gb, ticks_b, ga, ticks_a);
            gap = gap < 0 ? -gap : gap;
        }
        snprintf(text, sizeof text, "%7.3f", gap * tick_length);
        overlay_text(11, y, c, c, c, text);
        float best_time = 0;
        int best = bike_best_lap(b, &best_time);
        hud_format_time(best_time, 1, text, sizeof text);
        overlay_text(16.5f, y, c, c, c, text);
        snprintf(text, sizeof text, "(%d)", best);
        overlay_text(19, y, c, c, c, text);
        row++;
    }
    if (game_race.results_final) {
        char total[32], text[64];
        // The winner's time counts from the start tick, not from tick 0.
        hud_format_time((float)((entries[0].last_tick - game_race.start_tick) * tick_length), 1, total, sizeof total);
        snprintf(text, sizeof text, "Total Race Time: %s", total);
        overlay_text(0, 1.5f + row, 0.75f, 0.75f, 0.75f, text);
        draw_penalties(entries, count, 3.5f + row);
    }
    glPopMatrix();
}

static int render_stat_peaks[6];

void hud_clear_render_stat_peaks() { memset(render_stat_peaks, 0, sizeof render_stat_peaks); }

void hud_draw_info(int watched_slot)
{
    // Frames are counted here even with the FPS line off, so the rate is that of calls to this
    // function.
    count_frame();
    overlay_begin();
    // Undoes the one-unit step of overlay_begin before the widget view is set up.
    glLoadIdentity();
    widget_begin_overlay(50);
    draw_results(watched_slot);
    // One running y serves all the lines below, so a line that is switched off leaves no gap.
    float x = 19.5f, y = 0.25f;
    char text[128];
    if (hud_draw_fps) {
        snprintf(text, sizeof text, "FPS - %d", fps_shown);
        overlay_text(x, y++, 1, 1, 1, text);
    }
    if (hud_draw_time) {
        float t = (float)((game_race.tick - game_race.start_tick) * tick_length);
        char time[32];
        // Before the start the difference is negative, and the clock stays at 0.
        hud_format_time(t > 0 ? t : 0, 0, time, sizeof time);
        snprintf(text, sizeof text, "Time - %s ", time);
        overlay_text(x, y++, 1, 1, 1, text);
    }
    if (hud_draw_ping && net_client.socket_open && net_client.own_slot != 160) {
        // Positive when the server's tick is ahead of the local race.
        int offset = net_client.server_tick - game_race.tick;
        snprintf(text, sizeof text, "Ping - %dms (%dms offset)", (int)(net_client.ping_ticks * tick_length * 1000),
                 (int)(offset * tick_length * 1000));
        overlay_text(x, y++, 1, 1, 1, text);
    }
    if (hud_draw_render_stats) {
        int* largest = render_stat_peaks;
        int decals = terrain && terrain->decals ? terrain->decals->count : 0;
        int values[6] = {terrain ? terrain->ground_polygons : 0, render_stats.model_polygons, render_stats.billboards,
                         decals, render_stats.texture_changes, render_stats.shader_changes};
        static const char* const names[6] = {"Ground polygons", "Model polygons",  "Billboards",
                                             "Decals",          "Texture Changes", "Shader Changes"};
        for (int i = 0; i < 6; i++) {
            // Peaks rise only while the statistics are shown, and last until
            // hud_clear_render_stat_peaks.
            largest[i] = values[i] > largest[i] ? values[i] : largest[i];
            snprintf(text, sizeof text, "%s - %d max=%d", names[i], values[i], largest[i]);
            overlay_text(x, y++, 1, 1, 1, text);
        }
    }
    int visible = msg_ring.visible < MSG_MAX_VISIBLE ? msg_ring.visible : MSG_MAX_VISIBLE;
    // Runs from the highest age down to 0, so message 0 ends up at the bottom.
    for (int age = visible - 1; age >= 0; age--)
        overlay_text(x, y++, 1, 1, 1, msg_line(age));
    widget_end_view();
    overlay_end();
}

// --- The loading screen ---

static void draw_loading(const char* message)
{
    float R = render_half_extents[0], T = render_half_extents[1];
    overlay_begin();
    glDisable(GL_BLEND);
    flat_rect(0, 0, 0, 1, -R, T, R, -T);
    // flat_rect has turned blending on again, so it must go off a second time for an opaque title
    // picture.
    glDisable(GL_BLEND);
    // Replace mode shows the picture's own colours. Modulate is set back afterwards so that the
    // text takes its colour.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glColor4f(1, 1, 1, 1);
    textured_quad(hud_texture("!@title.ppm", &title_texture), -T / 2, T / 2, T / 2, -T / 2, 0, 0, 1, 1);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnable(GL_BLEND);
    if (message[0]) {
        glPushMatrix();
        // The message uses its own widget view, so the step back is dropped here and restored by
        // the pop for the build text.
        glLoadIdentity();
        widget_begin_overlay(25);
        text_draw(1, 1, 1, 1, message);
        widget_end_view();
        glPopMatrix();
    }
    float line = T / 16;
    glPushMatrix();
    glTranslatef(R, -T, 0);
    glScalef(line, line, 1);
    text_draw_right_shadow(0.75f, 0.75f, 0.75f, 1, 0, kBuildText);
    glPopMatrix();
    overlay_end();
}

void render_loading_screen(const char* message)
{
    if (!message)
        message = "";
    // An empty message draws into the frame the caller already has open: no log line, no new frame
    // and no buffer swap here.
    if (!message[0]) {
        draw_loading(message);
        return;
    }
    // Logged before the window check, so the progress is recorded even without a window.
    quil_log("%s\n", message);
    if (!game_devices.window)
        return;
    QuilFrame* frame = quil_begin_frame(game_devices.window);
    if (!frame)
        return;
    // The projection is set for this frame's size before the half extents are copied into
    // widget_view, which the message text is laid out with.
    render_set_projection((float)frame->width, (float)frame->height, camera_field_of_view());
    widget_view.width = frame->width;
    widget_view.height = frame->height;
    widget_view.half_width = render_half_extents[0];
    widget_view.half_height = render_half_extents[1];
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    draw_loading(message);
    // Reached only after a frame was begun; the early returns above leave none open.
    quil_end_frame(game_devices.window);
}
