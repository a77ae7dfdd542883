#include "command.h"

int main(int argc, char** argv) {
    return kelm::runJoinCommand(argc, argv);
}
