// Points series: the ".series" and standings readers, placings, the next event's grid,
// recording a race headless, and a standings write that a kill never tears.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/mem.h"
#include "race/game.h"
#include "race/game_world.h"
#include "race/rider_slots.h"
#include "race/game_lists.h"
#include "race/race_data.h"
#include "race/race_reset.h"
#include "race/race_tick.h"
#include "race/series.h"
#include "race/standings.h"
#include "riders/autopilot.h"
#include "riders/bike.h"
#include "riders/contact.h"
#include "race/track.h"
#include "support/file_io.h"
#include "support/race_world.h"

namespace {

int known_track(const char* folder)
{
    return strcmp(folder, "testflat") == 0 ? 0 : strcmp(folder, "rabbithill") == 0 ? 1 : -1;
}

std::string points(int first)
{
    std::string s;
    for (int i = 0; i < 40; i++)
        s += std::to_string(i < 10 && first - 2 * i > 0 ? first - 2 * i : 0) + " ";
    return s;
}

// A series of the given riders whose events each end a round unless listed as motos.
std::string series_text(int riders, int events, const std::vector<int>& motos = {}, const char* track = "testflat")
{
    std::string s = "\"Test Cup\" " + std::to_string(riders) + " Amateur\n";
    for (int i = 0; i < riders; i++)
        s += std::to_string(20 + i) + " ";
    s += "\n" + std::to_string(events) + "\n";
    for (int k = 0; k < events; k++) {
        bool moto = false;
        for (int m : motos)
            moto |= m == k;
        s += "\"Event " + std::to_string(k + 1) + "\" " + track + " 0 2\n" + points(20) + "\n" + points(moto ? 0 : 20) +
             "\n";
    }
    return s;
}

bool parse(Series* s, const std::string& text)
{
    return series_parse(s, "@test.series", text.data(), text.size(), known_track) == 1;
}

TEST(SeriesFile, ReadsNameFieldEventsAndPoints)
{
    Series s;
    ASSERT_TRUE(parse(&s, series_text(3, 2, {0}, "rabbithill")));
    EXPECT_STREQ(s.name, "Test Cup");
    EXPECT_EQ(s.rider_count, 3);
    EXPECT_EQ(s.skill, 1);
    EXPECT_EQ(s.numbers[2], 22);
    ASSERT_EQ(s.event_count, 2);
    EXPECT_STREQ(s.events[1].name, "Event 2");
    EXPECT_EQ(s.events[1].track, 1);
    EXPECT_EQ(s.events[1].laps, 2);
    EXPECT_EQ(s.events[0].moto_points[1], 18);
    EXPECT_EQ(s.events[0].round_points[0], 0);  // a moto
    EXPECT_EQ(s.events[1].round_points[0], 20);
    series_free(&s);
}

TEST(SeriesFile, DamagedFilesAreRefusedWithAMessage)
{
    std::string long_name = std::string(1 << 20, 'x') + " 1 Expert 20 1 e testflat 0 1 " + points(5) + points(5);
    struct Case {
        std::string text;
        bool accepted;
        const char* message;  // the end of the posted line, or null for no message
    } cases[] = {
        {series_text(2, 1), true, nullptr},
        {series_text(2, 1, {}, "no_such_track"), false, nullptr},  // not installed: dropped silently
        {"", false, "no name"},
        {"\"Unended name", false, "no name"},
        {"Cup -1 Novice 1", false, "rider count out of range"},
        {"Cup 24 Novice", false, "rider count out of range"},  // more than the grid places
        {"Cup 4294967297 Novice", false, "no rider count and skill"},
        {"Cup nan Novice", false, "no rider count and skill"},
        {"Cup 2 Novice 20", false, "missing rider number"},
        {"Cup 1 Novice 20 0", false, "event count out of range"},
        {"Cup 1 Novice 20 -3", false, "event count out of range"},
        {"Cup 1 Novice 20 1000000", false, "event count out of range"},
        {"Cup 1 Novice 20 1 e testflat 0 1 1 2 nan", false, "event ends early"},
        {"Cup 1 Novice 20 2 e testflat 0 1 " + points(5) + points(5), false, "event ends early"},
        {"Cup 1 Novice 20 1 e testflat 0 1 99999999 " + points(5).substr(2) + points(5), true,
         "race lengths or points clamped"},
        {long_name, true, nullptr},  // a 1 MB name is cut
    };
    for (const Case& c : cases) {
        msg_post("-");
        Series s;
        EXPECT_EQ(parse(&s, c.text), c.accepted) << c.text.substr(0, 60);
        std::string line = msg_line(0) ? msg_line(0) : "";
        if (c.message) {
            EXPECT_NE(line.find(c.message), std::string::npos) << c.text.substr(0, 60) << ": " << line;
        } else {
            EXPECT_EQ(line, "-") << c.text.substr(0, 60);
        }
        if (c.accepted) {
            EXPECT_LE((int)strlen(s.name), 1023);
            for (int i = 0; i < 40; i++)
                EXPECT_LE(s.events[0].moto_points[i], SERIES_POINTS_LIMIT);
            series_free(&s);
        }
    }
}

TEST(SeriesStandings, FullLinesBeforeTheFirstShortOneCount)
{
    struct Case {
        std::string text;
        int completed;
        int first_position;  // entry 0 of event 0, 0-based
    } cases[] = {
        {"", 0, 0},
        {"1 2 3 \n3 2 1 \n2 1", 2, 0},          // a third short line counts two
        {"1 2 3\n\n3 2 1\n", 1, 0},             // an empty line is short
        {"2 1 3 junk\n", 1, 1},                 // more than the field is ignored
        {"0 2 3\n", 1, 2},                      // out of range counts as last
        {"99999999999 2 3\n", 0, 0},            // not an int
        {"1 nan 3\n", 0, 0},
        {"-4 2 3\n1 2 3\n1 2 3\n1 2 3\n1 2 3\n", 3, 2},  // no more than the events
        {"3 2 1 " + std::string(1 << 20, ' ') + "\n", 1, 2},
    };
    Series s;
    ASSERT_TRUE(parse(&s, series_text(2, 3)));
    s.standings_file = "@test.series_standings";
    for (const Case& c : cases) {
        series_parse_standings(&s, c.text.data(), c.text.size());
        EXPECT_EQ(s.completed, c.completed) << c.text.substr(0, 40);
        if (c.completed) {
            EXPECT_EQ(s.events[0].positions[0], c.first_position) << c.text.substr(0, 40);
        }
    }
    series_free(&s);
}

TEST(SeriesPlacings, OnlyRoundEndsArePlacedFromTheRoundsMotoPoints)
{
    Series s;
    // Five events of which only the third ends a round.
    ASSERT_TRUE(parse(&s, series_text(2, 5, {0, 1, 3, 4})));
    // Moto points 20, 18, 16: entry 0 takes 20+16+18 = 54, entry 1 16+20+20 = 56, the player 18+18+16 = 52.
    std::string standings = "1 3 2\n3 1 2\n2 1 3\n1 2 3\n";
    series_parse_standings(&s, standings.data(), standings.size());
    ASSERT_EQ(s.completed, 4);
    memset(s.events[0].placings, 0x7f, sizeof s.events[0].placings);
    series_compute_placings(&s);
    EXPECT_EQ(s.events[0].placings[0], 0x7f7f7f7f);  // not a round end: untouched
    EXPECT_EQ(s.events[2].placings[1], 0);
    EXPECT_EQ(s.events[2].placings[0], 1);
    EXPECT_EQ(s.events[2].placings[2], 2);
    EXPECT_EQ(series_round_count(&s), 2);  // the third event's round, and one moto of the next
    EXPECT_EQ(series_round_points(&s, 0, 1), 20);
    EXPECT_EQ(series_round_points(&s, 1, 1), -1);
    series_free(&s);
}

TEST(SeriesPlacings, EqualTotalsGoByTheRoundsLastPosition)
{
    Series s;
    ASSERT_TRUE(parse(&s, series_text(3, 2, {0})));
    // Moto points 20, 18, 16, 14: all four tie on 34, so the last moto's order decides:
    // entry 1, the player (3), entry 2, entry 0.
    std::string standings = "1 4 2 3\n4 1 3 2\n";
    series_parse_standings(&s, standings.data(), standings.size());
    series_compute_placings(&s);
    const int* p = s.events[1].placings;
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[3], 1);
    EXPECT_EQ(p[2], 2);
    EXPECT_EQ(p[0], 3);
    SeriesRow rows[4];
    series_table(&s, series_round_count(&s), rows);
    EXPECT_EQ(rows[0].number, 21);
    EXPECT_EQ(rows[0].total, 20);
    EXPECT_EQ(rows[1].number, -1);  // the player
    EXPECT_EQ(rows[1].entry, 3);
    EXPECT_EQ(rows[3].number, 20);
    EXPECT_EQ(rows[3].total, 14);
    series_free(&s);
}

TEST(SeriesGrid, FirstEventInOrderThenThePreviousFinishReversed)
{
    struct Case {
        int riders;
        std::string standings;  // the previous finish, 1-based, the player last
        std::vector<std::pair<int, int>> slots;  // slot, code
    } cases[] = {
        {3, "", {{0, 1020}, {1, 1021}, {2, 1022}, {3, 1}, {4, 0}}},
        // Worst first onto 6, 8, 10, 12.
        {3, "1 2 3 4\n", {{6, 1}, {8, 1022}, {10, 1021}, {12, 1020}, {0, 0}}},
        // Ties keep field order with the player last; a did-not-finish (last, 4) ties the player.
        {3, "2 2 4 4\n", {{6, 1022}, {8, 1}, {10, 1020}, {12, 1021}}},
        // Fifteen or more riders take the second table: the worst starts in slot 10.
        {15, "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n", {{10, 1}, {9, 1034}, {11, 1033}, {2, 1020}}},
    };
    for (const Case& c : cases) {
        Series s;
        ASSERT_TRUE(parse(&s, series_text(c.riders, 3)));
        series_parse_standings(&s, c.standings.data(), c.standings.size());
        int lineup[SERIES_FIELD_MAX];
        ASSERT_EQ(series_next_lineup(&s, lineup), 1);
        int used = 0;
        for (int code : lineup)
            used += code != 0;
        EXPECT_EQ(used, c.riders + 1) << c.standings;
        for (auto slot : c.slots)
            EXPECT_EQ(lineup[slot.first], slot.second) << c.standings << " slot " << slot.first;
        series_free(&s);
    }
    Series done;
    ASSERT_TRUE(parse(&done, series_text(1, 1)));
    done.completed = 1;
    int lineup[SERIES_FIELD_MAX];
    EXPECT_EQ(series_next_lineup(&done, lineup), 0);
    series_free(&done);
}

// A series race on testflat: the ODE world, the contact group and a track list of testflat.
struct SeriesRaceFixture : ::testing::Test {
    RaceWorld world;
    Series series;
    void SetUp() override
    {
        (void)race_test_folders_set;
        world.open();
        std::string text = series_text(3, 2);
        ASSERT_TRUE(series_parse(&series, "@headless.series", text.data(), text.size(), known_track));
        series.standings_file = "@headless.series_standings";
        remove((race_test_home() + "headless.series_standings").c_str());
        series_list = &series;
        series_count = 1;
    }
    void TearDown() override
    {
        series_running = series_running_event = -1;
        world.close();
        series_free(&series);
        series_list = nullptr;
        series_count = 0;
    }
    int player_slot()
    {
        for (int i = 0; i < RIDER_SLOT_COUNT; i++)
            if (game_riders.bike[i] && game_riders.control_kind[i] == CONTROL_LOCAL)
                return i;
        return -1;
    }
    // Race ticks with the player's bike driven by the auto pilot.
    void ride(int ticks)
    {
        int p = player_slot();
        autopilot_set_personality(game_riders.bike[p], "tester");
        for (int t = 0; t < ticks; t++) {
            autopilot_step(game_riders.bike[p]);
            race_tick();
        }
    }
};

TEST_F(SeriesRaceFixture, AbandonedRaceIsRecordedInTheLiveOrderWithThePlayerLast)
{
    ASSERT_EQ(series_start_event(0, 0), 1);
    EXPECT_EQ(series_running, 0);
    EXPECT_EQ(series_running_event, 0);
    int p = player_slot();
    ASSERT_EQ(p, 3);  // the first event: the robots in series order, then the player
    for (int i = 0; i < 3; i++)
        ASSERT_STREQ(game_riders.bike[i]->number, std::to_string(20 + i).c_str());
    ride(256);
    ASSERT_GT(race_standings_count, 0);
    // Reset points the way the live standings stand; the robots take 0..2 in that order.
    std::vector<int> expected(4, 3);
    int k = 0;
    for (int i = 0; i < race_standings_count; i++) {
        int slot = race_standings[i].slot;
        if (slot != p)
            expected[slot] = k++;
    }
    // Starting the next event abandons this one: it is recorded first.
    ASSERT_EQ(series_start_event(0, 0), 1);
    EXPECT_EQ(series.completed, 1);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(series.events[0].positions[i], expected[i]) << i;
    std::string line;
    for (int i = 0; i < 4; i++)
        line += std::to_string(expected[i] + 1) + " ";
    EXPECT_EQ(support_read_file(race_test_home() + "headless.series_standings"), line + "\n");
    EXPECT_EQ(series_running_event, 1);
    // The second event's grid is the first's finish reversed: the player, last, starts in slot 6.
    EXPECT_EQ(player_slot(), 6);
}

TEST_F(SeriesRaceFixture, FinalResultsGiveEveryonesPlaceAndAPracticeIsNotRecorded)
{
    ASSERT_EQ(series_start_event(0, 1), 1);
    EXPECT_EQ(series_running, -1);
    ride(64);
    ASSERT_EQ(series_start_event(0, 0), 1);
    EXPECT_EQ(series.completed, 0);  // the practice left nothing
    ride(64);
    // The results become final: the player second, robot 22 first, 21, 20 behind.
    int order[4] = {2, 3, 1, 0};
    results_final_count = 4;
    for (int i = 0; i < 4; i++)
        results_final[i] = StandingEntry{order[i], 10, 100 + i};
    game_race.results_final = 1;
    series_record_event();
    game_race.results_final = 0;
    results_final_count = 0;
    ASSERT_EQ(series.completed, 1);
    EXPECT_EQ(series.events[0].positions[3], 1);
    EXPECT_EQ(series.events[0].positions[2], 0);
    EXPECT_EQ(series.events[0].positions[1], 2);
    EXPECT_EQ(series.events[0].positions[0], 3);
    EXPECT_EQ(support_read_file(race_test_home() + "headless.series_standings"), "4 3 1 2 \n");
    EXPECT_EQ(series_running, -1);
    // A second record of the same race finds no running series.
    series_record_event();
    EXPECT_EQ(series.completed, 1);
    series_reset_points(0);
    EXPECT_EQ(series.completed, 0);
    EXPECT_EQ(support_read_file(race_test_home() + "headless.series_standings"), "");
}

TEST(SeriesStandingsWrite, AKillDuringTheWriteNeverTearsTheFile)
{
    (void)race_test_folders_set;
    Series s;
    ASSERT_TRUE(parse(&s, series_text(SERIES_RIDERS_MAX, SERIES_EVENTS_MAX)));
    s.standings_file = "@kill.series_standings";
    std::string path = race_test_home() + "kill.series_standings";
    // Two versions of the file, both complete: all events done, in two different orders.
    s.completed = SERIES_EVENTS_MAX;
    for (int k = 0; k < s.completed; k++)
        for (int i = 0; i <= s.rider_count; i++)
            s.events[k].positions[i] = i;
    ASSERT_EQ(series_write_standings(&s), 1);
    std::string a = support_read_file(path);
    for (int k = 0; k < s.completed; k++)
        for (int i = 0; i <= s.rider_count; i++)
            s.events[k].positions[i] = s.rider_count - i;
    ASSERT_EQ(series_write_standings(&s), 1);
    std::string b = support_read_file(path);
    ASSERT_NE(a, b);
    for (int round = 0; round < 12; round++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int n = 0;; n++) {
                for (int k = 0; k < s.completed; k++)
                    for (int i = 0; i <= s.rider_count; i++)
                        s.events[k].positions[i] = n % 2 ? i : s.rider_count - i;
                series_write_standings(&s);
            }
        }
        usleep(2000 + round * 1500);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        std::string now = support_read_file(path);
        EXPECT_TRUE(now == a || now == b) << "torn after " << round << ": " << now.size() << " bytes";
    }
    series_free(&s);
}

} // namespace
