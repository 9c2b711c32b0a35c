// The race tests' folders for '@' paths: a fresh home folder, so that what a test writes
// never lands in the user's, and the build folder with the built game data as the data
// folder. '@' lookups use an index built at the first stream open of the process, so both
// are set in one static initializer, before any test runs.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

// The home folder the race tests write to.
inline const std::string& race_test_home()
{
    static const std::string home = [] {
        std::string root = support_process_temp_dir("kestrel_race_");
        setenv("XDG_DATA_HOME", root.c_str(), 1);
        setenv("KS_HOME", KESTREL_BUILD_DIR, 1);
        return root + "/Kestrel/";
    }();
    return home;
}

inline const bool race_test_folders_set = !race_test_home().empty();
