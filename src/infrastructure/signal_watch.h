#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "domain/handler/logger_repository.h"
#include "infrastructure/stop_latch.h"

// Turns SIGTERM and SIGINT into the stop request; SIGHUP is logged and ignored.
// BlockSignals must run in main before any other thread exists, so every thread inherits
// the mask and only this watcher receives them. A second stop signal, or a shutdown that
// takes longer than the grace period, ends the process at once.
class SignalWatch {
  public:
    static void BlockSignals();

    SignalWatch(StopLatch& stop, std::chrono::seconds shutdownGrace);
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // Lines about signals go to this logger once it exists (standard error before).
    void SetLogger(LoggerRepository* logger) { logger_.store(logger); }

  private:
    void run();
    void note(const char* text);

    StopLatch& stop_;
    std::chrono::seconds shutdownGrace_;
    std::atomic<LoggerRepository*> logger_{nullptr};
};
