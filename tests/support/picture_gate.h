// A stand-in for the work of a batch run's threads that holds each picture until the test
// lets it go, so that tests can look at a run with a picture in flight.
#pragma once

#include "app/tool/batch_engine.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace korvo::test {

/// Holds every picture of a run before its work starts until the test lets it go: a picture
/// stays in flight for as long as the test likes, without any timing. Release(n) lets the
/// first n pictures go on. A picture held for a minute goes on anyway, so that a failing test
/// ends instead of hanging.
class TPictureGate {
public:
    int Started() {
        std::lock_guard Guard(FLock);
        return FStarted;
    }
    void Release(int Count) {
        {
            std::lock_guard Guard(FLock);
            FReleased = std::max(FReleased, Count);
        }
        FChanged.notify_all();
    }
    /// For TWatermarkTool::WrapWorker.
    std::function<std::unique_ptr<IPictureWorker>(std::unique_ptr<IPictureWorker>)> Wrapper() {
        return [this](std::unique_ptr<IPictureWorker> Real) {
            return std::make_unique<TGated>(*this, std::move(Real));
        };
    }

private:
    class TGated : public IPictureWorker {
    public:
        TGated(TPictureGate& Gate, std::unique_ptr<IPictureWorker> Real)
            : FGate(Gate), FReal(std::move(Real)) {}
        TPictureReport Process(const std::string& Source, const TPlannedOutput& Output) override {
            {
                std::unique_lock Guard(FGate.FLock);
                const int Me = ++FGate.FStarted;
                FGate.FChanged.wait_for(Guard, std::chrono::minutes(1),
                                        [&] { return FGate.FReleased >= Me; });
            }
            return FReal->Process(Source, Output);
        }

    private:
        TPictureGate& FGate;
        std::unique_ptr<IPictureWorker> FReal;
    };
    std::mutex FLock;
    std::condition_variable FChanged;
    int FStarted = 0, FReleased = 0;
};

} // namespace korvo::test
