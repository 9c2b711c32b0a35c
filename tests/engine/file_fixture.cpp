/*
 * Builds one temp folder tree with loose files, gzip files and .qpk archives, and points the
 * environment at it. The helpers feed the builder: a seeded pattern supplies bytes, two gzip
 * makers compress them, and a packer joins named members into an archive. The builder writes the
 * results to disk and keeps the contents that tests compare against in the struct it returns.
 * Folders and variables must be in place before the first stream is opened, which is why the work
 * hangs on a static object.
 */
#include "file_fixture.h"

#include <algorithm>

#include "engine/stream.h"
#include "support/file_io.h"
#include "support/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>
#include <zlib.h>

std::string fixture_read_stream(const char* path, bool* opened)
{
    std::string out;
    Stream* s = stream_open(path, "rb");
    *opened = s != nullptr;
    if (!s)
        return out;
    for (int c; (c = stream_getc(s)) >= 0;)
        out.push_back((char)c);
    stream_close(s);
    return out;
}

std::string fixture_pattern(size_t n, unsigned seed)
{
    std::string out(n, 0);
    unsigned x = seed;
    for (size_t i = 0; i < n; i++) {
        // Unsigned arithmetic wraps, so one seed gives the same bytes on each run. The top four
        // bits pick the branch: values 0 to 5 of 16 emit bits 16 to 23 as noise, the others emit
        // the letter at i % 19 of the 19-character text.
        x = x * 1103515245u + 12345u;
        // Runs of text mixed with noise: compresses, but not to nothing.
        out[i] = (x >> 28) < 6 ? (char)(x >> 16) : "kestrel dirt track "[i % 19];
    }
    return out;
}

std::string fixture_gzip_tool(const std::string& data)
{
    TempDir dir("kestrel_gz_");
    if (dir.path.empty())
        return "";
    std::string plain = dir.path + "/terrain.hf";
    support_write_file(plain, data);
    // gzip replaces the plain file with one that has ".gz" added, so the result is read back under
    // that name. The header stores "terrain.hf" whatever the data is.
    std::string cmd = "/usr/bin/gzip -9 '" + plain + "'";
    std::string out;
    if (system(cmd.c_str()) == 0)
        out = support_read_file(plain + ".gz");
    return out;
}

std::string fixture_gzip_zlib(const std::string& data)
{
    z_stream z;
    memset(&z, 0, sizeof z);
    // Window bits of 31 mean 15 for a 32 KiB window plus 16 for a gzip wrapper. deflateSetHeader
    // works only with that wrapper.
    if (deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return "";
    gz_header h;
    memset(&h, 0, sizeof h);
    static unsigned char extra[] = {'K', 'S', 2, 0, 'h', 'i'};
    h.extra = extra;
    h.extra_len = sizeof extra;
    h.name = (Bytef*)"zlib.bin";
    h.comment = (Bytef*)"made by zlib";
    h.hcrc = 1;
    // zlib keeps the pointer and reads h while deflate writes the header, so h and its buffers
    // must outlive the deflate call.
    deflateSetHeader(&z, &h);
    // The single Z_FINISH call below needs room for the whole output. If it ran out, deflate would
    // not return Z_STREAM_END and the result would be an empty string.
    std::string out(deflateBound(&z, data.size()) + 64, 0);
    z.next_in = (Bytef*)data.data();
    z.avail_in = (uInt)data.size();
    z.next_out = (Bytef*)&out[0];
    z.avail_out = (uInt)out.size();
    int r = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return r == Z_STREAM_END ? out : "";
}

// A well-formed archive of the given members.
static std::string fixture_qpk(const std::vector<std::pair<std::string, std::string>>& members)
{
    std::string header, data;
    for (const auto& m : members) {
        // Offsets are not stored; a reader adds up the sizes, so header lines and data must keep
        // the same order. A member "a.txt" holding "abc" gives "3 a.txt\n-\nabc".
        header += std::to_string(m.second.size()) + " " + m.first + "\n";
        data += m.second;
    }
    return header + "-\n" + data;
}

static FileFixture fixture_build()
{
    FileFixture f;
    f.root = support_temp_dir("kestrel_files_");
    if (f.root.empty()) {
        fprintf(stderr, "file fixture: no temp folder\n");
        exit(1);
    }
    support_remove_tree_at_exit(f.root);
    std::string data = f.root + "/data";
    f.home = data + "/Kestrel/";
    f.ks_home = f.root + "/ks";
    // The last argument overwrites values inherited from the caller's environment, so the tests
    // don't use the player's own folders.
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("KS_HOME", f.ks_home.c_str(), 1);
    // mkdir makes one level at a time, so the parent has to come first.
    mkdir(data.c_str(), 0777);
    mkdir(f.home.c_str(), 0777);
    mkdir(f.ks_home.c_str(), 0777);
    const std::string& ks = f.ks_home;

    f.payload = fixture_pattern(200000, 1);
    f.payload_gz = fixture_gzip_tool(f.payload);
    f.zlib_payload = fixture_pattern(50000, 2);
    f.loose_gz = fixture_gzip_tool("loose text\n");

    // Each copy of shared.txt has its own content, so a test can tell from the bytes which place
    // won.
    support_write_file(f.home + "shared.txt", "home\n");
    support_write_file(f.home + "Case.txt", "upper\n");
    support_write_file(ks + "/shared.txt", "kshome\n");
    support_write_file(ks + "/case.txt", "lower\n");
    support_write_file(ks + "/loose.txt.gz", f.loose_gz);
    support_write_file(ks + "/aaa.qpk", fixture_qpk({
        {"shared.txt", "aaa\n"},
        {"both.txt", "from aaa\n"},
        {"tracks/a/terrain.hf.gz", f.payload_gz},
        {"zlib.bin.gz", fixture_gzip_zlib(f.zlib_payload)},
        {"after.txt", "after\n"},
        {"a//b.png", "png"},
    }));
    support_write_file(ks + "/bbb.qpk", fixture_qpk({
        {"both.txt", "from bbb\n"},
        {"only_b.txt", "b\n"},
        {"shadow_me.txt", "archived\n"},
    }));
    // Invalid headers: none of these members may appear.
    support_write_file(ks + "/bad_noterm.qpk", "5 noterm.txt\nhello");
    support_write_file(ks + "/bad_abc.qpk", "3 abc1.txt\nabc\n-\nxyz");
    support_write_file(ks + "/bad_noblank.qpk", "3\tnoblank.txt\n-\nxyz");
    support_write_file(ks + "/bad_negative.qpk", "-3 negative.txt\n-\nxyz");
    support_write_file(ks + "/bad_huge.qpk", "99999999999999999999 huge.txt\n-\nxyz");
    support_write_file(ks + "/bad_pastend.qpk", "3 pastend1.txt\n100 pastend2.txt\n-\nxyz");
    // Refused names are left out; the member after them still reads at the right offset.
    support_write_file(ks + "/hostile.qpk",
                       "3 ../escape.txt\n3 /abs.txt\n3 a\\b.txt\n3 c:d.txt\n3 x/../y.txt\n3 trail/\n"
                       "5 hostile_ok.txt\n-\n111222333444555666hello");
    support_write_file(ks + "/empty.qpk", "-\n");
    // Levels of detail of "@models/lodx.vx" (the file list is a snapshot, so they live here):
    // 2^3 and 2^5 feet, one of them compressed; the last two names are not levels of it.
    mkdir((ks + "/models").c_str(), 0777);
    // The triangle count is written in the second line and matched by that many "0 1 2" lines. It
    // differs between the base model and its levels (4, 2 and 1), so a loaded model can be told by
    // it.
    auto lod_model = [](int triangles) {
        std::string t = "VX1\n16 1 1 1 1 3 " + std::to_string(triangles) + "\n";
        t += "0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n0 1 0 0 0 1 0 1\n";
        for (int i = 0; i < triangles; i++)
            t += "0 1 2\n";
        return t;
    };
    support_write_file(ks + "/models/lodx.vx", lod_model(4));
    support_write_file(ks + "/models/lodx_lod3.vx", lod_model(2));
    support_write_file(ks + "/models/lodx_lod5.vx.gz", fixture_gzip_zlib(lod_model(1)));
    support_write_file(ks + "/models/lodx_lodq.vx", lod_model(3));
    support_write_file(ks + "/models/LODX_lod4.vx", lod_model(3));
    // A copy of the built base archive; KESTREL_FIXTURE_BAD_BASE=1 changes one byte of it.
    std::string base = support_read_file(KESTREL_BUILD_DIR "/zzzz.qpk");
    // The changed byte lies in the middle of the first MiB, or of the whole file if that is
    // shorter. An archive of 3 MiB has byte 524288 changed.
    if (getenv("KESTREL_FIXTURE_BAD_BASE") && !base.empty())
        base[std::min(base.size(), (size_t)1 << 20) / 2] ^= 1;
    support_write_file(ks + "/zzzz.qpk", base);
    return f;
}

static const FileFixture fixture = fixture_build();

const FileFixture& file_fixture() { return fixture; }
