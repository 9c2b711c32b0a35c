/*
 * Checks rider limb solving, head direction and bike drawing against real ODE bodies and pixels
 * read back from a 64 x 64 window. The pure maths tests come first. BikeFixture then moves the
 * rider body and compares the posed joints with attachment points computed independently from the
 * bike model. RenderBikeTest adds a GL context: draw() loads a view, renders over solid blue and
 * returns the pixels, and project() uses the matrices draw() left behind to find where a world
 * point landed. Several tests change globals, such as the debug level and shader setting, and put
 * them back before ending.
 */
#include "race/render_bike.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/gl_fixture.h"
#include "engine/model.h"
#include "race/game.h"
#include "race/render_detail.h"
#include "race/race_data.h"
#include "race/render_world.h"
#include "riders/bike.h"
#include "riders/rider_crash.h"
#include "support/shader_session.h"

namespace {

float dist(const float a[3], const float b[3])
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Distance of p from the line through a and b.
float off_line(const float p[3], const float a[3], const float b[3])
{
    float d[3], v[3];
    for (int i = 0; i < 3; i++)
        d[i] = b[i] - a[i], v[i] = p[i] - a[i];
    // The squared length of a to b divides the projection, so a and b must be different points.
    float dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    float t = (v[0] * d[0] + v[1] * d[1] + v[2] * d[2]) / dd;
    float q[3] = {a[0] + t * d[0], a[1] + t * d[1], a[2] + t * d[2]};
    return dist(p, q);
}

// One solver input with the root at the origin. When reachable is false, the target lies at or
// beyond l1 + l2, and the test expects the second segment to fall short of it.
struct IkCase {
    const char* label;
    float target[3];
    float l1, l2;
    float hint[3];
    bool reachable;
};

TEST(RenderSolveIk, MiddleJointSitsOnBothSegmentsBentTowardTheHint)
{
    // The last row sits on the boundary: 0.9 + 1.15 is 2.05, the target's distance. It counts as
    // unreachable because the joint must stay bent even there, which leaves the middle joint
    // farther than l2 from the target.
    const IkCase cases[] = {
        {"arm reach", {1.5f, 0, 0}, 0.9f, 1.15f, {0.5f, -1, 0}, true},
        {"leg reach", {0, -2.5f, 0.3f}, 1.328f, 1.701f, {0, 0, -2}, true},
        {"hint above", {0, 0, 1.2f}, 1.0f, 1.0f, {0, 3, 0.5f}, true},
        {"beyond reach", {10, 0, 0}, 0.9f, 1.15f, {0, 0, -1}, false},
        {"exactly full reach", {2.05f, 0, 0}, 0.9f, 1.15f, {0, 1, 0}, false},
    };
    const float root[3] = {0, 0, 0};
    for (const IkCase& c : cases) {
        float middle[3];
        render_solve_ik(middle, root, c.l1, c.target, c.l2, c.hint);
        // The first segment keeps its length in every case, so any shortfall shows up between the
        // middle joint and the target.
        EXPECT_NEAR(dist(middle, root), c.l1, 1e-4f) << c.label;
        if (c.reachable)
            EXPECT_NEAR(dist(middle, c.target), c.l2, 1e-4f) << c.label;
        else
            EXPECT_GT(dist(middle, c.target), c.l2) << c.label;
        // Never locked straight, and bent to the hint's side of the root-target line.
        EXPECT_GT(off_line(middle, root, c.target), 0.1f) << c.label;
        // Both the joint and the hint lose their component along the root-target line, and the
        // rest must point the same way. For "arm reach" the line is +x, so the hint (0.5, -1, 0)
        // becomes (0, -1, 0) and the joint must have a negative y.
        float toward = 0, len = dist(c.target, root);
        float n[3] = {c.target[0] / len, c.target[1] / len, c.target[2] / len};
        float hn = c.hint[0] * n[0] + c.hint[1] * n[1] + c.hint[2] * n[2];
        float mn = middle[0] * n[0] + middle[1] * n[1] + middle[2] * n[2];
        for (int i = 0; i < 3; i++)
            toward += (middle[i] - mn * n[i]) * (c.hint[i] - hn * n[i]);
        EXPECT_GT(toward, 0.0f) << c.label;
    }
}

TEST(RenderSolveIk, TargetNearerThanTheLengthsDifferenceFoldsWithoutNan)
{
    // The target is 0.1 away but the lengths differ by 1.15 - 0.9 = 0.25, so no triangle closes.
    // Only finite output is required here, not exact lengths.
    const float root[3] = {0, 0, 0}, target[3] = {0.1f, 0, 0}, hint[3] = {0, 1, 0};
    float middle[3];
    render_solve_ik(middle, root, 0.9f, target, 1.15f, hint);
    for (float v : middle)
        EXPECT_TRUE(std::isfinite(v));
}

struct BikeFixture : ::testing::Test {
    dWorldID world = nullptr;
    Bike* bike = nullptr;
    void SetUp() override
    {
        ASSERT_TRUE(race_test_folders_set);
        dInitODE2(0);
        world = dWorldCreate();
        bike = bike_create(world, "250f", 0, "7", nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(bike, nullptr);
    }
    void TearDown() override
    {
        // dWorldDestroy frees the bodies still in the world, so the bike, which holds ids of such
        // bodies, goes first.
        bike_destroy(bike);
        dWorldDestroy(world);
    }
};

// Moves the rider body relative to the bike: the hands and feet stay on the grips and pegs.
struct RiderShift {
    const char* label;
    // Offsets along the world axes, added to the starting position each time, so one case does not
    // build on another.
    float dx, dy, dz;
};
const RiderShift shifts[] = {
    {"at rest", 0, 0, 0}, {"crouched", 0, -0.4f, 0}, {"standing", 0, 0.35f, 0.1f},
    {"forward", 0, 0.1f, -0.3f}, {"hung off left", -0.3f, 0, 0}, {"stretched far", 0, 3.0f, 0},
};

TEST_F(BikeFixture, RiderBonesFollowTheFeetAndHands)
{
    const BikeModel& m = bike->model;
    const dReal* base = dBodyGetPosition(bike->bodies[BIKE_RIDER]);
    // Copied because dBodyGetPosition returns a pointer into the body, which the loop below moves.
    const float start[3] = {(float)base[0], (float)base[1], (float)base[2]};
    for (const RiderShift& s : shifts) {
        dBodySetPosition(bike->bodies[BIKE_RIDER], start[0] + s.dx, start[1] + s.dy, start[2] + s.dz);
        // The two calls fill different parts of the same arrays. As read below, joints holds
        // elbows at 0 and 1, shoulders at 2 and 3, knees at 4 and 5, and hips at 6 and 7, left
        // before right; rot has the forearms at 0 and 1 and the shins at 4 and 5.
        float joints[RENDER_RIDER_BONES][3], rot[RENDER_RIDER_BONES][9];
        render_rider_arms(bike, joints, rot);
        render_rider_legs(bike, joints, rot);
        float grips[2][3], feet[2][3], shoulders[2][3], hips[2][3], lw, rw;
        for (int side = 0; side < 2; side++) {
            dVector3 w;
            // Grips are fixed to the steering body, while shoulders and hips are fixed to the
            // rider body. Shifting the rider therefore changes the distance the arms have to span.
            dBodyGetRelPointPos(bike->bodies[BIKE_STEERING], m.grip[side][0], m.grip[side][1], m.grip[side][2], w);
            grips[side][0] = (float)w[0], grips[side][1] = (float)w[1], grips[side][2] = (float)w[2];
            dBodyGetRelPointPos(bike->bodies[BIKE_RIDER], m.shoulder[side][0], m.shoulder[side][1],
                                m.shoulder[side][2], w);
            shoulders[side][0] = (float)w[0], shoulders[side][1] = (float)w[1], shoulders[side][2] = (float)w[2];
            dBodyGetRelPointPos(bike->bodies[BIKE_RIDER], m.hip[side][0], m.hip[side][1], m.hip[side][2], w);
            hips[side][0] = (float)w[0], hips[side][1] = (float)w[1], hips[side][2] = (float)w[2];
        }
        rider_foot_targets(bike, feet[0], feet[1], &lw, &rw);
        // The 5 percent margin keeps the exact end-point checks away from full extension, where
        // the solver holds the limb slightly bent and the far end no longer meets its target.
        bool reach_arms = dist(shoulders[0], grips[0]) < 0.95f * (m.upper_arm + m.forearm);
        bool reach_legs = dist(hips[0], feet[0]) < 0.95f * (m.thigh + m.shin);
        for (int side = 0; side < 2; side++) {
            SCOPED_TRACE(std::string(s.label) + (side ? " right" : " left"));
            const float* elbow = joints[side];
            const float* knee = joints[4 + side];
            EXPECT_NEAR(dist(joints[2 + side], shoulders[side]), 0.0f, 1e-4f);
            EXPECT_NEAR(dist(joints[6 + side], hips[side]), 0.0f, 1e-4f);
            // Upper arm and thigh lengths are checked in every shift, stretched or not, because
            // the solver keeps the first segment exact.
            EXPECT_NEAR(dist(elbow, shoulders[side]), m.upper_arm, 1e-3f);
            EXPECT_NEAR(dist(knee, hips[side]), m.thigh, 1e-3f);
            if (reach_arms) {
                EXPECT_NEAR(dist(elbow, grips[side]), m.forearm, 1e-3f);
                // The forearm's first column lies along the forearm (mirrored for the right).
                float sign = side ? 1.0f : -1.0f;
                // Entries 0 to 2 are the first column. On the left the sign is -1, so the column
                // points from grip to elbow; on the right it points from elbow to grip.
                for (int i = 0; i < 3; i++)
                    EXPECT_NEAR(elbow[i] + sign * m.forearm * rot[side][i], grips[side][i], 2e-3f);
            }
            if (reach_legs) {
                EXPECT_NEAR(dist(knee, feet[side]), m.shin, 1e-3f);
                // The shin's second column points from the foot to the knee.
                for (int i = 0; i < 3; i++)
                    EXPECT_NEAR(knee[i] - m.shin * rot[4 + side][3 + i], feet[side][i], 2e-3f);
            }
        }
        // Confirms that raising the rider by 3 really puts grips and feet out of reach. Otherwise
        // this case would just repeat the ordinary ones.
        if (s.dy > 1.0f) {
            EXPECT_FALSE(reach_arms || reach_legs) << "the stretched case must test the clamped reach";
        }
    }
}

TEST_F(BikeFixture, StandingStillRiderLooksAlongTheBodyTiltedUp)
{
    dBodySetLinearVel(bike->bodies[BIKE_RIDER], 0, 0, 0);
    float neck[3], head[9];
    render_rider_torso(bike, neck, head);
    // hd = 1: vertical part 0.59416667 over a horizontal 1 along +z.
    float n = std::sqrt(1.0f + 0.59416667f * 0.59416667f);
    // Entries 6 to 8 of the head matrix are its third column, read here as the look direction.
    EXPECT_NEAR(head[6], 0.0f, 1e-4f);
    EXPECT_NEAR(head[7], 0.59416667f / n, 0.02f);
    EXPECT_NEAR(head[8], 1.0f / n, 0.02f);
}

TEST(RaceRiderDown, StoppedAndNotFinished)
{
    // Any nonzero stopped value counts as down, as the row with 2 shows, but a finished rider is
    // not down even when stopped.
    struct Case {
        int stopped, finished;
        bool down;
    } cases[] = {{0, 0, false}, {1, 0, true}, {2, 0, true}, {1, 1, false}, {0, 1, false}};
    for (const Case& c : cases) {
        // Value initialisation zeroes the whole struct, so the two fields set below are the only
        // nonzero input and no physics world is needed.
        Bike bike{};
        bike.stopped = c.stopped;
        bike.finished = c.finished;
        EXPECT_EQ(race_rider_down(&bike), c.down) << c.stopped << " " << c.finished;
    }
}

// A bike on a flat field seen from 12 ft in front of it, in a 64 x 64 window.
struct RenderBikeTest : GlContextTest {
    dWorldID world = nullptr;
    Bike* bike = nullptr;
    float eye[3];
    void SetUp() override
    {
        GlContextTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be tested here before any GL work. World and bike then stay null, which TearDown allows
        // for.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(race_test_folders_set);
        dInitODE2(0);
        world = dWorldCreate();
        bike = bike_create(world, "250f", 0, "7", nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(bike, nullptr);
        ASSERT_NE(bike->frame_model, nullptr);
        ASSERT_NE(bike->body_model, nullptr);
        ASSERT_NE(bike->head_model, nullptr);
        const dReal* p = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
        // One foot above the frame body and 12 ft toward -z from it; draw() looks back along +z
        // from this point.
        eye[0] = (float)p[0], eye[1] = (float)p[1] + 1.0f, eye[2] = (float)p[2] - 12.0f;
    }
    void TearDown() override
    {
        if (bike)
            bike_destroy(bike);
        if (world)
            dWorldDestroy(world);
        // The cached models hold display lists of this window's context: the next test's
        // window must load its own.
        for (int i = 0; i < model_list.count; i++)
            model_free(*(Model**)dynarray_at(&model_list, i));
        // Emptied after the models are freed so that no stale pointers remain. Both steps come
        // before the base TearDown, while the GL context still exists, and after the bike that
        // uses the models is gone.
        dynarray_clear(&model_list);
        GlContextTest::TearDown();
    }
    // Draws the bike looking along +z and reads the frame back (RGB).
    std::vector<unsigned char> draw(int mode, float alpha)
    {
        render_set_projection(64, 64, 60);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // GL looks along -z by default, so half a turn about y faces the camera toward +z. World
        // +x then appears on the left of the image.
        glRotatef(180, 0, 1, 0);
        glTranslatef(-eye[0], -eye[1], -eye[2]);
        // A w of 0 makes the light directional, shining from above and from the camera's side. GL
        // transforms the position by the current modelview matrix, so the view must be loaded
        // before it is set.
        float light[4] = {0, 1, -1, 0}, white[4] = {1, 1, 1, 1};
        glLightfv(GL_LIGHT0, GL_POSITION, light);
        glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
        glEnable(GL_LIGHT0);
        glEnable(GL_DEPTH_TEST);
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // The fade is a global read while drawing, so it returns to 1 straight afterwards to keep
        // later draws opaque.
        render_bike_alpha = alpha;
        render_bike(bike, mode, eye);
        render_bike_alpha = 1.0f;
        std::vector<unsigned char> pixels(64 * 64 * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, 64, 64, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }
    static bool drawn(const std::vector<unsigned char>& p, int x, int y)
    {
        // Anything but the exact clear blue counts as drawn. Row 0 is the bottom of the window, as
        // glReadPixels returns it.
        const unsigned char* c = &p[(y * 64 + x) * 3];
        return !(c[0] == 0 && c[1] == 0 && c[2] == 255);
    }
    // Window pixel of a world point under the current matrices.
    static void project(const float w[3], int* x, int* y)
    {
        // GL stores matrices by column, so entries 12 to 14 hold the translation. A draw() must
        // come first, since it loads the view and projection read here.
        float mv[16], pr[16];
        glGetFloatv(GL_MODELVIEW_MATRIX, mv);
        glGetFloatv(GL_PROJECTION_MATRIX, pr);
        float e[4], c[4];
        for (int i = 0; i < 4; i++)
            e[i] = mv[i] * w[0] + mv[4 + i] * w[1] + mv[8 + i] * w[2] + mv[12 + i];
        // Clip coordinates are divided by w and mapped from -1..1 to 0..64, so a point straight
        // ahead lands at pixel 32.
        for (int i = 0; i < 4; i++)
            c[i] = pr[i] * e[0] + pr[4 + i] * e[1] + pr[8 + i] * e[2] + pr[12 + i] * e[3];
        *x = (int)((c[0] / c[3] * 0.5f + 0.5f) * 64);
        *y = (int)((c[1] / c[3] * 0.5f + 0.5f) * 64);
    }
    bool any_drawn_near(const std::vector<unsigned char>& p, int x, int y, int r)
    {
        // Searches a square of 2r + 1 pixels a side and skips whatever falls outside the window,
        // so projected points near or past the edge do not index out of the buffer.
        for (int j = y - r; j <= y + r; j++)
            for (int i = x - r; i <= x + r; i++)
                if (i >= 0 && j >= 0 && i < 64 && j < 64 && drawn(p, i, j))
                    return true;
        return false;
    }
};

TEST_F(RenderBikeTest, PixelsWhereTheBikeIsAndNoneElsewhere)
{
    std::vector<unsigned char> p = draw(RENDER_BIKE_OUTSIDE, 1.0f);
    int x, y;
    const dReal* f = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
    float frame[3] = {(float)f[0], (float)f[1], (float)f[2]};
    project(frame, &x, &y);
    EXPECT_TRUE(any_drawn_near(p, x, y, 2)) << x << "," << y;
    // Far to the sides of the bike nothing is drawn.
    for (int j = 0; j < 64; j += 4) {
        EXPECT_FALSE(drawn(p, 0, j)) << j;
        EXPECT_FALSE(drawn(p, 63, j)) << j;
    }
}

TEST_F(RenderBikeTest, FullyFadedBikeDrawsNothing)
{
    std::vector<unsigned char> p = draw(RENDER_BIKE_OUTSIDE, 0.0f);
    for (int j = 0; j < 64; j++)
        for (int i = 0; i < 64; i++)
            ASSERT_FALSE(drawn(p, i, j)) << i << "," << j;
    // The depth buffer was cleared to 1, GL's default, so any depth written at the centre pixel
    // would read as less.
    float depth = 0;
    glReadPixels(32, 32, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    EXPECT_EQ(depth, 1.0f) << "a faded bike must not write depth";
}

TEST_F(RenderBikeTest, HiddenFirstPersonRiderDrawsNoRiderOrHead)
{
    float neck[3], head[9];
    render_rider_torso(bike, neck, head);
    // A point 0.4 ft above the neck, inside the head when the head is drawn.
    float above[3] = {neck[0], neck[1] + 0.4f, neck[2]};
    std::vector<unsigned char> outside = draw(RENDER_BIKE_OUTSIDE, 1.0f);
    int x, y;
    project(above, &x, &y);
    // Establishes that the head covers this spot from outside; without that, finding it empty in
    // first person would prove nothing. The same pixel serves all three draws because the view
    // does not change.
    ASSERT_TRUE(any_drawn_near(outside, x, y, 1)) << "the head is drawn from outside at " << x << "," << y;
    std::vector<unsigned char> hidden = draw(RENDER_BIKE_FIRST_HIDDEN, 1.0f);
    EXPECT_FALSE(any_drawn_near(hidden, x, y, 1));
    std::vector<unsigned char> shown = draw(RENDER_BIKE_FIRST_SHOWN, 1.0f);
    EXPECT_FALSE(any_drawn_near(shown, x, y, 1)) << "no head in first person";
}

TEST_F(RenderBikeTest, RiderBodyPoseIsRestoredAfterTheStandUpCorrection)
{
    dBodyID rider = bike->bodies[BIKE_RIDER];
    const dReal* base = dBodyGetPosition(rider);
    // base points at live body storage, so the starting position is copied before the loop moves
    // the rider.
    const dReal start[3] = {base[0], base[1], base[2]};
    // Leaned over the bars (corrected) and sat back far from them (drawn as simulated).
    const float lean[] = {-0.6f, 0.0f, 1.5f};
    for (float dz : lean) {
        dBodySetPosition(rider, start[0], start[1], start[2] + dz);
        dMatrix3 before_r;
        dVector3 before_p;
        // An ODE rotation is stored as 3 rows of 4, so all 12 entries are compared, padding
        // included.
        for (int i = 0; i < 12; i++)
            before_r[i] = dBodyGetRotation(rider)[i];
        for (int i = 0; i < 3; i++)
            before_p[i] = dBodyGetPosition(rider)[i];
        draw(RENDER_BIKE_OUTSIDE, 1.0f);
        // The position must return bit for bit, while the rotation may differ by rounding up to
        // 1e-12.
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(dBodyGetPosition(rider)[i], before_p[i]) << dz;
        for (int i = 0; i < 12; i++)
            EXPECT_NEAR(dBodyGetRotation(rider)[i], before_r[i], 1e-12) << dz;
    }
}

TEST_F(RenderBikeTest, DebugSignsColouredBySpeedSign)
{
    // Two line points beside the bike, one ridden on the ground, one in the air.
    const BikeLinePoint line[] = {{eye[0] - 4.0f, eye[1] - 5.0f, eye[2] + 12.0f, 30.0f, 0},
                                  {eye[0] + 4.0f, eye[1] - 5.0f, eye[2] + 12.0f, -30.0f, 0}};
    for (const BikeLinePoint& point : line)
        ASSERT_TRUE(dynarray_append(&bike->line, &point));
    struct Case {
        int level;
        bool signs;
    } cases[] = {{0, false}, {2, true}};
    int saved = game_render_detail.debug_level;
    for (const Case& c : cases) {
        game_render_detail.debug_level = c.level;
        std::vector<unsigned char> p = draw(RENDER_BIKE_OUTSIDE, 1.0f);
        int found[2] = {0, 0};  // green, red
        for (int i = 0; i < 64 * 64; i++) {
            const unsigned char* px = &p[i * 3];
            // Low blue keeps the background out of both tests, and the OR over all pixels means
            // one matching pixel is enough.
            found[0] |= px[0] < 40 && px[1] > 200 && px[2] < 40;
            found[1] |= px[0] > 200 && px[1] < 40 && px[2] < 40;
        }
        EXPECT_EQ(found[0] != 0, c.signs) << c.level;
        EXPECT_EQ(found[1] != 0, c.signs) << c.level;
    }
    game_render_detail.debug_level = saved;
}

// The shipped bike, wheel, gear and helmet textures have normal and specular maps beside
// them, and with shader programs the bike is lit through them: the same bike drawn with
// its maps taken away reads differently.
TEST_F(RenderBikeTest, ShippedMapsLightTheBikePerPixel)
{
    const int saved_use = model_settings.shader_use;
    ShaderSession shaders;
    ASSERT_EQ(shaders.built, 1);
    model_settings.shader_use = 1;
    // SetUp made its bike before shader_use was turned on here, so it is replaced by one loaded
    // under that setting.
    bike_destroy(bike);
    bike = bike_create(world, "250f", 0, "7", nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(bike, nullptr);
    // Pointers to the bike's own fields let the loops below check, clear and restore the eight
    // maps in place.
    uint32_t* maps[8] = {&bike->bike_normal_map,   &bike->bike_spec_map,   &bike->wheels_normal_map,
                         &bike->wheels_spec_map,   &bike->body_normal_map, &bike->body_spec_map,
                         &bike->head_normal_map,   &bike->head_spec_map};
    for (int k = 0; k < 8; k++)
        EXPECT_NE(*maps[k], 0u) << "map " << k;
    glFogf(GL_FOG_DENSITY, 0.0f);  // the programs always fog, as the game's lit world does
    std::vector<unsigned char> lit = draw(RENDER_BIKE_OUTSIDE, 1.0f);
    uint32_t kept[8];
    // The comma expression saves each name before zeroing it. The names go back after the second
    // draw, so the bike holds its own maps again when it is destroyed.
    for (int k = 0; k < 8; k++)
        kept[k] = *maps[k], *maps[k] = 0;
    std::vector<unsigned char> plain = draw(RENDER_BIKE_OUTSIDE, 1.0f);
    for (int k = 0; k < 8; k++)
        *maps[k] = kept[k];
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    model_settings.shader_use = saved_use;
    int drawn_pixels = 0, changed = 0;
    for (int i = 0; i < 64 * 64; i++) {
        drawn_pixels += drawn(lit, i % 64, i / 64);
        int d = 0;
        for (int c = 0; c < 3; c++)
            d += std::abs(lit[i * 3 + c] - plain[i * 3 + c]);
        // A summed difference of up to 6, such as 2 in each channel, is ignored as noise.
        changed += d > 6;
    }
    // Makes sure the bike fills a real area before a share of it is judged: with 600 pixels drawn,
    // more than 60 must have changed.
    EXPECT_GT(drawn_pixels, 100);
    EXPECT_GT(changed, drawn_pixels / 10) << changed << " of " << drawn_pixels << " drawn";
}

}  // namespace
