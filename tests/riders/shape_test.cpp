/*
 * Exercises the parsing of sphere files, the cache keyed by '@' name and the private copies made
 * from it. Repeated shape_load calls for one name give back the same shared entry, while
 * shape_instance gives a separate copy whose source points at that entry and which ends with
 * shape_free. Entries outlive a single test, so the tests that rewrite a file use names that no
 * other test loads.
 */
#include "riders/shape.h"

#include "riders_data.h"

#include <gtest/gtest.h>

#include <cstring>

// Bound during static initialisation, so the files and environment variables exist before a test
// body opens an '@' path.
static const std::string& shape_data = riders_data_dir();

TEST(ShapeLoad, ReadsSpheresAndBoundingRadius)
{
    const Shape* one = shape_load("@one.shp");
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->count, 1);
    EXPECT_EQ(one->source, nullptr);
    EXPECT_STREQ(shape_get_name(one), "@one.shp");
    // The columns run x, y, z, radius, friction, spring, damping.
    EXPECT_EQ(one->spheres[0].y, 3.0f);
    EXPECT_EQ(one->spheres[0].friction, 0.8f);
    EXPECT_EQ(one->spheres[0].spring, 900.0f);
    EXPECT_EQ(one->spheres[0].damping, 40.0f);
    // |(0, 3, 4)| + 0.5: the bounding radius takes in the sphere itself.
    EXPECT_EQ(shape_get_radius(one), 5.5f);

    const Shape* two = shape_load("@two.shp");
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->count, 2);
    EXPECT_EQ(two->spheres[1].y, -2.0f);
    EXPECT_EQ(two->spheres[1].damping, 20.0f);
    // The largest reach wins: the first sphere gives 1 + 0.25 = 1.25, the second 2 + 0.5 = 2.5.
    EXPECT_EQ(shape_get_radius(two), 2.5f);

    // A count of zero is a valid shape, unlike a file with no count, which is refused.
    const Shape* empty = shape_load("@empty.shp");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->count, 0);
    EXPECT_EQ(shape_get_radius(empty), 0.0f);
}

TEST(ShapeLoad, ReadsAFileOnlyOnce)
{
    const Shape* first = shape_load("@reread.shp");
    ASSERT_NE(first, nullptr);
    // The new text holds two spheres, so a count still at 1 shows that the second load did not
    // read the file again.
    riders_write_file(shape_data + "/reread.shp", "2\n0 0 0 1 1 1 1\n0 0 0 1 1 1 1\n");
    const Shape* second = shape_load("@reread.shp");
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->count, 1);
}

TEST(ShapeLoad, NamesDifferingInCaseAreSeparateEntries)
{
    const Shape* lower = shape_load("@twin.shp");
    const Shape* upper = shape_load("@TWIN.shp");
    ASSERT_NE(lower, nullptr);
    ASSERT_NE(upper, nullptr);
    EXPECT_NE(lower, upper);
    EXPECT_STREQ(shape_get_name(lower), "@twin.shp");
    EXPECT_STREQ(shape_get_name(upper), "@TWIN.shp");
    EXPECT_EQ(shape_load("@twin.shp"), lower);
}

TEST(ShapeLoad, RefusesBrokenFiles)
{
    static const char* const broken[] = {
        "@missing.shp",     // cannot be opened
        "@blank.shp",       // no count
        "@no_count.shp",    // count is not a number
        "@truncated.shp",   // second sphere lacks its damping
        "@negative.shp",    // count below 0
        "@absurd.shp",      // count far beyond the spheres present
        "@over_limit.shp",  // count above SHAPE_MAX_SPHERES
        "@nan_centre.shp",
        "@inf_radius.shp",
        "@nan_damping.shp",
        "@huge_centre.shp",  // finite values whose bounding radius is not
        // finite values outside the physical ranges
        "@far_centre.shp", "@negative_radius.shp", "@huge_friction.shp", "@huge_spring.shp",
        "@negative_damping.shp",
    };
    for (const char* name : broken) {
        EXPECT_EQ(shape_load(name), nullptr) << name;
        // Runs after the failed load, so it also shows that no partial entry was left behind to
        // copy from.
        EXPECT_EQ(shape_instance(name), nullptr) << name;
    }
}

TEST(ShapeLoad, AFailedReadCachesNothing)
{
    // The second sphere stops after two numbers; the complete first one does not save the file.
    EXPECT_EQ(shape_load("@mended.shp"), nullptr);
    riders_write_file(shape_data + "/mended.shp", "2\n0 0 0 1 1 1 1\n0 0 2 1 1 1 1\n");
    const Shape* mended = shape_load("@mended.shp");
    ASSERT_NE(mended, nullptr);
    EXPECT_EQ(mended->count, 2);
    // Set by the second sphere, 2 + 1; the first alone would give 1.
    EXPECT_EQ(shape_get_radius(mended), 3.0f);
}

TEST(ShapeInstance, CopiesHaveTheirOwnSphereBuffers)
{
    const Shape* cached = shape_load("@two.shp");
    ASSERT_NE(cached, nullptr);
    Shape* a = shape_instance("@two.shp");
    Shape* b = shape_instance("@two.shp");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->source, cached);
    EXPECT_EQ(b->source, cached);
    EXPECT_EQ(a->count, 2);
    EXPECT_EQ(shape_get_radius(a), shape_get_radius(cached));
    EXPECT_STREQ(shape_get_name(a), "@two.shp");
    EXPECT_NE(a->spheres, b->spheres);
    EXPECT_NE(a->spheres, cached->spheres);
    EXPECT_EQ(memcmp(a->spheres, cached->spheres, 2 * sizeof(ShapeSphere)), 0);

    // The contact code writes world centres into a copy; the source keeps body centres.
    a->spheres[0].x = 100.0f;
    EXPECT_EQ(b->spheres[0].x, 1.0f);
    EXPECT_EQ(cached->spheres[0].x, 1.0f);
    // Freeing the copies must leave the cached spheres intact, since the load below returns that
    // same entry.
    shape_free(a);
    shape_free(b);
    EXPECT_EQ(shape_load("@two.shp")->spheres[0].x, 1.0f);
}
