// The pool of batch workers and the hand-over of their reports in input order.
#include "app/tool/batch_engine.h"

#include <algorithm>
#include <csignal>
#include <pthread.h>
#include <sched.h>

namespace korvo {

namespace {

// The real work: a TBatchRunner with its own work view, file component and mark.
class TRunnerWorker : public IPictureWorker {
public:
    explicit TRunnerWorker(const TRunSetup& Setup) : FRunner(Setup.Settings) {
        if (Setup.TokenMark) {
            FRunner.UseTokenMark(*Setup.TokenMark, Setup.Placement);
        } else if (Setup.Mark) {
            TMark Own{std::make_shared<TPicture>(), Setup.Mark->Opacity, Setup.Mark->DrawAt};
            if (Setup.Mark->Picture) Own.Picture->CopyFrom(*Setup.Mark->Picture);
            FRunner.UseMark(std::move(Own), Setup.Placement);
        } else if (!Setup.LayersData.empty()) {
            FRunner.UseLayersData(Setup.LayersData);
        } else {
            FRunner.UseLayersFileLock(Setup.LayersFileLock);
        }
    }
    TPictureReport Process(const std::string& Source, const TPlannedOutput& Output) override {
        return FRunner.ProcessPicture(Source, Output);
    }

private:
    TBatchRunner FRunner;
};

} // namespace

TWorkerFactory RunnerFactory(std::shared_ptr<const TRunSetup> Setup) {
    return [Setup] { return std::make_unique<TRunnerWorker>(*Setup); };
}

int AvailableProcessors() {
    cpu_set_t Set;
    CPU_ZERO(&Set);
    if (sched_getaffinity(0, sizeof Set, &Set) == 0) return std::max(1, CPU_COUNT(&Set));
    return std::max(1u, std::thread::hardware_concurrency());
}

TBatchEngine::TBatchEngine(TWorkerFactory Factory, int Workers)
    : FFactory(std::move(Factory)), FWorkers(std::max(1, Workers)) {}

TBatchEngine::~TBatchEngine() {
    Stop();
    for (std::thread& t : FThreads) t.join();
}

void TBatchEngine::Start(std::vector<TJob> Jobs) {
    FJobs = std::move(Jobs);
    FDone.assign(FJobs.size(), std::nullopt);
    const int Count = int(std::min<size_t>(size_t(FWorkers), FJobs.size()));
    // The workers are made here, one after the other, so that what they copy from the
    // shared setup is read by one thread at a time.
    std::vector<std::unique_ptr<IPictureWorker>> Workers;
    for (int i = 0; i < Count; ++i) Workers.push_back(FFactory());
    FRunning = Count;
    for (auto& Worker : Workers)
        FThreads.emplace_back([this, W = std::shared_ptr<IPictureWorker>(std::move(Worker))] {
            // The stop signals are left to the thread that started the run: the handler that
            // removes the files being written waits for those being made, which it could not
            // do on the worker making one.
            sigset_t Stops;
            sigemptyset(&Stops);
            for (const int Signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&Stops, Signal);
            pthread_sigmask(SIG_BLOCK, &Stops, nullptr);
            for (;;) {
                size_t i = 0;
                {
                    std::lock_guard Guard(FLock);
                    if (FStop || FNext >= FJobs.size()) break;
                    i = FNext++;
                }
                TPictureReport Report = W->Process(FJobs[i].Source, FJobs[i].Output);
                const bool Stops = Report.Outcome == poRunError || (StopAfter && StopAfter(Report));
                {
                    std::lock_guard Guard(FLock);
                    if (Stops) FStop = true;
                    FDone[i] = std::move(Report);
                }
                FReady.notify_all();
            }
            {
                std::lock_guard Guard(FLock);
                --FRunning;
            }
            FReady.notify_all();
        });
}

void TBatchEngine::Stop() {
    {
        std::lock_guard Guard(FLock);
        FStop = true;
    }
    FReady.notify_all();
}

bool TBatchEngine::Stopping() const {
    std::lock_guard Guard(FLock);
    return FStop;
}

bool TBatchEngine::Take(std::vector<TPictureReport>& Reports, std::chrono::milliseconds Wait) {
    std::unique_lock Guard(FLock);
    const auto Ready = [&] { return FTaken < FDone.size() && FDone[FTaken].has_value(); };
    // Jobs are started in order, so once no worker runs every started job is done.
    const auto Ended = [&] { return FRunning == 0; };
    FReady.wait_for(Guard, Wait, [&] { return Ready() || Ended(); });
    const size_t Before = Reports.size();
    while (Ready()) {
        Reports.push_back(std::move(*FDone[FTaken]));
        FDone[FTaken].reset();
        ++FTaken;
    }
    return Reports.size() > Before || !Ended() || FTaken < FNext;
}

} // namespace korvo
