// Streams: files, archive members and gzip members, read and written byte by byte,
// by lines, by blocks and with the program's own scanf. Which file or member a path
// opens is the file layer's business (engine/file.h). Main thread only; a stream is
// never shared.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <zlib.h>

static const int STREAM_INPUT_SIZE = 16384;
static const int STREAM_WINDOW_SIZE = 1024;

// One open file, archive slice or gzip member. Allocated by stream_open, freed by stream_close.
struct Stream {
    FILE* file;
    int64_t base_offset;       // where the data starts in the file (0 for real files)
    int64_t length_limit;      // bytes the stream may hand out (member size; huge for files and gzip)
    int64_t position;          // bytes taken so far, counting a byte held as lookahead
    int32_t lookahead;         // one byte taken but not consumed, or -1
    int32_t gzip;              // 1 when the data is inflated
    int64_t compressed_length; // gzip: compressed bytes that belong to the stream
    int64_t compressed_read;   // gzip: compressed bytes read from the file so far
    int32_t end_of_data;       // gzip: the deflate data has ended (or broke off)
    z_stream inflate_state;
    unsigned char input[STREAM_INPUT_SIZE];
    unsigned char window[STREAM_WINDOW_SIZE];
    unsigned char* read_pointer; // next inflated byte of window to hand out
    // Streams opened with a "w" mode write to temp_path and are renamed onto
    // final_path by a close after every write succeeded.
    char* temp_path;
    char* final_path;
    int32_t write_failed;
    // A memory file's writer: what was written goes to the memory file at a good close.
    void* memory;
    char* memory_buffer;
    size_t memory_size;
};

// Opens an '@' path or a plain path; null on failure (nothing logged). Modes are "rb" and "wb".
// A "w" stream writes to a temporary file that its close renames into place.
Stream* stream_open(const char* path, const char* mode);
// Ends inflation, closes the file and frees the stream (null is ignored).
void stream_close(Stream* stream);
// stream_close, and says whether the data landed: 1 for a read stream or a write stream whose
// writes all succeeded and was renamed into place; 0 when the old file (if any) was kept.
int stream_close_checked(Stream* stream);
// Next byte 0..255, or -1 at the end.
int stream_getc(Stream* stream);
// Reads a line (keeping its '\n') of at most n-1 bytes plus NUL; null when nothing was read
// (or n < 1). With n = 1 the result is an empty text.
char* stream_gets(Stream* stream, char* buffer, int n);
// Reads up to n bytes, never past the stream's end; returns the number stored (0 for n <= 0).
int stream_read(Stream* stream, void* buffer, int n);
// The number of fields stored, or -1 (end of data before anything was stored, or a literal
// mismatch). A storing %s or %[ without a width ends the scan there without reading, since
// the destination's size is unknown; "%*s" and "%*[" need none. With 'l', integer
// conversions store a long and %f a double.
int stream_scanf(Stream* stream, const char* format, ...);
// 1 or 0: fails on gzip streams and for offsets outside 0 .. length limit - 1; drops the lookahead.
int stream_seek(Stream* stream, long offset);
// Writes (never compressed; position unchanged). Any failure also makes the close keep the old file.
// 1 on success, 0 on failure.
int stream_putc(Stream* stream, int byte);
// Non-negative on success, negative on failure.
int stream_puts(Stream* stream, const char* text);
// Bytes written.
int stream_write(Stream* stream, const void* data, int n);
// Characters written, negative on failure.
int stream_printf(Stream* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
// 0 on success.
int stream_flush(Stream* stream);

// Fills stream around an open file positioned at base: no lookahead, position 0. With gzip,
// reads the gzip header within the first 16 KiB of the data and starts raw inflation;
// 1, or 0 when that fails (the file is left open for the caller to close).
int stream_attach(Stream* stream, FILE* file, int64_t base, int64_t limit, int gzip);
// A read stream over size bytes of data (kept by the caller until the close); null when
// the stream could not be made.
Stream* stream_open_memory(const void* data, size_t size);
// Fills stream to read size bytes of data; 1 or 0.
int stream_attach_memory(Stream* stream, const void* data, size_t size);
// Fills stream to collect writes in memory, handed to the file layer's memory file at the
// close (engine/file.h, file_memory_set); 1 or 0.
int stream_attach_memory_writer(Stream* stream, void* memory);
// Reads the gzip header at the file's position and starts inflation; 1 or 0.
int stream_read_gzip_header(Stream* stream);
