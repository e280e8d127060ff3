#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

// Batches handed by one thread to a worker thread of its own, which does
// `work` on each in the order handed; at most `ahead` wait on their way, so
// that memory stays bounded. The work's first exception ends it: later
// batches are dropped, failed() tells, and error() holds the exception once
// finish() has returned.
template<typename Batch>
class BatchWorker
{
public:
    explicit BatchWorker(std::function<void(Batch &)> work, size_t ahead = 4)
        : m_work(std::move(work)), m_ahead(ahead), m_thread([this] { run(); })
    {
    }
    ~BatchWorker() { finish(); }
    BatchWorker(const BatchWorker &) = delete;
    BatchWorker &operator=(const BatchWorker &) = delete;

    // Waits while `ahead` batches are on their way.
    void hand(Batch batch)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_batches.size() < m_ahead || m_failed; });
        if (!m_failed)
            m_batches.push_back(std::move(batch));
        lock.unlock();
        m_changed.notify_all();
    }

    bool failed()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_failed;
    }

    // Every batch handed on done (or dropped); the thread has ended.
    void finish()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    std::exception_ptr error() const { return m_error; }

private:
    void run()
    {
        for (;;) {
            Batch batch;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [this] { return !m_batches.empty() || m_done; });
                if (m_batches.empty())
                    return;
                batch = std::move(m_batches.front());
                m_batches.pop_front();
            }
            m_changed.notify_all();
            if (m_error)
                continue;
            try {
                m_work(batch);
            } catch (...) {
                m_error = std::current_exception();
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_failed = true;
                m_batches.clear();
            }
            m_changed.notify_all();
        }
    }

    std::function<void(Batch &)> m_work;
    size_t m_ahead;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Batch> m_batches;
    bool m_done = false;
    bool m_failed = false;
    std::exception_ptr m_error; // the worker's alone until it is joined
    std::thread m_thread;
};
