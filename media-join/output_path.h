#pragma once

#include <optional>
#include <string>

namespace kelm {

// Removes what stands at path: a file, or a symbolic link itself and never what it points to.
// Folders, device nodes, pipes and sockets are never removed. Failures, including nothing being
// there, are ignored.
void clearOutput(const std::string& path);

// Clears path for the file about to be written; a folder, device node, pipe or socket there is
// refused and left as it is. Throws CopyFailure.
void prepareOutput(const std::string& path);

// Why writing to output would destroy one of the two inputs, if it would: output names the same
// file as an input, directly or through the input's symbolic link.
std::optional<std::string> sameFileRefusal(const std::string& picture, const std::string& sound,
                                           const std::string& output);

}  // namespace kelm
