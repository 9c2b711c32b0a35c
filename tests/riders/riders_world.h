// An ODE world for the drivetrain and control tests: ODE opened once for the process
// (ODE counts nested opens), zero gravity, no contacts, one bike at a time.
#pragma once
#include "riders/bike.h"
#include "riders_data.h"

#include <gtest/gtest.h>

#include <ode/ode.h>

class RidersOdeEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        dInitODE2(0);
        bike_install_ode_handlers();
    }
    void TearDown() override { dCloseODE(); }
};

inline ::testing::Environment* const riders_ode_environment =
    ::testing::AddGlobalTestEnvironment(new RidersOdeEnvironment);

class RidersWorld : public ::testing::Test {
protected:
    dWorldID world = nullptr;
    Bike* bike = nullptr;
    void SetUp() override
    {
        riders_data_dir();
        world = dWorldCreate();
        dWorldSetGravity(world, 0, 0, 0);
    }
    void TearDown() override
    {
        bike_destroy(bike);
        dWorldDestroy(world);
    }
    Bike* make(const char* name = "crf450(2011)")
    {
        bike_destroy(bike);
        bike = bike_create(world, name, 0, "7", nullptr, nullptr, nullptr, nullptr);
        return bike;
    }
};
