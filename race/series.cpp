/*
 * Loads race series from text, runs their events as races and turns the finishing orders into
 * points tables. Loading parses a series, reads its standings and computes placings; starting an
 * event notes it in series_running and series_running_event, and recording takes the race's order,
 * computes placings again and rewrites the standings. An entry is an index into the field: the
 * robots in file order, then the player at rider_count. Positions count from 0 in memory and from
 * 1 in the standings file. The completed count decides which events' results are valid.
 */
#include "race/series.h"

#include "engine/file.h"
#include "engine/mem.h"
#include "engine/stream.h"
#include "platform/quil_log.h"
#include "race/game.h"
#include "race/rider_slots.h"
#include "race/game_lists.h"
#include "race/render_detail.h"
#include "race/race_front.h"
#include "race/race_reset.h"
#include "race/standings.h"
#include "riders/bike.h"
#include "riders/gates.h"
#include "engine/widget.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

Series* series_list;
int series_count;
// Both indexes are -1 when the current race doesn't count for a series, as in practice.
int series_running = -1;
int series_running_event = -1;

namespace {

const int file_bytes = 1 << 22;  // more of a file is not read

// Unread text from p up to but not including end. No terminating zero is needed, so
// series_parse_standings can read one line of a larger text by itself.
struct Reader {
    const char* p;
    const char* end;
};

int is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

void skip_space(Reader* r)
{
    while (r->p < r->end && is_space(*r->p))
        r->p++;
}

// A text in double quotes or a single word, cut at 1023 characters; 0 at the end.
int read_text(Reader* r, char out[1024])
{
    skip_space(r);
    if (r->p >= r->end)
        return 0;
    int n = 0;
    // A quoted text may hold spaces or be empty. Characters past the limit are still consumed, so
    // the next read starts after the whole item.
    if (*r->p == '"') {
        r->p++;
        while (r->p < r->end && *r->p != '"') {
            if (n < 1023)
                out[n++] = *r->p;
            r->p++;
        }
        if (r->p >= r->end)
            return 0;  // no closing quote
        r->p++;
    } else
        while (r->p < r->end && !is_space(*r->p)) {
            if (n < 1023)
                out[n++] = *r->p;
            r->p++;
        }
    out[n] = 0;
    return 1;
}

// A decimal int within int range; 0 when the next item is none (it is left unread).
int read_int(Reader* r, long* v)
{
    skip_space(r);
    char b[32];
    int n = 0;
    const char* q = r->p;
    while (q < r->end && !is_space(*q) && n < 31)
        b[n++] = *q++;
    b[n] = 0;
    if (n == 0)
        return 0;
    char* e;
    // strtol reports overflow through errno and doesn't clear it, so an older error would refuse a
    // good number.
    errno = 0;
    long x = strtol(b, &e, 10);
    // e stops at the first character outside the number, so 12a and 1.5 are refused as a whole.
    if (e == b || *e || errno || x < -2147483647L || x > 2147483647L)
        return 0;
    r->p = q;
    *v = x;
    return 1;
}

void post_damaged(const char* path, const char* what)
{
    // The path is cut at 512 characters so that the reason after it still fits.
    char line[700];
    snprintf(line, sizeof line, "Series file '%.512s': %s", path, what);
    msg_post(line);
}

int track_index(const char* folder)
{
    for (int i = 0; i < game_track_count; i++)
        if (game_track_folders[i] && strcasecmp(game_track_folders[i], folder) == 0)
            return i;
    return -1;
}

// Returns a zero-terminated buffer that the caller frees, or null when the file can't be opened. A
// failed read ends the data just as the end of the file does.
char* read_file(const char* path, size_t* n)
{
    Stream* s = stream_open(path, "rb");
    if (!s)
        return nullptr;
    int capacity = 4096, length = 0;
    char* data = (char*)mem_alloc(capacity + 1);
    for (;;) {
        // Ten doublings from 4096 reach file_bytes exactly, and reading stops there. The byte
        // beyond the capacity is kept for the closing zero.
        if (length == capacity) {
            if (capacity >= file_bytes)
                break;
            char* bigger = (char*)mem_alloc(capacity * 2 + 1);
            memcpy(bigger, data, length);
            free(data);
            data = bigger;
            capacity *= 2;
        }
        int got = stream_read(s, data + length, capacity - length);
        if (got <= 0)
            break;
        length += got;
    }
    stream_close(s);
    data[length] = 0;
    *n = (size_t)length;
    return data;
}

// The entry of the field whose robot number is the rider's number text, or -1.
int entry_of_number(const Series* s, const char* number, const int* taken)
{
    for (int i = 0; i < s->rider_count; i++) {
        char text[16];
        // Compared as text, so a rider numbered 07 doesn't match entry 7. Taken entries are passed
        // over: of two riders with the same number, the second gets the second such entry.
        snprintf(text, sizeof text, "%d", s->numbers[i]);
        if (!taken[i] && strcmp(text, number) == 0)
            return i;
    }
    return -1;
}

// The player has a clean finish: done and owing no cutting penalty.
int player_clean_finish(Bike* bike)
{
    return gates_check_finished(bike) && results_cut_penalty(bike, bike->gates.passed) <= 0;
}

// An event ends a round when its first round points value isn't zero; other events only add moto
// points.
int ends_round(const SeriesEvent* e) { return e->round_points[0] != 0; }

}  // namespace

// Reads the name, rider count, skill, rider numbers and event count, then for each event its name,
// track, minutes, laps, moto points and round points. Returns 0 with no events allocated for a
// damaged text or an unknown track; lengths and points out of range are only clamped, with one
// message for the whole series.
int series_parse(Series* s, const char* path, const char* text, size_t n, int (*track_of)(const char* folder))
{
    memset(s, 0, sizeof *s);
    Reader r = {text, text + n};
    char word[1024];
    long riders, events;
    if (!read_text(&r, word)) {
        post_damaged(path, "no name");
        return 0;
    }
    s->name = mem_intern(word);
    if (game_render_detail.debug_level > 0)
        quil_log("series %s (%s)\n", path, s->name);
    if (!read_int(&r, &riders) || !read_text(&r, word)) {
        post_damaged(path, "no rider count and skill");
        return 0;
    }
    if (riders < 0 || riders > SERIES_RIDERS_MAX) {
        post_damaged(path, "rider count out of range");
        return 0;
    }
    s->rider_count = (int)riders;
    s->skill = strcasecmp(word, "Novice") == 0 ? 0 : strcasecmp(word, "Amateur") == 0 ? 1 : 2;
    for (int i = 0; i < s->rider_count; i++) {
        long v;
        if (!read_int(&r, &v)) {
            post_damaged(path, "missing rider number");
            return 0;
        }
        s->numbers[i] = (int)v;
    }
    if (!read_int(&r, &events) || events < 1 || events > SERIES_EVENTS_MAX) {
        post_damaged(path, "event count out of range");
        return 0;
    }
    s->event_count = (int)events;
    s->events = (SeriesEvent*)mem_alloc(sizeof(SeriesEvent) * s->event_count);
    memset(s->events, 0, sizeof(SeriesEvent) * s->event_count);
    int clamped = 0;
    for (int k = 0; k < s->event_count; k++) {
        SeriesEvent* e = &s->events[k];
        char track[1024];
        long minutes, laps;
        if (!read_text(&r, word) || !read_text(&r, track) || !read_int(&r, &minutes) || !read_int(&r, &laps)) {
            post_damaged(path, "event ends early");
            series_free(s);
            return 0;
        }
        e->name = mem_intern(word);
        if (game_render_detail.debug_level > 0)
            quil_log("  event %s (%s)\n", track, e->name);
        // Race lengths a race can hold: at most a day, at most 1000 laps.
        if (minutes < 0 || minutes > 1440 || laps < 0 || laps > 1000)
            clamped = 1;
        e->minutes = (int)(minutes < 0 ? 0 : minutes > 1440 ? 1440 : minutes);
        e->laps = (int)(laps < 0 ? 0 : laps > 1000 ? 1000 : laps);
        // The moto points come first in the text. Raising negative points to 0 matters to
        // series_compute_placings, whose mark for placed entries is a negative total.
        int* tables[2] = {e->moto_points, e->round_points};
        for (int* table : tables)
            for (int i = 0; i < SERIES_POINTS_READ; i++) {
                long v;
                if (!read_int(&r, &v)) {
                    post_damaged(path, "event ends early");
                    series_free(s);
                    return 0;
                }
                if (v < 0 || v > SERIES_POINTS_LIMIT)
                    clamped = 1;
                table[i] = (int)(v < 0 ? 0 : v > SERIES_POINTS_LIMIT ? (long)SERIES_POINTS_LIMIT : v);
            }
        // One unknown track rejects the whole series, and so does a null track_of.
        e->track = track_of ? track_of(track) : -1;
        if (e->track < 0) {
            series_free(s);
            return 0;
        }
    }
    if (clamped)
        post_damaged(path, "race lengths or points clamped");
    return 1;
}

// Frees the events but not the record, which belongs to the caller. With the pointer cleared it
// can be called again.
void series_free(Series* s)
{
    free(s->events);
    s->events = nullptr;
    s->event_count = 0;
}

// Each line holds one event's positions in field order. Reading stops at the first line with too
// few numbers, even an empty one, so completed counts the whole lines before it.
void series_parse_standings(Series* s, const char* text, size_t n)
{
    s->completed = 0;
    int field = s->rider_count + 1, clamped = 0;
    size_t i = 0;
    while (i < n && s->completed < s->event_count) {
        size_t end = i;
        while (end < n && text[end] != '\n')
            end++;
        Reader r = {text + i, text + end};
        SeriesEvent* e = &s->events[s->completed];
        int k = 0;
        for (; k < field; k++) {
            long v;
            if (!read_int(&r, &v))
                break;
            // With three robots the field is 4: a 9 or a 0 in the file becomes 4 and is kept as
            // position 3, while a 1 is kept as 0.
            if (v < 1 || v > field) {
                clamped = 1;
                v = field;  // behind everybody
            }
            e->positions[k] = (int)v - 1;
        }
        if (k < field)
            break;
        s->completed++;
        i = end + 1;
    }
    if (clamped) {
        char line[700];
        snprintf(line, sizeof line, "Standings '%.512s': positions out of range count as last", s->standings_file);
        msg_post(line);
    }
}

// Adds up moto points over a round and ranks the field at the event that ends it; an unfinished
// round gets no placings. It works from the positions alone, so it can be repeated after each
// change.
void series_compute_placings(Series* s)
{
    int field = s->rider_count + 1;
    long long totals[SERIES_FIELD_MAX] = {};
    for (int k = 0; k < s->completed && k < s->event_count; k++) {
        SeriesEvent* e = &s->events[k];
        for (int i = 0; i < field; i++) {
            int p = e->positions[i];
            totals[i] += e->moto_points[p < 0 ? 0 : p >= SERIES_FIELD_MAX ? SERIES_FIELD_MAX - 1 : p];
        }
        if (!ends_round(e))
            continue;
        // Picks the best remaining entry for each place. On equal totals the round's last event
        // decides: if first and second score 25 and 22, results 1-2 and 2-1 both total 47, and the
        // entry that won the last event goes ahead.
        for (int j = 0; j < field; j++) {
            int best = -1;
            for (int i = 0; i < field; i++) {
                if (totals[i] <= -1000000)
                    continue;
                if (best < 0 || totals[i] > totals[best] ||
                    (totals[i] == totals[best] && e->positions[i] < e->positions[best]))
                    best = i;
            }
            e->placings[best] = j;
            // Takes the entry out of the search. Points are at least 0, so no real total can be
            // this low.
            totals[best] = -1000000;
        }
        // The next round starts level.
        for (int i = 0; i < field; i++)
            totals[i] = 0;
    }
}

// Rewrites the whole file from the completed events in the form series_parse_standings reads.
// Returns 0 when it can't be opened, else the result of closing it.
int series_write_standings(const Series* s)
{
    Stream* out = stream_open(s->standings_file, "wb");
    if (!out)
        return 0;
    int field = s->rider_count + 1;
    for (int k = 0; k < s->completed; k++) {
        for (int i = 0; i < field; i++)
            stream_printf(out, "%d ", s->events[k].positions[i] + 1);
        stream_printf(out, "\n");
    }
    return stream_close_checked(out);
}

// The track folders must be known before this call, or track_index finds none and each series is
// rejected. The old list's indexes lose their meaning, so the running event is forgotten.
void series_load_all()
{
    for (int i = 0; i < series_count; i++)
        series_free(&series_list[i]);
    free(series_list);
    series_list = nullptr;
    series_count = 0;
    const char* const* names = file_list_all();
    int count = 0;
    // The first pass counts names to size the list; fewer records may be used, since damaged
    // series are dropped below.
    for (int i = 0; names && names[i]; i++) {
        size_t n = strlen(names[i]);
        count += n > 7 && strcmp(names[i] + n - 7, ".series") == 0;
    }
    series_list = count ? (Series*)mem_alloc(sizeof(Series) * count) : nullptr;
    series_count = 0;
    for (int i = 0; names && names[i]; i++) {
        size_t n = strlen(names[i]);
        if (n <= 7 || strcmp(names[i] + n - 7, ".series") != 0)
            continue;
        char path[1100];
        snprintf(path, sizeof path, "@%s", names[i]);
        size_t length = 0;
        char* text = read_file(path, &length);
        if (!text)
            continue;
        Series* s = &series_list[series_count];
        int ok = series_parse(s, path, text, length, track_index);
        free(text);
        // series_count hasn't moved yet, so the next file takes over the rejected record.
        if (!ok)
            continue;
        char standings[1200];
        snprintf(standings, sizeof standings, "%s_standings", path);
        s->standings_file = mem_intern(standings);
        // Without a standings file completed stays 0 and the series begins at its first event.
        if (char* t = read_file(standings, &length)) {
            series_parse_standings(s, t, length);
            free(t);
        }
        series_compute_placings(s);
        series_count++;
    }
    series_running = series_running_event = -1;
    if (series_count == 0) {
        free(series_list);
        series_list = nullptr;
    }
}

void series_record_event()
{
    if (series_running < 0 || series_running >= series_count) {
        series_running = series_running_event = -1;
        return;
    }
    Series* s = &series_list[series_running];
    int event = series_running_event;
    // Cleared before anything is stored, so a second call for the same race records nothing.
    series_running = series_running_event = -1;
    // Results are appended, so only the next uncompleted event can be recorded.
    if (event != s->completed || event >= s->event_count)
        return;
    SeriesEvent* e = &s->events[event];
    int field = s->rider_count + 1;
    // Last place is the default, shared by all entries that get no place below.
    for (int i = 0; i < field; i++)
        e->positions[i] = s->rider_count;
    int final = game_race.results_final;
    const StandingEntry* order = final ? results_final : race_standings;
    int count = final ? results_final_count : race_standings_count;
    int taken[SERIES_FIELD_MAX] = {};
    int p = 0;
    // p moves on only for entries of the series, so other riders leave no gap: in the order 12,
    // 99, player, with 99 outside the field, 12 gets position 0 and the player 1.
    for (int k = 0; k < count; k++) {
        int slot = order[k].slot;
        if (slot < 0 || slot >= RIDER_SLOT_COUNT)
            continue;
        Bike* bike = game_riders.bike[slot];
        if (!bike)
            continue;
        if (game_riders.control_kind[slot] == CONTROL_LOCAL) {
            // Until the results are final the player needs a clean finish to get a place; leaving
            // early keeps the last position.
            if (!taken[s->rider_count] && (final || player_clean_finish(bike))) {
                e->positions[s->rider_count] = p++;
                taken[s->rider_count] = 1;
            }
            continue;
        }
        int entry = entry_of_number(s, bike->number, taken);
        if (entry >= 0) {
            e->positions[entry] = p++;
            taken[entry] = 1;
        }
    }
    s->completed++;
    series_compute_placings(s);
    // A failed write costs only the file: the result stays in memory and counts for the next
    // event.
    if (!series_write_standings(s)) {
        char line[700];
        snprintf(line, sizeof line, "Can't write '%.512s'", s->standings_file);
        msg_post(line);
    }
}

// Fills lineup with a code for who starts in each slot. Returns 0, with all slots empty, when no
// event is left.
int series_next_lineup(const Series* s, int lineup[SERIES_FIELD_MAX])
{
    for (int i = 0; i < SERIES_FIELD_MAX; i++)
        lineup[i] = LINEUP_EMPTY;
    if (s->completed >= s->event_count)
        return 0;
    int n = s->rider_count;
    // With no result to order by, the robots take slots 0 to n - 1 in file order and the player
    // slot n.
    if (s->completed == 0) {
        for (int i = 0; i < n; i++)
            lineup[i] = LINEUP_ROBOT_NUMBER + s->numbers[i];
        lineup[n] = LINEUP_PLAYER;
        return 1;
    }
    static const int small[16] = {6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 0};
    static const int large[24] = {10, 9, 11, 8, 12, 7, 13, 6, 14, 5, 15, 4, 16, 3, 17, 2, 18, 1, 19, 0, 20, 21, 22, 23};
    // slots[j] is where the j-th entry of the worst-first order starts. With three robots the
    // worst gets slot 6 and the best slot 12; with 15 the worst gets 10, the next 9, then 11, and
    // so on outward.
    const int* slots = n < 15 ? small : large;
    const SeriesEvent* last = &s->events[s->completed - 1];
    // Worst first; equal positions keep field order (the player is last in it).
    int order[SERIES_FIELD_MAX];
    for (int i = 0; i <= n; i++)
        order[i] = i;
    auto position = [&](int entry) {
        int p = last->positions[entry];
        return p > n ? n : p < 0 ? 0 : p;
    };
    for (int i = 1; i <= n; i++) {
        int v = order[i], j = i;
        // The strict comparison moves an entry only past better positions, which keeps ties in
        // field order.
        while (j > 0 && position(order[j - 1]) < position(v)) {
            order[j] = order[j - 1];
            j--;
        }
        order[j] = v;
    }
    for (int j = 0; j <= n; j++) {
        int entry = order[j];
        lineup[slots[j]] = entry == n ? LINEUP_PLAYER : LINEUP_ROBOT_NUMBER + s->numbers[entry];
    }
    return 1;
}

int series_start_event(int index, int practice)
{
    if (index < 0 || index >= series_count)
        return 0;
    // A series race still running is recorded before the grid is made: the race reset would
    // record it only after, and the next event and its grid depend on it.
    series_record_event();
    Series* s = &series_list[index];
    int lineup[SERIES_FIELD_MAX];
    if (!series_next_lineup(s, lineup))
        return 0;
    const SeriesEvent* e = &s->events[s->completed];
    if (e->track >= 0 && e->track < game_track_count && game_track_names)
        widget_setting_set("Track", game_track_names[e->track]);
    if (race_front.net_disconnect)
        race_front.net_disconnect();
    int event = s->completed;
    // The time limit is passed in ticks, the minutes times 60 divided by tick_length.
    if (!race_reset(lineup, 0, (int)widget_setting_value("Record Demo"), (int)(e->minutes * 60 / tick_length),
                    e->laps, s->skill))
        return 0;
    // Noted only after the reset, which records a running series race itself: noted earlier, the
    // new event would be recorded before it was run.
    if (!practice) {
        series_running = index;
        series_running_event = event;
    }
    return 1;
}

// Setting completed to 0 drops the results, since positions and placings are used only below that
// count. The running event must go too: event 0 in progress would still match completed and be
// recorded.
void series_reset_points(int index)
{
    if (index < 0 || index >= series_count)
        return;
    series_list[index].completed = 0;
    if (series_running == index)
        series_running = series_running_event = -1;
    series_write_standings(&series_list[index]);
}

// Counts an unfinished round as well: with three events done and a round ended by the second, the
// answer is 2.
int series_round_count(const Series* s)
{
    int rounds = 0;
    for (int k = 0; k < s->completed; k++)
        if (ends_round(&s->events[k]) || k == s->completed - 1)
            rounds++;
    return rounds;
}

// Gives -1 for both when there is no such round. The series' last event closes a round in any
// case: with five events and rounds ended by events 1 and 3, round 2 is event 4 alone.
void series_round_events(const Series* s, int round, int* first, int* last)
{
    int r = 0, start = 0;
    *first = *last = -1;
    for (int k = 0; k < s->event_count; k++) {
        if (ends_round(&s->events[k]) || k == s->event_count - 1) {
            if (r == round) {
                *first = start;
                *last = k;
                return;
            }
            r++;
            start = k + 1;
        }
    }
}

// Returns -1 for an unfinished or unknown round or entry, so that 0 can mean a complete round that
// earned nothing.
int series_round_points(const Series* s, int round, int entry)
{
    int first, last;
    series_round_events(s, round, &first, &last);
    if (last < 0 || last >= s->completed || !ends_round(&s->events[last]) || entry < 0 || entry > s->rider_count)
        return -1;
    int placing = s->events[last].placings[entry];
    return s->events[last].round_points[placing < 0 ? 0 : placing >= SERIES_FIELD_MAX ? SERIES_FIELD_MAX - 1 : placing];
}

// rows must have room for rider_count + 1 records; the player's row has the number -1.
void series_table(const Series* s, int rounds, SeriesRow* rows)
{
    int field = s->rider_count + 1;
    int latest = -1;  // the last complete round counted
    // Entry 0 answers for the whole field, because whether a round is complete doesn't depend on
    // the entry.
    for (int r = 0; r < rounds; r++)
        if (series_round_points(s, r, 0) >= 0)
            latest = r;
    int latest_event = -1;
    if (latest >= 0) {
        int first;
        series_round_events(s, latest, &first, &latest_event);
    }
    for (int i = 0; i < field; i++) {
        rows[i].entry = i;
        rows[i].number = i < s->rider_count ? s->numbers[i] : -1;
        rows[i].total = 0;
        for (int r = 0; r < rounds; r++) {
            int points = series_round_points(s, r, i);
            // Keeps the -1 of an incomplete round out of the total.
            if (points > 0)
                rows[i].total += points;
        }
    }
    // On equal totals the better placing in the latest complete round goes first, then the lower
    // entry. Entries differ, so no two rows tie.
    auto before = [&](const SeriesRow& a, const SeriesRow& b) {
        if (a.total != b.total)
            return a.total > b.total;
        if (latest_event >= 0) {
            int pa = s->events[latest_event].placings[a.entry], pb = s->events[latest_event].placings[b.entry];
            if (pa != pb)
                return pa < pb;
        }
        return a.entry < b.entry;
    };
    for (int i = 1; i < field; i++) {
        SeriesRow v = rows[i];
        int j = i;
        while (j > 0 && before(v, rows[j - 1])) {
            rows[j] = rows[j - 1];
            j--;
        }
        rows[j] = v;
    }
}
