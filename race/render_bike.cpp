/*
 * Poses and draws one bike and its rider from the bodies the physics moves. render_bike leans the
 * rider body back for the frame where needed, has the pose helpers fill one BikePose from the
 * bodies and render_solve_ik, then gathers the models into a list. That list is walked twice
 * through draw_part, first lit and alpha blended, then additively for the reflective models, with
 * textures bound again only when the texture set changes. The lean is written into the real rider
 * body, so the poses must be taken after it and the body restored before render_bike returns.
 */
#include "race/render_bike.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <ode/ode.h>

#include <algorithm>
#include <cmath>

#include "engine/gl_caps.h"
#include "engine/model.h"
#include "engine/shader.h"
#include "engine/mathlib.h"
#include "race/render_detail.h"
#include "race/lighting.h"
#include "race/render_world.h"
#include "riders/bike.h"
#include "riders/rider_crash.h"

// dVector3 holds dReal, which is float or double depending on how ODE was built, so the result is
// converted one component at a time.
static void body_point(dBodyID body, const float p[3], float out[3])
{
    dVector3 w;
    dBodyGetRelPointPos(body, p[0], p[1], p[2], w);
    out[0] = (float)w[0], out[1] = (float)w[1], out[2] = (float)w[2];
}
// Applies the body's rotation without its position, so it suits directions and offsets, not
// points.
static void body_vector(dBodyID body, const float v[3], float out[3])
{
    dVector3 w;
    dBodyVectorToWorld(body, v[0], v[1], v[2], w);
    out[0] = (float)w[0], out[1] = (float)w[1], out[2] = (float)w[2];
}
// Stores the axes one after another: c0 in r[0..2], c1 in r[3..5], c2 in r[6..8]. This is the
// transpose of the row layout render_push_body_matrix returns, so the two must not be mixed.
static void set_columns(float r[9], const float c0[3], const float c1[3], const float c2[3])
{
    for (int i = 0; i < 3; i++)
        r[i] = c0[i], r[3 + i] = c1[i], r[6 + i] = c2[i];
}

void render_push_body_matrix(dxBody* body, float position[3], float rotation[9])
{
    const dReal* p = dBodyGetPosition(body);
    const dReal* r = dBodyGetRotation(body);  // rows of 4
    for (int i = 0; i < 3; i++) {
        position[i] = (float)p[i];
        for (int j = 0; j < 3; j++)
            rotation[i * 3 + j] = (float)r[i * 4 + j];
    }
    // OpenGL reads a matrix column by column, so the row-ordered rotation is transposed here:
    // rotation[0], [3], [6] come first, the body's x axis in the world.
    float m[16] = {rotation[0], rotation[3], rotation[6], 0, rotation[1], rotation[4], rotation[7], 0,
                   rotation[2], rotation[5], rotation[8], 0, position[0], position[1], position[2], 1};
    glPushMatrix();
    glMultMatrixf(m);
}

void render_solve_ik(float middle[3], const float root[3], float length1, const float target[3], float length2,
                     const float hint[3])
{
    float n[3];
    vec3_sub(n, target, root);
    float d = vec3_length(n);
    vec3_normalise(n);
    // Shortening d keeps a bend for the hint to steer: with both lengths 1 and a target 2.5 away,
    // d becomes 1.9, g 0.95 and h about 0.31.
    d = std::min(d, 0.95f * (length1 + length2));
    // Cosine rule: g is how far along the line to the target the middle joint sits, h how far off
    // that line. With lengths 1 and 1 and d = 1.6, g = 2.56 / 3.2 = 0.8 and h = sqrt(1 - 0.64) =
    // 0.6.
    float g = (length1 * length1 + d * d - length2 * length2) / (2.0f * d);
    // A target nearer than the difference of the lengths would give a negative square;
    // the limb then folds flat instead of going NaN.
    float h = std::sqrt(std::max(length1 * length1 - g * g, 0.0f));
    float c[3];
    vec3_sub(c, hint, root);
    // Taking away the part of the hint that runs along the limb leaves a direction square to it,
    // so the hint picks the side of the bend and nothing else.
    float along = vec3_dot(c, n);
    for (int i = 0; i < 3; i++)
        c[i] -= along * n[i];
    vec3_normalise(c);
    for (int i = 0; i < 3; i++)
        middle[i] = root[i] + n[i] * g + c[i] * h;
}

void render_rider_arms(Bike* bike, float joints[][3], float rotations[][9])
{
    const BikeModel& m = bike->model;
    dBodyID rider = bike->bodies[BIKE_RIDER], steering = bike->bodies[BIKE_STEERING];
    float L[3], R[3], grip_l[3], GR[3], spine[3], W[3];
    body_point(rider, m.shoulder[0], L);
    body_point(rider, m.shoulder[1], R);
    body_point(steering, m.grip[0], grip_l);
    body_point(steering, m.grip[1], GR);
    // x stays 0 so that the hip-to-shoulder line lies in the rider's middle plane and serves both
    // arms alike.
    float s[3] = {0, m.shoulder[0][1] - m.hip[0][1], m.shoulder[0][2] - m.hip[0][2]};
    body_vector(rider, s, spine);
    float dy = R[1] - L[1];
    vec3_sub(W, GR, grip_l);

    const float* sl = m.shoulder[0];
    const float* sr = m.shoulder[1];
    // The elbow hints lie outward, below and behind the shoulders, as the rider's z axis points
    // backward. The lower shoulder's hint is pushed further down: with dy = 0.2, the right
    // shoulder being higher, the left one drops 1.5 * 0.2 + 1 = 1.3.
    float hl_local[3] = {sl[0] - 0.5f, sl[1] - (1.5f * std::max(dy, 0.0f) + 1.0f), sl[2] + 2.0f};
    // Throttle lowers the right elbow hint a little, by 0.125 at a throttle of 1; the left arm has
    // no such term.
    float hr_local[3] = {sr[0] + 0.5f,
                         sr[1] - (1.5f * std::max(-dy, 0.0f) + 0.125f * bike->controls.throttle + 0.9f),
                         sr[2] + 2.0f};
    float hl[3], hr[3], EL[3], ER[3];
    body_point(rider, hl_local, hl);
    body_point(rider, hr_local, hr);
    // W runs from the left grip to the right one, so both hints move one bar width outward along
    // the handlebar and the elbows follow the steering.
    for (int i = 0; i < 3; i++)
        hl[i] -= W[i], hr[i] += W[i];
    render_solve_ik(EL, L, m.upper_arm, grip_l, m.forearm, hl);
    render_solve_ik(ER, R, m.upper_arm, GR, m.forearm, hr);

    // c0 is the x axis of all four arm bones. It runs from hand to shoulder on the left and from
    // shoulder to hand on the right, so on both sides it points to the rider's right when the arms
    // are held out.
    float c0[3], c1[3], c2[3], t[3];
    // Left forearm.
    vec3_sub(c0, EL, grip_l), vec3_normalise(c0);
    // The bar direction sets the forearm's twist: c2 ends up as that direction made square to the
    // forearm and pointing outward, so the forearm rolls with the handlebar.
    vec3_sub(t, grip_l, GR), vec3_cross(c1, t, c0), vec3_normalise(c1);
    // c0 and c1 are already unit length and perpendicular, so this product needs no normalising.
    vec3_cross(c2, c0, c1);
    for (int i = 0; i < 3; i++)
        joints[0][i] = EL[i];
    set_columns(rotations[0], c0, c1, c2);
    // Right forearm.
    vec3_sub(c0, GR, ER), vec3_normalise(c0);
    // The bar direction is reversed against the left arm, which makes c2 point outward on this
    // side too.
    vec3_sub(t, GR, grip_l), vec3_cross(c1, t, c0), vec3_normalise(c1);
    vec3_cross(c2, c0, c1);
    for (int i = 0; i < 3; i++)
        joints[1][i] = ER[i];
    set_columns(rotations[1], c0, c1, c2);
    // Upper arms.
    vec3_sub(c0, L, EL), vec3_normalise(c0);
    // The upper arm takes its twist from the spine instead of the bars: c1 becomes the spine
    // direction made square to the arm.
    vec3_cross(c2, c0, spine), vec3_normalise(c2);
    vec3_cross(c1, c2, c0);
    for (int i = 0; i < 3; i++)
        joints[2][i] = L[i];
    set_columns(rotations[2], c0, c1, c2);
    vec3_sub(c0, ER, R), vec3_normalise(c0);
    vec3_cross(c2, c0, spine), vec3_normalise(c2);
    vec3_cross(c1, c2, c0);
    for (int i = 0; i < 3; i++)
        joints[3][i] = R[i];
    set_columns(rotations[3], c0, c1, c2);
}

void render_rider_legs(Bike* bike, float joints[][3], float rotations[][9])
{
    const BikeModel& m = bike->model;
    dBodyID rider = bike->bodies[BIKE_RIDER];
    float H[2][3], F[2][3], w[2], K[2][3], h[3];
    body_point(rider, m.hip[0], H[0]);
    body_point(rider, m.hip[1], H[1]);
    // Each foot comes with a weight that decides below how far the shin's twist follows the bent
    // knee instead of the hips.
    rider_foot_targets(bike, F[0], F[1], &w[0], &w[1]);
    for (int side = 0; side < 2; side++) {
        const float* hp = m.hip[side];
        // Side 0 is the left leg. The hint sits 0.5 outward and 2 in front of the hip, so the
        // knees bend forward and slightly apart.
        float hint_local[3] = {hp[0] + (side ? 0.5f : -0.5f), hp[1], hp[2] - 2.0f};
        float hint[3];
        body_point(rider, hint_local, hint);
        render_solve_ik(K[side], H[side], m.thigh, F[side], m.shin, hint);
    }
    vec3_sub(h, H[1], H[0]);
    for (int side = 0; side < 2; side++) {
        float c0[3], c1[3], c2[3];
        vec3_sub(c1, H[side], K[side]), vec3_normalise(c1);
        // c1 points up the thigh from knee to hip; c0 then comes out as the line from left to
        // right hip made square to the thigh.
        vec3_cross(c2, h, c1), vec3_normalise(c2);
        vec3_cross(c0, c1, c2);
        for (int i = 0; i < 3; i++)
            joints[6 + side][i] = H[side][i];
        set_columns(rotations[6 + side], c0, c1, c2);

        // s is the sideways reference for the shin. It starts as the hip line; a weight of 0 keeps
        // that, 1 replaces it with the knee's own hinge axis, and values between blend the two.
        float a[3], b[3], n[3], s[3] = {h[0], h[1], h[2]};
        vec3_sub(a, H[side], K[side]);
        vec3_sub(b, F[side], K[side]);
        vec3_cross(n, a, b);
        // n is the normal of the plane through hip, knee and foot. With thigh and shin almost in
        // line it is too short to give a direction, so the hip line is kept; for two sides of
        // length 1 the limit is a bend of about 1.8 degrees.
        if (vec3_dot(n, n) >= 0.001f)
            for (int i = 0; i < 3; i++)
                s[i] = h[i] + w[side] * (n[i] - h[i]);
        vec3_sub(c1, K[side], F[side]), vec3_normalise(c1);
        vec3_cross(c2, s, c1), vec3_normalise(c2);
        vec3_cross(c0, c1, c2);
        // A bone's joint is its upper end: the knee for the shin, as the hip is for the thigh.
        for (int i = 0; i < 3; i++)
            joints[4 + side][i] = K[side][i];
        set_columns(rotations[4 + side], c0, c1, c2);
    }
}

void render_rider_torso_bone(Bike* bike, float joint[3], float rotation[9])
{
    const BikeModel& m = bike->model;
    dBodyID rider = bike->bodies[BIKE_RIDER];
    // Both midpoints have x = 0, so the line between them is square to the body's x axis and c2
    // has unit length without normalising.
    float hip_mid[3] = {0, m.hip[0][1], m.hip[0][2]};
    float shoulder_mid[3] = {0, m.shoulder[0][1], m.shoulder[0][2]};
    float hm[3], sm[3], c0[3], c1[3], c2[3], x[3] = {1, 0, 0};
    body_point(rider, hip_mid, hm);
    body_point(rider, shoulder_mid, sm);
    vec3_sub(c1, sm, hm), vec3_normalise(c1);
    body_vector(rider, x, c0);
    vec3_cross(c2, c0, c1);
    for (int i = 0; i < 3; i++)
        joint[i] = hm[i];
    set_columns(rotation, c0, c1, c2);
}

void render_rider_torso(Bike* bike, float neck[3], float head_rotation[9])
{
    dBodyID rider = bike->bodies[BIKE_RIDER];
    body_point(rider, bike->model.neck, neck);
    const dReal* r = dBodyGetRotation(rider);
    const dReal* lv = dBodyGetLinearVel(rider);
    // ODE's rows are four wide, so entries 1, 5, 9 are the body's y axis and 2, 6, 10 its z axis.
    float y[3] = {(float)r[1], (float)r[5], (float)r[9]};
    float z[3] = {(float)r[2], (float)r[6], (float)r[10]};
    float V[3] = {(float)lv[0], (float)lv[1], (float)lv[2]};
    // Motion toward the rider's back is dropped, so the head does not turn around when the bike
    // rolls backward.
    float vz = vec3_dot(V, z);
    if (vz >= 0.0f)
        for (int i = 0; i < 3; i++)
            V[i] -= vz * z[i];
    float d[3];
    // d becomes the head's z axis, which points away from the travel. Including the body's own z
    // leaves a direction even at standstill, where V is zero.
    vec3_sub(d, z, V);
    float dl = vec3_length(d);
    // Below a length of 32 the velocity counts in proportion, so the head settles toward the
    // body's heading as the bike slows: at 8 straight ahead dl is 9 and the velocity is scaled by
    // 9 / 32, about 0.28. d[1] can stay as it is, since only the horizontal part is read from here
    // on.
    if (dl < 32.0f) {
        d[0] = z[0] - V[0] * dl / 32.0f;
        d[2] = z[2] - V[2] * dl / 32.0f;
    }
    float hd = std::sqrt(d[0] * d[0] + d[2] * d[2]);
    // Raising the backward axis tips the face down, more so at low speed. The slope vertical / hd
    // is about 0.59 at hd = 1, 0.425 at 30 and 0.25 from 60 up, where max holds the first term at
    // zero.
    float vertical = std::max(hd * (60.0f - hd) * 0.0058333334f, 0.0f) + 0.25f * hd;
    float look[3] = {d[0], vertical, d[2]};
    vec3_normalise(look);
    float u1[3], u2[3];
    // Two reference directions in the rider's middle plane: u1 leans forward and limits the head's
    // up vector, u2 leans back and limits its z axis.
    for (int i = 0; i < 3; i++)
        u1[i] = 1.5f * y[i] - z[i], u2[i] = 1.5f * y[i] + z[i];
    vec3_normalise(u1), vec3_normalise(u2);
    float w[3] = {0, 1, 0}, t[3];
    vec3_sub(t, w, u1);
    float tl = vec3_length(t);
    // The up vector starts as world up but may end at most 0.5 from u1, so on a steeply tilted
    // rider the head tilts along with the body.
    if (tl > 0.5f)
        for (int i = 0; i < 3; i++)
            w[i] = u1[i] + t[i] * 0.5f / tl;
    float v[3], lu = vec3_dot(look, u1);
    // Triples the part along u1 before the limit below, which makes that limit three times tighter
    // for nodding than for turning sideways.
    for (int i = 0; i < 3; i++)
        v[i] = look[i] + 2.0f * lu * u1[i];
    vec3_sub(t, v, u2);
    tl = vec3_length(t);
    if (tl > 0.75f)
        for (int i = 0; i < 3; i++)
            v[i] = u2[i] + t[i] * 0.75f / tl;
    float a[3], vu = vec3_dot(v, u1);
    // Undoes the stretch: when nothing was cut, vu is 3 * lu, and two thirds of it is the 2 * lu
    // added above, so the look direction comes back unchanged.
    for (int i = 0; i < 3; i++)
        a[i] = v[i] - (2.0f / 3.0f) * vu * u1[i];
    float cx[3], cy[3], cz[3] = {a[0], a[1], a[2]};
    // cz keeps the limited look direction as it is; w only settles the roll around it.
    vec3_cross(cx, w, a);
    vec3_cross(cy, a, cx);
    vec3_normalise(cx), vec3_normalise(cy), vec3_normalise(cz);
    set_columns(head_rotation, cx, cy, cz);
}

// The setting alone is not enough: the texture units are switched through a function pointer, so
// that pointer must be there as well.
static bool shaders_on() { return model_settings.shader_use && gl_caps.glActiveTextureARB; }

void render_bind_textures(unsigned base, unsigned normal_map, unsigned specular_map)
{
    if (shaders_on()) {
        // A specular map counts only together with a normal map; on its own it leaves unit 2 off
        // and selects program 1.
        bool both = normal_map && specular_map;
        gl_caps.glActiveTextureARB(GL_TEXTURE2_ARB);
        glBindTexture(GL_TEXTURE_2D, both ? specular_map : 0);
        // A unit without a map is disabled, as the state from the previous set would otherwise
        // carry over.
        if (both)
            glEnable(GL_TEXTURE_2D);
        else
            glDisable(GL_TEXTURE_2D);
        gl_caps.glActiveTextureARB(GL_TEXTURE1_ARB);
        glBindTexture(GL_TEXTURE_2D, normal_map);
        if (normal_map)
            glEnable(GL_TEXTURE_2D);
        else
            glDisable(GL_TEXTURE_2D);
        // glBindTexture acts on the active unit, so unit 0 must be active again before the base
        // texture is bound.
        gl_caps.glActiveTextureARB(GL_TEXTURE0_ARB);
        shader_use(both ? 5 : normal_map ? 3 : 1);
    }
    glBindTexture(GL_TEXTURE_2D, base);
}

void render_bind_second_texture(unsigned normal_map)
{
    if (!shaders_on())
        return;
    // The texture on unit 0 is left alone, because render_bike keeps the environment texture there
    // for the whole reflective pass.
    gl_caps.glActiveTextureARB(GL_TEXTURE1_ARB);
    glBindTexture(GL_TEXTURE_2D, normal_map);
    if (normal_map)
        glEnable(GL_TEXTURE_2D);
    else
        glDisable(GL_TEXTURE_2D);
    gl_caps.glActiveTextureARB(GL_TEXTURE0_ARB);
    shader_use(normal_map ? 4 : 2);
}

bool race_rider_down(const Bike* bike) { return bike->stopped != 0 && !bike->finished; }

namespace {

// One model drawn in the opaque pass, kept for the reflective pass in the same order.
struct DrawnPart {
    Model* model;
    int body;      // BIKE_ body, or -1 for the skinned models, -2 for the head
    int set;       // texture set: 0 bike, 1 wheels, 2 body, 3 head, 4 plates
};

// The frame's pose, computed once and read by both passes. The bone and rider fields are filled
// only when the rider's body is shown, neck and head only in the outside view; a part that reads
// them must not be listed otherwise.
struct BikePose {
    float joints[RENDER_RIDER_BONES][3];
    float rotations[RENDER_RIDER_BONES][9];
    float rider_position[3];
    // By rows, unlike rotations and head, which are by columns.
    float rider_rotation[9];
    float neck[3];
    float head[9];
};

}  // namespace

static void draw_part(Bike* bike, const DrawnPart& part, const BikePose& pose, const float camera[3], bool reflective)
{
    float position[3], rotation[9];
    if (part.body >= 0) {
        render_push_body_matrix(bike->bodies[part.body], position, rotation);
        if (reflective)
            model_draw_reflective(part.model, camera, position, rotation);
        else
            model_draw(part.model, camera, position, rotation);
        glPopMatrix();
    } else if (part.body == -1) {
        // No matrix is pushed for the skinned models; the rider's pose, the rest points and the
        // bones are handed over as flat arrays instead.
        const float* rest = &bike->model.rest_points[0][0];
        if (reflective)
            model_draw_reflective_skinned(part.model, camera, pose.rider_position, pose.rider_rotation, rest,
                                          &pose.joints[0][0], &pose.rotations[0][0], RENDER_RIDER_BONES);
        else
            model_draw_skinned(part.model, camera, pose.rider_position, pose.rider_rotation, rest,
                               &pose.joints[0][0], &pose.rotations[0][0], RENDER_RIDER_BONES);
    } else {
        const float* r = pose.head;
        // pose.head is already stored by columns, so it goes in without the transpose
        // render_push_body_matrix needs.
        float m[16] = {r[0], r[1], r[2], 0, r[3], r[4], r[5], 0, r[6], r[7], r[8], 0,
                       pose.neck[0], pose.neck[1], pose.neck[2], 1};
        glPushMatrix();
        glMultMatrixf(m);
        if (reflective)
            model_draw_reflective(part.model, camera, pose.neck, pose.head);
        else
            model_draw(part.model, camera, pose.neck, pose.head);
        glPopMatrix();
    }
}

// A horizontal square of side size centred on (x, y, z).
static void debug_square(float x, float y, float z, float size)
{
    float h = size * 0.5f;
    // The corners run counter-clockwise seen from above.
    glBegin(GL_QUADS);
    glVertex3f(x - h, y, z - h);
    glVertex3f(x - h, y, z + h);
    glVertex3f(x + h, y, z + h);
    glVertex3f(x + h, y, z - h);
    glEnd();
}

// One sign per followed line point: green where the line was ridden on the ground, red
// where it was recorded with both wheels in the air (negative speed).
static void draw_line_signs(const Bike* bike)
{
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glDisable(GL_LIGHTING);
    const BikeLinePoint* points = (const BikeLinePoint*)bike->line.data;
    for (int i = 0; i < bike->line.count; i++) {
        const BikeLinePoint& p = points[i];
        // The point being followed gets twice the offset, so it stands out from the rest.
        float height = i == bike->line_point ? 0.25f : 0.125f;
        glColor3f(0, 0, 0);
        debug_square(p.x, p.y, p.z, 3.0f);
        if (p.speed < 0.0f)
            glColor3f(1, 0, 0);
        else
            glColor3f(0, 1, 0);
        debug_square(p.x, p.y + height, p.z, 1.0f);
        debug_square(p.x, p.y - height, p.z, 1.0f);
    }
    // The current colour is GL state that outlives this function, so it goes back to white.
    glColor3f(1, 1, 1);
}

void render_bike(Bike* bike, int draw_mode, const float camera[3])
{
    // A fully faded rider would still write depth and hide what lies behind it.
    if (!bike || render_bike_alpha <= 0.0f)
        return;
    const BikeModel& m = bike->model;
    dBodyID rider = bike->bodies[BIKE_RIDER];
    // While crash_timer is nonzero the swingarm and rear wheel are drawn in the first-person modes
    // too.
    bool first_person = draw_mode != RENDER_BIKE_OUTSIDE && bike->crash_timer == 0;

    // Stand-up correction: a rider whose shoulders are near the grips is leaned back.
    dVector3 saved_position;
    // A dMatrix3 is three rows of four, hence the 12 values copied below.
    dMatrix3 saved_rotation;
    bool corrected = false;
    {
        float sl[3] = {0, m.shoulder[0][1], m.shoulder[0][2]};
        float gl[3] = {0, m.grip[0][1], m.grip[0][2]};
        float S[3], G[3], t[3];
        body_point(rider, sl, S);
        body_point(bike->bodies[BIKE_STEERING], gl, G);
        vec3_sub(t, S, G);
        // k rises from 0 at a distance of 1.25 to 1 at 0.25 or less; 0.75 gives 0.5.
        float k = std::min(std::max(1.25f - vec3_length(t), 0.0f), 1.0f);
        if (k > 0.0f) {
            corrected = true;
            const dReal* p = dBodyGetPosition(rider);
            const dReal* r = dBodyGetRotation(rider);
            // Copied by value, because ODE's pointers show the body's current pose and would
            // follow the changes below.
            for (int i = 0; i < 3; i++)
                saved_position[i] = p[i];
            for (int i = 0; i < 12; i++)
                saved_rotation[i] = r[i];
            dVector3 hip_before;
            dBodyGetRelPointPos(rider, m.hip[0][0], m.hip[0][1], m.hip[0][2], hip_before);
            float x[3] = {(float)r[0], (float)r[4], (float)r[8]};
            float y[3] = {(float)r[1], (float)r[5], (float)r[9]};
            float z[3] = {(float)r[2], (float)r[6], (float)r[10]};
            // Tilting y toward the backward axis leans the rider back, by about 20.6 degrees
            // (tangent 0.375) at k = 1. x is untouched, so the lean turns about the rider's
            // sideways axis.
            for (int i = 0; i < 3; i++)
                y[i] += 0.375f * k * z[i];
            vec3_normalise(y);
            float z2[3], y2[3];
            // Completes x and the tilted y to three perpendicular axes, as the body needs a proper
            // rotation.
            vec3_cross(z2, x, y);
            vec3_cross(y2, z2, x);
            dMatrix3 nr = {x[0], y2[0], z2[0], 0, x[1], y2[1], z2[1], 0, x[2], y2[2], z2[2], 0};
            dBodySetRotation(rider, nr);
            dVector3 hip_after;
            dBodyGetRelPointPos(rider, m.hip[0][0], m.hip[0][1], m.hip[0][2], hip_after);
            // The body turned about its own origin, which moved the hip; shifting it by the
            // difference puts the hip back where it was.
            const dReal* np = dBodyGetPosition(rider);
            dBodySetPosition(rider, np[0] + hip_before[0] - hip_after[0], np[1] + hip_before[1] - hip_after[1],
                             np[2] + hip_before[2] - hip_after[2]);
        }
    }

    // With lighting on, the alpha of the diffuse material becomes the alpha of the drawn surface,
    // which is how render_bike_alpha fades the bike.
    float material[4] = {1, 1, 1, render_bike_alpha};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, material);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, material);
    glEnable(GL_LIGHTING);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);

    const unsigned sets[5][3] = {
        {bike->bike_texture, bike->bike_normal_map, bike->bike_spec_map},
        {bike->wheels_texture, bike->wheels_normal_map, bike->wheels_spec_map},
        {bike->body_texture, bike->body_normal_map, bike->body_spec_map},
        {bike->head_texture, bike->head_normal_map, bike->head_spec_map},
        {bike->plate_texture, 0, 0},
    };
    // The calls below add at most eleven parts; a new one must still fit the array.
    DrawnPart parts[12];
    int count = 0;
    auto add = [&](Model* model, int body, int set) {
        if (model)
            parts[count++] = DrawnPart{model, body, set};
    };
    add(bike->frame_model, BIKE_FRAME, 0);
    add(bike->steering_model, BIKE_STEERING, 0);
    add(bike->fork_lower_model, BIKE_FORK_LOWER, 0);
    if (!first_person)
        add(bike->swingarm_model, BIKE_SWINGARM, 0);
    add(bike->front_wheel_model, BIKE_FRONT_WHEEL, 1);
    if (!first_person)
        add(bike->rear_wheel_model, BIKE_REAR_WHEEL, 1);

    BikePose pose;
    bool posed = draw_mode != RENDER_BIKE_FIRST_HIDDEN && bike->body_model;
    if (posed) {
        render_rider_arms(bike, pose.joints, pose.rotations);
        render_rider_legs(bike, pose.joints, pose.rotations);
        render_rider_torso_bone(bike, pose.joints[8], pose.rotations[8]);
        const dReal* p = dBodyGetPosition(rider);
        const dReal* r = dBodyGetRotation(rider);
        for (int i = 0; i < 3; i++) {
            pose.rider_position[i] = (float)p[i];
            for (int j = 0; j < 3; j++)
                pose.rider_rotation[i * 3 + j] = (float)r[i * 4 + j];
        }
        // The first-person body is optional; without it the full body model stands in.
        Model* body = draw_mode == RENDER_BIKE_FIRST_SHOWN && bike->body_fp_model ? bike->body_fp_model
                                                                                  : bike->body_model;
        add(body, -1, 2);
    }
    if (draw_mode == RENDER_BIKE_OUTSIDE && bike->head_model) {
        render_rider_torso(bike, pose.neck, pose.head);
        add(bike->head_model, -2, 3);
    }
    add(bike->front_plate_model, BIKE_STEERING, 4);
    add(bike->side_plates_model, BIKE_FRAME, 4);
    // The rider plate is skinned with the rider's bones, so it may be listed only after they have
    // been posed.
    if (draw_mode == RENDER_BIKE_OUTSIDE && posed)
        add(bike->rider_plate_model, -1, 4);

    int bound = -1;
    // The parts are listed grouped by texture set, so a complete bike of eleven parts needs five
    // binds; a mixed order would bind more often.
    for (int i = 0; i < count; i++) {
        if (parts[i].set != bound) {
            bound = parts[i].set;
            render_bind_textures(sets[bound][0], sets[bound][1], sets[bound][2]);
        }
        draw_part(bike, parts[i], pose, camera, false);
    }

    glDisable(GL_LIGHTING);
    // Reflections are added onto the lit colour. The same geometry is drawn again at equal depth,
    // which passes because render_world_frame sets the depth test to GL_LEQUAL.
    glBlendFunc(GL_ONE, GL_ONE);
    // The last opaque set may have left its specular map on unit 2, and render_bind_second_texture
    // changes only unit 1.
    if (shaders_on()) {
        gl_caps.glActiveTextureARB(GL_TEXTURE2_ARB);
        glBindTexture(GL_TEXTURE_2D, 0);
        glDisable(GL_TEXTURE_2D);
        gl_caps.glActiveTextureARB(GL_TEXTURE0_ARB);
    }
    glBindTexture(GL_TEXTURE_2D, lighting_environment);
    bound = -1;
    for (int i = 0; i < count; i++) {
        if (!model_has_reflections(parts[i].model))
            continue;
        if (parts[i].set != bound) {
            bound = parts[i].set;
            render_bind_second_texture(sets[bound][1]);
        }
        draw_part(bike, parts[i], pose, camera, true);
    }
    // Unit 1 and the program are shared GL state, so they are released for whatever is drawn next.
    if (shaders_on()) {
        gl_caps.glActiveTextureARB(GL_TEXTURE1_ARB);
        glBindTexture(GL_TEXTURE_2D, 0);
        glDisable(GL_TEXTURE_2D);
        gl_caps.glActiveTextureARB(GL_TEXTURE0_ARB);
        shader_use(0);
    }

    // The physics must get back the pose it had; a return added between the correction and this
    // point would leave the rider body leaned back.
    if (corrected) {
        dBodySetRotation(rider, saved_rotation);
        dBodySetPosition(rider, saved_position[0], saved_position[1], saved_position[2]);
    }
    if (game_render_detail.debug_level == 2)
        draw_line_signs(bike);
}
