// The formatted reader on any data, with the kinds of format the loaders use: numbers,
// widths, sets, %n, literals and suppressed fields. Destinations are guarded by canaries.
#include "engine/stream.h"
#include "fuzz_helper.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

static const char* const formats[] = {
    "%d %d %d",
    " %1[#]%*[^\n]",
    "%f %f %f %lf",
    "%i,%x,%o%n",
    "%15s %15[a-zA-Z_0-9] %n%c",
    "%*s %hd %ld %lld",
    "statue %15s %f %f %f %Lf",
    "%%%d%%",
    "%3c%2[^]]%*d",
    "%s %[a-z]", // no widths: must store nothing
};

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (size < 1)
        return 0;
    const char* format = formats[data[0] % (sizeof formats / sizeof formats[0])];
    data++, size--;
    static unsigned char one;
    FILE* f = size ? fmemopen((void*)data, size, "rb") : fmemopen(&one, 1, "rb");
    if (!f)
        return 0;
    Stream* s = (Stream*)calloc(1, sizeof(Stream));
    stream_attach(s, f, 0, (int64_t)size, 0);
    // Every destination is big enough for what its conversion may store, plus a canary.
    struct Slot {
        char bytes[32];
        char canary[8];
    } slots[6];
    memset(slots, 0x5a, sizeof slots);
    for (int round = 0; round < 64; round++) {
        int r = stream_scanf(s, format, slots[0].bytes, slots[1].bytes, slots[2].bytes, slots[3].bytes,
                             slots[4].bytes, slots[5].bytes);
        for (const Slot& slot : slots)
            for (char c : slot.canary)
                if (c != 0x5a)
                    abort();
        if (r <= 0 && stream_getc(s) < 0)
            break;
    }
    stream_close(s);
    return 0;
}
