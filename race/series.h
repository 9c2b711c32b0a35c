// Points series: championships of several events against a fixed field of numbered robots,
// and their standings files. Main thread only.
//
// A series comes from a ".series" file of the game data; the player's progress is a text
// file in the home folder, "@" + the series file's path + "_standings", one line of
// finishing positions (1-based, one per entry of the field) per completed event. The field
// is the series' robots in file order, then the player. An event whose first round point is
// not 0 ends a round; the events before it that do not are its motos. At the end of a round
// the field is placed by the moto points it took during the round.
//
// Both files are outside input: a damaged series file is refused with a message, a damaged
// standings file keeps its full lines before the damage (positions out of range count as
// last), and the standings are written through a temporary that is renamed into place.
#pragma once
#include <cstddef>

enum {
    SERIES_FIELD_MAX = 160,
    SERIES_POINTS_READ = 40,  // points per table in the file; the rest are 0
    SERIES_RIDERS_MAX = 23,   // robots the grid of a later event can place
    SERIES_EVENTS_MAX = 100,
    SERIES_POINTS_LIMIT = 100000,  // points in the file are clamped to 0..this
};

struct SeriesEvent {
    const char* name;  // interned
    int track;         // index into game_track_folders
    int minutes, laps;
    int moto_points[SERIES_FIELD_MAX];   // by finishing position
    int round_points[SERIES_FIELD_MAX];  // by placing
    int positions[SERIES_FIELD_MAX];     // 0-based finishing position of each entry
    int placings[SERIES_FIELD_MAX];      // after this event, for events that end a round
};

struct Series {
    const char* name;            // interned
    const char* standings_file;  // interned "@<path>_standings"
    int event_count;
    SeriesEvent* events;
    int completed;
    int skill;        // 0 Novice, 1 Amateur, 2 Expert
    int rider_count;  // R; the field is R + 1 with the player at index R
    int numbers[SERIES_RIDERS_MAX];
};

// Every loaded series, in the order of the data file list.
extern Series* series_list;
extern int series_count;
// The series and the event being raced, -1 when none.
extern int series_running;
extern int series_running_event;

// Reads every ".series" file of the game data and its standings.
void series_load_all();
// Records the result of the series race that just ended or was abandoned.
void series_record_event();

// Reads ".series" text of n bytes into series; 1, or 0 when it is refused (a message is
// posted when the file is damaged; a series on a track not installed is dropped silently).
// track_of gives a track folder's index or -1. The caller frees with series_free.
int series_parse(Series* series, const char* path, const char* text, size_t n, int (*track_of)(const char* folder));
void series_free(Series* series);
// Reads standings text: completed = the full lines before the first short one (at most the
// event count); positions out of range count as last.
void series_parse_standings(Series* series, const char* text, size_t n);
// Recomputes every round-ending event's placings from the completed events.
void series_compute_placings(Series* series);
// Writes the standings file through a temporary renamed into place; 1 when it landed.
int series_write_standings(const Series* series);

// The line-up of the series' next event (160 codes): the first event in series order with
// the player last; later ones the previous finish reversed on the grid slots. 0 when every
// event is done.
int series_next_lineup(const Series* series, int lineup[SERIES_FIELD_MAX]);
// Starts the next event of series index through the race reset (leaving any server first);
// unless practice, the race is recorded into its standings. 1 when the race started.
int series_start_event(int index, int practice);
// Starts the standings again (completed = 0) and rewrites the file.
void series_reset_points(int index);

// Rounds for the standings screen: the count of rounds the completed events reach, and the
// events of round r (first..last, the last one ending it or the last completed one).
int series_round_count(const Series* series);
void series_round_events(const Series* series, int round, int* first, int* last);
// One row of the standings table counting rounds 0..rounds-1.
struct SeriesRow {
    int entry;   // index into the field; rider_count = the player
    int number;  // the robot's number, -1 for the player
    int total;   // round points
};
// Fills rider_count + 1 rows sorted by total, most first, ties by the placing in the latest
// complete round counted, the better first (then field order).
void series_table(const Series* series, int rounds, SeriesRow* rows);
// The round points an entry took in round r, or -1 while the round is not complete.
int series_round_points(const Series* series, int round, int entry);
