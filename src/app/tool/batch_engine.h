// TBatchEngine: a batch run on a pool of worker threads. Each worker takes the next picture,
// does all of its work (load, lay out, merge, write) with picture objects of its own, and
// hands back a report; the caller takes the reports in input order.
#pragma once

#include "app/tool/batch_run.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvo {

/// The work on one picture. Every worker thread has one of its own.
class IPictureWorker {
public:
    virtual ~IPictureWorker() = default;
    virtual TPictureReport Process(const std::string& Source, const TPlannedOutput& Output) = 0;
};

/// Makes the worker of one thread; called on that thread.
using TWorkerFactory = std::function<std::unique_ptr<IPictureWorker>()>;

/// What every worker of a run shares: the settings and the mark, laid out per picture or kept
/// at the pixel positions of a layers file. Each worker gets copies of the pictures, so no
/// picture is read by two threads at once.
struct TRunSetup {
    TBatchSettings Settings;
    /// Per picture: the mark and its placement.
    std::optional<TMark> Mark;
    TPlacement Placement;
    /// Per picture, a text with tokens: drawn for every picture (Mark is then unset).
    std::optional<TTokenMark> TokenMark;
    /// Fixed: the layers file's bytes; empty: Settings.LayersFile is loaded for every picture,
    /// under LayersFileLock when one is given (the window replaces that file).
    std::vector<uint8_t> LayersData;
    std::mutex* LayersFileLock = nullptr;
};

/// The workers TBatchRunner does the work with.
TWorkerFactory RunnerFactory(std::shared_ptr<const TRunSetup> Setup);

/// The number of processors this process may run on (at least 1): the default pool size.
int AvailableProcessors();

class TBatchEngine {
public:
    struct TJob {
        std::string Source;
        TPlannedOutput Output;
    };

    /// Workers: the size of the pool (at least 1, at most one per job). At most that many
    /// pictures are being worked on, and held in memory, at once.
    TBatchEngine(TWorkerFactory Factory, int Workers);
    /// Stops (no new picture starts) and waits for the pictures in flight.
    ~TBatchEngine();
    TBatchEngine(const TBatchEngine&) = delete;
    TBatchEngine& operator=(const TBatchEngine&) = delete;

    /// Called on a worker's thread after each of its pictures, before it takes the next one:
    /// true stops the run (the output folder is gone, say), so that a fault every picture
    /// would meet fails the pictures in flight only. Set before Start.
    std::function<bool(const TPictureReport&)> StopAfter;

    /// Starts the run over Jobs.
    void Start(std::vector<TJob> Jobs);
    /// No new picture starts; those in flight are finished and reported. A report of
    /// poRunError stops the run by itself.
    void Stop();
    bool Stopping() const;

    /// Appends to Reports the reports that are ready, in input order, waiting up to Wait for
    /// the next one. False once the run has ended and every report has been taken: the jobs
    /// never started after a stop have no report.
    bool Take(std::vector<TPictureReport>& Reports, std::chrono::milliseconds Wait);

private:
    TWorkerFactory FFactory;
    int FWorkers;
    std::vector<TJob> FJobs;
    std::vector<std::optional<TPictureReport>> FDone;
    std::vector<std::thread> FThreads;
    mutable std::mutex FLock;
    std::condition_variable FReady;
    size_t FNext = 0;  // the next job to start
    size_t FTaken = 0; // the next report to hand out
    int FRunning = 0;  // workers still running
    bool FStop = false;
};

} // namespace korvo
