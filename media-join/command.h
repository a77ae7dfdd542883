#pragma once

namespace kelm {

// The whole program: checks the arguments, joins, and answers with "joined" and status 0, or
// with one line on standard error and status 1 (the process ends there).
int runJoinCommand(int argc, char** argv);

}  // namespace kelm
