// gzip members: any bytes as a gzip stream of an archive slice, read back by every reader.
// The first byte picks the reading style; the slice ends before the last 8 bytes so that
// reading past the member would show.
#include "engine/stream.h"
#include "fuzz_helper.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (size < 1)
        return 0;
    int style = data[0] % 4;
    data++, size--;
    int64_t limit = size > 8 ? (int64_t)size - 8 : (int64_t)size;
    static unsigned char one;
    FILE* f = size ? fmemopen((void*)data, size, "rb") : fmemopen(&one, 1, "rb");
    if (!f)
        return 0;
    Stream* s = (Stream*)calloc(1, sizeof(Stream));
    if (!stream_attach(s, f, 0, limit, 1)) {
        fclose(f);
        free(s);
        return 0;
    }
    char buf[2048];
    long total = 0;
    // Inflation is bounded by the data (a deflate bomb of a few KiB can still give MiBs).
    for (int rounds = 0; rounds < 100000; rounds++) {
        int n;
        if (style == 0)
            n = stream_getc(s) >= 0;
        else if (style == 1)
            n = stream_read(s, buf, 1 + rounds % (int)sizeof buf);
        else if (style == 2)
            n = stream_gets(s, buf, 1 + rounds % (int)sizeof buf) ? 1 : 0;
        else {
            int v;
            float x;
            n = stream_scanf(s, "%d %f %15s %*[^\n]", &v, &x, buf) > 0 || stream_getc(s) >= 0;
        }
        if (n <= 0)
            break;
        total += n;
    }
    if (stream_seek(s, 0) != 0)
        abort();
    stream_close(s);
    (void)total;
    return 0;
}
