/*
 * Tests the engine's file layer against the shared fixture: search folders, name checks, lookup
 * order, archive headers, writing, renaming and start-up checks. Most tests go through streams or
 * the file functions and then look at the real disk with the small helpers below, so a wrong
 * result cannot hide behind the layer under test. The fixture's home folder is shared by the tests
 * in a process and files written there stay, so each test uses names of its own. Tests that change
 * process state, such as limits, signals or environment variables, put it back themselves.
 */
#include "engine/file.h"

#include "engine/stream.h"
#include "file_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

static bool is_dir(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

static bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A folder that cannot be opened gives the same empty list as an empty one, so a caller that
// expects emptiness must know that the folder exists.
static std::vector<std::string> names_in(const std::string& dir)
{
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
                out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

// Writes text through a stream opened "wb" on path; the result of the checked close.
static int write_through(const char* path, const std::string& text)
{
    // The three outcomes stay apart: -1 means the open was refused, 0 that the close could not put
    // the file in place, 1 that it did. The result of the write itself is not looked at, because a
    // short write shows up in the checked close.
    Stream* s = stream_open(path, "wb");
    if (!s)
        return -1;
    stream_write(s, text.data(), (int)text.size());
    return stream_close_checked(s);
}

// The second folder is expected with a '/' that KS_HOME itself lacks, so names can be appended
// directly. Indexes outside the two folders give null on either side, which lets a caller loop
// until null.
TEST(FileFolders, HomeThenKsHome)
{
    const FileFixture& f = file_fixture();
    ASSERT_NE(file_search_folder(0), nullptr);
    EXPECT_EQ(std::string(file_search_folder(0)), f.home);
    ASSERT_NE(file_search_folder(1), nullptr);
    EXPECT_EQ(std::string(file_search_folder(1)), f.ks_home + "/");
    EXPECT_EQ(file_search_folder(2), nullptr);
    EXPECT_EQ(file_search_folder(-1), nullptr);
}

// The join adds no separator of its own, so "a" and "b" give "ab". Backslashes become slashes and
// runs of slashes shrink to one, also across the seam: "x//" and "//y///z" give "x/y/z".
TEST(FileFolders, JoinPath)
{
    struct Case {
        const char *a, *b, *expected; // expected null: the join yields nothing
    } cases[] = {
        {"a", "b", "ab"},
        {"a/", "/b", "a/b"},
        {"x//", "//y///z", "x/y/z"},
        {"C:\\data\\", "file", "C:/data/file"},
        {"", "", ""},
        {nullptr, "b", nullptr},
        {"a", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        char out[64];
        int ok = file_join_path(out, sizeof out, c.a, c.b);
        EXPECT_EQ(ok, c.expected != nullptr) << (c.a ? c.a : "null") << " + " << (c.b ? c.b : "null");
        if (c.expected) {
            EXPECT_STREQ(out, c.expected);
        }
    }
    char small[4];
    // "abcd" needs five bytes with its terminator and the buffer has four. The output must still
    // be a valid empty string after the refusal.
    EXPECT_EQ(file_join_path(small, sizeof small, "ab", "cd"), 0) << "a result that does not fit is refused, not cut";
    EXPECT_STREQ(small, "");
}

// Dots are judged by whole path component: "a..b/c" passes while "a/.." does not. Backslashes and
// colons are refused wherever they stand, and so are empty components, which covers a leading,
// doubled or trailing slash.
TEST(FileFolders, NameSafety)
{
    struct Case {
        const char* name;
        int safe;
    } cases[] = {
        {"config", 1},          {"tracks/a/terrain.hf", 1}, {"./x", 1},       {"a..b/c", 1},
        {"..", 0},              {"../x", 0},                {"a/../b", 0},    {"a/..", 0},
        {"/etc/passwd", 0},     {"a//b", 0},                {"a/", 0},        {"", 0},
        {"a\\b", 0},            {"..\\x", 0},               {"c:x", 0},       {"C:/x", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(file_name_is_safe(c.name), c.safe) << c.name;
    EXPECT_EQ(file_name_is_safe(nullptr), 0);
}

// What each '@' name reads through the fixture's folders and archives.
TEST(FileLookup, AtNamesResolveByPrecedence)
{
    const FileFixture& f = file_fixture();
    // This comes first because it also stops the test if the gzip tool produced nothing; the
    // checks below index into the bytes.
    ASSERT_GT(f.payload_gz.size(), 16384u) << "the gzip member spans several input blocks";
    ASSERT_EQ(f.payload_gz.substr(0, 2), "\x1f\x8b");
    // Byte 3 of a gzip header holds the flags, and the bit of value 8 says that a file name
    // follows. The inflating reader has to skip that name to reach the compressed data.
    ASSERT_EQ(f.payload_gz[3] & 8, 8) << "the gzip tool stores the file name";
    struct Case {
        const char* path;
        std::string expected;
        bool opens;
    } cases[] = {
        {"@shared.txt", "home\n", true},              // home folder beats KS_HOME and archives
        {"@SHARED.TXT", "home\n", true},              // case-insensitive through the index
        {"@both.txt", "from aaa\n", true},            // the archive whose name sorts first wins
        {"@only_b.txt", "b\n", true},
        {"@Tracks/A/terrain.hf", f.payload, true},    // a ".gz" member, inflated
        {"@tracks/a/terrain.hf.gz", f.payload_gz, true}, // asked for by its own name: raw
        {"@loose.txt", "loose text\n", true},         // a loose ".gz" file, inflated
        {"@loose.txt.gz", f.loose_gz, true},
        {"@zlib.bin", f.zlib_payload, true},
        {"@a/b.png", "png", true},                    // stored as a//b.png
        {"@after.txt", "after\n", true},              // ends at its size though the archive goes on
        {"@hostile_ok.txt", "hello", true},           // offsets count the refused members
        {"@missing.txt", "", false},
        {"@noterm.txt", "", false},                   // invalid headers contribute nothing
        {"@abc1.txt", "", false},
        {"@noblank.txt", "", false},
        {"@negative.txt", "", false},
        {"@huge.txt", "", false},
        {"@pastend1.txt", "", false},
        {"@../ks/shared.txt", "", false},             // refused names never leave the folders
        {"@../../ks/shared.txt", "", false},
        {"@/etc/hostname", "", false},
        {"@a\\b.txt", "", false},
        {"@c:d.txt", "", false},
        {"@", "", false},
    };
    for (const Case& c : cases) {
        bool opened;
        std::string got = fixture_read_stream(c.path, &opened);
        EXPECT_EQ(opened, c.opens) << c.path;
        if (c.opens) {
            // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing the
            // 200,000-byte payload; the sizes are reported instead.
            EXPECT_TRUE(got == c.expected) << c.path << ": " << got.size() << " bytes, expected "
                                           << c.expected.size();
        }
    }
}

TEST(FileLookup, EntriesCarryPriorityAndOffset)
{
    // The start value is neither 0 nor 1, so the checks prove that the lookup sets the flag, also
    // for a plain file.
    int gzip = -1;
    const ArchiveEntry* e = file_find_entry("shared.txt", &gzip);
    ASSERT_NE(e, nullptr);
    // Priority 0 is the home folder, the first of the two search folders. A loose file starts at
    // offset 0 of its own file.
    EXPECT_EQ(e->priority, 0);
    EXPECT_EQ(e->offset, 0);
    EXPECT_EQ(gzip, 0);

    // The name is asked for without ".gz" and in another case. The flag then tells the caller to
    // inflate, while the entry keeps the name as stored in the archive.
    e = file_find_entry("TRACKS/a/TERRAIN.HF", &gzip);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(gzip, 1);
    EXPECT_STREQ(e->name, "tracks/a/terrain.hf.gz");
    EXPECT_GE(e->priority, 2) << "members come after both folders";

    e = file_find_entry("both.txt", &gzip);
    ASSERT_NE(e, nullptr);
    std::string path = e->path;
    EXPECT_EQ(path.substr(path.size() - 7), "aaa.qpk");

    e = file_find_entry("hostile_ok.txt", &gzip);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->size, 5);
    // The data starts right after the header, whose length strlen gives. The six refused members
    // before this one hold 3 bytes each, so 6 * 3 = 18 bytes must still be skipped.
    EXPECT_EQ(e->offset, (int64_t)strlen("3 ../escape.txt\n3 /abs.txt\n3 a\\b.txt\n3 c:d.txt\n3 x/../y.txt\n"
                                         "3 trail/\n5 hostile_ok.txt\n-\n") + 18);
    EXPECT_EQ(file_find_entry("tracks/a", &gzip), nullptr) << "a prefix is not a match";
}

TEST(FileNames, ListIsSortedUniqueAndSafe)
{
    // The list ends with a null pointer; no count is returned.
    const char* const* names = file_list_all();
    ASSERT_NE(names, nullptr);
    std::vector<std::string> list;
    for (int i = 0; names[i]; i++)
        list.push_back(names[i]);
    // Strictly less between neighbours proves both the order and that no name appears twice.
    for (size_t i = 1; i < list.size(); i++)
        EXPECT_LT(strcmp(list[i - 1].c_str(), list[i].c_str()), 0) << list[i - 1] << " before " << list[i];
    for (const std::string& n : list)
        EXPECT_TRUE(file_name_is_safe(n.c_str())) << n;
    auto count = [&](const char* n) { return std::count(list.begin(), list.end(), std::string(n)); };
    EXPECT_EQ(count("shared.txt"), 1) << "loose in both folders and in an archive, listed once";
    EXPECT_EQ(count("a/b.png"), 1);
    EXPECT_EQ(count("tracks/a/terrain.hf.gz"), 1);
    // Archives lie in a search folder as ordinary files, so they are listed beside their own
    // members.
    EXPECT_EQ(count("zzzz.qpk"), 1);
    EXPECT_EQ(count("escape.txt") + count("abs.txt") + count("noterm.txt") + count("pastend1.txt"), 0);
    auto upper = std::find(list.begin(), list.end(), "Case.txt");
    auto lower = std::find(list.begin(), list.end(), "case.txt");
    ASSERT_NE(upper, list.end());
    ASSERT_NE(lower, list.end());
    // The order is by byte value, where 'C' (67) comes before 'c' (99). Comparing the iterators
    // compares positions in the list.
    EXPECT_LT(upper, lower) << "names differing in case are both listed, uppercase first";
}

// Archive headers read from memory: each case is a header (and data) and what it yields.
TEST(FileArchive, HeaderTable)
{
    // A refused name and a broken header are different things: "2 ../up" is dropped while a.txt
    // and b.txt around it remain and the archive stays valid. A bad size, a missing terminator or
    // a member past the end makes the whole archive invalid. The size 9223372036854775807 still
    // fits int64_t, so adding it to an offset without a check would overflow; the row after it
    // does not fit at all.
    struct Case {
        std::string bytes;
        int valid;
        std::vector<std::string> names;
    } cases[] = {
        {"-\n", 1, {}},
        {"-\nrest is ignored", 1, {}},
        {"3 a.txt\n-\nabc", 1, {"a.txt"}},
        {"3 a//b///c.txt\n-\nabc", 1, {"a/b/c.txt"}},
        {"  +3 sp.txt\n-\nabc", 1, {"sp.txt"}},             // strtol's leading blanks and sign
        {"3 a.txt\n2 ../up\n1 b.txt\n-\nabcdef", 1, {"a.txt", "b.txt"}},
        {"3 a.txt\n", 0, {}},                                 // no terminator
        {"", 0, {}},
        {"3 a.txt\nabc\n-\nabc", 0, {}},                      // a line that is not a number
        {"3 a.txt\n- \nabc", 0, {}},                          // the terminator is exactly "-"
        {"3\ta.txt\n-\nabc", 0, {}},                          // no blank after the size
        {"3a.txt\n-\nabc", 0, {}},
        {"-1 a.txt\n-\n", 0, {}},
        {"9223372036854775807 a.txt\n-\n", 0, {}},
        {"99999999999999999999 a.txt\n-\n", 0, {}},
        {"4 a.txt\n-\nabc", 0, {}},                           // one byte past the end
        {"3 a.txt\n-", 0, {}},                                // terminator without line feed
        {std::string("3 a\0b\n-\nabc", 12), 0, {}},           // a NUL inside a name
        {"3 " + std::string(1100, 'n') + "\n-\nabc", 0, {}},  // a line over 1,023 characters
    };
    for (const Case& c : cases) {
        // Some C libraries refuse a zero size here, so the empty case maps one byte, the string's
        // own terminator. The stream is still told the true size of 0 below.
        FILE* f = fmemopen((void*)c.bytes.data(), c.bytes.size() ? c.bytes.size() : 1, "rb");
        ASSERT_NE(f, nullptr);
        Stream* s = (Stream*)calloc(1, sizeof(Stream));
        stream_attach(s, f, 0, (int64_t)c.bytes.size(), 0);
        std::vector<ArchiveEntry> entries;
        // The 7 is an arbitrary priority; the loop below checks that it reaches each entry
        // unchanged.
        int valid = file_read_archive(s, "x.qpk", (int64_t)c.bytes.size(), 7, &entries);
        stream_close(s);
        EXPECT_EQ(valid, c.valid) << c.bytes.substr(0, 40);
        std::vector<std::string> names;
        for (const ArchiveEntry& e : entries) {
            names.push_back(e.name);
            EXPECT_EQ(e.priority, 7);
            EXPECT_LE(e.offset + e.size, (int64_t)c.bytes.size());
            // The name was allocated by the reader and belongs to the caller, so it is freed once
            // the vector has its own copy.
            free((void*)e.name);
        }
        // For an invalid header the expected list is empty even if earlier lines were good: "3
        // a.txt" followed by a line "abc" must not leave a.txt behind.
        EXPECT_EQ(names, c.names) << c.bytes.substr(0, 40);
    }
}

TEST(FileWrite, AtNameCreatesFoldersAndShadowsData)
{
    const FileFixture& f = file_fixture();
    // The folder must not exist yet, or the test would not show that the write creates it.
    ASSERT_FALSE(is_dir(f.home + "setups"));
    ASSERT_EQ(write_through("@setups/new", "bike=450\n"), 1);
    EXPECT_TRUE(is_dir(f.home + "setups"));
    EXPECT_EQ(support_read_file(f.home + "setups/new"), "bike=450\n");
    bool opened;
    EXPECT_EQ(fixture_read_stream("@setups/new", &opened), "bike=450\n");
    EXPECT_TRUE(opened) << "a file written after the index snapshot is still found";

    // Reading the archived text first proves that the later change comes from the write. The
    // member in bbb.qpk is not altered; the home folder simply ranks before it.
    EXPECT_EQ(fixture_read_stream("@shadow_me.txt", &opened), "archived\n");
    ASSERT_EQ(write_through("@shadow_me.txt", "edited\n"), 1);
    EXPECT_EQ(fixture_read_stream("@shadow_me.txt", &opened), "edited\n") << "the written file shadows the member";
}

// A write that cannot land in the home folder fails; it never falls through to the game
// data folders behind it.
TEST(FileWrite, WritesNeverLandOutsideTheHomeFolder)
{
    const FileFixture& f = file_fixture();
    // A regular file takes the name that the write needs as a folder, so the folder cannot be
    // made.
    ASSERT_TRUE(support_write_file(f.home + "blocked_write", "a plain file where a folder is wanted"));
    EXPECT_EQ(stream_open("@blocked_write/settings.txt", "wb"), nullptr);
    EXPECT_FALSE(exists(f.ks_home + "/blocked_write/settings.txt"));
    EXPECT_FALSE(exists(f.ks_home + "/blocked_write"));
}

TEST(FileWrite, HostileNamesWriteNothing)
{
    const FileFixture& f = file_fixture();
    const char* names[] = {"@../escaped.txt", "@../../escaped.txt", "@/tmp/kestrel_escaped.txt",
                           "@..\\escaped.txt", "@c:escaped.txt", "@setups//x", "@"};
    for (const char* n : names)
        EXPECT_EQ(stream_open(n, "wb"), nullptr) << n;
    // These are the places where the names would land if ".." were followed. The home folder is
    // data/Kestrel/ under the root, so one step up is data/ and two steps up is the root itself.
    EXPECT_FALSE(exists(f.root + "/data/escaped.txt"));
    EXPECT_FALSE(exists(f.root + "/escaped.txt"));
    EXPECT_FALSE(exists("/tmp/kestrel_escaped.txt"));
}

TEST(FileWrite, OldFileStaysUntilCloseSucceeds)
{
    const FileFixture& f = file_fixture();
    std::string target = f.home + "keep.cfg";
    ASSERT_EQ(write_through("@keep.cfg", "old\n"), 1);

    // Until the close, a crash would leave the old file: the new bytes sit in a temporary.
    Stream* s = stream_open("@keep.cfg", "wb");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(stream_puts(s, "new\n"), 1);
    // A flush hands the bytes to the system, yet the target must still read as old. Only the close
    // swaps the files.
    EXPECT_EQ(stream_flush(s), 0);
    EXPECT_EQ(support_read_file(target), "old\n");
    EXPECT_EQ(stream_close_checked(s), 1);
    EXPECT_EQ(support_read_file(target), "new\n");

    // A write that fails (the file size limit here) keeps the old file and removes the temporary.
    s = stream_open("@keep.cfg", "wb");
    ASSERT_NE(s, nullptr);
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit small = saved;
    small.rlim_cur = 1000;
    // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write call fails with an error that the stream can report.
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered, to 1000 bytes, so it can be raised again afterwards without
    // special rights.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string big(100000, 'x');
    int written = stream_write(s, big.data(), (int)big.size());
    int closed = stream_close_checked(s);
    // The limit and the handler are restored before the checks, so that a failed check cannot
    // leave them in force for later tests or for the output of this one.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);
    EXPECT_LT(written, (int)big.size());
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(support_read_file(target), "new\n");
    // Temporaries lie in the target's folder and carry ".tmp-" in their names, so a leftover one
    // would show up here.
    for (const std::string& n : names_in(f.home))
        EXPECT_EQ(n.find(".tmp-"), std::string::npos) << n;
}

TEST(FileWrite, ReplacementKeepsPermissions)
{
    const FileFixture& f = file_fixture();
    std::string target = f.home + "private.cfg";
    ASSERT_EQ(write_through("@private.cfg", "a"), 1);
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    // The second write puts a new file in place of the old one. Unless the mode is carried over, a
    // file that only its owner could read would come back with default permissions.
    ASSERT_EQ(write_through("@private.cfg", "b"), 1);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FileWrite, LinksAndDevices)
{
    const FileFixture& f = file_fixture();
    struct stat st;
    // A link to a file inside the home folder has that file replaced and stays a link.
    ASSERT_TRUE(support_write_file(f.home + "inside.cfg", "old"));
    ASSERT_EQ(symlink((f.home + "inside.cfg").c_str(), (f.home + "linked.cfg").c_str()), 0);
    ASSERT_EQ(write_through("@linked.cfg", "new"), 1);
    EXPECT_EQ(support_read_file(f.home + "inside.cfg"), "new") << "the linked file is replaced";
    // lstat looks at the link itself; stat would follow it and report the regular file behind it.
    ASSERT_EQ(lstat((f.home + "linked.cfg").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";

    // A link planted to lead out of the home folder: the link is replaced, never its target.
    std::string outside = f.root + "/outside.cfg";
    ASSERT_TRUE(support_write_file(outside, "precious"));
    ASSERT_EQ(symlink(outside.c_str(), (f.home + "planted.cfg").c_str()), 0);
    ASSERT_EQ(write_through("@planted.cfg", "saved"), 1);
    EXPECT_EQ(support_read_file(outside), "precious");
    // The name must now be a regular file of its own, with the saved text in it and the file
    // outside untouched.
    ASSERT_EQ(lstat((f.home + "planted.cfg").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(support_read_file(f.home + "planted.cfg"), "saved");

    // A folder on the way that leads out refuses the write; so does a FIFO as the target.
    ASSERT_EQ(mkdir((f.root + "/elsewhere").c_str(), 0777), 0);
    ASSERT_EQ(symlink((f.root + "/elsewhere").c_str(), (f.home + "escape").c_str()), 0);
    EXPECT_EQ(write_through("@escape/lines", "x"), -1);
    // The missing folder "deeper" checks that no folders are created through the link before the
    // refusal.
    EXPECT_EQ(write_through("@escape/deeper/lines", "x"), -1);
    EXPECT_TRUE(names_in(f.root + "/elsewhere").empty()) << "not even a folder is made there";
    // Opening a FIFO for writing normally blocks until a reader appears, so without the refusal
    // this test would hang instead of failing.
    ASSERT_EQ(mkfifo((f.home + "pipe.cfg").c_str(), 0600), 0);
    EXPECT_EQ(write_through("@pipe.cfg", "x"), -1);

    // Plain paths are the player's: a device is written directly.
    EXPECT_EQ(write_through("/dev/null", "into a device"), 1) << "devices are written directly";
}

TEST(FileRead, OnlyRegularFilesOpen)
{
    const FileFixture& f = file_fixture();
    ASSERT_EQ(mkfifo((f.home + "fifo_desc").c_str(), 0600), 0);
    // The link itself lies in the home folder, so the refusal has to depend on the type of what it
    // leads to. Reading /dev/zero would never reach an end.
    ASSERT_EQ(symlink("/dev/zero", (f.home + "zero_tileinfo").c_str()), 0);
    ASSERT_EQ(mkdir((f.home + "a_folder").c_str(), 0777), 0);
    struct Case {
        const char* path;
        bool opens;
    } cases[] = {
        {"@fifo_desc", false}, {"@zero_tileinfo", false}, {"@a_folder", false},
        {"/dev/zero", false},  {"/dev/null", false},      {"@inside_regular", true},
    };
    // The one case that must open shows that the refusals come from the file type and not from the
    // folder.
    ASSERT_TRUE(support_write_file(f.home + "inside_regular", "x"));
    for (const Case& c : cases) {
        Stream* s = stream_open(c.path, "rb");
        EXPECT_EQ(s != nullptr, c.opens) << c.path;
        stream_close(s);
    }
}

TEST(FileRead, MemoryFilesStandInForAPath)
{
    // The 12 is the length of the text with its line feed, without the terminator.
    file_memory_set("@tracks/mem/desc", "Memory Hill\n", 12);
    bool opened = false;
    EXPECT_EQ(fixture_read_stream("@tracks/mem/desc", &opened), "Memory Hill\n");
    EXPECT_TRUE(opened);
    // A memory file without bytes is still a file: it must open and read as empty, unlike a
    // missing one.
    file_memory_set("/nowhere/empty", "", 0);
    EXPECT_EQ(fixture_read_stream("/nowhere/empty", &opened), "");
    EXPECT_TRUE(opened);
    // A write replaces the bytes at its close and touches no disk.
    ASSERT_EQ(write_through("/nowhere/empty", "written"), 1);
    EXPECT_EQ(fixture_read_stream("/nowhere/empty", &opened), "written");
    EXPECT_FALSE(exists("/nowhere"));
    // Clearing drops all the memory files, so the same name goes back to the folders and archives,
    // where it does not exist. Skipping this would let the names leak into later tests.
    file_memory_clear();
    EXPECT_EQ(fixture_read_stream("@tracks/mem/desc", &opened), "");
    EXPECT_FALSE(opened);
}

// A data name gets an '@' if it has none, which ties it to the search folders. A leading '!' stays
// in front of it, so "!flag.png" becomes "!@flag.png" and "!@tach.png" is unchanged.
TEST(FileNames, DataNamesStayInTheSearchFolders)
{
    struct Case {
        const char* name;
        const char* out; // empty: refused
    } cases[] = {
        {"tree.png", "@tree.png"},
        {"@tracks/a/sign.png", "@tracks/a/sign.png"},
        {"!@tach.png", "!@tach.png"},
        {"!flag.png", "!@flag.png"},
        {"../../../../../../etc/passwd", ""},
        {"/etc/hostname", ""},
        {"/proc/self/environ", ""},
        {"@../x", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        char out[64];
        // A refusal shows in both results: the return value is 0 and the buffer holds an empty
        // string.
        EXPECT_EQ(file_data_name(out, sizeof out, c.name), c.out[0] != 0) << c.name;
        EXPECT_STREQ(out, c.out) << c.name;
    }
}

TEST(FileStartUp, TemporariesOfDeadWritersAreRemoved)
{
    const FileFixture& f = file_fixture();
    ASSERT_EQ(mkdir((f.home + "tmpcheck").c_str(), 0777), 0);
    // A pid beyond any pid_max never runs; our own pid runs.
    std::string dead = f.home + "tmpcheck/screenshot005.png.tmp-2147483000-0";
    // The first number after ".tmp-" is the writer's process id. This process is alive and might
    // still be writing, so its file has to stay.
    std::string live = f.home + "tmpcheck/lines.tmp-" + std::to_string(getpid()) + "-3";
    // Without a number in the pid's place the name does not fit the pattern, so it may be a user's
    // own file and is kept.
    std::string lookalike = f.home + "tmpcheck/notes.tmp-x-1";
    for (const std::string& p : {dead, live, lookalike})
        ASSERT_TRUE(support_write_file(p, "partial"));
    // The files lie in a subfolder, so the clean-up must look below the top of the home folder.
    file_remove_dead_temporaries();
    EXPECT_FALSE(exists(dead));
    EXPECT_TRUE(exists(live));
    EXPECT_TRUE(exists(lookalike));
}

TEST(FileRename, AtNamesMeanTheHomeFolder)
{
    const FileFixture& f = file_fixture();
    ASSERT_EQ(write_through("@demos/default.ksdemo", "KS05\n"), 1);
    EXPECT_EQ(file_rename("@demos/default.ksdemo", "@demos/saved.ksdemo"), 1);
    EXPECT_EQ(support_read_file(f.home + "demos/saved.ksdemo"), "KS05\n");
    EXPECT_FALSE(exists(f.home + "demos/default.ksdemo"));
    // The target would leave the home folder. The last check of this test confirms that the
    // refused rename left the source where it was.
    EXPECT_EQ(file_rename("@demos/saved.ksdemo", "@../stolen.ksdemo"), 0);
    EXPECT_EQ(file_rename("@demos/missing", "@demos/other"), 0);
    EXPECT_TRUE(exists(f.home + "demos/saved.ksdemo"));
}

TEST(FileBaseArchive, DigestOfTheFirstMebibyte)
{
    std::string built = KESTREL_BUILD_DIR "/zzzz.qpk";
    EXPECT_EQ(file_check_base_archive(built.c_str()), 1);
    EXPECT_EQ(file_find_game_data(), 1) << "KS_HOME holds a copy of the built archive";
    EXPECT_TRUE(is_dir(file_fixture().home));

    std::string bytes = support_read_file(built);
    ASSERT_FALSE(bytes.empty());
    TempDir dir("kestrel_base_");
    ASSERT_FALSE(dir.path.empty());
    std::string copy = dir.path + "/zzzz.qpk";
    // The digest covers at most 1 MiB (1048576 bytes), and a shorter archive is covered whole. The
    // first, middle and last byte of that range are tried.
    size_t checked = std::min(bytes.size(), (size_t)1 << 20);
    size_t where[] = {0, checked / 2, checked - 1};
    for (size_t at : where) {
        // Each round starts from the intact bytes, so exactly one byte differs from the built
        // archive.
        std::string changed = bytes;
        changed[at] ^= 1;
        ASSERT_TRUE(support_write_file(copy, changed));
        EXPECT_EQ(file_check_base_archive(copy.c_str()), 0) << "byte " << at << " changed";
    }
    // The intact copy has to pass at the same path, which shows that the failures above came from
    // the changed byte.
    ASSERT_TRUE(support_write_file(copy, bytes));
    EXPECT_EQ(file_check_base_archive(copy.c_str()), 1);
    // In an archive shorter than 1 MiB the added tail would fall inside the range of the digest
    // and rightly fail the check.
    if (bytes.size() >= (1u << 20)) {
        ASSERT_TRUE(support_write_file(copy, bytes + "tail"));
        EXPECT_EQ(file_check_base_archive(copy.c_str()), 1) << "bytes after the first MiB do not count";
    }
    EXPECT_EQ(file_check_base_archive("/nonexistent/zzzz.qpk"), 0);
}

// The check end to end: the test binary runs again with a base archive one byte off.
TEST(FileBaseArchiveDeathTest, DamagedArchiveFailsTheStartUpCheck)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The threadsafe style starts the test binary anew, and its static fixture reads this variable
    // while it is being built. It must therefore be set before EXPECT_EXIT; a merely forked child
    // would inherit the intact archive.
    setenv("KESTREL_FIXTURE_BAD_BASE", "1", 1);
    // Code 3 stands for the expected failure and 4 for a check that passed. Both differ from the 1
    // with which the fixture exits when it has no temp folder.
    EXPECT_EXIT(exit(file_find_game_data() == 0 ? 3 : 4), ::testing::ExitedWithCode(3), "");
    unsetenv("KESTREL_FIXTURE_BAD_BASE");
}

TEST(FileHomeFolder, AsksTheDesktopToOpenIt)
{
    const FileFixture& f = file_fixture();
    // A stand-in xdg-open on PATH records what it was asked to open.
    std::string bin = f.root + "/bin";
    mkdir(bin.c_str(), 0777);
    std::string record = f.root + "/opened.txt";
    // The script writes to a ".part" file and then renames it, so the record appears complete or
    // not at all. The wait loop below tests only for existence and could otherwise read half a
    // path.
    std::string script = bin + "/xdg-open";
    ASSERT_TRUE(support_write_file(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + record + ".part'; mv '" + record +
                                               ".part' '" + record + "'\n"));
    chmod(script.c_str(), 0755);
    // The value is copied because setenv may invalidate the pointer from getenv. A missing PATH
    // becomes an empty string, since a std::string cannot be built from null.
    std::string saved_path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (bin + ":" + saved_path).c_str(), 1);
    int asked = file_open_home_folder();
    // PATH is restored before the ASSERT, which would leave the function on failure.
    setenv("PATH", saved_path.c_str(), 1);
    ASSERT_EQ(asked, 1);
    // The opener may still be running after the call returns, so the test polls for up to 500 * 10
    // ms, or 5 seconds, and stops as soon as the record exists.
    for (int i = 0; i < 500 && !exists(record); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string home = f.home;
    home.pop_back();
    EXPECT_EQ(support_read_file(record), home) << "the folder without its trailing separator";
}
