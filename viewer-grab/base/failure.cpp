/*
 * Turns a failure's kind into a code and a sentence; the constructor calls both methods to build
 * what_, so they may read only kind_ and text_, which are initialised before it.
 */
#include "base/failure.h"

namespace kelm {

std::string GrabFailure::reason() const {
    switch (kind_) {
        case Kind::notFound:
            return "not-found";
        case Kind::timeout:
            return "timeout";
        case Kind::other:
            return "error";
        case Kind::permission:
            return "permission";
        case Kind::notRunning:
            return "not-running";
        case Kind::noFrame:
            return "no-frame";
    }
    // Reached only by a value outside the enumerators.
    return "error";
}

std::string GrabFailure::detail() const {
    switch (kind_) {
        case Kind::notFound:
        case Kind::other:
            return text_;
        case Kind::timeout:
            // The label is the sentence's subject: "The screen stream" gives "The screen stream
            // did not answer in time."
            return text_ + " did not answer in time.";
        case Kind::permission:
            return "Screen Recording is not allowed for After Effects.";
        case Kind::notRunning:
            return "After Effects has no window on screen.";
        case Kind::noFrame:
            return "No frame arrived from the screen.";
    }
    return text_;
}

}  // namespace kelm
