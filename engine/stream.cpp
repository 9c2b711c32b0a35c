#include "engine/stream.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

// Placeholder over stdio until the file layer lands: '@' names are tried in the home
// folder ($XDG_DATA_HOME or ~/.local/share, then "/Kestrel/") and then in $KS_HOME;
// no archives, no gzip.
struct Stream {
    FILE* file;
};

static FILE* open_at_path(const char* name, const char* mode)
{
    std::string home;
    if (const char* x = getenv("XDG_DATA_HOME"))
        home = x;
    else if (const char* h = getenv("HOME"))
        home = std::string(h) + "/.local/share";
    home += "/Kestrel/";
    FILE* f = fopen((home + name).c_str(), mode);
    if (!f && mode[0] == 'r')
        if (const char* ks = getenv("KS_HOME"))
            f = fopen((std::string(ks) + "/" + name).c_str(), mode);
    return f;
}

Stream* stream_open(const char* path, const char* mode)
{
    FILE* f = path[0] == '@' ? open_at_path(path + 1, mode) : fopen(path, mode);
    if (!f)
        return nullptr;
    Stream* s = (Stream*)malloc(sizeof(Stream));
    s->file = f;
    return s;
}

void stream_close(Stream* stream)
{
    fclose(stream->file);
    free(stream);
}

int stream_getc(Stream* stream) { return fgetc(stream->file); }
char* stream_gets(Stream* stream, char* buffer, int n) { return fgets(buffer, n, stream->file); }
int stream_read(Stream* stream, void* buffer, int n) { return (int)fread(buffer, 1, (size_t)n, stream->file); }

int stream_scanf(Stream* stream, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = vfscanf(stream->file, format, ap);
    va_end(ap);
    return r;
}

int stream_seek(Stream* stream, long offset) { return fseek(stream->file, offset, SEEK_SET) == 0; }
int stream_putc(Stream* stream, int byte) { return fputc(byte, stream->file) != EOF; }
int stream_puts(Stream* stream, const char* text) { return fputs(text, stream->file); }
int stream_write(Stream* stream, const void* data, int n) { return (int)fwrite(data, 1, (size_t)n, stream->file); }

int stream_printf(Stream* stream, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = vfprintf(stream->file, format, ap);
    va_end(ap);
    return r;
}

int stream_flush(Stream* stream) { return fflush(stream->file); }
