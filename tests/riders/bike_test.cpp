/*
 * Builds bikes from the model catalogue in an ODE world, checks their masses, starting state,
 * joints, reset, placement and clean-up, and then checks the helpers that derive file names and
 * plate colours from text. ODE is initialised once for the run, while the bike tests get a fresh
 * world apiece. A bike test builds a bike, moves or alters it, compares bodies and joints with the
 * catalogue row or with values read earlier, and destroys the bike while its world still exists.
 * The helper tests run through tables of input and expected output.
 */
#include "riders/bike.h"

#include "engine/texture.h"
#include "riders/shape.h"
#include "riders_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

static const std::string& bike_data = riders_data_dir();

namespace {

// ODE has to be initialised before the first dWorldCreate and closed after the last world is gone.
// googletest gives that order by running an environment's SetUp ahead of the first test and
// TearDown after the last.
class OdeEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        dInitODE2(0);
        bike_install_ode_handlers();
    }
    void TearDown() override { dCloseODE(); }
};

// Initialising a namespace-scope constant registers the environment before the tests start.
// googletest owns the pointer from then on, so nothing here deletes it.
const ::testing::Environment* const ode_environment = ::testing::AddGlobalTestEnvironment(new OdeEnvironment);

// One world, zero gravity unless a test sets it, and the bikes built in it.
class BikeWorld : public ::testing::Test {
protected:
    dWorldID world = nullptr;
    void SetUp() override { world = dWorldCreate(); }
    void TearDown() override { dWorldDestroy(world); }
    // The caller must pass the bike to bike_destroy before the test ends, because dWorldDestroy in
    // TearDown frees the bodies that the bike points to.
    Bike* make(const char* name = "crf450(2011)")
    {
        return bike_create(world, name, 3, "17", nullptr, nullptr, nullptr, nullptr);
    }
};

double body_mass(dBodyID body)
{
    dMass m;
    dBodyGetMass(body, &m);
    return m.mass;
}

// Every permanent joint's angle or position, in joint order (the rider hinge gives two).
void joint_values(const Bike* bike, double out[7])
{
    // ODE measures these from the pose in which the joint's anchor or axis was set, so 0 means the
    // two bodies stand to each other as they did then.
    out[0] = dJointGetHingeAngle(bike->joints[BIKE_FRONT_AXLE]);
    out[1] = dJointGetHingeAngle(bike->joints[BIKE_REAR_AXLE]);
    out[2] = dJointGetHingeAngle(bike->joints[BIKE_STEERING_HEAD]);
    out[3] = dJointGetSliderPosition(bike->joints[BIKE_FORK_SLIDER]);
    out[4] = dJointGetHingeAngle(bike->joints[BIKE_SWINGARM_PIVOT]);
    out[5] = dJointGetHinge2Angle1(bike->joints[BIKE_RIDER_HINGE]);
    out[6] = dJointGetHinge2Angle2(bike->joints[BIKE_RIDER_HINGE]);
}

// Shakes every joint: spins, steers, compresses and lifts the rider, then steps.
void disturb(dWorldID world, Bike* bike)
{
    dWorldSetGravity(world, 0, -32, 0);
    dBodySetAngularVel(bike->bodies[BIKE_FRONT_WHEEL], 30, 0, 0);
    dBodySetAngularVel(bike->bodies[BIKE_REAR_WHEEL], -20, 0, 0);
    dBodySetAngularVel(bike->bodies[BIKE_STEERING], 0, 4, 0);
    dBodySetAngularVel(bike->bodies[BIKE_FRAME], 0.5, 1, 0.3);
    // Forty steps of 1/128 s make about 0.31 s. dWorldStep clears the force accumulators, so the
    // forces have to be added again before each step.
    for (int i = 0; i < 40; i++) {
        dBodyAddForce(bike->bodies[BIKE_FORK_LOWER], 0, 400, 200);
        dBodyAddForce(bike->bodies[BIKE_REAR_WHEEL], 0, 600, 0);
        dBodyAddForce(bike->bodies[BIKE_RIDER], 0, 300, 0);
        dWorldStep(world, 1.0 / 128);
    }
}

}  // namespace

TEST_F(BikeWorld, TotalMassIsTheCataloguesMassesForEveryRow)
{
    for (int i = 0; i < bike_model_count(); i++) {
        const BikeModel* m = bike_model_get(i);
        Bike* bike = make(m->name);
        // Stops the test if the name fell back to another row, since the masses would then be
        // compared with the wrong model.
        ASSERT_STREQ(bike_get_model_name(bike), m->name);
        double wheels = (double)m->front.hub_mass + m->front.rim_mass + m->rear.hub_mass + m->rear.rim_mass;
        // Fork and swingarm masses count twice. Once frame, rider and wheels are taken out, the
        // steering, fork lower and swingarm bodies have to make up that remainder between them.
        double expected = (double)m->frame_mass + m->rider_mass + wheels + 2.0 * m->fork_mass + 2.0 * m->swingarm_mass;
        double sum = 0;
        for (dBodyID body : bike->bodies)
            sum += body_mass(body);
        EXPECT_NEAR(sum, expected, 1e-9) << m->name;
        EXPECT_NEAR(bike->total_mass, expected, 1e-5) << m->name;
        // The rider body carries a third of the rider's mass and the frame the rest: a rider of 90
        // would give 30 and 60.
        EXPECT_NEAR(body_mass(bike->bodies[BIKE_RIDER]), m->rider_mass / 3.0, 1e-12) << m->name;
        EXPECT_NEAR(body_mass(bike->bodies[BIKE_FRAME]), m->frame_mass + m->rider_mass * 2.0 / 3.0, 1e-6) << m->name;
        EXPECT_EQ(body_mass(bike->bodies[BIKE_STEERING]), body_mass(bike->bodies[BIKE_FORK_LOWER])) << m->name;
        bike_destroy(bike);
    }
}

// Sixteen rim spheres around the axle: the rim adds m R^2 about the axle, half of it
// about each of the other two axes.
TEST_F(BikeWorld, WheelMassIsAHubAndARingAroundTheAxle)
{
    const BikeWheelSpec& w = bike_model_get(0)->rear;
    dBodyID body = dBodyCreate(world);
    bike_wheel_mass(body, &w);
    dMass m;
    dBodyGetMass(body, &m);
    double hub = 0.4 * w.hub_mass * w.hub_radius * w.hub_radius;
    // The rim mass is split over the spheres, so their own inertias of 2/5 m r^2 add up to one
    // term with the whole rim mass. Their distance from the axle is counted in the ring term.
    double tubes = 0.4 * w.rim_mass * w.tube_radius * w.tube_radius;
    double ring = (double)w.rim_mass * w.torus_radius * w.torus_radius;
    EXPECT_NEAR(m.mass, (double)w.hub_mass + w.rim_mass, 1e-12);
    EXPECT_NEAR(m.I[0], hub + tubes + ring, 1e-9);       // about x, the axle
    EXPECT_NEAR(m.I[5], hub + tubes + ring / 2, 1e-9);   // about y
    EXPECT_NEAR(m.I[10], hub + tubes + ring / 2, 1e-9);  // about z
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(m.c[i], 0.0);
    dBodyDestroy(body);
}

TEST_F(BikeWorld, UnknownNamesFallBackByClassNotBySimilarity)
{
    // Pairs of the name asked for and the row expected. The match depends on case, so CRF450(2011)
    // is unknown. Of the unknown names here, the two containing 125 land on cr125 and the others,
    // even the empty one, on kx250f(2009).
    static const char* const cases[][2] = {
        {"crf450(2011)", "crf450(2011)"}, {"rs50kx", "rs50kx"},
        {"CRF450(2011)", "kx250f(2009)"}, {"crf450", "kx250f(2009)"},
        {"cr125(2003)", "cr125"},         {"yz125(2012)", "cr125"},
        {"kx250f(2012)", "kx250f(2009)"}, {"yz250f", "kx250f(2009)"},
        {"", "kx250f(2009)"},
    };
    for (const auto& c : cases) {
        Bike* bike = make(c[0]);
        ASSERT_NE(bike, nullptr) << c[0];
        EXPECT_STREQ(bike_get_model_name(bike), c[1]) << "'" << c[0] << "'";
        EXPECT_STREQ(bike_get_class(bike), bike_model_find(c[1])->bike_class) << c[0];
        bike_destroy(bike);
    }
}

TEST_F(BikeWorld, NewBikeTakesItsRowsSetupAndStandsAtRest)
{
    const BikeModel* m = bike_model_find("rs50cr");
    Bike* bike = bike_create(world, "rs50cr", 12, "123456789", nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(bike->slot, 12);
    EXPECT_STREQ(bike->number, "1234567");
    EXPECT_EQ(bike->options, 0x0d);
    EXPECT_FLOAT_EQ(bike->final_drive, 55.0f / 12.0f);
    EXPECT_EQ(bike->engine_inertia, m->crank_inertia);
    EXPECT_EQ(bike->suspension.fork_oil_level, m->fork_oil_level[0]);
    // The fork spring starts midway between its two catalogue values, the shock preload at half of
    // its second value.
    EXPECT_FLOAT_EQ(bike->suspension.fork_spring, (m->fork_spring[0] + m->fork_spring[1]) / 2);
    EXPECT_FLOAT_EQ(bike->suspension.shock_preload, m->shock_preload[1] / 2);
    EXPECT_EQ(bike->suspension.rider_forward_damping, 0.5f);
    EXPECT_EQ(bike->setup.max_steering_force, 400.0f);
    EXPECT_EQ(bike->setup.restricted_lock_angle, 0.08726646f);
    EXPECT_EQ(bike->gear, 0);
    EXPECT_EQ(bike->lean_limit_tick, -1000000);
    EXPECT_EQ(bike->last_contact_tick, -1);
    EXPECT_EQ(bike->landing_damping, 1.0f);
    EXPECT_EQ(bike->gates.ticks.capacity, 16);
    EXPECT_EQ(bike->gates.ticks.count, 0);
    EXPECT_EQ(bike->line.element_size, 20);
    EXPECT_EQ(bike->wheels[1].body, bike->bodies[BIKE_REAR_WHEEL]);
    EXPECT_EQ(bike->wheels[1].torus_radius, m->rear.torus_radius);
    EXPECT_EQ(bike->wheels[0].axle[0], 1.0f);
    // The entries must follow the order of the body indices, because i selects both the body and
    // its expected position. The wheel bodies stand at their axles.
    const float* where[BIKE_BODIES] = {m->frame_pos,      m->front.axle,    m->rear.axle, m->steering_pos,
                                      m->fork_lower_pos, m->swingarm_pos, m->rider_pos};
    for (int i = 0; i < BIKE_BODIES; i++)
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(dBodyGetPosition(bike->bodies[i])[k], (dReal)where[i][k]) << "body " << i;
            EXPECT_EQ(bike->stored_pos[i][k], where[i][k]) << "body " << i;
        }
    bike_destroy(bike);
}

TEST_F(BikeWorld, JointStopsAndTheForkStartsJustInsideItsTopStop)
{
    Bike* bike = bike_create(world, "rs50cr", 0, "1", nullptr, nullptr, nullptr, nullptr);
    dJointID fork = bike->joints[BIKE_FORK_SLIDER];
    // The built pose is position 0 and the travel lies on the negative side, so the stop is the
    // negated travel.
    EXPECT_EQ(dJointGetSliderParam(fork, dParamLoStop), -(dReal)bike->model.fork_travel);
    dReal top = dJointGetSliderParam(fork, dParamHiStop);
    EXPECT_GT(top, dJointGetSliderPosition(fork)) << "a fork resting exactly on the stop stalls ODE's LCP";
    EXPECT_LT(top, 1e-5);
    dJointID pivot = bike->joints[BIKE_SWINGARM_PIVOT];
    EXPECT_EQ(dJointGetHingeParam(pivot, dParamLoStop), -(dReal)bike->model.swingarm_travel);
    EXPECT_EQ(dJointGetHingeParam(pivot, dParamHiStop), 0.0);
    dJointID rider = bike->joints[BIKE_RIDER_HINGE];
    // dParamLoStop without a suffix means the first axis of a hinge-2 joint. Equal stops at 0 lock
    // that axis.
    EXPECT_EQ(dJointGetHinge2Param(rider, dParamLoStop), 0.0);
    EXPECT_EQ(dJointGetHinge2Param(rider, dParamHiStop), 0.0);
    bike_destroy(bike);
}

TEST_F(BikeWorld, EachBikeHasItsOwnShapeCopies)
{
    Bike* a = make();
    Bike* b = make();
    ASSERT_NE(a->frame_shape, nullptr);
    ASSERT_NE(b->frame_shape, nullptr);
    EXPECT_NE(a->frame_shape, b->frame_shape);
    // Loading the name again gives the very pointer that the bikes hold as their source, so the
    // loaded shape is shared and the copies are made from it.
    EXPECT_EQ(a->frame_shape->source, shape_load("@generic_frame.shp"));
    EXPECT_EQ(a->frame_shape->source, b->frame_shape->source);
    EXPECT_NE(a->steering_shape, nullptr);
    EXPECT_NE(a->front_wheel_shape, nullptr);
    // The fixture has no rider shape: that part has no shape, the bike still builds.
    EXPECT_EQ(a->rider_shape, nullptr);
    bike_destroy(a);
    bike_destroy(b);
}

TEST_F(BikeWorld, ResetZeroesEveryJointAndTheState)
{
    Bike* bike = make();
    disturb(world, bike);
    double moved[7];
    joint_values(bike, moved);
    double most = 0;
    for (double v : moved)
        most = fmax(most, fabs(v));
    // Guards the test itself: had nothing moved, zero joint values after the reset would prove
    // nothing.
    ASSERT_GT(most, 0.01) << "the disturbance should move the joints";
    bike->controls.throttle = 1;
    bike->gear = 3;
    bike->crash_timer = 100;
    bike->gates.passed = 4;
    bike->rut_head = 7;

    bike_reset(bike);
    double values[7];
    joint_values(bike, values);
    for (int i = 0; i < 7; i++)
        EXPECT_NEAR(values[i], 0.0, 1e-9) << "joint value " << i;
    for (dBodyID body : bike->bodies)
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(dBodyGetLinearVel(body)[k], 0.0);
            EXPECT_EQ(dBodyGetAngularVel(body)[k], 0.0);
        }
    const float* rider = bike->model.rider_pos;
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(dBodyGetPosition(bike->bodies[BIKE_RIDER])[k], rider[k], 1e-6);
    EXPECT_EQ(bike->controls.throttle, 0.0f);
    EXPECT_EQ(bike->gear, 0);
    EXPECT_EQ(bike->crash_timer, 0);
    EXPECT_EQ(bike->gates.passed, 0);
    EXPECT_EQ(bike->rut_head, 0);

    // At rest in zero gravity the reset pose holds through a step.
    dWorldSetGravity(world, 0, 0, 0);
    // A pose that was slightly off would leave joint errors for ODE to correct, and the step would
    // then move the bodies.
    dWorldStep(world, 1.0 / 128);
    joint_values(bike, values);
    for (int i = 0; i < 7; i++)
        EXPECT_NEAR(values[i], 0.0, 1e-9) << "joint value " << i;
    bike_destroy(bike);
}

TEST_F(BikeWorld, PlacementKeepsTheJointsWhereTheyWere)
{
    Bike* bike = make();
    double before[7], after[7];
    joint_values(bike, before);
    const double yaw = 2.3;
    // The turn is about the world origin and has to come first. After the move it would swing the
    // bike round the origin.
    bike_rotate(bike, 0, 1, 0, (float)yaw);
    bike_translate(bike, 100, 20, -50);
    dWorldStep(world, 1.0 / 128);
    joint_values(bike, after);
    for (int i = 0; i < 7; i++)
        EXPECT_NEAR(after[i], before[i], 1e-6) << "joint value " << i;

    // The frame turned about the world origin, then moved.
    const float* f = bike->model.frame_pos;
    // The angle is narrowed to float as in the call, so the sine and cosine belong to the angle
    // the bike was given. A turn about y takes x to c x + s z and z to -s x + c z.
    double c = cos((float)yaw), s = sin((float)yaw);
    const dReal* p = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
    EXPECT_NEAR(p[0], c * f[0] + s * f[2] + 100, 1e-5);
    EXPECT_NEAR(p[1], f[1] + 20.0, 1e-5);
    EXPECT_NEAR(p[2], -s * f[0] + c * f[2] - 50, 1e-5);
    bike_destroy(bike);
}

TEST_F(BikeWorld, RotateDiscardsTheCurrentOrientation)
{
    Bike* bike = make();
    bike_rotate(bike, 0, 1, 0, 0.5f);
    // If turns added up, the bodies would now stand at 1.0 rad; they are expected at 0.5.
    bike_rotate(bike, 0, 1, 0, 0.5f);
    dMatrix3 once;
    dRFromAxisAndAngle(once, 0, 1, 0, 0.5f);
    for (dBodyID body : bike->bodies)
        for (int k = 0; k < 12; k++)
            EXPECT_NEAR(dBodyGetRotation(body)[k], once[k], 1e-12);
    bike_destroy(bike);
}

TEST_F(BikeWorld, ExtrapolationMovesAlongTheFramesVelocityAndNeverLowers)
{
    // The lift is the drop less the 0.29 of clearance, where that is positive. A drop of 5 needs 5
    // - 0.29 = 4.71, while a drop of 0.2 leaves the tyre 0.09 above the ground and needs none.
    struct Case {
        float drop;  // stored positions moved down by this much
        float lift;  // expected rise on top of the velocity's offset
    };
    // At rest the rear tyre's bottom is 1.04 - 0.75 = 0.29 ft above the ground at 0.
    const Case cases[] = {{0.0f, 0.0f}, {0.2f, 0.0f}, {5.0f, 4.71f}, {1.0f, 0.71f}};
    for (const Case& c : cases) {
        Bike* bike = make();
        // The stored positions are lowered and the bodies left alone, because the result is worked
        // out from the stored ones.
        for (auto& p : bike->stored_pos)
            p[1] -= c.drop;
        // The frame alone gets a velocity, yet all bodies have to move by it. The 16 passed below
        // amounts to an eighth of a second: 8 gives +1 in x and -16 gives -2 in z.
        dBodySetLinearVel(bike->bodies[BIKE_FRAME], 8, 0, -16);
        bike_extrapolate(bike, nullptr, 16);
        for (int i = 0; i < BIKE_BODIES; i++) {
            const dReal* p = dBodyGetPosition(bike->bodies[i]);
            EXPECT_FLOAT_EQ((float)p[0], bike->stored_pos[i][0] + 1.0f) << "drop " << c.drop;
            EXPECT_NEAR(p[1], bike->stored_pos[i][1] + c.lift, 1e-5) << "drop " << c.drop << " body " << i;
            EXPECT_FLOAT_EQ((float)p[2], bike->stored_pos[i][2] - 2.0f) << "drop " << c.drop;
        }
        EXPECT_EQ(dBodyGetLinearVel(bike->bodies[BIKE_FRAME])[0], 8.0);
        bike_destroy(bike);
    }
}

TEST_F(BikeWorld, SavedVelocitiesComeBack)
{
    Bike* bike = make();
    // The values differ from body to body, so a mix-up would show. They are multiples of a
    // quarter, which float and double hold exactly, so the checks can ask for equality.
    for (int i = 0; i < BIKE_BODIES; i++) {
        dBodySetLinearVel(bike->bodies[i], i, -2.5 * i, 0.25);
        dBodySetAngularVel(bike->bodies[i], 0.5, i * 4.0, -i);
    }
    bike_save_velocities(bike);
    for (dBodyID body : bike->bodies) {
        dBodySetLinearVel(body, 0, 0, 0);
        dBodySetAngularVel(body, 9, 9, 9);
    }
    bike_restore_velocities(bike);
    for (int i = 0; i < BIKE_BODIES; i++) {
        const dReal* lin = dBodyGetLinearVel(bike->bodies[i]);
        const dReal* ang = dBodyGetAngularVel(bike->bodies[i]);
        EXPECT_EQ(lin[0], (dReal)i);
        EXPECT_EQ(lin[1], -2.5 * i);
        EXPECT_EQ(lin[2], 0.25);
        EXPECT_EQ(ang[0], 0.5);
        EXPECT_EQ(ang[1], i * 4.0);
        EXPECT_EQ(ang[2], (dReal)-i);
    }
    bike_destroy(bike);
}

TEST_F(BikeWorld, DisableAndEnableEveryBody)
{
    Bike* bike = make();
    // The bodies have to be switched together, since ODE wakes a disabled body that is jointed to
    // an enabled one.
    bike_disable(bike);
    for (dBodyID body : bike->bodies)
        EXPECT_FALSE(dBodyIsEnabled(body));
    bike_enable(bike);
    for (dBodyID body : bike->bodies)
        EXPECT_TRUE(dBodyIsEnabled(body));
    bike_destroy(bike);
}

// Only a plate that exists gives its bytes back, and the counter never wraps below 0
// (it restarts at every track load, while older bikes still hold plates).
TEST_F(BikeWorld, DestroyGivesBackThePlatesTextureMemory)
{
    // A plate of 0 means that there is no texture. With 1000 on the counter, less than a plate
    // takes, a plain uint32_t subtraction would wrap to about four billion.
    struct Case {
        uint32_t plate;
        uint32_t before;
        uint32_t after;
    };
    static const Case cases[] = {
        {0, 200000, 200000},
        {0, 0, 0},
        {77, 200000, 200000 - BIKE_PLATE_BYTES},
        {77, 1000, 0},
    };
    for (const Case& c : cases) {
        Bike* bike = make();
        bike->plate_texture = c.plate;
        texture_memory = c.before;
        bike_destroy(bike);
        EXPECT_EQ(texture_memory, c.after) << "plate " << c.plate << ", " << c.before << " bytes";
    }
    texture_memory = 0;
}

// Copies a helper's result into a string and frees it. The helpers return malloc'd text that the
// caller owns, or null for no result, which free accepts.
static std::string text_or_none(char* text)
{
    std::string s = text ? text : "(none)";
    free(text);
    return s;
}

// The columns are model file, texture file, new extension and expected name. The texture's file
// name from its first dash up to the second goes in front of the model's extension, which is then
// replaced: crf450-red-01.png supplies -red. Without two dashes, or without an extension on the
// model, there is no variant.
TEST(BikeFileNames, VariantNames)
{
    static const char* const cases[][4] = {
        {"@crf450_frame.vx", "x/crf450-red-01.png", ".vx", "@crf450_frame-red.vx"},
        {"@crf450_frame.vx", "@skins/crf450-red-01.png", ".vx", "@crf450_frame-red.vx"},
        {"@crf450.png", "@crf450-blue-2.png", ".foo", "@crf450-blue.foo"},
        {"@crf450_frame.vx", "a-b/crf450-red.png", ".vx", "(none)"},  // a '-' in the folder does not count
        {"@crf450_frame.vx", "x-y-z/crf450.png", ".vx", "(none)"},
        {"@crf450_frame.vx", "crf450.png", ".vx", "(none)"},
        {"@bikes.v2/frame", "a-b-c.png", ".vx", "(none)"},  // the last '.' is in a folder name
        {"@frame", "a-b-c.png", ".vx", "(none)"},
        {"@a.b.vx", "--.png", ".vx", "@a.b-.vx"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_or_none(bike_variant_name(c[0], c[1], c[2])), c[3]) << c[0] << " with " << c[1];
    EXPECT_EQ(text_or_none(bike_variant_name("@crf450_frame.vx", nullptr, ".vx")), "(none)");
}

// Joins the folder of the first name to the bare file name of the second, which loses its own
// folder and its @. An @ before the texture's folder stays. A texture without a folder gives no
// result.
TEST(BikeFileNames, VariantBesideTheTexture)
{
    static const char* const cases[][3] = {
        {"x/crf450-red-01.png", "@crf450_frame-red.vx", "x/crf450_frame-red.vx"},
        {"@skins/crf450-red-01.png", "@bikes/crf450_frame-red.vx", "@skins/crf450_frame-red.vx"},
        {"@a/b/c-d-e.png", "plain-d.vx", "@a/b/plain-d.vx"},
        {"crf450-red-01.png", "@crf450_frame-red.vx", "(none)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_or_none(bike_texture_folder_name(c[0], c[1])), c[2]) << c[0];
}

// The suffix has to match the whole end of the name. A name that is nothing but the suffix gives
// an empty string, which is still a result, while a name shorter than the suffix gives none.
TEST(BikeFileNames, ReplaceSuffix)
{
    static const char* const cases[][4] = {
        {"@crf450-red.foo", ".foo", "_norm.png", "@crf450-red_norm.png"},
        {".foo", ".foo", "", ""},
        {"@crf450.png", ".foo", "_norm.png", "(none)"},
        {"oo", ".foo", "x", "(none)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_or_none(bike_replace_suffix(c[0], c[1], c[2])), c[3]) << c[0];
}

TEST(BikeFileNames, MissingModelsAndMapsLoadNothing)
{
    EXPECT_EQ(bike_load_model("@nothing_frame.vx", "x/nothing-red-01.png", 1), nullptr);
    EXPECT_EQ(bike_load_model("@nothing_frame.vx", nullptr, 0), nullptr);
    EXPECT_EQ(bike_load_normal_map("@nothing-red-01.png", "@nothing-red.foo"), 0u);
    EXPECT_EQ(bike_load_spec_map("@nothing.png", nullptr), 0u);
}

// A channel is the clamped value times 255 with the fraction dropped: 0.5 gives 127.5 and so 127,
// 0.2 gives 51 and 0.4 gives 102.
TEST(BikePlate, ColoursFromTheTextureInfo)
{
    struct Case {
        const char* info;
        int found;
        unsigned char rgb[3];
    };
    static const Case cases[] = {
        {"[numberbackground:0.5,1,0]", 1, {127, 255, 0}},
        {"gloss [numberbackground:1,0.2,0.4] [numberforeground:0,0,1]", 1, {255, 51, 102}},
        {"[numberbackground:2,-1,nan]", 1, {255, 0, 0}},  // clamped; a NaN counts as 0
        {"[numberbackground:inf,-inf,0]", 1, {255, 0, 0}},
        {"[numberbackground:0.5,0.5]", 0, {9, 9, 9}},  // two values: colour kept
        {"[numberbackground: x]", 0, {9, 9, 9}},
        {"[numberforeground:0,0,0]", 0, {9, 9, 9}},
        {"", 0, {9, 9, 9}},
        {nullptr, 0, {9, 9, 9}},
    };
    for (const Case& c : cases) {
        // Filled with 9 beforehand, so that a colour left alone can be told from one set to black.
        unsigned char rgb[3] = {9, 9, 9};
        EXPECT_EQ(bike_plate_colour(c.info, "[numberbackground:", rgb), c.found) << (c.info ? c.info : "null");
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(rgb[i], c.rgb[i]) << (c.info ? c.info : "null") << " channel " << i;
    }
}
