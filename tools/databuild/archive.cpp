// Byte-level output of the builder: generator, number text, gzip and the archive.
#include "tools/databuild/databuild.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>

void prng_seed(Prng* p, uint64_t seed)
{
    // Xorshift maps a zero state to itself, so a zero seed would yield nothing but zeros.
    p->state = seed ? seed : 0x9e3779b97f4a7c15ull;
}

uint64_t prng_next(Prng* p)
{
    uint64_t x = p->state;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    p->state = x;
    // The multiplication scrambles only the returned value; the stored state stays the plain
    // xorshift result.
    return x * 0x2545f4914f6cdd1dull;
}

double prng_unit(Prng* p)
{
    // Dropping 11 bits leaves 53, which a double holds exactly; dividing by 2^53 keeps the largest
    // result just below 1.
    return (double)(prng_next(p) >> 11) * (1.0 / 9007199254740992.0);
}

void text_int(std::string* out, long long v)
{
    char buf[32];
    int n = 0;
    // Negating in unsigned arithmetic also covers the most negative long long, whose magnitude has
    // no signed counterpart.
    unsigned long long u = v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
    // Digits come out lowest first and are read back from the end; the do loop makes 0 print as
    // "0".
    do {
        buf[n++] = (char)('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0)
        out->push_back('-');
    while (n)
        out->push_back(buf[--n]);
}

void text_fixed(std::string* out, double v, int decimals)
{
    long long scale = 1;
    for (int i = 0; i < decimals; i++)
        scale *= 10;
    bool negative = v < 0;
    double a = negative ? -v : v;
    // Rounding in integers: the printed digits depend only on the double's value.
    long long q = (long long)(a * (double)scale + 0.5);
    // The sign depends on the rounded value, so -0.004 with two decimals prints "0.00", not
    // "-0.00".
    if (negative && q != 0)
        out->push_back('-');
    text_int(out, q / scale);
    if (decimals > 0) {
        out->push_back('.');
        long long frac = q % scale;
        std::string digits;
        // Counting places rather than stopping at zero keeps leading zeros: 2.05 with two decimals
        // gives q 205, frac 5 and digits "05".
        for (int i = 0; i < decimals; i++) {
            digits.insert(digits.begin(), (char)('0' + frac % 10));
            frac /= 10;
        }
        *out += digits;
    }
}

Bytes text_bytes(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

static void put_le32(Bytes* b, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b->push_back((uint8_t)(v >> (8 * i)));
}

Bytes gzip_bytes(const Bytes& data)
{
    // Header: magic, deflate, no flags, mtime 0, XFL 2 (best compression), OS unknown.
    Bytes out = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 2, 255};
    z_stream z = {};
    // Raw deflate with fixed parameters, so the stream depends only on the data.
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        fprintf(stderr, "kestrel_databuild: deflateInit2 failed\n");
        exit(1);
    }
    size_t head = out.size();
    // Room for the worst case lets a single deflate call finish, so any result but Z_STREAM_END is
    // fatal.
    out.resize(head + deflateBound(&z, (uLong)data.size()));
    z.next_in = (Bytef*)data.data();
    z.avail_in = (uInt)data.size();
    z.next_out = out.data() + head;
    z.avail_out = (uInt)(out.size() - head);
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) {
        fprintf(stderr, "kestrel_databuild: deflate failed\n");
        exit(1);
    }
    // Cuts the unused room so the trailer directly follows the deflate data.
    out.resize(head + z.total_out);
    deflateEnd(&z);
    // Checksum and length describe the uncompressed input, not the deflate output.
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, data.data(), (uInt)data.size());
    put_le32(&out, (uint32_t)crc);
    put_le32(&out, (uint32_t)data.size());
    return out;
}

void members_add(std::vector<Member>* members, const std::string& name, const Bytes& data, bool gzip)
{
    Member m;
    m.name = gzip ? name + ".gz" : name;
    m.data = gzip ? gzip_bytes(data) : data;
    members->push_back(m);
}

Bytes archive_bytes(const std::vector<Member>& members)
{
    std::string header;
    for (const Member& m : members) {
        // This is the stored size, after any gzip. No offsets are written: with sizes 10 and 20,
        // the second member starts 10 bytes past the "-" line, so both loops must keep the same
        // order.
        text_int(&header, (long long)m.data.size());
        header += ' ';
        header += m.name;
        header += '\n';
    }
    header += "-\n";
    Bytes out = text_bytes(header);
    for (const Member& m : members)
        out.insert(out.end(), m.data.begin(), m.data.end());
    return out;
}
