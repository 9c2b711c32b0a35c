// Stand-in until demos land: nothing is recorded or played.
#include "race/demo.h"

Stream* demo_play_stream = nullptr;
Stream* demo_record_stream = nullptr;
int demo_rider_count = 0;
int demo_frame_size = 0;
DemoRider demo_riders[160] = {};
const char* demo_track_folder = nullptr;
const char* demo_chosen_file = nullptr;
int demo_accurate_skip = 0;

int demo_open_read() { return 0; }
void demo_close_read() {}
void demo_open_write() {}
void demo_close_write() {}
void demo_write_net_frames() {}
void demo_seek(float) {}
void demo_read_frame() {}
void demo_write_frame() {}
