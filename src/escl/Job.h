// One scan job: its own thread takes the scan port when the job is
// created (so a busy scanner is known at once), scans when the client
// fetches the document, streams it encoded through a bounded pipe, and
// ends the scan, parks and frees the port when the document is sent, the
// job is cancelled, its client vanishes or nobody fetches it in time.
// Every driver call of a job runs on its thread: the port's lock belongs
// to the thread that took it.
#pragma once

#include "escl/BytePipe.h"
#include "escl/Documents.h"
#include "escl/ScanSettings.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace escl {

class Job {
public:
    enum class State { Pending, Processing, Completed, Canceled, Aborted };
    enum class Start { Created, Busy, Invalid, Failed };
    using Clock = std::chrono::steady_clock;

    // fetchTimeout: how long the scanner is held for a document nobody
    // fetches.
    Job(std::string uuid, JobPlan plan, std::chrono::milliseconds fetchTimeout);
    ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // Starts the thread and waits for its answer: Created, Busy (someone
    // else holds the scanner), Invalid (the scanner refused the settings)
    // or Failed; the sentence in `why`.
    Start Begin(std::string& why);

    // The one document: true for the first caller, who then reads it.
    bool TakeDocument();
    // The document's next bytes: their count, 0 at its end, -1 when it
    // ended early (cancelled, failed), BytePipe::kNothingYet when the
    // scanner gave none within `wait`.
    long Read(char* out, size_t max, std::chrono::milliseconds wait);
    // Ends the job from any thread: the scan in progress stops, the
    // carriage parks, the port is freed.
    void Cancel();
    // Waits until the job's thread has freed the scanner.
    void WaitEnded();
    // Once the job has ended: joins its thread, so that the thread's stack
    // goes back now rather than with the job's status record minutes later.
    // Not from two threads at once (the service's purge calls it under its
    // lock).
    void Reap();

    const std::string& Uuid() const { return m_uuid; }
    const std::string& Mime() const { return m_plan.mime; }
    ImageInfo Info() const;
    State GetState() const;
    bool Ended() const;   // the thread has freed the scanner
    bool Fetched() const; // the document was taken
    Clock::time_point Created() const { return m_created; }

private:
    void Run();
    void Answer(Start s, const std::string& why);
    void Scan(SSScanStruct desc);

    const std::string m_uuid;
    const JobPlan m_plan;
    const std::chrono::milliseconds m_fetchTimeout;
    const Clock::time_point m_created = Clock::now();
    BytePipe m_pipe;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_answered = false;
    Start m_start = Start::Failed;
    std::string m_why;
    bool m_taken = false;
    bool m_ended = false;
    State m_state = State::Pending;
    ImageInfo m_info;
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_scanning{false};
    std::thread m_thread;
};

const char* StateName(Job::State s);

} // namespace escl
