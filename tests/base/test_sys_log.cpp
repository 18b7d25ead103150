#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sys_log.h"
#include "worker_thread.h"

#include <syslog.h> // after ours on purpose: its LOG_INFO must not come back
static_assert(LOG_INFO == 2 && LOG_ERR == 4, "log levels keep their values next to syslog.h");

namespace {

std::string readFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::set<std::string> listDir(const std::string &dir)
{
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

class LogTest : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        char tmpl[] = "/tmp/srtclient-log-XXXXXX";
        dir = mkdtemp(tmpl);
        log_close();
        log_set_level(LOG_ERR);
        log_set_rewind(0);
        log_set_max_size(1024);
        log_set_max_idx(3);
        g_log_ctx.time_mode = 0;
        g_log_ctx.cur_idx = 0;
    }
    void TearDown() override
    {
        log_close();
        std::string cmd = "rm -rf '" + dir + "'";
        (void)system(cmd.c_str());
    }
};

TEST_F(LogTest, DropsWhenClosedOrBelowThreshold)
{
    EXPECT_EQ(log_print(LOG_ERR, "%s, closed\r\n", __FUNCTION__), 0);
    log_close(); // closing a closed log does nothing

    std::string path = dir + "/a.log";
    ASSERT_EQ(log_init(path.c_str()), 0);
    EXPECT_EQ(log_print(LOG_WARN, "below\r\n"), 0);
    EXPECT_EQ(log_print(6, "too high\r\n"), 0);
    EXPECT_EQ(log_print(-1, "negative\r\n"), 0);
    EXPECT_EQ(readFile(path), "");

    log_set_level(LOG_WARN);
    EXPECT_GT(log_print(LOG_WARN, "now\r\n"), 0);
    EXPECT_NE(readFile(path).find("[WARN] now\r\n"), std::string::npos);
}

TEST_F(LogTest, PrefixAndReturnValue)
{
    std::string path = dir + "/b.log";
    ASSERT_EQ(log_init(path.c_str()), 0);
    log_set_level(LOG_TRACE);
    const char *names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
    for (int lv = 0; lv <= 5; lv++)
        EXPECT_EQ(log_print(lv, "%s, value %d\r\n", "fn", lv), (int)strlen("fn, value 0\r\n"));
    std::string text = readFile(path);
    std::regex line(R"(\[(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\] : \[([A-Z]+)\] fn, value (\d)\r\n)");
    auto it = std::sregex_iterator(text.begin(), text.end(), line);
    int count = 0;
    size_t covered = 0;
    for (; it != std::sregex_iterator(); ++it, ++count) {
        EXPECT_EQ((*it)[7].str(), names[count]);
        EXPECT_EQ((*it)[8].str(), std::to_string(count));
        covered += (*it)[0].length();
    }
    EXPECT_EQ(count, 6);
    EXPECT_EQ(covered, text.size());
    EXPECT_EQ(g_log_ctx.cur_size, text.size());
    EXPECT_EQ(g_log_ctx.name, path);
}

// A thread's tag goes after the level in its own lines only; threads it
// starts take it; an over-long tag is cut, not overrun.
TEST_F(LogTest, ThreadTagNamesTheLinesOfItsThreadAndThoseItStarts)
{
    std::string path = dir + "/tag.log";
    ASSERT_EQ(log_init(path.c_str()), 0);
    log_set_level(LOG_INFO);
    std::thread stream([] {
        log_set_thread_tag("10.0.0.5:9000");
        log_print(LOG_INFO, "%s, tagged\r\n", "rx");
        CWorkerThread child;
        ASSERT_TRUE(child.start("child", [] { log_print(LOG_WARN, "%s, inherited\r\n", "decode"); }));
        child.join();
        log_set_thread_tag(std::string(200, 'x').c_str());
        log_print(LOG_INFO, "%s, long\r\n", "rx");
        log_set_thread_tag(nullptr);
        log_print(LOG_INFO, "%s, cleared\r\n", "rx");
    });
    stream.join();
    log_print(LOG_INFO, "%s, untagged\r\n", "ui");
    const std::string text = readFile(path);
    EXPECT_NE(text.find("[INFO] [10.0.0.5:9000] rx, tagged\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[WARN] [10.0.0.5:9000] decode, inherited\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[INFO] [" + std::string(LOG_TAG_MAX - 1, 'x') + "] rx, long\r\n"), std::string::npos);
    EXPECT_NE(text.find("[INFO] rx, cleared\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[INFO] ui, untagged\r\n"), std::string::npos) << text;
    EXPECT_STREQ(log_thread_tag(), "");
}

TEST_F(LogTest, TimeStampedNameInWorkingDirectory)
{
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    time_t before = time(nullptr);
    int ret = log_time_init("srtclient");
    time_t after = time(nullptr);
    ASSERT_EQ(chdir(old), 0);
    ASSERT_EQ(ret, 0);

    std::set<std::string> files = listDir(dir);
    ASSERT_EQ(files.size(), 1u);
    std::string name = *files.begin();
    std::set<std::string> allowed;
    for (time_t t = before; t <= after; t++) {
        struct tm tm;
        localtime_r(&t, &tm);
        char buf[64];
        strftime(buf, sizeof(buf), "srtclient-%Y%m%d_%H%M%S.log", &tm);
        allowed.insert(buf);
    }
    EXPECT_TRUE(allowed.count(name)) << name;
    EXPECT_EQ(g_log_ctx.time_mode, 1u);
    EXPECT_EQ(g_log_ctx.rewind, 0u);
    EXPECT_STREQ(g_log_ctx.name, "srtclient");
}

TEST_F(LogTest, RenewsAtSizeLimitWithoutLosingTheOldFile)
{
    std::string base = dir + "/srtclient";
    ASSERT_EQ(log_time_init(base.c_str()), 0);
    log_set_max_size(1); // 1024 bytes
    std::string msg(100, 'x');
    int crossing = -1;
    for (int i = 0; i < 20 && crossing < 0; i++) {
        log_print(LOG_ERR, "%s %02d\r\n", msg.c_str(), i);
        if (listDir(dir).size() == 2)
            crossing = i;
    }
    ASSERT_GE(crossing, 0) << "no second file";
    std::set<std::string> files = listDir(dir);
    std::string first = dir + "/" + *files.begin();
    std::string second = dir + "/" + *files.rbegin();
    // "srtclient-DATE.log" sorts before "srtclient-DATE-1.log"? Not always: pick by content.
    if (readFile(first).empty())
        std::swap(first, second);
    std::string old = readFile(first);
    EXPECT_GE(old.size(), 1024u);
    char tag[16];
    snprintf(tag, sizeof(tag), " %02d\r\n", crossing);
    EXPECT_NE(old.find(tag), std::string::npos) << "the crossing message stays in the old file";

    EXPECT_EQ(readFile(second), "");
    log_print(LOG_ERR, "next\r\n");
    EXPECT_NE(readFile(second).find("next\r\n"), std::string::npos);
    EXPECT_EQ(readFile(first), old);

    // Several renewals within one second never truncate a file just written.
    for (int i = 0; i < 60; i++)
        log_print(LOG_ERR, "%s %02d\r\n", msg.c_str(), i);
    size_t total = 0;
    for (const auto &f : listDir(dir))
        total += readFile(dir + "/" + f).size();
    EXPECT_GE(total, old.size() + 60 * 100);
}

TEST_F(LogTest, NumberedNamesCycle)
{
    log_set_rewind(1);
    std::string a = dir + "/app.txt";
    std::vector<std::string> got;
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(log_init(a.c_str()), 0);
        char buf[512];
        log_get_file_name(buf, sizeof(buf));
        got.push_back(buf);
    }
    EXPECT_EQ(got, (std::vector<std::string>{dir + "/app-1.txt", dir + "/app-2.txt", dir + "/app-3.txt",
                                             dir + "/app-1.txt"}));
    std::string plain = dir + "/plain";
    ASSERT_EQ(log_init(plain.c_str()), 0);
    char buf[512];
    log_get_file_name(buf, sizeof(buf));
    EXPECT_EQ(std::string(buf), dir + "/plain-2.log");
    std::string dot = dir + "/dot.";
    ASSERT_EQ(log_init(dot.c_str()), 0);
    log_get_file_name(buf, sizeof(buf));
    EXPECT_EQ(std::string(buf), dir + "/dot-3.log");
}

TEST_F(LogTest, OpenFailureLeavesLogClosed)
{
    std::string bad = dir + "/missing/dir/x.log";
    EXPECT_EQ(log_init(bad.c_str()), -1);
    EXPECT_EQ(log_print(LOG_ERR, "dropped\r\n"), 0);
}

TEST_F(LogTest, CloseWhilePrintingIsSafe)
{
    std::string base = dir + "/race";
    log_set_max_size(4);
    std::atomic<bool> stop{false};
    std::vector<std::thread> printers;
    std::atomic<long> written{0};
    for (int t = 0; t < 6; t++)
        printers.emplace_back([&, t] {
            while (!stop.load())
                if (log_print(LOG_ERR, "%s, thread %d\r\n", "printer", t) > 0)
                    written++;
        });
    for (int i = 0; i < 300; i++) {
        ASSERT_EQ(log_time_init(base.c_str()), 0);
        std::this_thread::yield();
        if (i % 3 == 0)
            log_set_level(i % 2 ? LOG_ERR : LOG_WARN);
        log_close();
    }
    stop = true;
    for (auto &th : printers)
        th.join();
    SUCCEED() << written.load() << " messages";
}

} // namespace
