// Demo files: recording every rider's pose frames, playback, seeking and ghosts.
// Main thread only.
#pragma once

struct Stream;

struct DemoRider {
    const char* bike_name;
    const char* number;
    const char* body_texture;
    const char* bike_texture;
    const char* wheels_texture;
    const char* head_texture;
};

extern Stream* demo_play_stream;
extern Stream* demo_record_stream;
extern int demo_rider_count;
extern int demo_frame_size;
extern DemoRider demo_riders[160];
extern const char* demo_track_folder;
extern const char* demo_chosen_file; // the file demo_open_read opens, or none
extern int demo_accurate_skip;       // "--accurate-skip": seek by simulating every tick

// Opens demo_chosen_file and reads its header; 1 when it can be played.
int demo_open_read();
void demo_close_read();
void demo_open_write();
void demo_close_write();
void demo_write_net_frames();
// Moves playback by seconds (negative: back).
void demo_seek(float seconds);
// Reads and applies one frame per demo rider, as the race tick does.
void demo_read_frame();
// Writes one recorded frame (every slot with a bike driven locally or by the auto pilot).
void demo_write_frame();
