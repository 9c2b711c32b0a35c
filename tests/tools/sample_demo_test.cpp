// The sample demo the build ships in "demos/": made by the game's own race code, the same
// bytes every time, listed for playback and readable as a race of the default track.
#include "engine/file.h"
#include "engine/stream.h"
#include "race/demo.h"
#include "race/game.h"
#include "race/game_lists.h"
#include "riders/pose.h"
#include "support/file_io.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// Before the first stream open: the build folder as the program's own folder.
struct SampleDemoFolders {
    SampleDemoFolders()
    {
        setenv("XDG_DATA_HOME", support_process_temp_dir("kestrel_sample_demo_home_").c_str(), 1);
        setenv("KS_HOME", KESTREL_BUILD_DIR, 1);
    }
};
SampleDemoFolders folders;

const std::string shipped = std::string(KESTREL_BUILD_DIR) + "/demos/rabbithill.ksdemo";

TEST(SampleDemo, RecordingAgainGivesTheSameBytes)
{
    TempDir dir("kestrel_sample_demo_");
    ASSERT_FALSE(dir.path.empty());
    std::string out = dir.path + "/again.ksdemo";
    std::string cmd = std::string(KESTREL_BUILD_DIR) + "/kestrel_demobuild " KESTREL_BUILD_DIR " rabbithill 24 " + out;
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::string a = support_read_file(shipped), b = support_read_file(out);
    ASSERT_GT(a.size(), 1000u);
    EXPECT_TRUE(a == b) << "the sample demo differs between two recordings";
}

TEST(SampleDemo, ListedAndReadableAsARaceOfTheDefaultTrack)
{
    ASSERT_GT(game_list_demos(file_list_all()), 0);
    int found = -1;
    for (int i = 0; i < game_demo_count; i++)
        if (strcmp(game_demo_paths[i], "demos/rabbithill.ksdemo") == 0)
            found = i;
    ASSERT_GE(found, 0);
    EXPECT_STREQ(game_demo_names[found], "rabbithill");

    std::string path = std::string("@") + game_demo_paths[found];
    Stream* s = stream_open(path.c_str(), "rb");
    ASSERT_NE(s, nullptr);
    static DemoHeader h;
    char problem[128];
    ASSERT_EQ(demo_read_header(s, &h, problem, sizeof problem), 1) << problem;
    stream_close(s);
    EXPECT_STREQ(h.track, "rabbithill");
    EXPECT_EQ(h.version, 5);
    EXPECT_EQ(h.rider_count, 4);
    // Tick 0 and 24 s of ticks, every rider in each.
    EXPECT_EQ(support_read_file(shipped).size(), (size_t)h.frame_offset + (24 * 128 + 1) * 4 * POSE_FRAME_BYTES);
}

} // namespace
