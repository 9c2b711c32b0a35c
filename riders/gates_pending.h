// Services the gate lists call before their owners land (the learned lines and the auto
// pilot). Each definition in gates_pending.cpp does nothing; delete one when its owner's
// header exists and include that header instead.
#pragma once

struct Bike;

// Learned lines, step "sample": every 32 ticks a line point of a rider whose personality row
// is 0 goes into the sample buffer of its current section's parity.
void lines_sample(Bike* bike);
// Learned lines, step "fall": a rider that just fell (stopped state 1, which becomes 2); for
// a robot its recent lines are charged a failure.
void lines_fall_check(Bike* bike, int robot);
// Learned lines at a gate that ends a timing section, gate being its number in the race and
// expected 1 when it was the rider's next gate: a robot's line statistics, or, for a rider
// with personality row 0, storing the line of the section before (only when expected;
// otherwise its sample buffers are emptied).
void lines_section_end(Bike* bike, int gate, int expected, int robot);
// Auto pilot: a robot that finished slows down along the rest of its followed line.
void autopilot_finish_line(Bike* bike);
