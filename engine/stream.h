// Streams: files, archive members and gzip members, read and written byte by byte,
// by lines, by blocks and with the program's own scanf.
#pragma once
#include <cstddef>

struct Stream;

// Opens an '@' path or a plain path; null on failure. Modes are "rb" and "wb".
Stream* stream_open(const char* path, const char* mode);
// Ends inflation, closes the file and frees the stream.
void stream_close(Stream* stream);
// Next byte 0..255, or -1 at the end.
int stream_getc(Stream* stream);
// Reads a line (keeping its '\n') of at most n-1 bytes; null when nothing was read.
char* stream_gets(Stream* stream, char* buffer, int n);
// Reads up to n bytes; returns the number stored.
int stream_read(Stream* stream, void* buffer, int n);
// The number of fields stored, or -1. Every %s and %[ must carry a width.
int stream_scanf(Stream* stream, const char* format, ...);
// 1 or 0 (gzip streams cannot seek).
int stream_seek(Stream* stream, long offset);
int stream_putc(Stream* stream, int byte);
int stream_puts(Stream* stream, const char* text);
int stream_write(Stream* stream, const void* data, int n);
int stream_printf(Stream* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
int stream_flush(Stream* stream);
