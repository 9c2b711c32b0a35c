/*
 * Exercises the stream layer: opening plain files, gzip files and '@' members, then reading,
 * seeking, scanning and writing through the same Stream. Tests on the fixture class write their
 * input into a temp folder and open it again by path, while the member tests open names starting
 * with '@'. Many scan tests end with stream_getc, because the byte it returns shows exactly how
 * much input the call before it used up. That byte may come from the one-byte lookahead a scan
 * leaves behind, which later reads must hand out first.
 */
#include "engine/stream.h"

#include "file_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <unistd.h>

// Streams on plain paths in a temp folder of their own (no '@', so no index entries needed).
class StreamFiles : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        dir = support_temp_dir("kestrel_stream_");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { support_remove_tree(dir); }
    // A stream reading data from a fresh file.
    Stream* open_data(const std::string& data, const char* name = "data")
    {
        std::string path = dir + "/" + name;
        support_write_file(path, data);
        return stream_open(path.c_str(), "rb");
    }
    // Reads up to the first negative result. Bytes come back as 0 to 255, so a 0xff byte in binary
    // data is not taken for the end.
    std::string read_all(Stream* s)
    {
        std::string out;
        for (int c; (c = stream_getc(s)) >= 0;)
            out.push_back((char)c);
        return out;
    }
};

TEST_F(StreamFiles, GzipFromTheToolAndFromZlibReadBackIdentical)
{
    std::string data = fixture_pattern(300000, 7);
    struct Case {
        const char* how;
        std::string gz;
    } cases[] = {{"gzip tool", fixture_gzip_tool(data)}, {"zlib with every header field", fixture_gzip_zlib(data)}};
    for (const Case& c : cases) {
        ASSERT_GT(c.gz.size(), 100u) << c.how;
        // Both cases write the same name, so the second replaces the first; the streams on it are
        // closed by then.
        support_write_file(dir + "/t.hf.gz", c.gz);
        // The plain name is missing, so the ".gz" beside it is opened and inflated.
        Stream* s = stream_open((dir + "/t.hf").c_str(), "rb");
        ASSERT_NE(s, nullptr) << c.how;
        EXPECT_EQ(s->gzip, 1);
        std::string got = read_all(s);
        stream_close(s);
        EXPECT_TRUE(got == data) << c.how << ": " << got.size() << " of " << data.size() << " bytes";

        // The same through block reads of odd sizes, across the 1,024-byte window.
        s = stream_open((dir + "/t.hf").c_str(), "rb");
        ASSERT_NE(s, nullptr);
        std::string blocks;
        char buf[3000];
        // The sizes run 1, 8, 57, 400, 2801, 1614 and so on. The remainder plus 1 stays between 1
        // and 2999, so a request fits buf and is never 0, which would return 0 and end the loop
        // early.
        for (int n, size = 1; (n = stream_read(s, buf, size)) > 0; size = size * 7 % 2999 + 1)
            blocks.append(buf, (size_t)n);
        stream_close(s);
        EXPECT_TRUE(blocks == data) << c.how;

        // A ".gz" name that opens directly is read raw.
        s = stream_open((dir + "/t.hf.gz").c_str(), "rb");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->gzip, 0);
        EXPECT_TRUE(read_all(s) == c.gz);
        stream_close(s);
    }
}

TEST_F(StreamFiles, GzipHeadersThatFail)
{
    std::string good = fixture_gzip_zlib("hello gzip\n");
    ASSERT_GT(good.size(), 10u);
    std::string reserved = good;
    // Byte 3 of a gzip header holds the flags, and bit 5 is reserved there. The rest of the file
    // stays valid, so this bit alone must cause the refusal.
    reserved[3] |= 32;
    // Flag 4 announces an extra field, whose length follows low byte first: ff 7f is 32,767, more
    // than the 20,000 bytes present. The explicit length 10 is needed because the header contains
    // NUL bytes, at which a plain C string would stop.
    std::string long_extra = std::string("\x1f\x8b\x08\x04\0\0\0\0\0\x03", 10) + std::string("\xff\x7f", 2) +
                             std::string(20000, 'e');
    // Flag 8 announces a file name that runs up to a NUL; here the data ends before one comes.
    std::string name_unended = std::string("\x1f\x8b\x08\x08\0\0\0\0\0\x03", 10) + "name without end";
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"flag bit 5", reserved},
        {"extra field past the first 16 KiB", long_extra},
        {"file name without NUL", name_unended},
        {"not deflate", std::string("\x1f\x8b\x07\0\0\0\0\0\0\x03", 10) + "xxxx"},
        {"bad magic", std::string("\x1f\x8c\x08\0\0\0\0\0\0\x03", 10) + "xxxx"},
        {"ends inside the header", good.substr(0, 6)},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        support_write_file(dir + "/bad.gz", c.bytes);
        // The name without ".gz" is opened, so the header is parsed. Opening "bad.gz" itself would
        // read the bytes raw and check nothing.
        EXPECT_EQ(stream_open((dir + "/bad").c_str(), "rb"), nullptr) << c.what;
    }
    // The counterpart to the table: the same path with good bytes opens, so the nulls above come
    // from the headers and not from the name.
    support_write_file(dir + "/bad.gz", good);
    Stream* s = stream_open((dir + "/bad").c_str(), "rb");
    ASSERT_NE(s, nullptr) << "the unchanged file opens";
    EXPECT_EQ(read_all(s), "hello gzip\n");
    stream_close(s);
}

TEST_F(StreamFiles, TruncatedGzipEndsAtTheLastGoodByte)
{
    std::string data = fixture_pattern(100000, 3);
    std::string gz = fixture_gzip_zlib(data);
    // The header survives the cut, so opening succeeds and the damage shows only while reading.
    support_write_file(dir + "/cut.gz", gz.substr(0, gz.size() / 2));
    Stream* s = stream_open((dir + "/cut").c_str(), "rb");
    ASSERT_NE(s, nullptr);
    std::string got = read_all(s);
    // The end is lasting: asking again after it still gives -1.
    EXPECT_EQ(stream_getc(s), -1);
    stream_close(s);
    EXPECT_GT(got.size(), 0u);
    EXPECT_LT(got.size(), data.size());
    EXPECT_TRUE(data.compare(0, got.size(), got) == 0) << "what is handed out is a prefix of the data";
}

TEST(StreamMembers, EndAtTheirSizeAndDeflateEnd)
{
    const FileFixture& f = file_fixture();
    // after.txt is followed by another member; zlib.bin.gz by after.txt.
    Stream* s = stream_open("@after.txt", "rb");
    ASSERT_NE(s, nullptr);
    char buf[64];
    // 64 bytes are asked for and 6 come back. Reading on would run into the member stored behind
    // this one, so the stream has to stop at the member's own size.
    EXPECT_EQ(stream_read(s, buf, sizeof buf), 6);
    EXPECT_EQ(stream_getc(s), -1);
    EXPECT_EQ(stream_seek(s, 6), 0) << "offsets at or past the member's size";
    EXPECT_EQ(stream_seek(s, -1), 0);
    // A seek within the member returns 1 and works even after the end was reached; offset 2 is the
    // 't' of the text.
    EXPECT_EQ(stream_seek(s, 2), 1);
    EXPECT_EQ(stream_getc(s), 't');
    stream_close(s);

    s = stream_open("@zlib.bin", "rb");
    ASSERT_NE(s, nullptr);
    std::string got;
    for (int c; (c = stream_getc(s)) >= 0;)
        got.push_back((char)c);
    EXPECT_TRUE(got == f.zlib_payload) << got.size() << " bytes";
    // Once the deflate data has ended, a block read gives 0 bytes instead of those of the next
    // member.
    EXPECT_EQ(stream_read(s, buf, sizeof buf), 0);
    stream_close(s);
}

TEST(StreamMembers, SeekOnGzipChangesNothing)
{
    Stream* s = stream_open("@Tracks/A/terrain.hf", "rb");
    ASSERT_NE(s, nullptr);
    // The first two bytes are learned from a stream of their own, to compare with after the
    // refused seek below.
    int first = stream_getc(s);
    int second = stream_getc(s);
    stream_close(s);
    s = stream_open("@Tracks/A/terrain.hf", "rb");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(stream_getc(s), first);
    // The seek returns 0 and the stream goes on at the second byte; a rewind would have given the
    // first one again.
    EXPECT_EQ(stream_seek(s, 0), 0);
    EXPECT_EQ(stream_getc(s), second);
    stream_close(s);
}

TEST_F(StreamFiles, GetsTable)
{
    // The size n includes the closing NUL, so n = 4 splits "abcdef" into "abc" and "def". A
    // newline is kept in its line, and a last line without one is still returned.
    struct Case {
        std::string data;
        int n;
        std::vector<std::string> lines; // successive results until null
    } cases[] = {
        {"a\nbc\n", 10, {"a\n", "bc\n"}},
        {"a\nlast", 10, {"a\n", "last"}},
        {"abcdef", 4, {"abc", "def"}},
        {"\n\n", 10, {"\n", "\n"}},
        {"", 10, {}},
    };
    for (const Case& c : cases) {
        Stream* s = open_data(c.data);
        ASSERT_NE(s, nullptr);
        std::vector<std::string> lines;
        char buf[16];
        while (char* line = stream_gets(s, buf, c.n))
            lines.push_back(line);
        EXPECT_EQ(lines, c.lines) << c.data;
        stream_close(s);
    }
    Stream* s = open_data("xyz");
    char buf[4] = "???";
    EXPECT_EQ(stream_gets(s, buf, 1), buf) << "n = 1 gives an empty text";
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(stream_gets(s, buf, 0), nullptr);
    // Neither call above read anything: n = 1 has room only for the NUL, and n = 0 has not even
    // that.
    EXPECT_EQ(stream_getc(s), 'x');
    stream_close(s);
}

TEST_F(StreamFiles, ReadTakesTheLookaheadFirst)
{
    Stream* s = open_data("12 abc");
    int v = 0;
    char buf[8] = {};
    EXPECT_EQ(stream_read(s, buf, 0), 0);
    EXPECT_EQ(stream_scanf(s, "%d", &v), 1);
    // The number ends only when a byte that does not belong to it has been read; that space is
    // kept here for the next call.
    EXPECT_EQ(s->lookahead, ' ');
    // The lookahead counts as the first byte: one space and the three left in the file make 4. The
    // zeroed buffer supplies the NUL for the text comparison.
    EXPECT_EQ(stream_read(s, buf, 8), 4);
    EXPECT_STREQ(buf, " abc");
    stream_close(s);
}

// ---- scanf

struct IntCase {
    const char* data;
    const char* format;
    // 1 for a stored value, 0 when the input does not fit the conversion, and -1 when the input
    // ends before any value is stored or a literal in the format does not match.
    int result;
    int value; // when result is 1
    int next;  // the next byte afterwards (-1: the end)
};

TEST_F(StreamFiles, ScanfIntegers)
{
    // Bytes taken before a failure are not given back: "-x" loses its sign and leaves 'x'. A
    // conversion stops at the first byte it cannot use, so "778" in octal gives 7 * 8 + 7 = 63 and
    // leaves the '8', and %x reads only the 0 of "0x1F", as the prefix is known to %i alone.
    IntCase cases[] = {
        {"  -42x", "%d", 1, -42, 'x'},
        {"+5", "%d", 1, 5, -1},
        {"0x1F", "%i", 1, 31, -1},
        {"0X1f", "%i", 1, 31, -1},
        {"017", "%i", 1, 15, -1},
        {"-12", "%i", 1, -12, -1},
        {"0", "%i", 1, 0, -1},
        {"ff", "%x", 1, 255, -1},
        {"FF", "%X", 1, 255, -1},
        {"0x1F", "%x", 1, 0, 'x'},
        {"778", "%o", 1, 63, '8'},
        {"12345", "%3d", 1, 123, '4'},
        {"-12345", "%3d", 1, -12, '3'}, // the sign counts in the width
        {"4294967297", "%d", 1, 1, -1}, // wraps, no trap
        {"abc", "%d", 0, 0, 'a'},
        {"-x", "%d", 0, 0, 'x'},
        {"", "%d", -1, 0, -1},
        {"   \n", "%d", -1, 0, -1},
        {"x5", "x%d", 1, 5, -1},
        {"y5", "x%d", -1, 0, 'y'},
        {"%5", "%%%d", 1, 5, -1},
        {"5", "%%%d", -1, 0, '5'},
        {"1 2", "%*d %d", 1, 2, -1},
    };
    for (const IntCase& c : cases) {
        Stream* s = open_data(c.data);
        ASSERT_NE(s, nullptr);
        int v = 0;
        EXPECT_EQ(stream_scanf(s, c.format, &v), c.result) << c.data << " with " << c.format;
        if (c.result == 1) {
            EXPECT_EQ(v, c.value) << c.data << " with " << c.format;
        }
        EXPECT_EQ(stream_getc(s), c.next) << c.data << " with " << c.format;
        stream_close(s);
    }
}

TEST_F(StreamFiles, ScanfSizes)
{
    Stream* s = open_data("-3 70000 5000000000 -2 7 1.25 2.5 0.1");
    short h = 0;
    long l = -1;
    long long ll = 0;
    int n = 0;
    short hn = 0;
    float f = 0;
    double d = 0;
    long double ld = 0;
    int i = 0;
    // The result 8 counts the stored values without %n and %hn. The first %n sees 2 + 1 + 5 + 1 +
    // 10 = 19 bytes, and the space and "-2" bring %hn to 22. The variable l is stored twice, so
    // 70000 is overwritten by -2.
    EXPECT_EQ(stream_scanf(s, "%hd %ld %lld%n %ld%hn %i %f %lf %Lf", &h, &l, &ll, &n, &l, &hn, &i, &f, &d, &ld), 8);
    EXPECT_EQ(h, -3);
    EXPECT_EQ(ll, 5000000000LL);
    EXPECT_EQ(l, -2) << "a long is stored whole";
    EXPECT_EQ(n, 19);
    EXPECT_EQ(hn, 22);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(f, 1.25f);
    EXPECT_EQ(d, 2.5);
    // Where long double is wider than double, this holds only if the value is not rounded to
    // double on the way.
    EXPECT_EQ(ld, 0.1L);
    stream_close(s);
}

struct FloatCase {
    const char* data;
    int result;
    double value;
    int next;
};

TEST_F(StreamFiles, ScanfFloats)
{
    // An exponent without digits is used up but changes nothing, so "1e+" gives 1 and leaves the
    // end. Results out of range still count as stored: 1e400 becomes HUGE_VAL and 1e-400 becomes
    // 0. In ".x" the dot is gone after the failure.
    FloatCase cases[] = {
        {"1.5e3", 1, 1500, -1},
        {"-.25", 1, -0.25, -1},
        {"abc", 0, 0, 'a'},
        {".x", 0, 0, 'x'},
        {"2.5x", 1, 2.5, 'x'},
        {"1e", 1, 1, -1},
        {"1e+", 1, 1, -1},
        {"7E-2", 1, 0.07, -1},
        {"1.2.3", 1, 1.2, '.'},
        {"0.1", 1, 0.1, -1},
        {"123456789012345678", 1, 123456789012345678.0, -1},
        {"1e400", 1, HUGE_VAL, -1},
        {"1e-400", 1, 0, -1},
        {"1e99999999999999999999", 1, HUGE_VAL, -1},
        {"  42", 1, 42, -1},
    };
    for (const FloatCase& c : cases) {
        Stream* s = open_data(c.data);
        double v = -99;
        EXPECT_EQ(stream_scanf(s, "%lf", &v), c.result) << c.data;
        if (c.result == 1) {
            EXPECT_EQ(v, c.value) << c.data;
        }
        EXPECT_EQ(stream_getc(s), c.next) << c.data;
        stream_close(s);
    }
}

struct TextCase {
    const char* data;
    const char* format;
    int result;
    const char* text; // what the buffer holds afterwards ("?" untouched)
    int next;
};

TEST_F(StreamFiles, ScanfText)
{
    // A ']' right after "[" or "[^" belongs to the set, and a '-' at its end stands for itself.
    // The width leaves out the NUL, so %5s can write 6 bytes.
    TextCase cases[] = {
        {"  hello world", "%5s", 1, "hello", ' '},
        {"abcdef", "%3s", 1, "abc", 'd'},
        {"#comment text\nnext", " %1[#]%*[^\n]", 1, "#", '\n'},
        {"]]x", "%5[]]", 1, "]]", 'x'},
        {"ab^]x", "%5[^]]", 1, "ab^", ']'},
        {"abc-def", "%9[a-c-]", 1, "abc-", 'd'},
        {"xyz", "%9[^y]", 1, "x", 'y'},
        {"  x", "%9[a-z]", 0, "?", ' '},          // %[ skips no white space
        {"abc", "%2c", 1, "ab?", 'c'},            // %c stores no NUL
        {" a", "%c", 1, " ?", 'a'},
        {"hello", "%s", 0, "?", 'h'},             // no width: nothing stored, nothing read
        {"hello", "%[a-z]", 0, "?", 'h'},
        {"hello there", "%*s %3s", 1, "the", 'r'}, // a suppressed %s needs no width
        {"", "%5s", -1, "?", -1},
        {"", "%5[a]", -1, "?", -1},
    };
    for (const TextCase& c : cases) {
        Stream* s = open_data(c.data);
        char buf[16];
        // The '?' filling shows which bytes were written: "ab?" means that %2c stored two
        // characters and left the third alone.
        memset(buf, '?', sizeof buf);
        buf[15] = 0;
        EXPECT_EQ(stream_scanf(s, c.format, buf), c.result) << c.data << " with " << c.format;
        EXPECT_EQ(std::string(buf, strlen(c.text)), c.text) << c.data << " with " << c.format;
        EXPECT_EQ(stream_getc(s), c.next) << c.data << " with " << c.format;
        stream_close(s);
    }
}

TEST_F(StreamFiles, ScanfSeveralFields)
{
    int a = 0, b = 0, n1 = 0, n2 = 0;
    char word[8] = {};
    Stream* s = open_data("3;4");
    // A stored field does not turn this into a count: the result is -1 although a already holds 3,
    // and the ';' stays unread.
    EXPECT_EQ(stream_scanf(s, "%d,%d", &a, &b), -1) << "a literal mismatch, even after a stored field";
    EXPECT_EQ(a, 3);
    EXPECT_EQ(stream_getc(s), ';');
    stream_close(s);

    s = open_data("3,4");
    EXPECT_EQ(stream_scanf(s, "%d,%d", &a, &b), 2);
    EXPECT_EQ(b, 4);
    stream_close(s);

    s = open_data("7");
    EXPECT_EQ(stream_scanf(s, "%d %d", &a, &b), 1) << "the end after a stored field gives the count";
    stream_close(s);

    s = open_data("12 ab\nnext 9");
    // After "12" the count is 2; the space and "ab" make it 5. %7s with its NUL just fits the 8
    // bytes of word.
    EXPECT_EQ(stream_scanf(s, "%d%n %7s%n", &a, &n1, word, &n2), 2) << "%n is not counted";
    EXPECT_EQ(n1, 2);
    EXPECT_EQ(n2, 5);
    EXPECT_STREQ(word, "ab");
    // The next call starts from the byte left as lookahead; %n counts from the call's start.
    EXPECT_EQ(stream_scanf(s, "%n%*s%n %d", &n1, &n2, &a), 1);
    EXPECT_EQ(n1, 0);
    EXPECT_EQ(n2, 5);
    EXPECT_EQ(a, 9);
    stream_close(s);

    s = open_data("5 6");
    // The 5 and the space are used up before the unknown conversion, so the next scan finds the 6.
    EXPECT_EQ(stream_scanf(s, "%d %q", &a, &b), 1) << "an unknown conversion ends the scan";
    EXPECT_EQ(stream_scanf(s, "%d %[abc", &a, word), 1) << "so does an unterminated set";
    stream_close(s);
}

TEST_F(StreamFiles, WritesAndTheirResults)
{
    std::string path = dir + "/sub/out.txt";
    Stream* s = stream_open(path.c_str(), "wb");
    ASSERT_NE(s, nullptr) << "the parent folder is created";
    EXPECT_EQ(stream_putc(s, 'A'), 1);
    EXPECT_GE(stream_puts(s, "bc\n"), 0);
    EXPECT_EQ(stream_write(s, "xyz", 3), 3);
    EXPECT_EQ(stream_write(s, "xyz", 0), 0);
    // The result is the number of characters written, here those of "42-k" and the newline.
    EXPECT_EQ(stream_printf(s, "%d-%s\n", 42, "k"), 5);
    EXPECT_EQ(stream_flush(s), 0);
    EXPECT_EQ(s->position, 0) << "writes leave the position alone";
    EXPECT_EQ(stream_close_checked(s), 1);
    // The pieces stand in the order of the calls, and the write of 0 bytes added nothing.
    EXPECT_EQ(support_read_file(path), "Abc\nxyz42-k\n");

    s = stream_open(path.c_str(), "rb");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(stream_putc(s, 'x'), 0) << "a read stream cannot be written";
    // The refused write does not make the checked close fail, and the file keeps its text.
    EXPECT_EQ(stream_close_checked(s), 1);
    EXPECT_EQ(support_read_file(path), "Abc\nxyz42-k\n");
    EXPECT_EQ(stream_open((dir + "/missing").c_str(), "rb"), nullptr);
    EXPECT_EQ(stream_open(dir.c_str(), "rb"), nullptr) << "a folder is not a file";
}
