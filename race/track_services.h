// Services the flaggers call before their owners land. Each definition in
// track_services.cpp does nothing and returns 0; delete it when its owner's header
// declares it.
#pragma once

struct Bike;

// --- rider drawing ---
// True when the rider is stopped or fallen and has not finished.
int race_rider_down(Bike* bike);
