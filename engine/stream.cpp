/*
 * Offers one interface for reading and writing plain files, parts of larger files, gzip data and
 * memory, with a scanf of its own. An attach function sets the FILE and limits; readers then take
 * bytes through lookahead, position and, for gzip, the inflate window. stream_getc is the base of
 * the line and formatted readers. Writers go straight to the FILE and record errors in
 * write_failed, which stream_close_checked consults before it renames a temporary file into place
 * or stores a memory buffer. Such output therefore counts only once closed.
 */
#include "engine/stream.h"

#include "engine/file.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

Stream* stream_open(const char* path, const char* mode)
{
    if (!path || !mode)
        return nullptr;
    // The zeroes matter: stream_close_checked chooses how to close by memory and temp_path, which
    // stream_attach does not set.
    Stream* stream = (Stream*)calloc(1, sizeof(Stream));
    if (!stream)
        return nullptr;
    if (!stream_open_path(stream, path, mode)) {
        free(stream);
        return nullptr;
    }
    return stream;
}

int stream_close_checked(Stream* stream)
{
    if (!stream)
        return 0;
    if (stream->gzip)
        inflateEnd(&stream->inflate_state);
    int ok = 1;
    if (stream->memory) {
        ok = !stream->write_failed && fclose(stream->file) == 0;
        // A memory stream's buffer and size are final only after fclose, so the store comes after
        // it and before the free.
        if (ok)
            file_memory_store(stream->memory, stream->memory_buffer, stream->memory_size);
        free(stream->memory_buffer);
    } else if (stream->temp_path) {
        // Only a file whose every byte reached the disk may replace the old one.
        ok = !stream->write_failed && fflush(stream->file) == 0 && !ferror(stream->file) &&
             fsync(fileno(stream->file)) == 0;
        // Closed even after an earlier failure, so that the handle is released; an error that
        // appears only on closing also prevents the rename.
        if (fclose(stream->file) != 0)
            ok = 0;
        // rename replaces the old file in one step, so readers find either the old content or the
        // new, and a failure before it leaves the old file untouched.
        if (ok && rename(stream->temp_path, stream->final_path) != 0)
            ok = 0;
        if (!ok)
            remove(stream->temp_path);
        free(stream->temp_path);
        free(stream->final_path);
    } else {
        fclose(stream->file);
    }
    free(stream);
    return ok;
}

void stream_close(Stream* stream) { stream_close_checked(stream); }

// Nothing is sought here, so file must already stand at base. limit is the number of bytes
// belonging to this stream, counted compressed when gzip is set. On failure the file stays open
// and is the caller's to close.
int stream_attach(Stream* stream, FILE* file, int64_t base, int64_t limit, int gzip)
{
    stream->file = file;
    stream->base_offset = base;
    stream->length_limit = limit;
    stream->position = 0;
    stream->lookahead = -1;
    stream->gzip = gzip ? 1 : 0;
    stream->end_of_data = 0;
    if (gzip && !stream_read_gzip_header(stream)) {
        // Cleared so that closing does not call inflateEnd on a state that was not set up.
        stream->gzip = 0;
        return 0;
    }
    return 1;
}

// fmemopen reads data in place, so the buffer must outlive the stream.
int stream_attach_memory(Stream* stream, const void* data, size_t size)
{
    // fmemopen refuses an empty buffer: a one-byte one with no byte to hand out instead.
    static unsigned char none;
    FILE* f = size ? fmemopen((void*)data, size, "rb") : fmemopen(&none, 1, "rb");
    if (!f)
        return 0;
    if (!stream_attach(stream, f, 0, (int64_t)size, 0)) {
        fclose(f);
        return 0;
    }
    return 1;
}

Stream* stream_open_memory(const void* data, size_t size)
{
    Stream* stream = (Stream*)calloc(1, sizeof(Stream));
    if (stream && !stream_attach_memory(stream, data, size)) {
        free(stream);
        return nullptr;
    }
    return stream;
}

// memory must not be null: it is the handle for file_memory_store and also selects that way of
// closing. Output collects in memory_buffer, and nothing is stored before the close.
int stream_attach_memory_writer(Stream* stream, void* memory)
{
    stream->memory_buffer = nullptr;
    stream->memory_size = 0;
    FILE* f = open_memstream(&stream->memory_buffer, &stream->memory_size);
    if (!f)
        return 0;
    stream->memory = memory;
    stream->write_failed = 0;
    stream_attach(stream, f, 0, INT64_MAX, 0);
    return 1;
}

int stream_read_gzip_header(Stream* stream)
{
    // The limit counted compressed bytes until now. From here position counts inflated bytes,
    // whose total is unknown, so the limit is opened up and compressed_length bounds the input
    // instead.
    stream->compressed_length = stream->length_limit;
    stream->length_limit = INT64_MAX;
    stream->compressed_read = 0;
    stream->end_of_data = 0;
    z_stream* z = &stream->inflate_state;
    memset(z, 0, sizeof *z);
    stream->read_pointer = stream->window;

    int64_t want = stream->compressed_length < STREAM_INPUT_SIZE ? stream->compressed_length : STREAM_INPUT_SIZE;
    size_t got = want > 0 ? fread(stream->input, 1, (size_t)want, stream->file) : 0;
    stream->compressed_read = (int64_t)got;
    const unsigned char* b = stream->input;
    // The whole header must lie within this first block.
    if (got < 10 || b[0] != 0x1f || b[1] != 0x8b || b[2] != 8 || b[3] >= 32)
        return 0;
    // The optional parts come in a fixed order: extra field (4), name (8), comment (16), header
    // checksum (2). With only the name "a.txt", at moves from 10 to 16, past five letters and the
    // zero.
    int flags = b[3];
    size_t at = 10;
    if (flags & 4) {
        if (at + 2 > got)
            return 0;
        // Low byte first: bytes 5 and 1 give 5 + 256 = 261. After the step at is at most got, so
        // got - at cannot wrap.
        size_t extra = (size_t)b[at] | (size_t)b[at + 1] << 8;
        at += 2;
        if (extra > got - at)
            return 0;
        at += extra;
    }
    for (int bit = 8; bit <= 16; bit <<= 1) {
        if (!(flags & bit))
            continue;
        while (at < got && b[at] != 0)
            at++;
        if (at >= got)
            return 0;
        at++;
    }
    if (flags & 2) {
        if (at + 2 > got)
            return 0;
        at += 2;
    }
    z->next_in = stream->input + at;
    z->avail_in = (uInt)(got - at);
    z->next_out = stream->window;
    z->avail_out = STREAM_WINDOW_SIZE;
    // Negative window bits mean raw deflate with a 32 KB window, as the header was parsed above.
    // The checksum and length after the data are not examined.
    if (inflateInit2(z, -15) != Z_OK)
        return 0;
    return 1;
}

// Hands out up to n inflated bytes, inflating into the window as needed; returns the count.
static int stream_fill(Stream* stream, unsigned char* out, int n)
{
    z_stream* z = &stream->inflate_state;
    int given = 0;
    for (;;) {
        // Bytes from read_pointer up to next_out are inflated but not yet handed out. Asked for 10
        // with 4 waiting, the loop copies 4, inflates more and copies the other 6 on a later
        // round.
        int waiting = (int)(z->next_out - stream->read_pointer);
        int take = waiting < n - given ? waiting : n - given;
        if (take > 0) {
            memcpy(out + given, stream->read_pointer, (size_t)take);
            stream->read_pointer += take;
            given += take;
        }
        if (given == n || stream->end_of_data)
            return given;
        // Every waiting byte has been taken by now, so the window may be overwritten. zlib keeps
        // its own history and does not need the earlier output here.
        if (z->avail_out == 0) {
            z->next_out = stream->window;
            z->avail_out = STREAM_WINDOW_SIZE;
            stream->read_pointer = stream->window;
        }
        while (z->avail_out > 0 && !stream->end_of_data) {
            if (z->avail_in == 0) {
                int64_t left = stream->compressed_length - stream->compressed_read;
                size_t want = left < STREAM_INPUT_SIZE ? (size_t)left : STREAM_INPUT_SIZE;
                size_t got = want > 0 ? fread(stream->input, 1, want, stream->file) : 0;
                if (got == 0) {
                    // Truncated data: what was inflated so far stays readable.
                    stream->end_of_data = 1;
                    break;
                }
                stream->compressed_read += (int64_t)got;
                z->next_in = stream->input;
                z->avail_in = (uInt)got;
            }
            int result = inflate(z, Z_NO_FLUSH);
            // The regular end and damaged data both stop here; bytes this call produced are still
            // handed out on the next round.
            if (result != Z_OK)
                stream->end_of_data = 1;
        }
    }
}

int stream_getc(Stream* stream)
{
    // A held byte was counted in position when first read, so it is not counted again.
    if (stream->lookahead >= 0) {
        int c = stream->lookahead;
        stream->lookahead = -1;
        return c;
    }
    if (stream->gzip) {
        unsigned char c;
        if (stream->read_pointer < stream->inflate_state.next_out)
            c = *stream->read_pointer++;
        else if (stream_fill(stream, &c, 1) != 1)
            return -1;
        stream->position++;
        return c;
    }
    // The FILE may continue beyond this stream's part, so the limit has to stop the reading.
    if (stream->position >= stream->length_limit)
        return -1;
    int c = fgetc(stream->file);
    if (c == EOF)
        return -1;
    stream->position++;
    return c;
}

// Keeps the newline. Null means the data ended before any byte was stored, so a last line without
// newline is still returned. With n = 4, "abcdef\n" arrives as "abc", "def" and "\n"; n = 1 gives
// an empty string.
char* stream_gets(Stream* stream, char* buffer, int n)
{
    if (n < 1)
        return nullptr;
    int stored = 0;
    int ended = 0;
    while (stored < n - 1) {
        int c = stream_getc(stream);
        if (c < 0) {
            ended = 1;
            break;
        }
        buffer[stored++] = (char)c;
        if (c == '\n')
            break;
    }
    buffer[stored] = 0;
    return stored == 0 && ended ? nullptr : buffer;
}

int stream_read(Stream* stream, void* buffer, int n)
{
    if (n <= 0)
        return 0;
    unsigned char* out = (unsigned char*)buffer;
    int stored = 0;
    if (stream->lookahead >= 0) {
        out[stored++] = (unsigned char)stream->lookahead;
        stream->lookahead = -1;
    }
    if (stored == n)
        return stored;
    if (stream->gzip) {
        int got = stream_fill(stream, out + stored, n - stored);
        stream->position += got;
        return stored + got;
    }
    // 64 bits wide because the limit can be INT64_MAX. With limit 100 and position 90, a request
    // for 20 bytes becomes 10.
    int64_t left = stream->length_limit - stream->position;
    int64_t want = n - stored;
    if (want > left)
        want = left;
    if (want <= 0)
        return stored;
    size_t got = fread(out + stored, 1, (size_t)want, stream->file);
    stream->position += (int64_t)got;
    return stored + (int)got;
}

int stream_seek(Stream* stream, long offset)
{
    // Inflated data cannot be entered midway, so gzip streams refuse. The exact end is refused
    // too: a 100-byte stream accepts 0 to 99.
    if (stream->gzip || offset < 0 || offset >= stream->length_limit)
        return 0;
    if (fseeko(stream->file, (off_t)(stream->base_offset + offset), SEEK_SET) != 0)
        return 0;
    // Changed only after fseeko succeeds, so a failed seek keeps the held byte and position.
    stream->lookahead = -1;
    stream->position = offset;
    return 1;
}

// ---- formatted reading

static int stream_scan_peek(Stream* stream)
{
    // The next stream_getc returns the same byte again. Only one can be held, so the scanner has
    // to decide on one byte at a time.
    int c = stream_getc(stream);
    if (c >= 0)
        stream->lookahead = c; // already counted in position
    return c;
}

static int stream_scan_is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// 99 exceeds the bases used here and so ends a number; 'g' gives 16, which base 16 refuses as
// well.
static int stream_scan_digit(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 99;
}

// A held byte is in position but not yet used: position 3 with a byte held means 2 consumed.
static int64_t stream_scan_consumed(const Stream* stream) { return stream->position - (stream->lookahead >= 0); }

// Reads an integer of the given base (0 = %i's prefix rules) within width bytes; 1 when at
// least one digit was read. Accumulates unsigned so that overlong numbers wrap, not trap.
static int stream_scan_integer(Stream* stream, int base, long width, uint64_t* value)
{
    long used = 0;
    int negative = 0;
    int digits = 0;
    uint64_t v = 0;
    int c = stream_scan_peek(stream);
    if ((c == '+' || c == '-') && used < width) {
        negative = c == '-';
        stream_getc(stream);
        used++;
        c = stream_scan_peek(stream);
    }
    if (base == 0) {
        base = 10;
        // A leading 0 selects octal and a following x hexadecimal: "017" gives 15 and "0x1F" gives
        // 31.
        if (c == '0' && used < width) {
            stream_getc(stream);
            used++;
            digits = 1; // the 0 alone is a number
            base = 8;
            c = stream_scan_peek(stream);
            if ((c == 'x' || c == 'X') && used < width) {
                stream_getc(stream);
                used++;
                base = 16;
            }
        }
    }
    while (used < width) {
        c = stream_scan_peek(stream);
        int d = c < 0 ? 99 : stream_scan_digit(c);
        if (d >= base)
            break;
        stream_getc(stream);
        used++;
        digits++;
        // For "-12" this builds 12, which is then negated to 2^64 - 12; stream_scanf narrows that
        // to -12.
        v = v * (uint64_t)base + (uint64_t)d;
    }
    *value = negative ? (uint64_t)0 - v : v;
    return digits > 0;
}

// Decimal digits as a 64-bit-mantissa number scaled by powers of ten; 1 when a digit was read.
static int stream_scan_float(Stream* stream, long width, long double* value)
{
    static const int max_exponent = 20000; // far beyond the range; keeps the int from overflowing
    long used = 0;
    int negative = 0;
    int digits = 0;
    int point = 0;
    long exponent = 0;
    long double m = 0;
    int c = stream_scan_peek(stream);
    if ((c == '+' || c == '-') && used < width) {
        negative = c == '-';
        stream_getc(stream);
        used++;
    }
    while (used < width) {
        c = stream_scan_peek(stream);
        if (c >= '0' && c <= '9') {
            // Digits after the point enter m like the others and lower the exponent: "12.5e1"
            // gives m = 125 and exponent -1, which e1 brings back to 0, so the value is 125.
            m = m * 10 + (c - '0');
            if (point && exponent > -max_exponent)
                exponent--;
            digits++;
        } else if (c == '.' && !point) {
            point = 1;
        } else {
            break;
        }
        stream_getc(stream);
        used++;
    }
    if (!digits)
        return 0;
    c = stream_scan_peek(stream);
    if ((c == 'e' || c == 'E') && used < width) {
        stream_getc(stream);
        used++;
        int exp_negative = 0;
        long e = 0;
        c = stream_scan_peek(stream);
        if ((c == '+' || c == '-') && used < width) {
            exp_negative = c == '-';
            stream_getc(stream);
            used++;
        }
        while (used < width) {
            c = stream_scan_peek(stream);
            if (c < '0' || c > '9')
                break;
            if (e < max_exponent)
                e = e * 10 + (c - '0');
            stream_getc(stream);
            used++;
        }
        exponent += exp_negative ? -e : e;
    }
    if (exponent > max_exponent)
        exponent = max_exponent;
    if (exponent < -max_exponent)
        exponent = -max_exponent;
    // Entry k is 10^(2^k), the square of the one before. The top entries need a long double with a
    // wider range than double.
    static long double powers[13]; // 10^1, 10^2, 10^4, ... 10^4096
    if (powers[0] == 0) {
        powers[0] = 10;
        for (int k = 1; k < 13; k++)
            powers[k] = powers[k - 1] * powers[k - 1];
    }
    long e = exponent < 0 ? -exponent : exponent;
    // Thirteen entries, one per bit, cover exponents up to 8191, so larger ones are cut down
    // first: 20000 falls to 7712, which is 4096 + 2048 + 1024 + 512 + 32.
    while (e >= 8192) {
        m = exponent < 0 ? m / powers[12] : m * powers[12];
        e -= 4096;
    }
    for (int k = 0; k < 13; k++)
        if (e & (1L << k))
            m = exponent < 0 ? m / powers[k] : m * powers[k];
    *value = negative ? -m : m;
    return 1;
}

// Returns the number of values stored, or -1 when a literal does not match, whatever was stored
// before, or when the data ends before the first value. A byte that stops a match stays in
// lookahead for the next read. Pointers must have the types the length letters select.
int stream_scanf(Stream* stream, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int stored = 0;
    int64_t start = stream_scan_consumed(stream);
    const char* p = format;
    while (*p) {
        unsigned char f = (unsigned char)*p;
        if (stream_scan_is_space(f)) {
            while (stream_scan_is_space(stream_scan_peek(stream)))
                stream_getc(stream);
            p++;
            continue;
        }
        if (f != '%') {
            int c = stream_getc(stream);
            if (c != f) {
                if (c >= 0)
                    stream->lookahead = c;
                stored = -1;
                break;
            }
            p++;
            continue;
        }
        p++;
        int suppress = 0, half = 0, longs = 0, extended = 0;
        long width = -1;
        for (;; p++) {
            if (*p == '*')
                suppress = 1;
            else if (*p >= '0' && *p <= '9') {
                // -1 means no width was written; the first digit starts from 0, so "%12s" builds 1
                // and then 12.
                if (width < 0)
                    width = 0;
                if (width < 100000000) // wider than any data; keeps the number in range
                    width = width * 10 + (*p - '0');
            }
            else if (*p == 'h')
                half = 1;
            else if (*p == 'l')
                longs++;
            else if (*p == 'L' || *p == 'q')
                extended = 1;
            else
                break;
        }
        char conv = *p;
        if (!conv)
            break;
        p++;
        if (conv == 'n') {
            // After "%d" has read 42 from "42 x" the space is held, so position is 3 and n is 2.
            // The value is not included in the returned count.
            int64_t n = stream_scan_consumed(stream) - start;
            if (!suppress) {
                if (half)
                    *va_arg(ap, short*) = (short)n;
                else if (longs == 1)
                    *va_arg(ap, long*) = (long)n;
                else if (longs >= 2)
                    *va_arg(ap, long long*) = (long long)n;
                else
                    *va_arg(ap, int*) = (int)n;
            }
            continue;
        }
        if (conv == '%') {
            int c = stream_getc(stream);
            if (c != '%') {
                if (c >= 0)
                    stream->lookahead = c;
                stored = -1;
                break;
            }
            continue;
        }
        // Storing text without a width could overrun the caller's buffer: stop instead.
        if ((conv == 's' || conv == '[') && !suppress && width < 0)
            break;
        if (conv != 'd' && conv != 'i' && conv != 'o' && conv != 'x' && conv != 'X' && conv != 'f' &&
            conv != 's' && conv != 'c' && conv != '[')
            break;
        // The large default applies to numbers and suppressed text, since stored text without a
        // width was refused above.
        if (width < 0)
            width = conv == 'c' ? 1 : 1000000;
        unsigned char set[256];
        if (conv == '[') {
            int negate = 0;
            if (*p == '^') {
                negate = 1;
                p++;
            }
            memset(set, 0, sizeof set);
            const char* q = p;
            // A ] directly after [ or [^ belongs to the set and does not end it.
            if (*q == ']')
                set[(unsigned char)*q++] = 1;
            while (*q && *q != ']') {
                unsigned char lo = (unsigned char)*q;
                // A - between two characters makes a range; just before the closing ] it stands
                // for itself. "a-f" sets six entries, while the reversed "f-a" sets only f, - and
                // a.
                if (q[1] == '-' && q[2] && q[2] != ']') {
                    unsigned char hi = (unsigned char)q[2];
                    if (lo <= hi)
                        for (int ch = lo; ch <= hi; ch++)
                            set[ch] = 1;
                    else
                        set[lo] = set[(unsigned char)'-'] = set[hi] = 1;
                    q += 3;
                } else {
                    set[lo] = 1;
                    q++;
                }
            }
            if (!*q)
                break; // unterminated set: a malformed format ends the scan
            p = q + 1;
            if (negate)
                for (int ch = 0; ch < 256; ch++)
                    set[ch] = !set[ch];
        }
        if (conv != 'c' && conv != '[')
            while (stream_scan_is_space(stream_scan_peek(stream)))
                stream_getc(stream);
        // The end of data gives -1 if nothing was stored yet, whereas a failed conversion further
        // down returns the count so far.
        if (stream_scan_peek(stream) < 0) {
            if (stored == 0)
                stored = -1;
            break;
        }
        int matched = 0;
        if (conv == 'd' || conv == 'i' || conv == 'o' || conv == 'x' || conv == 'X') {
            int base = conv == 'd' ? 10 : conv == 'i' ? 0 : conv == 'o' ? 8 : 16;
            uint64_t v;
            matched = stream_scan_integer(stream, base, width, &v);
            if (matched && !suppress) {
                if (half)
                    *va_arg(ap, short*) = (short)v;
                else if (longs == 1)
                    *va_arg(ap, long*) = (long)v;
                else if (longs >= 2)
                    *va_arg(ap, long long*) = (long long)v;
                else
                    *va_arg(ap, int*) = (int)v;
            }
        } else if (conv == 'f') {
            long double v;
            matched = stream_scan_float(stream, width, &v);
            if (matched && !suppress) {
                if (extended || longs >= 2)
                    *va_arg(ap, long double*) = v;
                else if (longs == 1)
                    *va_arg(ap, double*) = (double)v;
                else
                    *va_arg(ap, float*) = (float)v;
            }
        } else {
            // A suppressed conversion takes no pointer, so the call must not pass one. The width
            // leaves out the final zero: "%15s" needs 16 bytes. Bytes read by c get no final zero.
            char* out = suppress ? nullptr : va_arg(ap, char*);
            long n = 0;
            while (n < width) {
                int c = stream_scan_peek(stream);
                if (c < 0)
                    break;
                if (conv == 's' && stream_scan_is_space(c))
                    break;
                if (conv == '[' && !set[c])
                    break;
                stream_getc(stream);
                if (out)
                    out[n] = (char)c;
                n++;
            }
            if (out && conv != 'c' && n > 0) // a failed match leaves the destination alone
                out[n] = 0;
            matched = n > 0;
        }
        if (!matched)
            break;
        if (!suppress)
            stored++;
    }
    va_end(ap);
    return stored;
}

// ---- writing

int stream_putc(Stream* stream, int byte)
{
    // The writers raise write_failed and do not lower it, so one early error still counts at the
    // close.
    if (fputc(byte, stream->file) == EOF) {
        stream->write_failed = 1;
        return 0;
    }
    return 1;
}

int stream_puts(Stream* stream, const char* text)
{
    int r = fputs(text, stream->file);
    if (r < 0)
        stream->write_failed = 1;
    return r;
}

// A short write returns the bytes accepted and marks the failure; n of 0 or less writes nothing
// and marks none.
int stream_write(Stream* stream, const void* data, int n)
{
    if (n <= 0)
        return 0;
    size_t w = fwrite(data, 1, (size_t)n, stream->file);
    if (w < (size_t)n)
        stream->write_failed = 1;
    return (int)w;
}

int stream_printf(Stream* stream, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = vfprintf(stream->file, format, ap);
    va_end(ap);
    if (r < 0)
        stream->write_failed = 1;
    return r;
}

// Returns 0 on success, as fflush does. Output is buffered, so an error from an earlier write may
// appear only now and is recorded for the close.
int stream_flush(Stream* stream)
{
    int r = fflush(stream->file);
    if (r != 0)
        stream->write_failed = 1;
    return r;
}
