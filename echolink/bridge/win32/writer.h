/*
 * Writes lines to standard output from a thread of its own. push appends a line under a critical
 * section and signals wake_. loop takes the lines one at a time and writes each outside the lock,
 * so a blocked write never holds up push. idle_ is a manual-reset event that push clears and loop
 * sets when it finds the queue empty. failed_ is set when a write fails; the thread then ends and
 * later lines stay queued. start must succeed before push or drain is called.
 */
#pragma once

// elbridge's standard output, written by a thread of its own.

#include <windows.h>

#include <cstddef>
#include <deque>
#include <string>

namespace elbridge {

// The COM thread only queues lines; a slow reader never holds up the apartment.
class Writer {
public:
    bool start() {
        InitializeCriticalSection(&lock_);
        // wake_ is auto-reset, so several pushes before the thread wakes collapse into one wake.
        // That is enough, because loop empties the whole queue each time.
        wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        // idle_ starts signalled, so with nothing queued drain returns at once.
        idle_ = CreateEventW(nullptr, TRUE, TRUE, nullptr);
        failed_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        out_ = GetStdHandle(STD_OUTPUT_HANDLE);
        if (!wake_ || !idle_ || !failed_ || out_ == nullptr || out_ == INVALID_HANDLE_VALUE)
            return false;
        HANDLE t = CreateThread(nullptr, 0, &Writer::run, this, 0, nullptr);
        if (!t)
            return false;
        // The thread is never joined; closing its handle leaves it running.
        CloseHandle(t);
        return true;
    }

    void push(std::string line) {
        EnterCriticalSection(&lock_);
        lines_.push_back(std::move(line));
        ResetEvent(idle_);
        LeaveCriticalSection(&lock_);
        SetEvent(wake_);
    }

    // Waits until every queued line is out; false when the output broke or time ran out.
    bool drain(DWORD ms) {
        HANDLE h[] = {idle_, failed_};
        // Only idle_ yields WAIT_OBJECT_0. failed_ yields WAIT_OBJECT_0 + 1 and a timeout yields
        // WAIT_TIMEOUT, and both make drain return false.
        return WaitForMultipleObjects(2, h, FALSE, ms) == WAIT_OBJECT_0;
    }

    HANDLE failedEvent() const { return failed_; }

private:
    static DWORD WINAPI run(void* self) {
        static_cast<Writer*>(self)->loop();
        return 0;
    }

    void loop() {
        for (;;) {
            WaitForSingleObject(wake_, INFINITE);
            for (;;) {
                EnterCriticalSection(&lock_);
                if (lines_.empty()) {
                    // idle_ is set while the lock is held, so a push cannot slip in between the
                    // empty check and SetEvent and leave idle_ signalled over a queued line.
                    SetEvent(idle_);
                    LeaveCriticalSection(&lock_);
                    break;
                }
                std::string line = std::move(lines_.front());
                lines_.pop_front();
                LeaveCriticalSection(&lock_);
                if (!writeAll(line)) {
                    SetEvent(failed_);
                    return;
                }
            }
        }
    }

    bool writeAll(const std::string& data) {
        std::size_t done = 0;
        while (done < data.size()) {
            DWORD n = 0;
            // WriteFile may write less than asked, so the rest is retried. A count of zero is
            // treated as failure, so the loop cannot spin forever.
            if (!WriteFile(out_, data.data() + done, DWORD(data.size() - done), &n, nullptr) ||
                n == 0)
                return false;
            done += n;
        }
        return true;
    }

    CRITICAL_SECTION lock_{};
    std::deque<std::string> lines_;
    HANDLE wake_ = nullptr;
    HANDLE idle_ = nullptr;
    HANDLE failed_ = nullptr;
    HANDLE out_ = nullptr;
};

} // namespace elbridge
