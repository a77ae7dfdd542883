#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kelm::scripted {

// When a scripted asynchronous answer arrives.
struct Timing {
    enum class Kind { immediately, after, never };

    // Before the call returns, on the caller's thread.
    static Timing immediately() { return {Kind::immediately, {}}; }
    // On a thread of its own once the delay has passed.
    static Timing after(std::chrono::milliseconds delay) { return {Kind::after, delay}; }
    // Never: the completion is held, unanswered, until the platform goes away (or until the
    // test lets it answer after all, see Deliveries::answerHeld).
    static Timing never() { return {Kind::never, {}}; }

    Kind kind = Kind::immediately;
    std::chrono::milliseconds delay{};
};

// Runs scripted answers at their time. Destruction drops every answer not yet given and waits
// for the delivery threads, so no answer outlives the script that made it.
class Deliveries {
  public:
    Deliveries() = default;
    Deliveries(const Deliveries&) = delete;
    Deliveries& operator=(const Deliveries&) = delete;
    ~Deliveries();

    // Gives `answer` at its time, and counts the call in `calls` once the answer is in hand:
    // before an immediate answer runs, after a held or delayed one is stored. A test that sees
    // the count can therefore always find the answer it counted (see answerHeld).
    void run(Timing timing, std::atomic<int>& calls, std::function<void()> answer);
    // Drops the answers held back by Timing::never(), so whoever waits on them learns that
    // no answer will come.
    void dropHeld();
    // Gives the answers held back by Timing::never() now, on the calling thread, as if they had
    // only been late.
    void answerHeld();

  private:
    struct Shared {
        std::mutex lock;
        std::condition_variable stopping;
        bool stopped = false;
    };

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::mutex lock_;  // guards threads_ and held_
    std::vector<std::thread> threads_;
    std::vector<std::function<void()>> held_;
};

}  // namespace kelm::scripted
