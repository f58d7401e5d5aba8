/*
 * Spreads one job per file over a pool of threads that draw file indexes from a shared counter.
 * Reports are stored and printed under one lock, so the texts of two files do not mix. Workers
 * first wait at a gate, which opens once the pool is complete or its start has failed. After the
 * join the calling thread alone goes through the reports to fill the tally and find the exit
 * status.
 */
#include "tool/cli/batch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "tool/os/platform.h"
#include "tool/os/signals.h"

namespace {

// Threads asked for, within what the process can run; a note when -j asks
// for more than that.
unsigned workersFor(unsigned asked, size_t jobs) {
    // Remembered because asked is overwritten next, and the note below is for a number the user
    // gave.
    const bool byDefault = asked == 0;
    if (byDefault) asked = std::max(1u, std::thread::hardware_concurrency());
    std::string why;
    const unsigned most = platform::mostThreads(&why);
    // More threads than files would idle: -j 8 with 3 files wants 3. With no files this is 0,
    // which the return below lifts to 1.
    const unsigned wanted = static_cast<unsigned>(std::min<size_t>(asked, jobs));
    if (wanted <= most) return std::max(1u, wanted);
    if (!byDefault)
        std::fprintf(stderr, "tgafilter: -j %u is more than this process can run at once (%s): %u at a time\n",
                     asked, why.c_str(), most);
    return most;
}

}  // namespace

int runBatch(const std::vector<std::string>& files, unsigned threads, Progress& progress,
             const std::function<FileReport(size_t)>& job, ReportOrder order,
             BatchTally* tally) {
    const size_t jobs = files.size();
    threads = workersFor(threads, jobs);

    std::vector<FileReport> reports(jobs);
    // vector<bool> packs several flags into a byte, so even writes to different indexes need the
    // lock.
    std::vector<bool> done(jobs, false);
    size_t nextToPrint = 0;
    std::mutex lock;
    std::atomic<size_t> nextJob{0};

    auto print = [&](const FileReport& r) {
        // Once a signal has come, the cleanup's removals are no file's failure.
        const CleanupFence fence;
        if (!fence.entered()) return;
        if (!r.out.empty()) progress.print(stdout, r.out);
        if (!r.err.empty()) progress.print(stderr, r.err);
    };
    // Runs on the worker's thread. Holding the lock across the printing keeps one file's stdout
    // and stderr texts together.
    auto finished = [&](size_t i, FileReport report) {
        std::lock_guard<std::mutex> guard(lock);
        // Must come before the move below, which takes the texts out of report.
        if (order == ReportOrder::asFinished) print(report);
        reports[i] = std::move(report);
        done[i] = true;
        // If files finish in the order 2, 0, 1, the first prints nothing, the second prints 0, and
        // the third prints 1 and then 2.
        if (order == ReportOrder::asGiven) {
            while (nextToPrint < jobs && done[nextToPrint]) print(reports[nextToPrint++]);
        }
    };

    // Every thread is started before any takes a job: one that cannot start
    // stops the batch before a file is touched.
    std::mutex startLock;
    std::condition_variable started;
    // A single worker runs on the calling thread, where nobody could open the gate for it.
    bool go = threads <= 1;
    bool abandoned = false;
    auto worker = [&]() {
        {
            std::unique_lock<std::mutex> hold(startLock);
            started.wait(hold, [&] { return go; });
            if (abandoned) return;
        }
        // The atomic increment hands an index to one worker only. A stop request is seen between
        // jobs and does not interrupt one.
        for (size_t i = nextJob++; i < jobs && !stopRequested(); i = nextJob++) {
            FileReport report;
            try {
                // An exception leaving a thread's function would end the whole process, so it
                // becomes this file's failure. bad_alloc derives from std::exception and has to be
                // caught first.
                report = job(i);
            } catch (const std::bad_alloc&) {
                report.err = files[i] + ": not enough memory\n";
                report.status = kExitFailed;
            } catch (const std::exception& e) {
                report.err = files[i] + ": " + e.what() + "\n";
                report.status = kExitFailed;
            }
            progress.fileDone();
            finished(i, std::move(report));
        }
    };

    if (threads <= 1) {
        worker();
    } else {
        std::vector<std::thread> pool;
        std::string failure;
        try {
            // Room is taken before the first thread starts, so growing the vector cannot throw
            // while it holds running threads.
            pool.reserve(threads);
            for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
        } catch (const std::system_error& e) {
            failure = e.what();
        }
        {
            // Changed under the lock, so that a worker between its test of go and its sleep cannot
            // miss the wake-up.
            std::lock_guard<std::mutex> hold(startLock);
            go = true;
            abandoned = !failure.empty();
        }
        started.notify_all();
        // Needed after a failed start too: destroying a thread that was not joined ends the
        // process.
        for (std::thread& t : pool) t.join();
        if (!failure.empty()) {
            std::fprintf(stderr,
                         "tgafilter: worker %zu of %u cannot be started (%s); no file was worked on: "
                         "try a smaller -j\n",
                         pool.size() + 1, threads, failure.c_str());
            return kExitFailed;
        }
    }

    int status = kExitOk;
    for (size_t i = 0; i < jobs; ++i) {
        const FileReport& r = reports[i];
        if (tally != nullptr) {
            if (r.status == kExitFailed) {
                ++tally->failed;
                tally->failedNames.push_back(files[i] == "-" ? "standard input" : files[i]);
            } else if (r.kept) {
                ++tally->kept;
            } else {
                ++tally->written;
                tally->recovered += r.status == kExitRecovered;
            }
        }
        // Failure outranks recovery whatever the order: statuses 2, 1, 2 give 1, and 0, 2, 0 give
        // 2.
        if (r.status == kExitFailed) status = kExitFailed;
        if (r.status == kExitRecovered && status == kExitOk) status = kExitRecovered;
    }
    return status;
}
