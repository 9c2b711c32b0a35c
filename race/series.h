// Points series: championships of several events and their standings files.
#pragma once

// Reads every ".series" file of the game data and its standings.
void series_load_all();
// Records the result of the series race that just ended or was abandoned.
void series_record_event();
