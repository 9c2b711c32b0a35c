// The points series: "sprint.series", two one-race rounds over both tracks, and
// "championship.series", three rounds of two motos each, each against its own field of
// numbered robots from the race's roster.
#include "tools/databuild/databuild.h"

namespace {

// Points by finishing position or placing: 25, 22, 20, 18, 16, then one less down to 1,
// 0 for the rest of the 40 read.
std::string points_row(bool zero)
{
    static const int top[5] = {25, 22, 20, 18, 16};
    std::string s;
    for (int i = 0; i < 40; i++) {
        // The fixed table covers indexes 0 to 4 and the formula carries on from it: i = 5 gives
        // 15, i = 19 gives 1, and from i = 20 the result is held at 0 instead of going negative.
        int p = zero ? 0 : i < 5 ? top[i] : 20 - i > 0 ? 20 - i : 0;
        text_int(&s, p);
        s += i < 39 ? " " : "\n";
    }
    return s;
}

struct EventRow {
    const char* name;
    const char* track;
    int minutes, laps;
    // Set on the last moto of a round; it decides whether the event's second points row holds
    // points or zeros.
    bool ends_round;
};

// Writes the quoted name, rider count and skill, the numbers, the event count, then three lines
// per event. Names are quoted because they contain spaces; skill and track are written bare, so
// each must be one word.
std::string series_text(const char* name, const char* skill, const int* numbers, int riders,
                        const EventRow* events, int event_count)
{
    std::string s = "\"";
    s += name;
    s += "\"\n";
    text_int(&s, riders);
    s += " ";
    s += skill;
    s += "\n";
    for (int i = 0; i < riders; i++) {
        text_int(&s, numbers[i]);
        // The last number ends the line, so riders must be at least 1 or no line break is written
        // here.
        s += i + 1 < riders ? " " : "\n";
    }
    text_int(&s, event_count);
    s += "\n";
    for (int k = 0; k < event_count; k++) {
        const EventRow& e = events[k];
        s += "\"";
        s += e.name;
        s += "\" ";
        s += e.track;
        s += " ";
        text_int(&s, e.minutes);
        s += " ";
        text_int(&s, e.laps);
        s += "\n";
        s += points_row(false);
        // A moto that doesn't end its round still gets a full row, of 40 zeros, so every event
        // keeps the same three-line layout.
        s += points_row(!e.ends_round);
    }
    return s;
}

}  // namespace

void series_build(std::vector<Member>* members)
{
    static const int sprint_riders[5] = {20, 31, 45, 52, 60};
    static const EventRow sprint[2] = {
        {"Rabbit Hill Opener", "rabbithill", 0, 2, true},
        {"Flat Out Final", "testflat", 0, 3, true},
    };
    // The counts 5 and 2 are passed by hand and must match the array lengths, since series_text
    // has no other bound.
    members_add(members, "sprint.series",
                text_bytes(series_text("Two Track Sprint", "Novice", sprint_riders, 5, sprint, 2)), false);

    static const int championship_riders[9] = {21, 27, 33, 38, 44, 57, 66, 72, 88};
    static const EventRow championship[6] = {
        {"Round 1 Moto 1", "rabbithill", 0, 2, false}, {"Round 1 Moto 2", "rabbithill", 0, 2, true},
        {"Round 2 Moto 1", "testflat", 0, 3, false},   {"Round 2 Moto 2", "testflat", 0, 3, true},
        {"Round 3 Moto 1", "rabbithill", 5, 1, false}, {"Round 3 Moto 2", "rabbithill", 5, 1, true},
    };
    members_add(members, "championship.series",
                text_bytes(series_text("Kestrel Motocross Championship", "Amateur", championship_riders, 9,
                                       championship, 6)),
                false);
}
