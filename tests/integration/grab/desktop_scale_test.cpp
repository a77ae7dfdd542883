// The helper on a desktop that states a scale, as GNOME and KDE on X11 do: through the root's X
// resources (xrdb) or a settings manager (xsettingsd), with the sample viewer drawing its
// composition at that scale as a HiDPI-aware host does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "child_process.h"
#include "desktop.h"
#include "protocol_schemas.h"
#include "sample_viewer.h"
#include "x_client.h"
#include "xvfb_server.h"

namespace kelm {
namespace {

using Json = nlohmann::json;
using x11test::Area;

struct StatedScale {
    const char* name;
    double scale;
    int dotsPerInch;
    int windowScalingFactor;  // the whole number GTK takes
    const char* viewerScale;
    Area pixels;  // where the viewer draws a 320x240 composition at 60,40
};

// At 1.5 the region path is refused (its margin in points would fall between pixels) and
// every grab takes the full path.
constexpr StatedScale kDouble{"double", 2.0, 192, 2, "2", {120, 80, 640, 480}};
constexpr StatedScale kHalfAgain{"half_again", 1.5, 144, 1, "1.5", {90, 60, 480, 360}};

class DesktopScale : public ::testing::Test {
  protected:
    static constexpr Area kWindow{0, 0, 1200, 760};
    static constexpr Area kUnits{60, 40, 320, 240};

    void startViewer(const char* scale) {
        viewer_.emplace(xvfb_.display(), kWindow, kUnits, false,
                        std::vector<std::string>{"--scale", scale});
    }

    Json grab() {
        const Json request = {{"id", ++lastId_},
                              {"op", "grab"},
                              {"pid", viewer_->pid()},
                              {"sizes", {{kUnits.width, kUnits.height}}}};
        EXPECT_TRUE(helper_.write(request.dump() + "\n"));
        const auto line = helper_.readLine(std::chrono::seconds(30));
        EXPECT_TRUE(line) << "no reply to " << request.dump();
        if (!line) {
            return Json();
        }
        const Json reply = Json::parse(*line);
        exchanges_.push_back({request, reply, true});
        return reply;
    }

    void TearDown() override {
        const auto violations = test::schemaViolations(exchanges_);
        for (std::size_t i = 0; i < violations.size(); ++i) {
            EXPECT_EQ(violations[i], "") << exchanges_[i].request.dump();
        }
    }

    // Loads X resources into the root's RESOURCE_MANAGER, as a session does at login.
    void setResources(const std::string& resources) {
        const std::filesystem::path file = scratch() / "resources";
        std::ofstream(file) << resources;
        test::ChildProcess xrdb("/usr/bin/xrdb", {"-load", file.string()},
                                {"DISPLAY=" + xvfb_.display()});
        ASSERT_EQ(xrdb.wait(), 0) << xrdb.readError();
    }

    // Publishes the scale as GNOME's and KDE's settings managers do.
    void startSettingsManager(const StatedScale& stated) {
        const std::filesystem::path file = scratch() / "xsettingsd.conf";
        std::ofstream(file) << "Gdk/WindowScalingFactor " << stated.windowScalingFactor << "\n"
                            << "Xft/DPI " << stated.dotsPerInch * 1024 << "\n"
                            << "Gdk/UnscaledDPI " << 96 * 1024 << "\n"
                            << "Net/ThemeName \"Adwaita\"\n";
        test::ChildProcess::Options options;
        options.arguments = {"-c", file.string()};
        options.environment = {"DISPLAY=" + xvfb_.display()};
        options.pipes = false;
        settingsManager_.emplace("/usr/bin/xsettingsd", options);
        x11test::XClient(xvfb_.display()).waitForSettingsManager(std::chrono::seconds(20));
    }

    // The composition, found from its own size at the stated scale, on the full path and then,
    // at a whole scale, on the region path.
    void expectFoundAt(const StatedScale& stated) {
        const std::vector<int> rect{stated.pixels.x, stated.pixels.y, stated.pixels.width,
                                    stated.pixels.height};
        const Json first = grab();
        ASSERT_EQ(first.at("ok"), true) << first.dump();
        EXPECT_EQ(first.at("source"), "windows");
        EXPECT_EQ(first.at("scale"), stated.scale);
        EXPECT_EQ(first.at("rect"), rect);

        const Json second = grab();
        ASSERT_EQ(second.at("ok"), true) << second.dump();
        EXPECT_EQ(second.at("source"), stated.scale == 2.0 ? "region" : "windows");
        EXPECT_EQ(second.at("scale"), stated.scale);
        EXPECT_EQ(second.at("rect"), rect);
    }

    std::filesystem::path scratch() {
        const auto dir = std::filesystem::temp_directory_path() /
                         ("kelm-desktop-scale-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        return dir;
    }

    x11test::XvfbServer xvfb_{{.width = 1280, .height = 800, .depth = 24, .monitors = {}}};
    std::optional<x11test::SampleViewer> viewer_;
    std::optional<test::ChildProcess> settingsManager_;
    test::ChildProcess helper_{KELM_VIEWER_GRAB, {}, {"DISPLAY=" + xvfb_.display()}};
    int lastId_ = 0;
    std::vector<test::Exchange> exchanges_;
};

TEST_F(DesktopScale, TheXResourcesScaleIsFollowed) {
    for (const StatedScale& stated : {kDouble, kHalfAgain}) {
        SCOPED_TRACE(stated.name);
        setResources("Xft.antialias: 1\nXft.dpi:\t" + std::to_string(stated.dotsPerInch) + "\n");
        startViewer(stated.viewerScale);
        expectFoundAt(stated);
    }
}

TEST_F(DesktopScale, TheSettingsManagersScaleIsFollowedAndOutranksTheXResources) {
    setResources("Xft.dpi: 96\n");
    for (const StatedScale& stated : {kDouble, kHalfAgain}) {
        SCOPED_TRACE(stated.name);
        settingsManager_.reset();
        startSettingsManager(stated);
        startViewer(stated.viewerScale);
        expectFoundAt(stated);
    }
}

TEST_F(DesktopScale, AChangeOfScaleIsSeenByTheNextGrab) {
    startViewer("2");
    // Unscaled, the composition drawn at 2 is not the size asked for.
    const Json unscaled = grab();
    ASSERT_EQ(unscaled.at("ok"), false) << unscaled.dump();
    EXPECT_NE(unscaled.at("detail").get<std::string>().find("at 1.0x, looked for 320x240"),
              std::string::npos)
        << unscaled.dump();

    setResources("Xft.dpi: 192\n");
    const Json scaled = grab();
    ASSERT_EQ(scaled.at("ok"), true) << scaled.dump();
    EXPECT_EQ(scaled.at("scale"), 2.0);
    EXPECT_EQ(scaled.at("rect"), (std::vector<int>{120, 80, 640, 480}));

    // Back at 1, the remembered placement is no candidate and the full search finds nothing.
    setResources("Xft.dpi: 96\n");
    const Json again = grab();
    ASSERT_EQ(again.at("ok"), false) << again.dump();
    EXPECT_NE(again.at("detail").get<std::string>().find("(windows frame 1280x800 at 1.0x"),
              std::string::npos)
        << again.dump();
}

// A desktop that states no scale, or scale 1, leaves everything as it was.
TEST_F(DesktopScale, ScaleOneChangesNothing) {
    for (const char* resources : {"", "Xft.dpi: 96\n", "Xft.dpi: 72\n"}) {
        SCOPED_TRACE(resources);
        setResources(resources);
        startViewer("1");
        const Json found = grab();
        ASSERT_EQ(found.at("ok"), true) << found.dump();
        EXPECT_EQ(found.at("scale"), 1.0);
        EXPECT_EQ(found.at("rect"), (std::vector<int>{60, 40, 320, 240}));
        EXPECT_EQ(grab().at("source"), "region");
    }
}

// Xwayland on a Wayland output of scale 2: X applications draw at 1x and the compositor
// enlarges them, so their pixels in the X server are at 1 and so is the scale reported.
TEST(XwaylandOnAScaledOutput, StaysAtScaleOne) {
    x11test::Desktop desktop(
        x11test::DesktopKind::weston,
        {.width = 1280, .height = 800, .depth = 24, .monitors = {}, .outputScale = 2});
    x11test::SampleViewer viewer(desktop.display(), {0, 0, 560, 360}, {60, 40, 320, 240});
    test::ChildProcess helper{KELM_VIEWER_GRAB, {}, {"DISPLAY=" + desktop.display()}};
    const Json request = {
        {"id", 1}, {"op", "grab"}, {"pid", viewer.pid()}, {"sizes", {{320, 240}}}};
    const Json reply = x11test::whileStill(viewer, [&] {
        EXPECT_TRUE(helper.write(request.dump() + "\n"));
        const auto line = helper.readLine(std::chrono::seconds(30));
        return line ? Json::parse(*line) : Json();
    });
    ASSERT_EQ(reply.at("ok"), true) << reply.dump();
    EXPECT_EQ(reply.at("scale"), 1.0);
    const Area at = viewer.compositionOnScreen();
    EXPECT_EQ(reply.at("rect"), (std::vector<int>{at.x, at.y, at.width, at.height}));
}

}  // namespace
}  // namespace kelm
