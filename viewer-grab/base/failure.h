#pragma once

#include <exception>
#include <string>
#include <utility>

namespace kelm {

// The helper's own failures. Each case has a fixed reason code and a sentence for people.
class GrabFailure : public std::exception {
  public:
    enum class Kind { notFound, timeout, other, permission, notRunning, noFrame };

    static GrabFailure notFound(std::string text) { return {Kind::notFound, std::move(text)}; }
    static GrabFailure timeout(std::string label) { return {Kind::timeout, std::move(label)}; }
    static GrabFailure other(std::string text) { return {Kind::other, std::move(text)}; }
    static GrabFailure permission() { return {Kind::permission, {}}; }
    static GrabFailure notRunning() { return {Kind::notRunning, {}}; }
    static GrabFailure noFrame() { return {Kind::noFrame, {}}; }

    Kind kind() const { return kind_; }
    // The carried text of notFound and other, or the label of timeout; empty for the rest.
    const std::string& text() const { return text_; }

    std::string reason() const;
    std::string detail() const;
    // The reason code and the sentence together, for whoever catches it as a std::exception.
    const char* what() const noexcept override { return what_.c_str(); }

    friend bool operator==(const GrabFailure& a, const GrabFailure& b) {
        return a.kind_ == b.kind_ && a.text_ == b.text_;
    }

  private:
    GrabFailure(Kind kind, std::string text)
        : kind_(kind), text_(std::move(text)), what_(reason() + ": " + detail()) {}

    Kind kind_;
    std::string text_;
    std::string what_;
};

}  // namespace kelm
