// Folders for the race tests that open '@' files. '@' paths are resolved through an index
// built at the first stream open of the process, so the environment is set by one static
// initializer before any test runs: an empty home folder, and the build folder (which
// holds the built base archive) in place of the program's own folder.
#pragma once
#include <cstdlib>

struct RaceDataFolders {
    RaceDataFolders()
    {
        static char home[] = "/tmp/kestrel_race_home_XXXXXX";
        if (!mkdtemp(home))
            abort();
        setenv("XDG_DATA_HOME", home, 1);
        setenv("KS_HOME", KESTREL_BUILD_DIR, 1);
    }
};
inline RaceDataFolders race_data_folders;
