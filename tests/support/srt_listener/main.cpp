// Command-line live SRT source for manual and scripted tests.
// Prints "PORT <n>" once listening and "STREAMID <id>" for every caller,
// then runs until SIGINT or SIGTERM.
#include "srt_test_listener.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

namespace {

struct Options {
    std::string file;
    int port = 0;
    bool loop = true;
    bool closeAtEnd = false;
    double pauseAt = -1, pauseFor = 0, closeAt = -1;
    long truncate = 0;
    int garbage = 0;
    std::string passphrase;
};

void usage()
{
    std::fprintf(stderr,
                 "usage: srt_test_listener --file F [--port N] [--no-loop] [--close-at-end]\n"
                 "         [--pause-at S --pause-for S] [--close-at S] [--passphrase P]\n"
                 "         [--truncate BYTES] [--garbage BYTES]\n"
                 "Times are seconds after the first caller connected.\n");
}

bool parse(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        const bool hasValue = i + 1 < argc;
        auto value = [&]() { return argv[++i]; };
        if (!std::strcmp(a, "--no-loop"))
            o.loop = false;
        else if (!std::strcmp(a, "--close-at-end"))
            o.closeAtEnd = true;
        else if (!hasValue)
            return false;
        else if (!std::strcmp(a, "--file"))
            o.file = value();
        else if (!std::strcmp(a, "--port"))
            o.port = std::atoi(value());
        else if (!std::strcmp(a, "--pause-at"))
            o.pauseAt = std::atof(value());
        else if (!std::strcmp(a, "--pause-for"))
            o.pauseFor = std::atof(value());
        else if (!std::strcmp(a, "--close-at"))
            o.closeAt = std::atof(value());
        else if (!std::strcmp(a, "--passphrase"))
            o.passphrase = value();
        else if (!std::strcmp(a, "--truncate"))
            o.truncate = std::atol(value());
        else if (!std::strcmp(a, "--garbage"))
            o.garbage = std::atoi(value());
        else
            return false;
    }
    return !o.file.empty() && o.port >= 0 && o.port < 65536;
}

// Timed actions, relative to the first caller; ends early when told to stop.
class Scheduler {
public:
    Scheduler(SrtTestListener &l, const Options &o) : m_l(l), m_o(o), m_t([this] { run(); }) {}
    ~Scheduler()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bStop = true;
        }
        m_cv.notify_all();
        m_t.join();
    }

private:
    bool sleepFor(std::chrono::milliseconds d)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return !m_cv.wait_for(lock, d, [this] { return m_bStop; });
    }
    void run()
    {
        if (m_o.pauseAt < 0 && m_o.closeAt < 0)
            return;
        while (!m_l.waitForConnection(200))
            if (!sleepFor(std::chrono::milliseconds(0)))
                return;
        const auto t0 = std::chrono::steady_clock::now();
        struct Step { double at; bool pause; };
        std::vector<Step> steps;
        if (m_o.pauseAt >= 0)
            steps.push_back({m_o.pauseAt, true});
        if (m_o.closeAt >= 0)
            steps.push_back({m_o.closeAt, false});
        std::sort(steps.begin(), steps.end(), [](const Step &a, const Step &b) { return a.at < b.at; });
        for (const Step &s : steps) {
            const auto due = t0 + std::chrono::milliseconds(long(s.at * 1000));
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                due - std::chrono::steady_clock::now());
            if (!sleepFor(std::max(left, std::chrono::milliseconds(0))))
                return;
            if (s.pause)
                m_l.pause(int(m_o.pauseFor * 1000));
            else
                m_l.closeConnection();
        }
    }

    SrtTestListener &m_l;
    const Options &m_o;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bStop = false;
    std::thread m_t;
};

}  // namespace

int main(int argc, char **argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        usage();
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::signal(SIGPIPE, SIG_IGN);
    // Blocked before any thread starts, so only sigwait below receives them.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

    SrtTestListener listener;
    listener.setLoop(o.loop);
    listener.setCloseAtEnd(o.closeAtEnd);
    listener.setTruncate(size_t(std::max(o.truncate, 0L)));
    if (!o.passphrase.empty())
        listener.setPassphrase(o.passphrase);
    listener.setGarbageAtStart(o.garbage);
    listener.setConnectionCallback(
        [](const std::string &id) { std::printf("STREAMID %s\n", id.c_str()); });
    if (!listener.start(o.file, o.port)) {
        std::fprintf(stderr, "srt_test_listener: cannot serve %s\n", o.file.c_str());
        return 1;
    }
    std::printf("PORT %d\n", listener.port());
    {
        Scheduler scheduler(listener, o);
        int sig = 0;
        sigwait(&sigs, &sig);
    }
    listener.stop();
    return 0;
}
