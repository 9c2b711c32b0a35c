// The HUD's rules: best lap, gaps, the lapping strip, the opening titles.
#include "race/hud.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/mem.h"
#include "race/series.h"

namespace {

TEST(HudBestLap, FromLapTwoOn)
{
    struct Case {
        std::vector<float> times; // lap 1, 2, ...
        int best;
    } cases[] = {
        {{}, 0},
        {{40}, 0},                     // one lap: no best time
        {{30, 45}, 2},                 // lap 2 even when lap 1 was faster
        {{30, 45, 44}, 3},
        {{30, 45, 46, 44.5f}, 4},
        {{30, 0, 50}, 3},              // a lap without a time gives way
        {{30, 45, 0}, 2},              // and never wins
        {{30, 45, 45}, 2},             // a tie keeps the earlier lap
    };
    for (const Case& c : cases) {
        std::vector<float> times(c.times.size() + 1, 0);
        for (size_t j = 0; j < c.times.size(); j++)
            times[j + 1] = c.times[j];
        EXPECT_EQ(hud_best_lap(times.data(), (int)c.times.size()), c.best) << c.times.size() << " laps";
    }
}

TEST(HudGap, AtTheLastGateBothPassed)
{
    const int watched[] = {100, 200, 300, 400};
    const int ahead[] = {90, 180, 280, 390, 480};
    const int missing[] = {90, -1, 280};
    struct Case {
        const int* w;
        int wn;
        const int* r;
        int rn;
        int gap;
    } cases[] = {
        {watched, 4, ahead, 4, -10},  // same gates: the last crossings
        {watched, 4, ahead, 5, -10},  // the reference is further on: gate 3 of both
        {watched, 3, ahead, 5, -20},
        {ahead, 5, watched, 4, 10},   // ahead of the reference: positive
        {watched, 2, missing, 3, 0},  // a missing tick gives 0
        {watched, 0, ahead, 5, 0},    // nobody passed a gate
        {watched, 4, watched, 4, 0},  // alone in the race: the leader against itself, +0.0
    };
    for (const Case& c : cases)
        EXPECT_EQ(hud_gap_ticks(c.wn, c.w, c.rn, c.r), c.gap) << c.wn << " / " << c.rn;
}

TEST(HudLapping, RiderALapAheadArrivingBehind)
{
    // Four gates a lap, the first lap four too; the watched rider passed eight gates.
    const int F = 4, P = 4;
    std::vector<int> watched = {128, 1280, 2560, 3840, 5120, 6400, 7680, 8960};
    int h = (int)watched.size();
    struct Case {
        int other_gates, other_last;
        float seconds;
    } cases[] = {
        {h + P, 8960 + 320, 2.5f},    // a lap ahead, 2.5 s behind at the same place: listed
        {h + P, 8960 + 512, 0},       // 4 s behind: too far
        {h + P, 8960 - 10, 0},        // crossing before the watched rider: not behind
        {h + 1, 1280 * 5 + 320, 0},   // the same lap: its gate a lap back is over 15 s old
        {h + 2 * P, 8960 + 128, 1},   // two laps ahead
        {h, 9000, 0},                 // not ahead on the track
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(hud_lapping_seconds(h, watched.data(), c.other_gates, c.other_last, F, P), c.seconds)
            << c.other_gates << " " << c.other_last;
    // Not before the watched rider has done the first lap.
    EXPECT_EQ(hud_lapping_seconds(3, watched.data(), 3 + P, 3840 + 128, F, P), 0);
}

TEST(HudTitles, FadeAndRaceLength)
{
    const float cases[][2] = {{0, 1}, {1.5f, 1}, {2, 1}, {2.5f, 0.5f}, {2.999f, 0.001f}, {3, 0}, {10, 0}};
    for (auto& c : cases)
        EXPECT_NEAR(hud_title_alpha(c[0]), c[1], 1e-5) << c[0];

    struct Case {
        int ticks, laps;
        const char* text;
    } lengths[] = {
        {0, 5, "5 laps"},
        {(int)(10 * 60 / tick_length), 0, "10 minutes"},
        {(int)(10 * 60 / tick_length), 2, "10 minutes + 2 laps"},
        {(int)(90 / tick_length), 0, "2 minutes"}, // 1.5 rounds half up
        {(int)(89 / tick_length), 0, "1 minutes"},
    };
    for (const Case& c : lengths) {
        char text[64];
        hud_race_length_text(c.ticks, c.laps, text, sizeof text);
        EXPECT_STREQ(text, c.text);
    }
}

TEST(HudTimes, MinutesSecondsAndFractions)
{
    char text[32];
    hud_format_time(65.25f, 0, text, sizeof text);
    EXPECT_STREQ(text, "1:05.3");
    hud_format_time(65.25f, 1, text, sizeof text);
    EXPECT_STREQ(text, "1:05.250");
    hud_format_time(59.96f, 0, text, sizeof text);
    EXPECT_STREQ(text, "1:00.0");
    hud_format_time(-3, 0, text, sizeof text);
    EXPECT_STREQ(text, "0:00.0");
}

// A series race opens with its event's name; anything else with the track's titles.
TEST(HudTitles, SeriesEventName)
{
    SeriesEvent events[2] = {};
    events[0].name = "Opener";
    events[1].name = "Final";
    Series series = {};
    series.name = "Cup";
    series.event_count = 2;
    series.events = events;
    series_list = &series;
    series_count = 1;
    struct Case {
        int running, event;
        const char* name;
    } cases[] = {{-1, -1, nullptr}, {0, 0, "Opener"}, {0, 1, "Final"}, {0, 2, nullptr}, {1, 0, nullptr}};
    for (const Case& c : cases) {
        series_running = c.running;
        series_running_event = c.event;
        const char* name = hud_series_event_name();
        if (c.name)
            EXPECT_STREQ(name, c.name) << c.running << " " << c.event;
        else
            EXPECT_EQ(name, nullptr) << c.running << " " << c.event;
    }
    series_running = series_running_event = -1;
    series_list = nullptr;
    series_count = 0;
}

} // namespace
