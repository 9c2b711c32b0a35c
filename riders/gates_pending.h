// Services the gate lists call before their owners land (the auto pilot). Each definition in
// gates_pending.cpp does nothing; delete one when its owner's header exists and include that
// header instead.
#pragma once

struct Bike;

// Auto pilot: a robot that finished slows down along the rest of its followed line.
void autopilot_finish_line(Bike* bike);
