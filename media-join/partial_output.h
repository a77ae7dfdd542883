#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "copy_failure.h"

namespace kelm {

// Another join holds the output's partial file: the output is that join's, and this one leaves
// it alone.
struct OutputBusy : CopyFailure {
    using CopyFailure::CopyFailure;
};

// The joined file is written under a name of its own beside the output and renamed onto it only
// when whole, so the output path never holds a half-written file: not after a signal, and not
// after SIGKILL, which nobody can clean up after. The partial file is locked while a join writes
// it, which keeps two joins of one output apart: the second fails at once instead of both
// writing. A partial file left by a killed join is unlocked, and the next join of that output
// takes it over.
class PartialOutput {
  public:
    explicit PartialOutput(std::string output);
    ~PartialOutput();
    PartialOutput(const PartialOutput&) = delete;
    PartialOutput& operator=(const PartialOutput&) = delete;

    // Takes the partial file for this join, empty, and returns its path. Throws OutputBusy while
    // another join holds it, CopyFailure when it cannot be made or has been discarded.
    std::string claim();
    // Runs create, which makes the file at the partial path, unless the partial file has been
    // discarded meanwhile: a file made after that would outlive the join.
    void whileHeld(const std::function<void()>& create);
    // Puts the whole file in place at the output path. Throws CopyFailure.
    void commit();
    // Removes the partial file if this join holds it and has not put it in place. Any thread.
    void discard() noexcept;

    const std::string& path() const { return path_; }

  private:
    const std::string output_;
    const std::string path_;
    std::mutex mutex_;
    int held_ = -1;  // the locked descriptor of the partial file
    bool committed_ = false;
    bool discarded_ = false;
};

// Where the output's partial file is written: ".NAME.kelm-join.part" in the output's folder.
std::string partialPathFor(const std::string& output);

}  // namespace kelm
