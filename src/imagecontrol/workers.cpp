// Items shared between this thread and helpers that are never waited for
// unless they took an item.
#include "imagecontrol/workers.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace imagecontrol {

namespace {

// What the threads of one job share; a helper holds it for as long as it
// runs, which may be after runItems has returned.
struct Job {
    explicit Job(size_t items, MakeWorker make) : count(items), makeWorker(std::move(make)) { }

    bool claim(size_t &item)
    {
        item = next.fetch_add(1);
        return item < count;
    }
    void finish()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (++finished == count)
            allDone.notify_all();
    }
    // Takes items until none are left. The worker is made only once an item
    // is taken: until then nothing of the caller's is touched.
    void work()
    {
        size_t item = 0;
        if (!claim(item))
            return;
        const std::function<void(size_t)> worker = makeWorker();
        do {
            worker(item);
            finish();
        } while (claim(item));
    }

    const size_t count;
    const MakeWorker makeWorker;   // refers to the caller's locals: only called for a taken item
    std::atomic<size_t> next { 0 };
    std::mutex mutex;
    std::condition_variable allDone;
    size_t finished = 0;
};

} // namespace

void runItems(size_t count, unsigned threads, const MakeWorker &makeWorker)
{
    if (count == 0)
        return;
    if (count == 1 || threads <= 1) {
        const std::function<void(size_t)> worker = makeWorker();
        for (size_t item = 0; item < count; ++item)
            worker(item);
        return;
    }
    auto job = std::make_shared<Job>(count, makeWorker);
    for (unsigned t = 1; t < threads && t < count; ++t) {
        try {
            std::thread([job] { job->work(); }).detach();
        } catch (const std::system_error &) {
            break;
        }
    }
    job->work();
    std::unique_lock<std::mutex> lock(job->mutex);
    job->allDone.wait(lock, [&] { return job->finished == job->count; });
}

} // namespace imagecontrol
