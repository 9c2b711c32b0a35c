// Capture of what the program shows and plays: numbered screenshots, raw video frames on
// standard output ("--record-video") and the rendered sound ("--record-audio").
#pragma once
#include <cstdio>

struct QuilAudio;

// The number the first screenshot of a run gets: one past the largest "screenshot%u" in the names.
int capture_first_screenshot_number(const char* const* names);
// The next screenshot's number; *counter (0 at start) remembers the one after it.
int capture_next_screenshot_number(int* counter, const char* const* names);
// Saves the window's width x height pixels as "@screenshot%03d.png" (numbered on from the
// run's first) and posts the result.
void capture_save_screenshot(int width, int height);

// Writes one raw video frame: "P6\n%d %d\n255\n" and the rows top first from rgb rows stored
// bottom first. 1 on success, 0 when writing failed.
int capture_write_video_frame(FILE* out, const unsigned char* rgb_bottom_up, int width, int height);
// Reads the drawn width x height frame and writes it to standard output as a video frame.
void capture_video_frame(int width, int height);

// Opens the sound recording to path; 0 (logged) when it can't be opened.
int capture_audio_open(const char* path);
// Renders the audio's next block into the recording; nothing while none is open.
void capture_audio_block(QuilAudio* audio);
// Closes the recording, if open.
void capture_audio_close();
