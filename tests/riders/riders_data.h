// Fixture data folder for the rider tests. '@' paths are resolved through an index
// built at the first stream open of the process, so every file exists and the
// environment is set before any test opens one.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/file_io.h"
#include "support/temp_dir.h"

inline void riders_write_file(const std::string& path, const char* text)
{
    if (!support_write_file(path, text))
        abort();
}

// The folder that '@' names resolve to; created with its files on the first call.
inline const std::string& riders_data_dir()
{
    static const std::string dir = [] {
        std::string root = support_process_temp_dir("kestrel_riders_");
        std::string data = root + "/data";
        std::string home = root + "/home";
        if (mkdir(data.c_str(), 0700) != 0 || mkdir(home.c_str(), 0700) != 0)
            abort();
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        setenv("KS_HOME", data.c_str(), 1);
        static const char* const files[][2] = {
            {"empty.shp", "0\n"},
            {"one.shp", "1\n0 3 4 0.5 0.8 900 40\n"},
            {"two.shp", "2\n1 0 0 0.25 1 100 10\n0 -2 0 0.5 0.5 200 20\ntrailing text is never read\n"},
            {"reread.shp", "1\n0 0 0 1 1 1 1\n"},
            {"twin.shp", "1\n0 0 0 1 1 1 1\n"},
            {"TWIN.shp", "1\n0 0 0 1 1 1 1\n"},
            {"mended.shp", "2\n0 0 0 1 1 1 1\n0 0"},
            {"truncated.shp", "2\n0 0 0 1 1 1 1\n0 0 0 1 1 1"},
            {"no_count.shp", "spheres\n"},
            {"blank.shp", ""},
            {"negative.shp", "-1\n"},
            {"absurd.shp", "2147483647\n0 0 0 1 1 1 1\n"},
            {"over_limit.shp", "65537\n0 0 0 1 1 1 1\n"},
            {"nan_centre.shp", "1\nnan 0 0 1 1 1 1\n"},
            {"inf_radius.shp", "1\n0 0 0 inf 1 1 1\n"},
            {"nan_damping.shp", "1\n0 0 0 1 1 1 nan\n"},
            {"huge_centre.shp", "1\n3e38 3e38 0 1 1 1 1\n"},
            {"far_centre.shp", "1\n5000 0 0 1 1 1 1\n"},
            {"negative_radius.shp", "1\n0 0 0 -1 1 1 1\n"},
            {"huge_friction.shp", "1\n0 0 0 1 3e38 1 1\n"},
            {"huge_spring.shp", "1\n0 0 0 1 1 1e12 1\n"},
            {"negative_damping.shp", "1\n0 0 0 1 1 1 -5\n"},
            {"generic_frame.shp", "2\n0 0 0 0.8 1 5000 100\n0 0.5 -1 0.5 1 5000 100\n"},
            {"generic_fork_upper.shp", "1\n0 0 0 0.3 1 5000 100\n"},
            {"generic_fork_lower.shp", "1\n0 0 0 0.3 1 5000 100\n"},
            {"generic_swingarm.shp", "1\n0 0 0 0.3 1 5000 100\n"},
            {"front_wheel.shp", "0\n"},
            {"rear_wheel.shp", "0\n"},
            // No generic_rider.shp: a bike whose part has no shape must still build.
        };
        for (const auto& file : files)
            riders_write_file(data + "/" + file[0], file[1]);
        return data;
    }();
    return dir;
}
