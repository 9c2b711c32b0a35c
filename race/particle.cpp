// Roost particles and ruts. Randomness comes from the one MT19937 generator so that a
// demo replays the same roost.
#include "race/particle.h"

#include <ode/ode.h>

#include <cmath>
#include <cstring>

#include "engine/mem.h"
#include "engine/random.h"
#include "engine/mathlib.h"
#include "race/billboard.h"
#include "race/game.h"
#include "race/render_detail.h"
#include "riders/bike.h"
#include "riders/contact.h"
#include "terrain/terrain.h"

// Throws dirt from the wheels and wears ruts into the ground, with fixed storage for both. After a
// reset each particle sits on either the free or the active list, linked through next: a spawn
// moves one to the active list, and particle_step moves it back once it lands. The emitters and
// the rut code work from the same contact point and depth in WheelContact, so these must be
// current when either runs. Ruts wait in a ring on the bike and are carved only after it has moved
// on.
static Particle particles[PARTICLE_COUNT];
static Particle* free_list = nullptr;
static Particle* active_list = nullptr;
static bool initialised = false;
static long thrown = 0;

// 24 bits fit a float exactly, so the result stays below 1. The largest 31-bit values of u31 round
// up in the conversion, so that one can return exactly 1.
static float u24() { return (float)(mt_next() & 0xffffff) * (1.0f / 16777216.0f); }
static float u31() { return (float)(mt_next() & 0x7fffffff) * (1.0f / 2147483648.0f); }

// Null when the billboard array is shorter than the particle's index; such a particle still moves
// and lands, but has no billboard to update.
static Billboard* billboard_of(const Particle* p)
{
    return p->billboard < billboards.count ? (Billboard*)dynarray_at(&billboards, p->billboard) : nullptr;
}

// Particle i keeps billboard i for good, so the first PARTICLE_COUNT billboards belong to this
// pool. Walking down from the last index leaves particle 0 at the head of the free list. Texture 0
// marks a billboard whose particle is not in use.
void particle_reset_all()
{
    free_list = nullptr;
    active_list = nullptr;
    for (int i = PARTICLE_COUNT - 1; i >= 0; i--) {
        Particle* p = &particles[i];
        memset(p, 0, sizeof *p);
        p->billboard = i;
        p->next = free_list;
        free_list = p;
        if (Billboard* b = billboard_of(p))
            b->texture = 0;
    }
    initialised = true;
    thrown = 0;
}

int particle_active_count()
{
    int n = 0;
    for (Particle* p = active_list; p; p = p->next)
        n++;
    return n;
}

long particle_thrown_count() { return thrown; }

// Returns 1 when a particle was started, 0 when the input is not finite or the pool is used up. A
// full pool drops the new particle rather than replacing an old one.
int particle_spawn(const float position[3], const float velocity[3], const RoostType* type)
{
    if (!initialised)
        particle_reset_all();
    // Roost types come from the track's tile types: values that would put a particle
    // nowhere are refused here rather than drawn and sorted.
    for (int k = 0; k < 3; k++)
        if (!std::isfinite(position[k]) || !std::isfinite(velocity[k]))
            return 0;
    Particle* p = free_list;
    if (!p)
        return 0;
    free_list = p->next;
    // Only the pointer is kept, and particle_step reads drag, growth and fading through it every
    // tick, so the roost table must outlive the active particles.
    p->type = type;
    for (int k = 0; k < 3; k++) {
        p->position[k] = position[k];
        p->velocity[k] = velocity[k];
    }
    if (Billboard* b = billboard_of(p)) {
        b->x = position[0];
        b->y = position[1];
        b->z = position[2];
        b->height = type->size;
        b->texture = type->texture;
        b->colour[0] = type->r;
        b->colour[1] = type->g;
        b->colour[2] = type->b;
        b->colour[3] = type->a;
    }
    p->next = active_list;
    active_list = p;
    thrown++;
    return 1;
}

static const RoostType* roost_slots(float x, float z)
{
    if (!terrain->tile_map)
        return nullptr;
    return terrain->roost[tile_at(terrain, x, z)];
}

// Rotates point p about the unit axis through centre by angle (Rodrigues).
static void rotate_about(const float p[3], const float centre[3], const float axis[3], float angle, float out[3])
{
    float r[3] = {p[0] - centre[0], p[1] - centre[1], p[2] - centre[2]};
    float c = std::cos(angle), s = std::sin(angle), d = vec3_dot(axis, r);
    float x[3];
    vec3_cross(x, axis, r);
    for (int k = 0; k < 3; k++)
        out[k] = centre[k] + r[k] * c + x[k] * s + axis[k] * d * (1 - c);
}

// count caps the particles of each roost slot, and spread caps the angle in radians over which a
// spinning wheel throws them. With simulated set, the contact already stored in the wheel is used;
// otherwise the ground is probed here and the point, normal, depth and velocity are written back
// to the wheel.
void particle_emit_wheel(WheelContact* wheel, int simulated, int count, float spread)
{
    dBodyID body = wheel->body;
    if (!body)
        return;
    if (!simulated) {
        float depth = 0;
        if (!terrain->heights ||
            !contact_wheel_ground_probe(terrain, wheel, wheel->point, wheel->normal, &depth)) {
            // Clears the depth of an earlier contact, which track_push_rut would otherwise still
            // take as touching the ground.
            wheel->depth = 0;
            return;
        }
        wheel->depth = depth;
        dVector3 v;
        // The velocity of the wheel body at the contact includes its spin, so it is near zero
        // while the wheel rolls without slipping.
        dBodyGetPointVel(body, wheel->point[0], wheel->point[1], wheel->point[2], v);
        for (int k = 0; k < 3; k++)
            wheel->velocity[k] = (float)v[k];
    }
    if (!(wheel->depth > 0))
        return;
    const RoostType* slots = roost_slots(wheel->point[0], wheel->point[2]);
    if (!slots)
        return;
    const dReal* lv = dBodyGetLinearVel(body);
    const dReal* av = dBodyGetAngularVel(body);
    const dReal* rot = dBodyGetRotation(body);
    const dReal* centre_d = dBodyGetPosition(body);
    float V[3] = {(float)lv[0], (float)lv[1], (float)lv[2]};
    float W[3] = {(float)av[0], (float)av[1], (float)av[2]};
    // ODE stores rotations by rows of four, so elements 0, 4 and 8 are the body's local x axis in
    // world space.
    float axle[3] = {(float)rot[0], (float)rot[4], (float)rot[8]};
    float centre[3] = {(float)centre_d[0], (float)centre_d[1], (float)centre_d[2]};
    const float* N = wheel->normal;
    const float h_tick = (float)tick_length;
    // The first slot of kind 0 ends the list; slots after it are not read.
    for (int slot = 0; slot < tile_max_roost && slots[slot].kind != 0; slot++) {
        const RoostType* type = &slots[slot];
        // The type's count is the track's: anything at or above the cap takes the cap (and a
        // value that is not a number none) before it becomes an integer.
        float r = u31();
        float wanted = type->count < (float)count ? type->count : (float)count;
        if (!(wanted > 0))
            continue;
        // The fraction becomes a chance of one more particle: 2.3 gives 2, or 3 when r is below
        // 0.3, which averages 2.3.
        float whole = std::floor(wanted);
        int n = (int)whole + (r < wanted - whole ? 1 : 0);
        n = n < count ? n : count;
        if (n <= 0)
            continue;
        // Kind 2 sprays to both sides of the travel direction. Only the velocity along the ground
        // counts, so the normal part is removed first.
        if (type->kind == 2) {
            float nv = vec3_dot(N, V);
            float H[3] = {V[0] - N[0] * nv, V[1] - N[1] * nv, V[2] - N[2] * nv};
            float h = std::sqrt(vec3_dot(H, H));
            if (!(h > 0))
                continue;
            float f[3] = {H[0] / h, H[1] / h, H[2] / h}, c[3];
            vec3_cross(c, N, f);
            float d1[3], d2[3];
            for (int k = 0; k < 3; k++) {
                // Sideways and normal are perpendicular unit vectors, so 0.7071 times their sum
                // has length 1: at h = 10 the dirt leaves with 7.07 to the side and 7.07 off the
                // ground.
                d1[k] = (c[k] + N[k]) * 0.70710677f * h;
                d2[k] = (-c[k] + N[k]) * 0.70710677f * h;
            }
            for (int i = 0; i < n; i++) {
                // Sides alternate within a tick and the starting side flips each tick, so even one
                // particle per tick feeds both sides.
                const float* d = ((game_race.tick ^ i) & 1) == 0 ? d1 : d2;
                float pos[3], vel[3];
                // Start points are spread over one tick of travel, so particles do not leave in
                // clumps: with n = 4 they are 0, 1/4, 1/2 and 3/4 of a tick along.
                float along = i * h_tick / n;
                for (int k = 0; k < 3; k++)
                    pos[k] = wheel->point[k] + d[k] * along;
                for (int k = 0; k < 3; k++)
                    vel[k] = d[k] + type->randomize * (u24() - 0.5f);
                // One random factor for all three axes changes the speed but keeps the direction.
                // The order of the random draws is part of what a replay repeats.
                float scale = type->vscale * u31();
                for (int k = 0; k < 3; k++)
                    vel[k] *= scale;
                particle_spawn(pos, vel, type);
            }
        } else if (type->kind == 1) {
            if (std::sqrt(vec3_dot(wheel->velocity, wheel->velocity)) < type->slip_threshold)
                continue;
            float a;
            // When the contact moves the same way as the wheel, as with a locked wheel, the dirt
            // leaves within about 2.8 degrees. When it moves backwards the wheel is spinning, and
            // the angle follows the spin rate.
            if (vec3_dot(V, wheel->velocity) >= 0) {
                a = 0.049087387f;
            } else {
                float w = vec3_dot(W, W);
                float lo = type->slow_speed * type->slow_speed, hi = type->fast_speed * type->fast_speed;
                // Blends on squared spin rates, which saves a square root: with slow 10, fast 20
                // and a spin of 15, f = (225 - 100) / 300, about 0.42. A fast speed not above the
                // slow one gives the fast angle.
                float f = hi > lo ? (w - lo) / (hi - lo) : 1.0f;
                f = f < 0 ? 0 : (f > 1 ? 1 : f);
                a = type->slow_angle + (type->fast_angle - type->slow_angle) * f;
                a = a < spread ? a : spread;
            }
            // Turned the way the wheel spins, so the dirt leaves the tyre behind the contact.
            float spin = vec3_dot(W, axle) < 0 ? -1.0f : 1.0f;
            for (int i = 0; i < n; i++) {
                float p[3];
                rotate_about(wheel->point, centre, axle, spin * u24() * a, p);
                dVector3 pv;
                // Velocity is taken at the turned point, not at the contact, so each particle
                // leaves in the direction the tyre moves there.
                dBodyGetPointVel(body, p[0], p[1], p[2], pv);
                float v[3] = {(float)pv[0], (float)pv[1], (float)pv[2]};
                float pos[3], vel[3];
                float along = i * h_tick / n;
                for (int k = 0; k < 3; k++)
                    pos[k] = p[k] + v[k] * along;
                for (int k = 0; k < 3; k++)
                    vel[k] = (v[k] + type->randomize * (u24() - 0.5f)) * type->vscale;
                particle_spawn(pos, vel, type);
            }
        }
    }
}

void particle_emit_bike(Bike* bike, int simulated)
{
    int density = game_render_detail.roost_frequency;
    if (density <= 0)
        return;
    // The frequency is a percentage: 250 gives 2, or 3 half of the time. Both wheels share the one
    // result.
    int k = density / 100 + ((int)(mt_next() % 100u) < density % 100 ? 1 : 0);
    if (k <= 0)
        return;
    // The first wheel throws within 22.5 degrees at most; the second is allowed a full turn, which
    // leaves the limit to the roost type.
    particle_emit_wheel(&bike->wheels[0], simulated, k, 0.3926991f);
    particle_emit_wheel(&bike->wheels[1], simulated, k, 2 * math_pi_f);
}

// Clamped so that a fade cannot wrap around: 3 with a delta of -5 stays at 0 instead of becoming
// 254.
static unsigned char fade_byte(unsigned char v, int delta)
{
    int r = v + delta;
    return (unsigned char)(r < 0 ? 0 : (r > 255 ? 255 : r));
}

void particle_step()
{
    const float t = (float)tick_length;
    // link points at the pointer that leads to p, so a particle can be unlinked without knowing
    // its predecessor.
    Particle** link = &active_list;
    while (Particle* p = *link) {
        const RoostType* type = p->type;
        for (int k = 0; k < 3; k++)
            p->position[k] += p->velocity[k] * t;
        for (int k = 0; k < 3; k++)
            p->velocity[k] -= p->velocity[k] * (t * type->drag);
        p->velocity[1] -= 32 * t;
        Billboard* b = billboard_of(p);
        if (b) {
            b->x = p->position[0];
            b->y = p->position[1];
            b->z = p->position[2];
            b->height += t * type->grow;
            // Fades are whole steps per tick, whereas drag and growth are scaled by the tick
            // length.
            b->colour[0] = fade_byte(b->colour[0], type->fade_r);
            b->colour[1] = fade_byte(b->colour[1], type->fade_g);
            b->colour[2] = fade_byte(b->colour[2], type->fade_b);
            b->colour[3] = fade_byte(b->colour[3], type->fade_a);
        }
        // A particle that is not finite any more can never land: retire it as well.
        bool lost = !std::isfinite(p->position[0]) || !std::isfinite(p->position[1]) || !std::isfinite(p->position[2]);
        // Only a falling particle can land, so one thrown upwards from slightly below the surface
        // is not retired at once.
        if (lost || (p->velocity[1] < 0 && terrain->heights &&
                     terrain_height_at(terrain, p->position[0], p->position[2]) > p->position[1])) {
            if (b)
                b->texture = 0;
            *link = p->next;
            // Must follow the unlinking, since it overwrites p->next. link stays put because it
            // already leads to the following particle.
            p->next = free_list;
            free_list = p;
            continue;
        }
        link = &p->next;
    }
}

static const float* erosion_under(float x, float z)
{
    if (!terrain->tile_map)
        return nullptr;
    return terrain->erosion[tile_at(terrain, x, z)];
}

// Queues the wheel's contact for later carving. The head is the next slot to write and the tail
// the oldest entry; the index masks need BIKE_RUTS to be a power of two.
void track_push_rut(Bike* bike, WheelContact* wheel)
{
    if (!(wheel->depth > 0) || !wheel->body)
        return;
    int head = bike->rut_head & (BIKE_RUTS - 1);
    // One slot stays empty so that head equal to tail can only mean an empty ring. When full, the
    // new contact is dropped.
    if (((head + 1) & (BIKE_RUTS - 1)) == (bike->rut_tail & (BIKE_RUTS - 1)))
        return;
    const float* e = erosion_under(wheel->point[0], wheel->point[2]);
    if (!e)
        return;
    const dReal* lv = dBodyGetLinearVel(wheel->body);
    float speed = (float)std::sqrt(lv[0] * lv[0] + lv[1] * lv[1] + lv[2] * lv[2]);
    float span = e[erode_on_speed] - e[erode_off_speed];
    // Gives 0 at the off speed and 1 at the on speed, in either order: with off 30 and on 10, a
    // speed of 25 gives -5 / -20 = 0.25.
    float b = span != 0 ? (speed - e[erode_off_speed]) / span : (speed >= e[erode_on_speed] ? 1.0f : 0.0f);
    b = b < 0 ? 0 : (b > 1 ? 1 : b);
    if (!std::isfinite(b))
        return;
    RutEntry* r = &bike->ruts[head];
    r->x = wheel->point[0];
    r->z = wheel->point[2];
    r->fx = b * (float)wheel->feedback.f1[0];
    r->fz = b * (float)wheel->feedback.f1[2];
    float f2 = r->fx * r->fx + r->fz * r->fz;
    // The slot is already filled but counts only once the head moves. The force must exceed both
    // the tile's lower limit and 1/32, compared as squares.
    if (f2 > e[erode_lower] * e[erode_lower] && f2 > 1.0f / 1024.0f)
        bike->rut_head = (head + 1) & (BIKE_RUTS - 1);
}

void track_apply_ruts(Bike* bike)
{
    track_push_rut(bike, &bike->wheels[0]);
    track_push_rut(bike, &bike->wheels[1]);
    dBodyID frame = bike->bodies[BIKE_FRAME];
    if (!frame || !terrain->heights)
        return;
    const dReal* at = dBodyGetPosition(frame);
    // At most two entries are added per call and up to four removed, so a backlog shrinks once the
    // bike moves away.
    for (int k = 0; k < 4; k++) {
        int tail = bike->rut_tail & (BIKE_RUTS - 1);
        if (tail == (bike->rut_head & (BIKE_RUTS - 1)))
            return;
        const RutEntry* r = &bike->ruts[tail];
        float dx = r->x - (float)at[0], dz = r->z - (float)at[2];
        // Entries are taken oldest first, and one within 10 units of the frame holds back those
        // behind it.
        if (dx * dx + dz * dz <= 100.0f)
            return;
        // The entry is used up here, even if the checks below leave the ground unchanged.
        bike->rut_tail = (tail + 1) & (BIKE_RUTS - 1);
        const float* e = erosion_under(r->x, r->z);
        float F = std::sqrt(r->fx * r->fx + r->fz * r->fz);
        if (!e || !(F > 0))
            continue;
        float band = e[erode_upper] - e[erode_lower];
        // Scales the force between the lower and upper limits into a distance: with limits 100 and
        // 300, a force of 200 and a displacement of 2, s is 1.
        float s = band != 0 ? (F - e[erode_lower]) / band : 1.0f;
        s = (s < 0 ? 0 : (s > 1 ? 1 : s)) * e[erode_displacement];
        // Dividing by F leaves only the force's direction; the soil moves s against it.
        float px = r->x - s * r->fx / F, pz = r->z - s * r->fz / F;
        float depth = game_render_detail.rut_depth * (1.0f / 2048.0f) * e[erode_depth];
        float rise = terrain_height_at(terrain, px, pz) - terrain_height_at(terrain, r->x, r->z);
        // Soil is not pushed up a slope steeper than the limit: with s = 2 and a maximum of 0.5, a
        // rise above 1 is refused. Otherwise the ground sinks at the contact and rises by the same
        // depth at the new place.
        if (rise <= s * e[erode_max_slope]) {
            terrain_deform(terrain, r->x, r->z, e[erode_radius], -depth);
            terrain_deform(terrain, px, pz, e[erode_radius], depth);
        }
    }
}
