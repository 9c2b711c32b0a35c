// Engine sound: each rider's engine synthesised into a looping voice. Main thread only.
#pragma once

struct Bike;
struct QuilSound;

// Makes the bike's engine voice from file_name (a ".braap" or none for the built-in).
void engine_sound_create(QuilSound** sound, Bike* bike, const char* file_name);
// Refills the voice from the bike's engine state; volume 0..1.
void engine_sound_update(Bike* bike, QuilSound* sound, float volume);
// Frees the shared engine tables.
void engine_sound_free_tables();
