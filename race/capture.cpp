/*
 * Reads finished frames back from OpenGL and takes rendered sound blocks from the audio, writing
 * them to PNG files, standard output or an open sound stream. Screenshot numbers come from a
 * counter that is seeded once from the existing file names and then only counts up. The sound
 * stream is shared state: the open call sets it, each block appends to it, and the close clears
 * it.
 */
#include "race/capture.h"

#include <cstdlib>
#include <cstring>

#include <GL/gl.h>

#include "engine/file.h"
#include "engine/image.h"
#include "engine/mem.h"
#include "engine/stream.h"
#include "platform/quil_audio.h"
#include "platform/quil_log.h"

static int screenshot_counter;
static Stream* audio_stream;

int capture_first_screenshot_number(const char* const* names)
{
    // Starting from 0 makes a null or empty list, or one without screenshots, give number 1.
    unsigned largest = 0;
    for (int i = 0; names && names[i]; i++) {
        // Only a whole name counts: a write's leftover temporary ("screenshot005.png.tmp-...")
        // must not use up a number.
        unsigned n;
        // %n stores how many characters were read and is not counted in sscanf's result, hence the
        // comparison with 1. "screenshot007.png" gives n = 7 and end = 13, where ".png" must be
        // all that is left.
        int end = 0;
        if (sscanf(names[i], "screenshot%u%n", &n, &end) == 1 &&
            (!strcmp(names[i] + end, ".png") || !strcmp(names[i] + end, ".ppm")) && n > largest)
            largest = n;
    }
    return (int)largest + 1;
}

int capture_next_screenshot_number(int* counter, const char* const* names)
{
    if (*counter <= 0) {
        // With 7 as the largest number on disk this returns 8 and leaves 9 in the counter, so
        // later calls no longer look at the names.
        int number = capture_first_screenshot_number(names);
        *counter = number + 1;
        return number;
    }
    return (*counter)++;
}

void capture_save_screenshot(int w, int h)
{
    // The file list is fetched only while the counter is unset. The number is used up even when
    // saving then fails.
    int number =
        capture_next_screenshot_number(&screenshot_counter, screenshot_counter <= 0 ? file_list_all() : nullptr);
    unsigned char* pixels = w > 0 && h > 0 ? (unsigned char*)malloc((size_t)w * h * 3) : nullptr;
    char name[64], message[96];
    int saved = 0;
    if (pixels) {
        glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, pixels);
        snprintf(name, sizeof name, "@screenshot%03d.png", number);
        saved = image_write_png_rgb(name, pixels, w, h);
        free(pixels);
    }
    // Only a file that was written is reported as saved.
    if (saved)
        snprintf(message, sizeof message, "Saved \"screenshot%03d.png\"", number);
    else
        snprintf(message, sizeof message, "Can't save \"screenshot%03d.png\"", number);
    msg_post(message);
}

int capture_write_video_frame(FILE* out, const unsigned char* rgb, int width, int height)
{
    if (fprintf(out, "P6\n%d %d\n255\n", width, height) < 0)
        return 0;
    size_t row = (size_t)width * 3;
    // OpenGL delivers the bottom row first and P6 wants the top row first, so a 480-row frame is
    // written from row 479 down to row 0.
    for (int y = height - 1; y >= 0; y--)
        if (fwrite(rgb + row * y, 1, row, out) != row)
            return 0;
    return fflush(out) == 0;
}

void capture_video_frame(int w, int h)
{
    unsigned char* pixels = (unsigned char*)malloc((size_t)w * h * 3);
    if (!pixels)
        return;
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, pixels);
    capture_write_video_frame(stdout, pixels, w, h);
    free(pixels);
}

int capture_audio_open(const char* path)
{
    audio_stream = stream_open(path, "wb");
    if (!audio_stream)
        quil_log("Can't open '%.950s'\n", path);
    return audio_stream != nullptr;
}

void capture_audio_block(QuilAudio* audio)
{
    if (!audio_stream || !audio)
        return;
    if (const unsigned char* block = quil_audio_render(audio))
        stream_write(audio_stream, block, 1380);
}

void capture_audio_close()
{
    if (audio_stream)
        stream_close(audio_stream);
    // Cleared so that later blocks, or a second close, do nothing.
    audio_stream = nullptr;
}
