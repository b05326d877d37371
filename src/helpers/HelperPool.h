#pragma once

#include "DecoderProtocol.h"
#include "DecoderSocket.h"
#include "TransferBuffer.h"

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/types.h>

// One running decoder helper and the window's end of its socket.
class HelperProcess
{
public:
    // Null when the program can't be started. `programFile`, when open,
    // is the program as it was when the window started: a newer one
    // installed since is not started by a window that can't speak to it.
    static std::unique_ptr<HelperProcess> start(const QByteArray &program, int programFile);
    ~HelperProcess();
    HelperProcess(const HelperProcess &) = delete;
    HelperProcess &operator=(const HelperProcess &) = delete;

    int socket() const { return m_socket; }
    pid_t pid() const { return m_pid; }
    // Set once its Ready came.
    bool ready = false;
    std::uint32_t nextId = 1;
    // Where it writes big pictures' rows for this window.
    TransferBuffer transfer;

private:
    HelperProcess(pid_t pid, int socket) : m_pid(pid), m_socket(socket) {}
    pid_t m_pid = -1;
    int m_socket = -1;
};

// Long-lived helpers, one per decoding thread and a spare, started ahead.
// A helper is lent to one decode at a time; one that failed is ended and a
// fresh one started in its place at once.
class HelperPool
{
public:
    explicit HelperPool(QByteArray program);
    HelperPool(const HelperPool &) = delete;
    HelperPool &operator=(const HelperPool &) = delete;
    ~HelperPool();

    // Starts helpers until `count` wait idle.
    void fill(int count);
    // An idle helper, or a fresh one; null when none can be started.
    std::unique_ptr<HelperProcess> borrow();
    void giveBack(std::unique_ptr<HelperProcess> helper);
    // Kills `helper` and starts its replacement.
    void discard(std::unique_ptr<HelperProcess> helper);

    int lost() const;
    std::vector<pid_t> pids() const;

private:
    // Helpers are started from one thread that lives as long as the process:
    // their parent-death signal follows the thread that started them.
    std::unique_ptr<HelperProcess> startFromLauncher();
    void launcherLoop();
    void startInBackground();

    const QByteArray m_program;
    // The program, opened once: helpers started later run the same one.
    const int m_programFile;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<std::unique_ptr<HelperProcess>> m_idle;
    std::vector<pid_t> m_lent;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    int m_lost = 0;
    // Last: its thread starts once everything it reads is set.
    std::thread m_launcher;
};
