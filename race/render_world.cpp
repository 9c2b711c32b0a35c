/*
 * Draws one frame of the race: sky, ground, riders, statues, billboards and lens flares, in an
 * order that later steps depend on. render_world_frame stores the camera, sets projection, fog and
 * lights, then calls the passes: opaque things first, then the billboards sorted from far to near,
 * then the faded riders. The flares come last because they read back the finished picture and its
 * depth. The view's half extents, the last camera, the rider alpha and the counters are shared
 * globals, so render_set_projection must run before the flares.
 */
#include "race/render_world.h"

#include "engine/model.h"

#include <GL/gl.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "engine/mem.h"
#include "engine/model.h"
#include "engine/shader.h"
#include "engine/texture.h"
#include "race/billboard.h"
#include "race/flagger.h"
#include "race/game.h"
#include "race/rider_slots.h"
#include "race/render_detail.h"
#include "race/game_local.h"
#include "race/lighting.h"
#include "race/race_front.h"
#include "race/statue.h"
#include "race/race_tick.h"
#include "race/render_bike.h"
#include "race/timing.h"
#include "riders/lines.h"
#include "terrain/ground_draw.h"
#include "terrain/ground_texture.h"
#include "terrain/terrain.h"
#include "engine/widget.h"
#include "engine/mathlib.h"
#include "riders/bike.h"

// Cleared at the start of a frame; the passes add to it, and the model and shader figures are
// copied in at the end.
RenderStats render_stats;
float render_last_camera_position[3];
float render_last_camera_matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
// Half width and half height of the view at distance 1 from the eye; the starting values match 90
// degrees at 4:3.
float render_half_extents[2] = {1.0f, 0.75f};
// Read by render_bike. draw_riders sets it for one faded rider at a time and puts it back to 1, so
// other calls draw opaque.
float render_bike_alpha = 1.0f;
// How far render_billboard_order looks for a record with the same texture: 8 covers the next seven
// records, and 1 or less turns the regrouping off.
int render_billboard_lookahead = 8;

// The roost particles come first in the billboard array.
static const int particle_billboards = 2000;

// The learned lines as line strips ("--super-debug"), fading with the distance from the
// camera so that the lines near the rider stand out.
static void render_lines_debug(const float* position)
{
    const LineStore* store = gate_layout.line_store;
    if (!store || !store->slots)
        return;
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // The translucent lines are tested against the depth buffer but leave nothing in it.
    glDepthMask(GL_FALSE);
    // The slots of all sections lie in one flat array, so a single loop covers them.
    int slots = store->sections * LINES_SLOTS;
    for (int s = 0; s < slots; s++) {
        const LineSlot* slot = &store->slots[s];
        if (slot->count <= 0 || !slot->points)
            continue;
        glBegin(GL_LINE_STRIP);
        for (int i = 0; i < slot->count; i++) {
            const LinePoint* p = &slot->points[i];
            float dx = p->x - position[0], dy = p->y - position[1], dz = p->z - position[2];
            // Fades with the squared distance: 0.9 at 10 units, 0.6 at 20, and the floor of 1/16
            // from about 31 on, so far lines stay faintly visible.
            float alpha = 1.0f - 0.001f * (dx * dx + dy * dy + dz * dz);
            alpha = alpha < 0.0625f ? 0.0625f : alpha > 1.0f ? 1.0f : alpha;
            glColor4f(1, 1, 1, alpha);
            glVertex3f(p->x, p->y, p->z);
        }
        glEnd();
    }
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
}

void render_set_projection(float width, float height, float fov_degrees)
{
    // Written as a negation so that NaN is caught too; a height of zero would spoil the division
    // below.
    if (!(height >= 1.0f))
        height = 1.0f;
    glViewport(0, 0, (int)width, (int)height);
    float aspect = width / height;
    float half = fov_degrees * math_pi_f / 360.0f;
    float right, top;
    // fov_degrees is the horizontal angle of a 4:3 picture. Wider windows keep that picture's
    // height and gain width: 90 degrees at 1920x1080 gives top 0.75 and right 1.333. Narrower ones
    // keep its width and gain height: a square window gives 1 and 1.
    if (aspect > 4.0f / 3.0f) {
        top = 0.75f * std::tan(half);
        right = aspect * top;
    } else {
        right = std::tan(half);
        top = right / aspect;
    }
    render_half_extents[0] = right;
    render_half_extents[1] = top;
    float n = lighting.near_plane, f = lighting.far_plane;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // glFrustum wants the extents at the near plane, so the values for distance 1 are multiplied
    // by n.
    glFrustum(-right * n, right * n, -top * n, top * n, n, f);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// ---------------------------------------------------------------------------
// Sky

static const float sky_corners[LIGHTING_SKY_FACES][4][3] = {
    {{-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}},
    {{1, 1, -1}, {1, -1, -1}, {1, -1, 1}, {1, 1, 1}},
    {{1, 1, 1}, {1, -1, 1}, {-1, -1, 1}, {-1, 1, 1}},
    {{-1, 1, 1}, {-1, -1, 1}, {-1, -1, -1}, {-1, 1, -1}},
    {{-1, 1, 1}, {-1, 1, -1}, {1, 1, -1}, {1, 1, 1}},
};

// Must run while the modelview holds the camera's rotation alone, so that the cube stays centred
// on the eye wherever the camera goes. The cube has no bottom face.
static void draw_sky()
{
    // Slightly inside the texture's edges, so that filtering does not reach across them and show
    // seams between the faces.
    static const float lo = 1.0f / 128.0f, hi = 127.0f / 128.0f;
    static const float uv[4][2] = {{lo, lo}, {lo, hi}, {hi, hi}, {hi, lo}};
    glClear(GL_DEPTH_BUFFER_BIT);
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    // GL_REPLACE shows the texture's own colours, untouched by lighting.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glColor4f(1, 1, 1, 1);
    glPushMatrix();
    // Puts the cube's corners 2886 * sqrt(3), about 4999 units, from the eye; whatever lies beyond
    // the far plane would be clipped.
    glScalef(2886.0f, 2886.0f, 2886.0f);
    for (int f = 0; f < LIGHTING_SKY_FACES; f++) {
        glBindTexture(GL_TEXTURE_2D, lighting_sky[f]);
        render_stats.texture_changes++;
        glBegin(GL_QUADS);
        for (int c = 0; c < 4; c++) {
            glTexCoord2fv(uv[c]);
            glVertex3fv(sky_corners[f][c]);
        }
        glEnd();
    }
    glPopMatrix();
}

// ---------------------------------------------------------------------------
// Billboards

int32_t render_billboard_key(const float z[3], const float p[3])
{
    // z is the camera's backward axis, so larger keys are nearer to the eye or behind it. Keys
    // count 1/1024 units from an offset of 2^24: a projection of -2.5 gives 16777216 - 2560 =
    // 16774656.
    double k = std::floor(1024.0 * (double)(z[0] * p[0] + z[1] * p[1] + z[2] * p[2]) + 16777216.0);
    // Limited before the cast, because converting an out-of-range double to an integer is
    // undefined; the negated test sends NaN to INT_MIN as well.
    if (!(k > (double)INT_MIN))
        return INT_MIN;
    return k < (double)INT_MAX ? (int32_t)k : INT_MAX;
}

// Horizontal unit side vector of the camera's sort axis; (1, 0) when it points straight up.
static void side_vector(const float* m, float* sx, float* sz)
{
    // Entries 2 and 8 are x and z of the camera's backward axis. Turning that axis by a quarter in
    // the ground plane gives the side vector, (1, 0) for an unturned camera.
    float zx = m[2], zz = m[8];
    float len = std::sqrt(zz * zz + zx * zx);
    if (len > 0.0f) {
        *sx = zz / len;
        *sz = -zx / len;
    } else {
        *sx = 1.0f;
        *sz = 0.0f;
    }
}

// Compares two billboards seen from above: they overlap when the angles they cover around the
// camera do. Height is ignored, so two that merely sit one above the other count as overlapping,
// which costs a regrouping but not the draw order.
static bool billboards_overlap(const Billboard& a, const Billboard& b, const float* cam, float sx, float sz)
{
    float wa = 0.5f * a.height * a.width_factor, wb = 0.5f * b.height * b.width_factor;
    float al[2] = {a.x - sx * wa - cam[0], a.z - sz * wa - cam[2]};
    float ar[2] = {a.x + sx * wa - cam[0], a.z + sz * wa - cam[2]};
    float bl[2] = {b.x - sx * wb - cam[0], b.z - sz * wb - cam[2]};
    float br[2] = {b.x + sx * wb - cam[0], b.z + sz * wb - cam[2]};
    auto cross = [](const float* u, const float* v) { return u[0] * v[1] - u[1] * v[0]; };
    // Each product asks whether one billboard's right end lies to the right of the other's left
    // end; ends that just meet give 0 and do not count.
    return cross(ar, bl) < 0.0f && cross(br, al) < 0.0f;
}

// order and scratch need room for count entries each. Records that would not show are dropped, the
// rest are radix sorted from far to near and then pulled together by texture where blending allows
// it. Returns how many entries of order are valid.
int render_billboard_order(Billboard* records, int count, const float* position, const float* matrix,
                           int lookahead, int32_t* order, int32_t* scratch)
{
    const float z[3] = {matrix[2], matrix[5], matrix[8]};
    int32_t camera_key = render_billboard_key(z, position);
    int n = 0;
    for (int i = 0; i < count; i++) {
        Billboard& b = records[i];
        // Without a texture or with zero alpha a record would draw nothing.
        if (!b.texture || !b.colour[3])
            continue;
        float p[3] = {b.x, b.y, b.z};
        if (i < particle_billboards) {
            // Shift a particle back by its width along the axis before scaling.
            float along = z[0] * p[0] + z[1] * p[1] + z[2] * p[2] + b.height * b.width_factor;
            // Must keep the scale and offset of render_billboard_key, since the result is compared
            // with camera_key and sorted among the other keys. The added width also drops a
            // particle that is nearer to the eye than its own width.
            double k = std::floor(1024.0 * (double)along + 16777216.0);
            b.sort_key = !(k > (double)INT_MIN) ? INT_MIN : (k < (double)INT_MAX ? (int32_t)k : INT_MAX);
        } else {
            b.sort_key = render_billboard_key(z, p);
        }
        // Keys equal to or above the camera's are level with the eye or behind it.
        if (b.sort_key < camera_key)
            order[n++] = i;
    }
    // Least significant byte first; the sign bit is flipped so negative keys sort first.
    int32_t* from = order;
    int32_t* to = scratch;
    for (int pass = 0; pass < 4; pass++) {
        int counts[256] = {0};
        int shift = 8 * pass;
        for (int i = 0; i < n; i++)
            counts[(((uint32_t)records[from[i]].sort_key ^ 0x80000000u) >> shift) & 255]++;
        // Turns the counts into start positions: 2, 0, 3 becomes 0, 2, 2.
        int sum = 0;
        for (int c = 0; c < 256; c++) {
            int v = counts[c];
            counts[c] = sum;
            sum += v;
        }
        // Walking forward keeps entries with equal bytes in the order of the earlier passes,
        // without which sorting byte by byte would not work.
        for (int i = 0; i < n; i++)
            to[counts[(((uint32_t)records[from[i]].sort_key ^ 0x80000000u) >> shift) & 255]++] = from[i];
        int32_t* swap = from;
        from = to;
        to = swap;
    }
    // Four passes leave the result back in order.
    if (lookahead > 1) {
        float sx, sz;
        side_vector(matrix, &sx, &sz);
        for (int w = 0; w < n; w++) {
            uint32_t tex = records[order[w]].texture;
            int found = 0;
            for (int x = 1; x < lookahead && w + x < n; x++)
                if (records[order[w + x]].texture == tex) {
                    found = x;
                    break;
                }
            // 0 means no match within reach and 1 means the match is already next in line; from 2
            // up there is something to move.
            if (found < 2)
                continue;
            const Billboard& moving = records[order[w + found]];
            bool clear = true;
            // Blending depends on the draw order, so the record may move forward only if it
            // overlaps none of those it would jump over.
            for (int i = w + 1; i < w + found && clear; i++)
                clear = !billboards_overlap(records[order[i]], moving, position, sx, sz);
            if (!clear)
                continue;
            int32_t keep = order[w + found];
            // With textures A B C A and the last A clear of B and C, found is 3: B and C move back
            // one place and the order becomes A A B C. Source and destination overlap, hence
            // memmove.
            std::memmove(&order[w + 2], &order[w + 1], sizeof(int32_t) * (size_t)(found - 1));
            order[w + 1] = keep;
        }
    }
    return n;
}

void render_billboards(const float* position, const float* matrix)
{
    int count = billboards.count;
    if (count <= 0)
        return;
    // An element size of zero marks the array as not yet set up.
    if (billboard_scratch.element_size == 0)
        dynarray_init(&billboard_scratch, sizeof(int32_t));
    const int32_t zero = 0;
    // The first half holds the order, the second half the sort's scratch space. If the array
    // cannot grow, the billboards are left out of this frame before any GL state has been touched.
    while (billboard_scratch.count < 2 * count)
        if (!dynarray_append(&billboard_scratch, &zero))
            return;
    // Taken after the growth, which may move the data.
    int32_t* order = (int32_t*)billboard_scratch.data;
    Billboard* records = (Billboard*)billboards.data;
    int n = render_billboard_order(records, count, position, matrix, render_billboard_lookahead, order, order + count);
    float sx, sz;
    side_vector(matrix, &sx, &sz);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    // The quads are tested against the scene but write no depth, so their transparent edges hide
    // nothing that is drawn later.
    glDepthMask(GL_FALSE);
    uint32_t bound = 0;
    bool open = false;
    for (int i = 0; i < n; i++) {
        const Billboard& b = records[order[i]];
        // A texture cannot be bound between glBegin and glEnd, so the open batch is closed first.
        // Neighbours with the same texture share one batch, which is what the regrouping is for.
        if (b.texture != bound || !open) {
            if (open)
                glEnd();
            if (b.texture != bound) {
                glBindTexture(GL_TEXTURE_2D, b.texture);
                bound = b.texture;
                render_stats.texture_changes++;
            }
            glBegin(GL_QUADS);
            open = true;
        }
        // Half the width: height 2 and factor 0.5 give w = 0.5, a quad one unit wide. The record's
        // position is the middle of the bottom edge, and the quad stands upright whatever the
        // camera's pitch.
        float w = 0.5f * b.height * b.width_factor;
        glColor4ubv(b.colour);
        glTexCoord2f(0, 1);
        glVertex3f(b.x - sx * w, b.y, b.z - sz * w);
        glTexCoord2f(1, 1);
        glVertex3f(b.x + sx * w, b.y, b.z + sz * w);
        glTexCoord2f(1, 0);
        glVertex3f(b.x + sx * w, b.y + b.height, b.z + sz * w);
        glTexCoord2f(0, 0);
        glVertex3f(b.x - sx * w, b.y + b.height, b.z - sz * w);
    }
    if (open)
        glEnd();
    render_stats.billboards += n;
    glDepthMask(GL_TRUE);
    glEnable(GL_CULL_FACE);
}

// ---------------------------------------------------------------------------
// Lens flares

static float edge_factor(float s, float extent, float e)
{
    // Falls from 1 to 0 across a strip of width e at either border: with extent 1 and e = 1/32, s
    // = 0.984375 gives 0.5.
    float f = 1.0f;
    if (s < e - extent)
        f = (s + extent) / e;
    else if (s > extent - e)
        f = (extent - s) / e;
    return math_clampf(f, 0, 1);
}

// Works in two loops: the first measures the strengths, the second draws. Drawing at once would
// brighten pixels that later flares still have to test.
void render_flares(const float* position, const float* matrix)
{
    int count = lighting_flares.count;
    if (count <= 0)
        return;
    float right = render_half_extents[0], top = render_half_extents[1];
    int width = game_display.width, height = game_display.height;
    float n = lighting.near_plane, f = lighting.far_plane;
    LensFlare* flares = (LensFlare*)lighting_flares.data;
    for (int i = 0; i < count; i++) {
        LensFlare& fl = flares[i];
        // Zero means hidden; a test below that fails leaves it so and goes on to the next flare.
        fl.strength = 0.0f;
        float v[3];
        // A directional flare's position is a direction, so the camera's position is not
        // subtracted from it.
        for (int a = 0; a < 3; a++)
            v[a] = fl.kind == FLARE_DIRECTIONAL ? fl.position[a] : fl.position[a] - position[a];
        // Dot products with the matrix columns, the camera's axes, give eye coordinates; z is
        // negative in front of the camera.
        float x = v[0] * matrix[0] + v[1] * matrix[3] + v[2] * matrix[6];
        float y = v[0] * matrix[1] + v[1] * matrix[4] + v[2] * matrix[7];
        float z = v[0] * matrix[2] + v[1] * matrix[5] + v[2] * matrix[8];
        // At depth -z the view reaches -z * right to either side, so this rejects what is off
        // screen or behind the eye. z == 0 is refused separately because of the division below.
        if (!(std::fabs(x) <= -z * right && std::fabs(y) <= -z * top) || z == 0.0f)
            continue;
        float sx = -x / z, sy = -y / z;
        fl.screen[0] = sx;
        fl.screen[1] = sy;
        // Maps -right..right to 0..width; a point exactly on the right border gives px = width and
        // is turned away below.
        int px = (int)(math_clampf((sx + right) / (2.0f * right), 0, 1) * (float)width);
        int py = (int)(math_clampf((sy + top) / (2.0f * top), 0, 1) * (float)height);
        if (px < 0 || px >= width || py < 0 || py >= height)
            continue;
        unsigned char rgb[4] = {0, 0, 0, 0};
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(px, py, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
        // Only a nearly white pixel, 224 or more in each channel, counts as the light showing.
        if (rgb[0] <= 223 || rgb[1] <= 223 || rgb[2] <= 223)
            continue;
        float q = 0.0f;
        glReadPixels(px, py, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &q);
        // Turns the stored depth back into a distance and scales it so that the near plane is 0
        // and the far plane 1: q = 0 gives n and so 0, q = 1 gives f and so 1.
        float h = (n * f / (f - q * (f - n)) - n) / (f - n);
        // A pixel nearer than this belongs to something in front of the light. A directional light
        // asks for 0.4 of the depth range, a positional one at a depth of 1000.25 for about 0.2.
        float need = fl.kind == FLARE_DIRECTIONAL ? 0.4f : math_clampf((-z - 0.25f) * 0.00020001f, 0, 1);
        if (!(h >= need))
            continue;
        // The strip is 1/32 of the smaller half extent, so a flare fades out at the border instead
        // of vanishing at once.
        float e = (right < top ? right : top) / 32.0f;
        float ex = edge_factor(sx, right, e), ey = edge_factor(sy, top, e);
        fl.strength = ex < ey ? ex : ey;
    }
    glMatrixMode(GL_MODELVIEW);
    // Without a camera transform, x and y at z = -1 are the very units sx and sy are measured in.
    glLoadIdentity();
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    for (int i = 0; i < count; i++) {
        const LensFlare& fl = flares[i];
        if (fl.strength == 0.0f)
            continue;
        float sx = fl.screen[0], sy = fl.screen[1];
        int elements = fl.element_count < LIGHTING_FLARE_ELEMENTS ? fl.element_count : LIGHTING_FLARE_ELEMENTS;
        for (int j = 0; j < elements; j++) {
            glBindTexture(GL_TEXTURE_2D, fl.texture[j]);
            render_stats.texture_changes++;
            float a = fl.placement[j][0], b = fl.placement[j][1];
            // b slides the element along the line from the screen centre through the light, a
            // moves it square to that line: a = 0, b = 1 sits on the light, and b = -1 mirrors it
            // across the centre.
            float cx = sx * b + sy * a, cy = sy * b - sx * a;
            float r = fl.size[j];
            glColor4f(fl.strength * fl.colour[j][0], fl.strength * fl.colour[j][1], fl.strength * fl.colour[j][2], 1.0f);
            glBegin(GL_QUADS);
            glTexCoord2f(0, 1);
            glVertex3f(cx - r, cy + r, -1.0f);
            glTexCoord2f(0, 0);
            glVertex3f(cx - r, cy - r, -1.0f);
            glTexCoord2f(1, 0);
            glVertex3f(cx + r, cy - r, -1.0f);
            glTexCoord2f(1, 1);
            glVertex3f(cx + r, cy + r, -1.0f);
            glEnd();
        }
    }
    glDisable(GL_BLEND);
}

void render_flare_visibility(const float* position, const float* matrix)
{
    // Switching the flares off also saves the pixel reads, which make the program wait for the
    // graphics card.
    if (widget_setting_value("Enable Lens Flares") == 0)
        return;
    render_flares(position, matrix);
}

// ---------------------------------------------------------------------------
// Riders

float render_ghost_fade(float distance, float fade_distance)
{
    // No fade distance: nothing fades (and (d - 0) / 0 must not reach the alpha).
    if (!(fade_distance > 0.0f))
        return 1.0f;
    // The fade takes place over the outer half: with a fade distance of 20 the result is 0 up to
    // 10, 0.5 at 15 and 1 from 20 on.
    float half = 0.5f * fade_distance;
    return math_clampf((distance - half) / (fade_distance - half), 0, 1);
}

// Gives each slot a value from 0, hidden, to 1, opaque. Only riders under CONTROL_FRAMES fade:
// offline by their distance to the first local rider, online to either 0 or 1.
void render_rider_fades(float* fade)
{
    int local = -1;
    for (int s = 0; s < RIDER_SLOT_COUNT && local < 0; s++)
        if (game_riders.bike[s] && game_riders.control_kind[s] == CONTROL_LOCAL)
            local = s;
    bool online = net_client.socket_open != 0;
    int own = net_client.own_slot;
    // own_slot is checked against the slot range before it serves as an index; without an own bike
    // nobody is faded online.
    Bike* own_bike = own >= 0 && own < RIDER_SLOT_COUNT ? game_riders.bike[own] : nullptr;
    float fade_distance = (float)widget_setting_value("Ghost Fade Distance");
    for (int s = 0; s < RIDER_SLOT_COUNT; s++) {
        fade[s] = 1.0f;
        Bike* bike = game_riders.bike[s];
        if (!bike || game_riders.control_kind[s] != CONTROL_FRAMES)
            continue;
        if (!online && local >= 0) {
            const dReal* a = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
            const dReal* b = dBodyGetPosition(game_riders.bike[local]->bodies[BIKE_FRAME]);
            float d = (float)std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                                       (a[2] - b[2]) * (a[2] - b[2]));
            fade[s] = render_ghost_fade(d, fade_distance);
        } else if (online && own_bike) {
            // A rider whose last frame is 128 or more ticks old is hidden, the own slot excepted.
            // Riders who are out disappear only while the own rider is still in.
            if (s != own && game_race.tick - net_client.frame_tick[s] >= 128)
                fade[s] = 0.0f;
            else if (!race_rider_out(own_bike) && race_rider_out(bike))
                fade[s] = 0.0f;
        }
    }
}

// Called twice a frame with the same fades; the comparison with translucent splits the slots, so
// each bike goes to exactly one of the calls. A fade of 0 falls to the second, where render_bike
// returns at once.
static void draw_riders(const float* fade, int first_person_slot, bool translucent)
{
    int hide = widget_setting_value("Hide 1st Person Rider") != 0;
    for (int s = 0; s < RIDER_SLOT_COUNT; s++) {
        Bike* bike = game_riders.bike[s];
        if (!bike || (fade[s] < 1.0f) != translucent)
            continue;
        // 1, 2 and 0 are RENDER_BIKE_FIRST_HIDDEN, RENDER_BIKE_FIRST_SHOWN and
        // RENDER_BIKE_OUTSIDE.
        int mode = s == first_person_slot ? (hide ? 1 : 2) : 0;
        if (translucent)
            render_bike_alpha = fade[s];
        render_bike(bike, mode, render_last_camera_position);
        render_bike_alpha = 1.0f;
    }
}

// ---------------------------------------------------------------------------
// The scene

void render_world_frame(const float* position, const float* matrix, float fov_degrees, int first_person_slot)
{
    std::memset(&render_stats, 0, sizeof render_stats);
    shader_programs.changes = 0;
    if (gate_layout.first_lap_gates + gate_layout.lap_gates > 0)
        flagger_animate();
    texture_animate(game_race.tick);

    // Stored before the riders are drawn, because draw_riders takes the eye from here.
    std::memcpy(render_last_camera_position, position, sizeof render_last_camera_position);
    std::memcpy(render_last_camera_matrix, matrix, sizeof render_last_camera_matrix);
    bool ground = terrain->heights != nullptr;
    if (ground) {
        game_render_detail_publish(&game_render_detail, RENDER_DETAIL_FRAME_GROUND);
        for (int a = 0; a < 3; a++) {
            terrain->camera[a] = position[a];
            // The matrix's third column points backward, hence the minus sign.
            terrain->view_dir[a] = -matrix[3 * a + 2];
        }
        ground_textures_update(terrain);
    }

    render_set_projection((float)game_display.width, (float)game_display.height, fov_degrees);
    // Laying the matrix's rows into OpenGL's columns transposes it, and the transpose of a
    // rotation is its inverse, here from world to eye.
    const float view[16] = {matrix[0], matrix[1], matrix[2], 0, matrix[3], matrix[4], matrix[5], 0,
                            matrix[6], matrix[7], matrix[8], 0, 0,         0,         0,         1};
    glLoadMatrixf(view);
    if (game_render_detail.shader_use)
        shader_set_envmat(matrix);

    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_ALWAYS);
    if (game_render_detail.flat_shading)
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    else
        draw_sky();
    // Fog is turned on after the sky, which keeps its plain colours.
    bool fog = lighting_fog_density > 0.0f;
    if (fog)
        glEnable(GL_FOG);
    // The move to the camera's position waits until here because the sky needs the rotation alone.
    glTranslatef(-position[0], -position[1], -position[2]);

    // w = 0 makes the sun a direction. OpenGL transforms it by the modelview current at the call,
    // so the camera must be loaded before the light is set.
    const float sun[4] = {lighting.sun[0], lighting.sun[1], lighting.sun[2], 0.0f};
    const float ambient[4] = {lighting.ambient[0], lighting.ambient[1], lighting.ambient[2], 1.0f};
    const float colour[4] = {lighting.sun_colour[0], lighting.sun_colour[1], lighting.sun_colour[2], 1.0f};
    const float global[4] = {lighting.global_ambient[0], lighting.global_ambient[1], lighting.global_ambient[2], 1.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, sun);
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, colour);
    glLightfv(GL_LIGHT0, GL_SPECULAR, colour);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, global);
    glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, GL_TRUE);
    // The sun lights every lit pass after this one (riders, statues); each pass turns
    // lighting itself on and off.
    glEnable(GL_LIGHT0);
    // The model drawing measures its level of detail from this camera and restores this
    // ambient light after a self-lit part.
    for (int a = 0; a < 3; a++) {
        model_frame.camera[a] = position[a];
        model_frame.light_model_ambient[a] = lighting.global_ambient[a];
        model_frame.light_ambient[a] = lighting.ambient[a];
    }
    model_frame.vertices = model_frame.triangles = 0;

    // The ground needs a real depth test: with GL_ALWAYS, ground drawn later (farther, as
    // the fans go nearest first) would paint over nearer hills.
    glDepthFunc(GL_LEQUAL);
    if (ground) {
        terrain_draw(terrain);
        render_stats.ground_polygons += terrain->ground_polygons;
    }

    // Cutout edges are discarded before they can write depth and hide what is drawn behind them.
    glAlphaFunc(GL_GREATER, 0.75f);
    glEnable(GL_ALPHA_TEST);
    static float fade[RIDER_SLOT_COUNT];
    // Computed once, so that both draw_riders calls agree on the split.
    render_rider_fades(fade);
    draw_riders(fade, first_person_slot, false);
    statue_draw_all(position);
    // Must be off before the faded riders, whose pixels would be discarded whole at an alpha of
    // 0.75 or less.
    glDisable(GL_ALPHA_TEST);
    // Comes before the faded riders because those write depth, and billboards behind them would be
    // lost if drawn later.
    render_billboards(position, matrix);
    draw_riders(fade, first_person_slot, true);
    // The lines and flares below are drawn without a program, so the riders' and statues' one is
    // put away.
    if (game_render_detail.shader_use)
        shader_use(SHADER_FIXED);
    if (game_render_detail.debug_level == 2)
        render_lines_debug(position);

    if (fog)
        glDisable(GL_FOG);
    glLoadIdentity();
    // The flares lie over the whole picture, so their quads must pass whatever depth is stored.
    glDepthFunc(GL_ALWAYS);
    render_flare_visibility(position, matrix);
    render_stats.shader_changes = shader_programs.changes;
    render_stats.model_polygons = model_frame.triangles;
}
