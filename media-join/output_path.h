#pragma once

#include <optional>
#include <string>
#include <thread>

namespace kelm {

// Removes what stands at path: a file, or a symbolic link itself and never what it points to.
// Folders, device nodes, pipes and sockets are never removed. Failures, including nothing being
// there, are ignored.
void clearOutput(const std::string& path);

// What stood at the output path, already gone from it. Freeing a large file's blocks and cached
// pages takes as long as a third of writing it (some 30 ms for 300 MB), and the call that drops
// the file's last reference pays for it; here a thread of its own does, beside the join, and the
// destructor waits for it.
class RemovedOutput {
  public:
    RemovedOutput() = default;
    explicit RemovedOutput(int held);
    ~RemovedOutput();
    RemovedOutput(RemovedOutput&&) = default;
    RemovedOutput& operator=(RemovedOutput&&) = delete;
    RemovedOutput(const RemovedOutput&) = delete;
    RemovedOutput& operator=(const RemovedOutput&) = delete;

  private:
    std::thread freeing_;
};

// Clears path for the file about to be written; a folder, device node, pipe or socket there is
// refused and left as it is. Throws CopyFailure.
RemovedOutput prepareOutput(const std::string& path);

// Why writing to output would destroy one of the two inputs, if it would: output names the same
// file as an input, directly or through the input's symbolic link.
std::optional<std::string> sameFileRefusal(const std::string& picture, const std::string& sound,
                                           const std::string& output);

}  // namespace kelm
