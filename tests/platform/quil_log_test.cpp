/*
 * Tests the log, the option text, aliases, name comparison, interned strings, the growable array,
 * the mutex and the message box. The log tests work on a real file: they name it through the
 * environment or an opening call, write, close the log, then read the file back. The option tests
 * build on the same fixture because a bad setting shows up as a log line. Log and options each
 * read their environment variable once, so a test must set it and reset them before the first
 * call.
 */
#include "platform/quil_log.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/file_io.h"
#include "support/temp_dir.h"

namespace {

// The newline that ends the last line yields no extra empty entry, so the number of entries equals
// the number of lines written.
std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Hours may have any number of digits; minutes, seconds and hundredths have exactly two. It is
// used with regex_match, so the whole line has to fit.
const std::regex line_with_prefix(R"(\[\d+:\d\d:\d\d\.\d\d\] .*)");

// Every test starts with a log that has never been opened and a fresh temporary folder.
class QuilLogFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = support_temp_dir("quil_log_test.");
        ASSERT_FALSE(dir.empty());
        path = dir + "/log.txt";
        // A value inherited from the shell would otherwise decide where the log goes.
        unsetenv("QUIL_LOGFILE");
        quil_log_reset_for_tests();
    }
    void TearDown() override
    {
        // The log lets go of its file before the folder is removed, and the next test starts
        // unopened.
        quil_log_reset_for_tests();
        unsetenv("QUIL_LOGFILE");
        support_remove_tree(dir);
    }
    std::string dir;
    std::string path;
};

TEST_F(QuilLogFile, EveryLineCarriesThePrefixAfterTheOpeningLines)
{
    // Nothing is opened yet; the first log call below reads the variable.
    setenv("QUIL_LOGFILE", path.c_str(), 1);
    quil_log("first %d\n", 1);
    // The text has no newline of its own. The error call adds one along with "Error: ", or the
    // next message would join this line.
    quil_error("broken");
    quil_log("%s", "third\n");
    quil_log_close();

    std::vector<std::string> lines = split_lines(support_read_file(path));
    // Two opening lines and three messages.
    ASSERT_EQ(lines.size(), 5u);
    for (const std::string& line : lines)
        EXPECT_TRUE(std::regex_match(line, line_with_prefix)) << line;
    // Drops the time prefix, which differs from run to run, by cutting after the first "] ".
    auto text = [&](size_t i) { return lines[i].substr(lines[i].find("] ") + 2); };
    EXPECT_EQ(text(0), "Logfile \"" + path + "\" opened");
    EXPECT_EQ(text(1), "QUIL 0.31");
    EXPECT_EQ(text(2), "first 1");
    EXPECT_EQ(text(3), "Error: broken");
    EXPECT_EQ(text(4), "third");
}

TEST_F(QuilLogFile, OpeningCallNamesTheFileAndIsNotLogged)
{
    // With no variable set, a first message of this form supplies the path and is used up by doing
    // so.
    quil_log("QUIL_LOGFILE=%s", path.c_str());
    quil_log("after\n");
    quil_log_close();
    std::string text = support_read_file(path);
    EXPECT_EQ(text.find("QUIL_LOGFILE="), std::string::npos);
    EXPECT_NE(text.find("Logfile \"" + path + "\" opened\n"), std::string::npos);
    EXPECT_NE(text.find("] after\n"), std::string::npos);
}

TEST_F(QuilLogFile, EnvironmentWinsOverTheOpeningCall)
{
    std::string other = dir + "/other.txt";
    setenv("QUIL_LOGFILE", path.c_str(), 1);
    quil_log("QUIL_LOGFILE=%s", other.c_str());
    quil_log("line\n");
    quil_log_close();
    // The losing path must not even be created as an empty file.
    EXPECT_FALSE(file_exists(other));
    EXPECT_NE(support_read_file(path).find("] line\n"), std::string::npos);
}

TEST_F(QuilLogFile, WithoutAPathTheFirstCallDisablesTheLogForTheRun)
{
    // The first call settles the matter: with no path from either source the log stays off, and
    // the opening call that follows comes too late.
    quil_log("nobody reads this\n");
    quil_log("QUIL_LOGFILE=%s", path.c_str());
    quil_log("nor this\n");
    EXPECT_FALSE(file_exists(path));
}

TEST_F(QuilLogFile, NullFormatClosesForTheRestOfTheRun)
{
    setenv("QUIL_LOGFILE", path.c_str(), 1);
    quil_log("before\n");
    // The variable still names the file, but the late message must not open it again.
    quil_log(nullptr);
    quil_log("late\n");
    std::string text = support_read_file(path);
    EXPECT_NE(text.find("before"), std::string::npos);
    EXPECT_EQ(text.find("late"), std::string::npos);
}

TEST_F(QuilLogFile, UnopenableFileLogsNothingAndKeepsGoing)
{
    // The folder in this path does not exist, so opening fails. Logging and closing must still
    // return normally.
    std::string bad = dir + "/missing/log.txt";
    setenv("QUIL_LOGFILE", bad.c_str(), 1);
    quil_log("lost\n");
    quil_log_close();
    EXPECT_FALSE(file_exists(bad));
}

TEST_F(QuilLogFile, LongLineIsWrittenWhole)
{
    setenv("QUIL_LOGFILE", path.c_str(), 1);
    // Long enough to outgrow a modest fixed buffer. The pattern below demands exactly 10000
    // characters, so a cut or split line fails.
    std::string big(10000, 'x');
    quil_log("%s\n", big.c_str());
    quil_log_close();
    std::vector<std::string> lines = split_lines(support_read_file(path));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(\[\d+:\d\d:\d\d\.\d\d\] x{10000})")));
}

TEST_F(QuilLogFile, LinesFromManyThreadsNeverInterleave)
{
    setenv("QUIL_LOGFILE", path.c_str(), 1);
    // Opens the log before the workers exist. The two opening lines and this one take indexes 0 to
    // 2, which is why the check below starts at 3.
    quil_log("start\n");
    const int threads = 8, per_thread = 300;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++)
        workers.emplace_back([t] {
            for (int i = 0; i < per_thread; i++)
                quil_log("thread %d line %d %s\n", t, i, "payload-payload-payload-payload");
        });
    for (std::thread& w : workers)
        w.join();
    quil_log_close();

    std::vector<std::string> lines = split_lines(support_read_file(path));
    // 3 + 8 * 300 = 2403 lines, so a lost line fails here and a mixed one fails in the loop.
    ASSERT_EQ(lines.size(), 3u + threads * per_thread);
    const std::regex worker_line(
        R"(\[\d+:\d\d:\d\d\.\d\d\] thread \d line \d+ payload-payload-payload-payload)");
    for (size_t i = 3; i < lines.size(); i++)
        ASSERT_TRUE(std::regex_match(lines[i], worker_line)) << lines[i];
}

// Each run is a child process that opens the log afresh, as two runs of the program would.
void log_in_child(const std::string& logfile_value, const char* text)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child inherits the parent's log state through fork, so it has to forget that before
        // it can open the file as a new run.
        quil_log_reset_for_tests();
        setenv("QUIL_LOGFILE", logfile_value.c_str(), 1);
        quil_log("%s\n", text);
        // Closes the file explicitly, because _exit does not flush stdio buffers.
        quil_log(nullptr);
        // Leaves without running the exit handlers copied from the test program.
        _exit(0);
    }
    int status = 0;
    // Waiting here makes the runs strictly one after the other.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(QuilLogFile, DoubleAngleAppendsAcrossRunsOtherwiseRewritten)
{
    struct Case {
        const char* lead;
        bool keeps_first_run;
    };
    // Only ">>" appends; a single ">" and a bare path both start the file anew.
    const Case cases[] = {{">>", true}, {">", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("QUIL_LOGFILE lead '") + c.lead + "'");
        // Removes what the previous row left, so "run one" can come only from this row.
        unlink(path.c_str());
        log_in_child(c.lead + path, "run one");
        log_in_child(c.lead + path, "run two");
        std::string text = support_read_file(path);
        EXPECT_EQ(text.find("run one") != std::string::npos, c.keeps_first_run);
        EXPECT_NE(text.find("run two"), std::string::npos);
        // The leading angle brackets are not part of the file name that is reported.
        EXPECT_NE(text.find("Logfile \"" + path + "\" opened"), std::string::npos);
        for (const std::string& line : split_lines(text))
            EXPECT_TRUE(std::regex_match(line, line_with_prefix)) << line;
    }
}

TEST(QuilLogPrefix, ClockFields)
{
    struct Case {
        long seconds, microseconds;
        const char* expected;
    };
    // 3723 seconds are 1 h, 2 min and 3 s, and 450000 microseconds are 45 hundredths. Fractions
    // are cut, not rounded: 999999 gives 99, so the seconds never carry over. 360059 seconds are
    // 100 h and 59 s.
    const Case cases[] = {
        {0, 0, "[0:00:00.00] "},
        {3723, 450000, "[1:02:03.45] "},
        {59, 999999, "[0:00:59.99] "},
        {360059, 9999, "[100:00:59.00] "}, // hours are not wrapped at 24
    };
    for (const Case& c : cases) {
        char out[64];
        int n = quil_log_format_prefix(out, sizeof out, c.seconds, c.microseconds);
        EXPECT_STREQ(out, c.expected);
        EXPECT_EQ(n, (int)strlen(c.expected));
    }
    // Five bytes hold four characters and the terminator. The result is the length actually
    // written, not the length needed as snprintf would report.
    char tiny[5];
    EXPECT_EQ(quil_log_format_prefix(tiny, sizeof tiny, 3723, 0), 4);
    EXPECT_STREQ(tiny, "[1:0");
}

// ---------------------------------------------------------------------------------------
// Options: each row sets QUIL_OPTIONS, makes the text be read again, and logs to a file so
// the "unrecognized setting" line can be checked.

class QuilOptions : public QuilLogFile {
protected:
    // The option text is forgotten after the variable is cleared, so no later test sees a setting
    // from here. The base class goes last because it removes the log's folder.
    void TearDown() override
    {
        unsetenv("QUIL_OPTIONS");
        quil_options_reset_for_tests();
        QuilLogFile::TearDown();
    }
};

TEST_F(QuilOptions, Table)
{
    enum Kind { FLAG, INT };
    struct Case {
        const char* options; // null: QUIL_OPTIONS unset
        Kind kind;
        const char* name;
        int def;
        int expected;
        bool unrecognized;
    };
    // The option text holds only the first 60 characters of a 70-character name, yet a query with
    // the full name finds it: long names are compared by their beginning.
    const std::string long_name(70, 'n');
    const std::string long_options = "[" + long_name.substr(0, 60) + ":on]";
    // A setting is found only as "[name:" in the exact case, and the first of two wins. A missing
    // one gives the default silently; one with an unreadable value gives the default and a log
    // line. Flags take yes, on, no and off in lower case and need the closing bracket. Numbers may
    // have a leading blank, a sign and trailing text, so "+250ms" is 250, and values too large
    // stop at the limits of int.
    const Case cases[] = {
        {nullptr, FLAG, "dsnd", 1, 1, false},
        {"", INT, "sound-rate", 22050, 22050, false},
        {"[dsnd:Yes]", FLAG, "dsnd", 1, 1, true},
        {"[sound-rate:abc]", INT, "sound-rate", 22050, 22050, true},
        {"[sound-rate: 11025]", INT, "sound-rate", 22050, 11025, false},
        {"[threaded:yes] [sound-rate:44100][dsnd:off]", FLAG, "threaded", 0, 1, false},
        {"[threaded:yes] [sound-rate:44100][dsnd:off]", INT, "sound-rate", 22050, 44100, false},
        {"[threaded:yes] [sound-rate:44100][dsnd:off]", FLAG, "dsnd", 1, 0, false},
        {"[waveout:on]", FLAG, "waveout", 0, 1, false},
        {"[waveout:no]", FLAG, "waveout", 1, 0, false},
        {"[dsnd:yes", FLAG, "dsnd", 0, 0, true},
        {"[dsnd:", FLAG, "dsnd", 1, 1, true},
        {"[dsnd:YES]", FLAG, "dsnd", 0, 0, true},
        {"[DSND:off]", FLAG, "dsnd", 1, 1, false},
        {"[xdsnd:off]", FLAG, "dsnd", 1, 1, false},
        {"[sound-rate:100][sound-rate:200]", INT, "sound-rate", 22050, 100, false},
        {"junk[sound-channels:32]junk", INT, "sound-channels", 16, 32, false},
        {"[sound-channels:-8]", INT, "sound-channels", 16, -8, false},
        {"[sound-mixahead:+250ms]", INT, "sound-mixahead", 125, 250, false},
        {"[sound-mixahead:]", INT, "sound-mixahead", 125, 125, true},
        {"[sound-mixahead:-]", INT, "sound-mixahead", 125, 125, true},
        {"[sound-rate:99999999999999999999]", INT, "sound-rate", 22050, INT_MAX, false},
        {"[sound-rate:-99999999999999999999]", INT, "sound-rate", 22050, INT_MIN, false},
        {long_options.c_str(), FLAG, long_name.c_str(), 0, 1, false},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("row " + std::to_string(row++) + ": " + (c.options ? c.options : "(unset)"));
        // The log opens once and then keeps its file, so every row resets it and deletes the file.
        // Otherwise a complaint from an earlier row could be found again.
        quil_log_reset_for_tests();
        unlink(path.c_str());
        setenv("QUIL_LOGFILE", path.c_str(), 1);
        if (c.options)
            setenv("QUIL_OPTIONS", c.options, 1);
        else
            unsetenv("QUIL_OPTIONS");
        // Must follow the change of the variable and precede the query, which reads the text.
        quil_options_reset_for_tests();
        int got = c.kind == FLAG ? quil_option_flag(c.name, c.def) : quil_option_int(c.name, c.def);
        EXPECT_EQ(got, c.expected);
        quil_log_close();
        std::string expected_line = std::string("] unrecognized setting for ") + c.name + "\n";
        // Checked in both directions: the line must be there for a bad value and absent for a good
        // or missing one.
        EXPECT_EQ(support_read_file(path).find(expected_line) != std::string::npos, c.unrecognized);
    }
}

TEST_F(QuilOptions, TextIsReadOnceAtTheFirstQuery)
{
    setenv("QUIL_OPTIONS", "[sound-rate:44100]", 1);
    quil_options_reset_for_tests();
    EXPECT_EQ(quil_option_int("sound-rate", 22050), 44100);
    // No reset this time, so the new value must go unnoticed.
    setenv("QUIL_OPTIONS", "[sound-rate:8000]", 1);
    EXPECT_EQ(quil_option_int("sound-rate", 22050), 44100);
}

// ---------------------------------------------------------------------------------------
// Aliases (the table lives for the process, so every test uses names of its own)

TEST_F(QuilLogFile, SecondAliasKeepsTheFirstAndIsLogged)
{
    setenv("QUIL_LOGFILE", path.c_str(), 1);
    // Not "mouse-x" itself: a window opened by another test in this binary defines that one.
    EXPECT_EQ(quil_alias("test-mouse-x", "Mouse X"), 1);
    EXPECT_EQ(quil_alias("test-mouse-x", "Joystick X"), 0);
    // Repeating the existing pair is refused as well; 0 means that nothing was added, not that the
    // values differ.
    EXPECT_EQ(quil_alias("test-mouse-x", "Mouse X"), 0);
    EXPECT_STREQ(quil_resolve_alias("test-mouse-x"), "Mouse X");
    quil_log_close();
    EXPECT_NE(support_read_file(path).find("] Second alias for 'test-mouse-x' ('Joystick X') ignored\n"),
              std::string::npos);
}

TEST(QuilAlias, ResolvesExactNamesOnly)
{
    // Writable arrays, so the test can spoil both texts after the alias is made.
    char name[] = "alias-test-a";
    char value[] = "Target A";
    ASSERT_EQ(quil_alias(name, value), 1);
    name[0] = 'x';
    value[0] = 'x';
    EXPECT_STREQ(quil_resolve_alias("alias-test-a"), "Target A"); // both texts were copied
    const char* other = "Alias-Test-A";
    // These compare pointers, not text: a name without an alias comes back as the very pointer
    // passed in. The spelling here differs only in case, so alias names are case-sensitive.
    EXPECT_EQ(quil_resolve_alias(other), other);
    const char* none = "alias-test-none";
    EXPECT_EQ(quil_resolve_alias(none), none);
    // An alias's value is not itself resolved again.
    ASSERT_EQ(quil_alias("alias-test-b", "alias-test-a"), 1);
    EXPECT_STREQ(quil_resolve_alias("alias-test-b"), "alias-test-a");
}

TEST(QuilNameCompare, Table)
{
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    // Case is folded, and '_' and tab count as a blank. A trailing blank still matters, so "Up "
    // sorts after "Up". Without folding, 'B' (66) would sort before 'a' (97).
    const Case cases[] = {
        {"Page_Up", "page up", 0},
        {"keypad_enter", "Keypad Enter", 0},
        {"KEYPAD enter", "keypad_enter", 0},
        {"a\tb", "A_B", 0},
        {"", "", 0},
        {"Up", "Upper", -1},
        {"Upper", "Up", 1},
        {"Up ", "Up", 1},
        {"abc", "abd", -1},
        {"B", "a", 1},    // folded before comparing
        {"_", "a", -1},   // '_' counts as a blank
        {"\xe9", "a", 1}, // bytes compare unsigned
        {"", "\xe9", -1},
    };
    for (const Case& c : cases) {
        int r = quil_name_compare(c.a, c.b);
        // Reduces the result to -1, 0 or 1, since the rows state only the order.
        int sign = (r > 0) - (r < 0);
        EXPECT_EQ(sign, c.sign) << "'" << c.a << "' vs '" << c.b << "'";
    }
    // The result is the difference at the first unequal byte: the terminator, 0, minus 'p', 112,
    // gives -112.
    EXPECT_EQ(quil_name_compare("Up", "Upper"), -(int)'p');
}

TEST(QuilIntern, OneCopyPerText)
{
    char buffer[] = "Left Shift";
    const char* a = quil_intern(buffer);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, buffer);
    // Pointer equality is the point here: equal texts share one copy, so callers can compare
    // interned names by address.
    EXPECT_EQ(quil_intern("Left Shift"), a);
    // Case counts when interning, unlike in the name comparison.
    const char* b = quil_intern("left shift");
    EXPECT_NE(b, a);
    // Texts on either side in sort order must not disturb the ones already there.
    const char* before = quil_intern("A");
    const char* after = quil_intern("zzz");
    // Changing the source must not reach the stored copy.
    buffer[0] = 'X';
    EXPECT_STREQ(a, "Left Shift");
    EXPECT_EQ(quil_intern("Left Shift"), a);
    EXPECT_EQ(quil_intern("left shift"), b);
    EXPECT_EQ(quil_intern("A"), before);
    EXPECT_EQ(quil_intern("zzz"), after);
    EXPECT_EQ(quil_intern(""), quil_intern(""));
}

TEST(QuilVector, AppendGrowsAndKeepsElements)
{
    QuilVector v;
    ASSERT_EQ(quil_vector_init(&v, (int)sizeof(int), 16), 1);
    // Forty elements outgrow the initial room for 16. The capacity ends at 64, so it grows in
    // large steps and not by one element at a time.
    for (int i = 0; i < 40; i++)
        ASSERT_EQ(quil_vector_append(&v, &i), 1);
    EXPECT_EQ(v.count, 40);
    EXPECT_EQ(v.capacity, 64);
    // A null source appends an element filled with zeros.
    ASSERT_EQ(quil_vector_append(&v, nullptr), 1);
    // Taken only after the last append, because growing can move the block.
    const int* e = (const int*)v.elements;
    for (int i = 0; i < 40; i++)
        EXPECT_EQ(e[i], i);
    EXPECT_EQ(e[40], 0);
    quil_vector_shrink(&v);
    // Shrinking cuts the capacity to the 41 elements in use. The block may move again, so the next
    // check reads the pointer afresh.
    EXPECT_EQ(v.capacity, 41);
    EXPECT_EQ(((const int*)v.elements)[39], 39);
    quil_vector_free(&v);
    EXPECT_EQ(v.elements, nullptr);
    EXPECT_EQ(v.count, 0);
}

TEST(QuilVector, EmptyBlockGrowsInsteadOfOverrunning)
{
    // Starts with no block and zero capacity, which growth by multiplying alone could never leave.
    // The element size of 3 shows that sizes are counted in bytes.
    QuilVector v = {nullptr, 0, 0, 3};
    const char element[3] = {'a', 'b', 'c'};
    ASSERT_EQ(quil_vector_append(&v, element), 1);
    EXPECT_EQ(v.capacity, 16);
    EXPECT_EQ(memcmp(v.elements, element, 3), 0);
    quil_vector_free(&v);

    // With an element size of zero the append is refused and the count stays as it was.
    QuilVector unsized = {nullptr, 0, 0, 0};
    EXPECT_EQ(quil_vector_append(&unsized, element), 0);
    EXPECT_EQ(unsized.count, 0);
}

TEST(QuilMutex, ExcludesOtherThreadsAndNestsInTheOwner)
{
    QuilMutex* m = quil_mutex_create();
    ASSERT_NE(m, nullptr);
    // Deliberately a plain long: if two threads were ever inside together, updates could be lost
    // and the sum would miss 4 * 20000 = 80000.
    long counter = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; t++)
        workers.emplace_back([&] {
            for (int i = 0; i < 20000; i++) {
                if (!quil_mutex_wait(m))
                    return;
                counter = counter + 1;
                quil_mutex_release(m);
            }
        });
    for (std::thread& w : workers)
        w.join();
    EXPECT_EQ(counter, 80000);

    ASSERT_EQ(quil_mutex_wait(m), 1);
    ASSERT_EQ(quil_mutex_wait(m), 1); // the owner may take it again
    // Two waits need two releases, so one hold remains after this.
    quil_mutex_release(m);
    std::atomic<bool> taken{false};
    std::thread other([&] {
        if (quil_mutex_wait(m)) {
            taken = true;
            quil_mutex_release(m);
        }
    });
    // Gives the other thread 50 ms to reach its wait. If the mutex let it through, taken would
    // very likely be set by now.
    usleep(50000);
    EXPECT_FALSE(taken.load()); // still held once by this thread
    // Has to come before the join, or both threads would wait for each other forever.
    quil_mutex_release(m);
    other.join();
    EXPECT_TRUE(taken.load());
    quil_mutex_close(m);
    EXPECT_EQ(quil_mutex_wait(nullptr), 0);
}

TEST(QuilMessageBox, WritesTheTextToStandardErrorWithoutABox)
{
    // With this variable set, the text goes to standard error and no box blocks the test run.
    setenv("KESTREL_NO_MESSAGE_BOX", "1", 1);
    testing::internal::CaptureStderr();
    // This text ends in a newline and the next does not, yet each message takes exactly one line:
    // the newline is added only where it is missing.
    quil_message_box("Problem starting Kestrel", "Can't find game data\n");
    quil_message_box("Error", "Out of %s memory", "virtual");
    std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, "Problem starting Kestrel: Can't find game data\nError: Out of virtual memory\n");

    // The formatted text is cut at 1023 characters. The title and the final newline do not count
    // towards that limit.
    std::string big(3000, 'y');
    testing::internal::CaptureStderr();
    quil_message_box("T", "%s", big.c_str());
    text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, "T: " + std::string(1023, 'y') + "\n");
}

} // namespace
