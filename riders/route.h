// Route planning over the learned lines: a line of one stored section may be followed by a
// line of the next only when the second starts on the circle the first is turning on; a
// dynamic program over the sections finds the cheapest chain per route type. The three route
// tables (types 0, 1, 2) hold one line id per stored section, 0 for none; they are planned at
// race reset and read by the auto pilot. Main thread only.
#pragma once
#include <cstdint>
#include "riders/lines.h"

enum {
    ROUTE_NO_LINK = 100000000, // a missing connection, above any chain cost
    ROUTE_UNUSABLE = 1000000,  // a line its route type cannot use
    ROUTE_NO_CHOICE = 45,      // a choice byte where no line connects
};

// Centre of the circle through three points in the x/z plane, y of p1; nearly collinear
// points give a point 10^6 ft away on the bisector of p1 p2.
LinePoint lines_circle_center(const LinePoint* p1, const LinePoint* p2, const LinePoint* p3);
// 1 when slot a (of one section) may be followed by slot b (of the next).
int route_connects(const LineSlot* a, const LineSlot* b);
// The cost of a slot under route type 0..3 (another type costs as 3).
int route_line_cost(const LineSlot* slot, int route_type);
// The dynamic program over the folded sections a .. a + n - 1 of store (layout's SF, SL):
// afterwards cost[i*45 + j] is the cheapest chain starting with slot i of section a and
// arriving at slot j of section a + n; choices (at least (n - 1) x 2025 bytes, may be none
// when n is 1) record the slot of every later section.
void lines_route_cost(uint8_t* choices, int32_t* cost, const LineStore* store, int sf, int sl, int a,
                int n, int route_type);
// Plans one route type into table (sf + sl ints): the normal lap, then the first lap. The
// two costs in ticks go to *first_cost and *lap_cost when given.
void lines_plan_route(int32_t* table, const LineStore* store, int sf, int sl, int route_type,
                int32_t* first_cost, int32_t* lap_cost);
// Plans route types 0, 1, 2 of the loaded track into its route tables; nothing on an untimed
// track, without a store or without a lap section.
void route_compute_tables();
