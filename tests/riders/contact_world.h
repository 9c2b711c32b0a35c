// A world for the contact tests: an ODE world with its per-step group handed to the
// contact generators, every contact recorded, and the track terrain replaced by a
// small flat field of one tile type until the test ends.
#pragma once
#include "riders/bike.h"
#include "riders/contact.h"
#include "riders/shape.h"
#include "riders_data.h"
#include "support/flat_terrain.h"
#include "terrain/terrain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

struct RecordedContact {
    dContact contact;
    dBodyID body1, body2;
};

inline std::vector<RecordedContact>& recorded_contacts()
{
    static std::vector<RecordedContact> records;
    return records;
}

inline void record_contact(const dContact* contact, dBodyID body1, dBodyID body2)
{
    recorded_contacts().push_back({*contact, body1, body2});
}

// A shape copy as shape_instance makes it, built from spheres given in the body frame;
// freed with shape_free. Its source lives until the process exits, as cached shapes do.
inline Shape* make_shape(const std::vector<ShapeSphere>& spheres)
{
    auto build = [&spheres]() {
        size_t bytes = sizeof(Shape) + spheres.size() * sizeof(ShapeSphere);
        Shape* shape = (Shape*)calloc(1, bytes);
        shape->name = "test";
        shape->count = (int)spheres.size();
        shape->spheres = (ShapeSphere*)(shape + 1);
        if (!spheres.empty())
            memcpy(shape->spheres, spheres.data(), spheres.size() * sizeof(ShapeSphere));
        for (const ShapeSphere& s : spheres) {
            float extent = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z) + s.radius;
            if (extent > shape->radius)
                shape->radius = extent;
        }
        return shape;
    };
    static std::vector<std::unique_ptr<Shape, void (*)(void*)>> sources;  // freed at exit
    Shape* source = build();
    sources.emplace_back(source, free);
    Shape* copy = build();
    copy->source = source;
    return copy;
}

// Replaces a bike part's shape copy; the bike frees the new one.
inline void set_part_shape(Shape** slot, Shape* shape)
{
    shape_free(*slot);
    *slot = shape;
}

class ContactWorld : public ::testing::Test {
protected:
    static constexpr int level = 4;  // 16 x 16 tiles
    static constexpr float spacing = 2.0f;
    dWorldID world = nullptr;
    dJointGroupID group = nullptr;
    FlatTerrain field;

    void SetUp() override
    {
        static const bool ode_ready = (dInitODE2(0), true);
        (void)ode_ready;
        riders_data_dir();
        world = dWorldCreate();
        group = dJointGroupCreate(0);
        contact_set_world(world, group);
        recorded_contacts().clear();
        contact_recorder = record_contact;
        make_flat_field(level);
        set_tile(0, {{1.0f, 1.0f}}, {});
    }

    // A flat field at height 0 of 2^field_level tiles a side, all of tile 0.
    void make_flat_field(int field_level)
    {
        flat_terrain_lay(&field, terrain, field_level, spacing, 0.0f, FLAT_TILES);
    }

    void TearDown() override
    {
        flat_terrain_lift(&field);
        contact_recorder = nullptr;
        contact_set_world(0, 0);
        dJointGroupDestroy(group);
        dWorldDestroy(world);
    }

    void set_height(float h) { field.heights.assign(field.heights.size(), h); }

    struct RollPoint {
        float speed, light, full;
    };
    // Friction points {speed, value} and rolling-resistance points; unused points are 0.
    void set_tile(int tile, const std::vector<std::pair<float, float>>& friction,
                  const std::vector<RollPoint>& roll)
    {
        for (int k = 0; k < tile_max_points; k++) {
            bool f = k < (int)friction.size(), r = k < (int)roll.size();
            terrain->friction_speeds[tile][k] = f ? friction[k].first : 0.0f;
            terrain->friction_values[tile][k] = f ? friction[k].second : 0.0f;
            terrain->roll_speeds[tile][k] = r ? roll[k].speed : 0.0f;
            terrain->roll_resist[tile][k][0] = r ? roll[k].light : 0.0f;
            terrain->roll_resist[tile][k][1] = r ? roll[k].full : 0.0f;
        }
    }

    // The contacts recorded with body among their two bodies.
    std::vector<RecordedContact> contacts_of(dBodyID body) const
    {
        std::vector<RecordedContact> out;
        for (const RecordedContact& r : recorded_contacts())
            if (r.body1 == body || r.body2 == body)
                out.push_back(r);
        return out;
    }

    void step()
    {
        dWorldStep(world, 1.0 / 128);
        dJointGroupEmpty(group);
    }
};

// Expected soft parameters, computed as the contacts must.
inline void expect_soft(const dContact& c, float kp, float kd)
{
    float h = 1.0f / 128.0f;
    float cfm = 1.0f / (h * kp + kd);
    EXPECT_FLOAT_EQ((float)c.surface.soft_cfm, cfm) << "kp " << kp << " kd " << kd;
    EXPECT_FLOAT_EQ((float)c.surface.soft_erp, h * kp * cfm) << "kp " << kp << " kd " << kd;
}
