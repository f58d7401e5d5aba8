#include "tool/cli/batch.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

int runBatch(const std::vector<std::string>& files, unsigned threads, Progress& progress,
             const std::function<FileReport(size_t)>& job, ReportOrder order,
             BatchTally* tally) {
    const size_t jobs = files.size();
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(std::min<size_t>(threads, jobs));

    std::vector<FileReport> reports(jobs);
    std::vector<bool> done(jobs, false);
    size_t nextToPrint = 0;
    std::mutex lock;
    std::atomic<size_t> nextJob{0};

    auto print = [&](const FileReport& r) {
        if (!r.out.empty()) progress.print(stdout, r.out);
        if (!r.err.empty()) progress.print(stderr, r.err);
    };
    auto finished = [&](size_t i, FileReport report) {
        std::lock_guard<std::mutex> guard(lock);
        if (order == ReportOrder::asFinished) print(report);
        reports[i] = std::move(report);
        done[i] = true;
        if (order == ReportOrder::asGiven) {
            while (nextToPrint < jobs && done[nextToPrint]) print(reports[nextToPrint++]);
        }
    };

    auto worker = [&]() {
        for (size_t i = nextJob++; i < jobs; i = nextJob++) {
            FileReport report;
            try {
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
        for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
        for (std::thread& t : pool) t.join();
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
        if (r.status == kExitFailed) status = kExitFailed;
        if (r.status == kExitRecovered && status == kExitOk) status = kExitRecovered;
    }
    return status;
}
