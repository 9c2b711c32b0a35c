// ".series" and standings reading from memory: the input is a series text, a NUL, then a
// standings text. Whatever they hold, an accepted series keeps its field, events and
// points within their limits, the standings count no more events than there are with
// positions inside the field, and the placings, the grid and the standings table that
// follow from them stay inside the field too.
#include <stdlib.h>

#include <cstdint>
#include <cstring>

#include "race/series.h"

static int any_track(const char* folder) { return folder[0] == '-' ? -1 : 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = (const char*)data;
    const void* nul = memchr(data, 0, size);
    size_t series_size = nul ? (size_t)((const uint8_t*)nul - data) : size;
    static Series s;
    if (!series_parse(&s, "@fuzz.series", text, series_size, any_track))
        return 0;
    s.standings_file = "@fuzz.series_standings";
    if (s.rider_count < 0 || s.rider_count > SERIES_RIDERS_MAX || s.event_count < 1 ||
        s.event_count > SERIES_EVENTS_MAX || s.skill < 0 || s.skill > 2)
        abort();
    for (int k = 0; k < s.event_count; k++)
        for (int i = 0; i < SERIES_FIELD_MAX; i++)
            if (s.events[k].moto_points[i] < 0 || s.events[k].moto_points[i] > SERIES_POINTS_LIMIT ||
                s.events[k].round_points[i] < 0 || s.events[k].round_points[i] > SERIES_POINTS_LIMIT)
                abort();
    if (nul)
        series_parse_standings(&s, text + series_size + 1, size - series_size - 1);
    int field = s.rider_count + 1;
    if (s.completed < 0 || s.completed > s.event_count)
        abort();
    for (int k = 0; k < s.completed; k++)
        for (int i = 0; i < field; i++)
            if (s.events[k].positions[i] < 0 || s.events[k].positions[i] >= field)
                abort();
    series_compute_placings(&s);
    int lineup[SERIES_FIELD_MAX];
    if (series_next_lineup(&s, lineup)) {
        int used = 0;
        for (int code : lineup)
            used += code != 0;
        if (used != field)
            abort();
    }
    SeriesRow rows[SERIES_FIELD_MAX];
    series_table(&s, series_round_count(&s), rows);
    int seen[SERIES_FIELD_MAX] = {};
    for (int i = 0; i < field; i++) {
        if (rows[i].entry < 0 || rows[i].entry >= field || seen[rows[i].entry]++)
            abort();
        if (i && rows[i].total > rows[i - 1].total)
            abort();
    }
    series_free(&s);
    return 0;
}
