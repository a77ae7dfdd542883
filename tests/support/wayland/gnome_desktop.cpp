/*
 * Runs a private headless GNOME session for tests: PipeWire, two D-Bus daemons, dconf, gnome-shell
 * and the portal services, all kept in one temporary folder. The constructor starts them in
 * dependency order and waits for each service's bus name before going on; teardown runs the other
 * way round. One connection to the session bus serves the name waits, the overview check, the
 * grant count and the search for leftover services. The picker is answered by watching the
 * monitor's stream and clicking at fixed positions until the picture shows the expected change.
 */
#include "gnome_desktop.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "platform/wayland/pipewire_stream.h"

namespace kelm::waylandtest {

namespace {

using platform::wayland::portal::BusError;
using platform::wayland::portal::Deadline;
using platform::wayland::portal::SlotPtr;

// Bounds each wait separately: a bus printing its address, a name being taken, the overview
// opening.
constexpr auto kStartTime = std::chrono::seconds(60);
// The shell creates this display and the environment names it to clients, so both must use the
// same constant.
constexpr const char* kWaylandDisplay = "wayland-kelm";

// Counts from the moment of the call, so every name wait gets the full 60 seconds however long the
// earlier ones took.
Deadline startDeadline() {
    return std::chrono::steady_clock::now() + kStartTime;
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    // Also catches a file that could not be opened: the stream is then already in a failed state
    // and the write above did nothing.
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
}

// A descriptor that becomes readable when `pid` ends: a wait for a bus name can then stop at
// once when the program that should take it dies.
int pidFd(pid_t pid) {
    // Gives -1 when the process cannot be opened, so callers check before closing or polling it.
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// Sets NAME=value in `environment`, replacing an earlier entry for NAME.
void setEntry(std::vector<std::string>& environment, const std::string& entry) {
    // The name keeps its '=', so setting "DISPLAY=" leaves "WAYLAND_DISPLAY=..." and the like
    // alone. The entry must contain an '='.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(environment, [&](const std::string& old) { return old.starts_with(name); });
    environment.push_back(entry);
}

// Writes a bus configuration whose policy lets any client own any name and send to any
// destination. With an empty `serviceDir` the bus has no service files and so starts nothing on
// demand.
std::string busConfig(const std::string& type, const std::string& socket,
                      const std::string& serviceDir) {
    std::string config =
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
        "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig>\n"
        "  <type>" +
        type + "</type>\n  <listen>unix:path=" + socket +
        "</listen>\n"
        "  <auth>EXTERNAL</auth>\n";
    if (!serviceDir.empty()) {
        config += "  <servicedir>" + serviceDir + "</servicedir>\n";
    }
    config +=
        "  <policy context=\"default\">\n    <allow user=\"*\"/>\n    <allow own=\"*\"/>\n"
        "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
        "    <allow eavesdrop=\"true\"/>\n  </policy>\n</busconfig>\n";
    return config;
}

// Returns the last `lines` lines: with 100 lines in the file and 40 wanted, it copies indexes 60
// to 99. A shorter file comes back whole, and one that cannot be opened gives an empty string.
std::string tail(const std::string& path, std::size_t lines) {
    std::ifstream file(path);
    std::vector<std::string> all;
    for (std::string line; std::getline(file, line);) {
        all.push_back(line);
    }
    std::string text;
    for (std::size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) {
        text += all[i] + "\n";
    }
    return text;
}

// Quotes a word for /bin/sh. Inside single quotes only the quote itself is special, so it closes
// the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& word) {
    std::string text = "'";
    for (const char c : word) {
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return text + "'";
}

}  // namespace

// Either the whole desktop is up when this returns, or it throws with the tails of the logs in the
// message, after stopping whatever had started.
GnomeDesktop::GnomeDesktop(const std::vector<std::string>& appIds) {
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char folder[] = "/tmp/kelm-gnome-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        throw std::runtime_error("no private folder for the GNOME desktop");
    }
    root_ = folder;
    // The destructor does not run for an object whose constructor throws, so the handler below has
    // to do the whole teardown itself.
    try {
        const std::string home = root_ + "/home";
        std::filesystem::create_directories(home + "/.local/share/applications");
        std::filesystem::create_directories(home + "/.config");
        std::filesystem::create_directories(root_ + "/services");
        // XDG_DATA_HOME below points at this home's .local/share, which is how the desktop's
        // programs find these entries.
        for (const std::string& app : appIds) {
            writeFile(home + "/.local/share/applications/" + app + ".desktop",
                      "[Desktop Entry]\nType=Application\nName=" + app + "\nExec=" + app +
                          "\nNoDisplay=true\n");
        }
        // What the portal may start again by itself (its GNOME backend after a crash).
        for (const auto& [name, program] : {std::pair{"org.freedesktop.impl.portal.desktop.gnome",
                                                      "/usr/libexec/xdg-desktop-portal-gnome"},
                                            std::pair{"org.freedesktop.impl.portal.PermissionStore",
                                                      "/usr/libexec/xdg-permission-store"}}) {
            writeFile(root_ + "/services/" + name + ".service",
                      std::string("[D-BUS Service]\nName=") + name + "\nExec=" + program + "\n");
        }

        // PipeWire comes first because its environment is the base for every program started
        // below; the entries that follow replace those of the same name.
        pipewire_ = std::make_unique<PipeWireDaemon>();
        runtimeDir_ = pipewire_->runtimeDir();
        environment_ = pipewire_->environment();
        for (const std::string& entry :
             {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
              "XDG_DATA_HOME=" + home + "/.local/share", "XDG_CACHE_HOME=" + root_ + "/cache",
              "XDG_STATE_HOME=" + root_ + "/state", std::string("XDG_CURRENT_DESKTOP=GNOME"),
              std::string("XDG_SESSION_TYPE=wayland"),
              std::string("WAYLAND_DISPLAY=") + kWaylandDisplay, std::string("DISPLAY="),
              std::string("GSETTINGS_BACKEND=dconf"), std::string("NO_AT_BRIDGE=1"),
              std::string("GTK_A11Y=none")}) {
            setEntry(environment_, entry);
        }
        // gnome-shell aborts at start without a system bus.
        setEntry(environment_, "DBUS_SYSTEM_BUS_ADDRESS=" + startBus("system", "system", ""));
        // The session bus replaces PipeWire's own; services it starts inherit its environment.
        sessionAddress_ = startBus("session", "session", root_ + "/services");
        setEntry(environment_, "DBUS_SESSION_BUS_ADDRESS=" + sessionAddress_);

        sd_bus* raw = nullptr;
        if (sd_bus_new(&raw) < 0) {
            throw std::runtime_error("sd_bus_new failed");
        }
        // Owned from here on, so the throw below does not leak the connection.
        bus_.reset(raw);
        // The address is set explicitly because this process's own environment does not name the
        // private bus. Being a bus client makes sd-bus introduce itself to the daemon, which name
        // lookups and signal matches depend on.
        if (sd_bus_set_address(raw, sessionAddress_.c_str()) < 0 ||
            sd_bus_set_bus_client(raw, 1) < 0 || sd_bus_start(raw) < 0) {
            throw std::runtime_error("cannot connect to the desktop's session bus");
        }

        // Started by hand because the bus has no service file for it, and gsettings needs it to
        // store the values below. The reference stays valid as processes_ grows, since the vector
        // holds pointers.
        auto& dconf =
            *processes_.emplace_back(startLogged("dconf", "/usr/libexec/dconf-service", {}));
        awaitName("ca.desrt.dconf", dconf);
        // No banners over the windows, no lock screen in the middle of a test.
        for (const std::vector<std::string>& setting : std::vector<std::vector<std::string>>{
                 {"org.gnome.desktop.notifications", "show-banners", "false"},
                 {"org.gnome.desktop.screensaver", "lock-enabled", "false"},
                 {"org.gnome.desktop.lockdown", "disable-lock-screen", "true"},
                 {"org.gnome.desktop.session", "idle-delay", "uint32 0"}}) {
            test::ChildProcess::Options options;
            options.arguments = {"set", setting[0], setting[1], setting[2]};
            options.environment = environment_;
            options.pipes = false;
            options.errorPipe = false;
            // Each gsettings call runs to its end before the next, and all of them before the
            // shell, so the shell finds the values already stored when it starts.
            test::ChildProcess gsettings("/usr/bin/gsettings", options);
            if (gsettings.wait(std::chrono::seconds(30)) != 0) {
                throw std::runtime_error("gsettings set " + setting[0] + " " + setting[1] +
                                         " failed");
            }
        }

        // The monitor's size is tied to the picker positions further down, which hold for 1280x720
        // only.
        auto& shell = *processes_.emplace_back(
            startLogged("gnome-shell", "/usr/bin/gnome-shell",
                        {"--headless", "--wayland", "--no-x11",
                         std::string("--wayland-display=") + kWaylandDisplay, "--virtual-monitor",
                         "1280x720"}));
        // The shell's own interfaces come up before mutter's remote desktop has its name.
        for (const char* name : {"org.gnome.Shell.Introspect", "org.gnome.Mutter.ScreenCast",
                                 "org.gnome.Mutter.RemoteDesktop"}) {
            awaitName(name, shell);
        }
        // Must exist before leaveOverview(), which presses its key through it.
        remote_ = std::make_unique<GnomeRemote>(sessionAddress_);
        leaveOverview();

        // The portal is started last, when the permission store and the GNOME backend already hold
        // their names. The store is told to replace a running one because the bus may have started
        // its own from the service file.
        auto& store = *processes_.emplace_back(
            startLogged("permission-store", "/usr/libexec/xdg-permission-store", {"--replace"}));
        awaitName("org.freedesktop.impl.portal.PermissionStore", store);
        auto& backend = *processes_.emplace_back(
            startLogged("portal-gnome", "/usr/libexec/xdg-desktop-portal-gnome", {}));
        awaitName("org.freedesktop.impl.portal.desktop.gnome", backend);
        auto& portal =
            *processes_.emplace_back(startLogged("portal", "/usr/libexec/xdg-desktop-portal", {}));
        awaitName("org.freedesktop.portal.Desktop", portal);
    } catch (const std::exception& failure) {
        // The logs are read before stopAll(), which deletes the folder they are in.
        const std::string text = std::string(failure.what()) + "\n" + logs();
        stopAll();
        throw std::runtime_error("the GNOME desktop did not start: " + text);
    }
}

GnomeDesktop::~GnomeDesktop() {
    stopAll();
}

// Starts a dbus-daemon and returns the address it prints on its standard output. Reading that line
// also serves as the readiness check. The daemon gets environment_ as it stands now, so entries
// meant for services it will start must be set before this call.
std::string GnomeDesktop::startBus(const std::string& name, const std::string& type,
                                   const std::string& serviceDir) {
    const std::string socket = root_ + "/" + name + "_bus";
    const std::string config = root_ + "/" + name + ".conf";
    writeFile(config, busConfig(type, socket, serviceDir));
    test::ChildProcess::Options options;
    options.arguments = {"--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"};
    options.environment = environment_;
    options.errorPipe = false;
    options.endSignal = SIGTERM;
    options.endGrace = std::chrono::seconds(3);
    auto& bus =
        *buses_.emplace_back(std::make_unique<test::ChildProcess>("/usr/bin/dbus-daemon", options));
    const auto address = bus.readLine(kStartTime);
    if (!address || address->empty()) {
        throw std::runtime_error("the " + name + " bus did not start");
    }
    return *address;
}

// Runs the program through a shell only to send its output to a log file named after `name`. The
// exec makes the program take over the shell's process, so the child's pid is the program's own:
// awaitName() watches that pid, and the ending SIGTERM reaches the program and not a shell around
// it.
std::unique_ptr<test::ChildProcess> GnomeDesktop::startLogged(
    const std::string& name, const std::string& program, const std::vector<std::string>& arguments,
    std::vector<std::string> environment) {
    std::string command = "exec " + quoted(program);
    for (const std::string& argument : arguments) {
        command += " " + quoted(argument);
    }
    command += " >" + quoted(root_ + "/" + name + ".log") + " 2>&1";
    // Noted before the start, so logs() includes this program even if starting it fails.
    logNames_.push_back(name);
    test::ChildProcess::Options options;
    options.arguments = {"-c", command};
    options.environment = environment_;
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    options.pipes = false;
    options.errorPipe = false;
    options.endSignal = SIGTERM;
    options.endGrace = std::chrono::seconds(3);
    return std::make_unique<test::ChildProcess>("/bin/sh", options);
}

// Returns once `name` has an owner on the session bus, and throws if the deadline passes or
// `owner` ends first. The match callback writes to `owned` through a pointer, so that variable is
// declared before the slot and outlives it.
void GnomeDesktop::awaitName(const char* name, const test::ChildProcess& owner) {
    bool owned = false;
    sd_bus_slot* slot = nullptr;
    const auto onChange = [](sd_bus_message* message, void* userdata, sd_bus_error*) {
        const char* changed = nullptr;
        const char* before = nullptr;
        const char* after = nullptr;
        // The signal carries the name, its old owner and its new owner. An empty new owner means
        // the name was given up, which must not count as taken.
        if (sd_bus_message_read(message, "sss", &changed, &before, &after) >= 0 &&
            after != nullptr && after[0] != '\0') {
            *static_cast<bool*>(userdata) = true;
        }
        return 0;
    };
    const std::string rule = std::string(
                                 "type='signal',sender='org.freedesktop.DBus',member='"
                                 "NameOwnerChanged',arg0='") +
                             name + "'";
    if (sd_bus_add_match(bus_.get(), &slot, rule.c_str(), onChange, &owned) < 0) {
        throw std::runtime_error("cannot watch the bus for " + std::string(name));
    }
    SlotPtr watch(slot);
    // Subscribed first, then asked: a name taken in between is not missed.
    owned = sd_bus_get_name_creds(bus_.get(), name, 0, nullptr) >= 0;
    const int ended = pidFd(owner.pid());
    bool done = false;
    // An exception is treated like a timeout, so the descriptor is still closed and the caller
    // gets the one message that names the missing service.
    try {
        done = platform::wayland::portal::processUntil(
            bus_.get(), [&] { return owned; }, startDeadline(), ended);
    } catch (const std::exception&) {
        done = false;
    }
    if (ended >= 0) {
        close(ended);
    }
    if (!done) {
        throw std::runtime_error(std::string(name) + " did not come on the bus");
    }
}

// Follows the shell's OverviewActive property in two ways: the change signal updates `active`
// while the bus is processed, and a direct read sets it at the start and after each key press.
// Throws if the overview is still open after the last press.
void GnomeDesktop::leaveOverview() {
    // The shell starts in the overview, where windows are not on the desktop; Escape leaves it.
    bool active = true;
    sd_bus_slot* slot = nullptr;
    const auto onChange = [](sd_bus_message* message, void* userdata, sd_bus_error*) {
        const char* interface = nullptr;
        // The body begins with an interface name followed by a dictionary of changed properties.
        // The name has to be read to reach the dictionary, but the property's own key is enough to
        // decide.
        if (sd_bus_message_read(message, "s", &interface) < 0 ||
            sd_bus_message_enter_container(message, 'a', "{sv}") <= 0) {
            return 0;
        }
        while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
            const char* key = nullptr;
            int value = 1;
            sd_bus_message_read(message, "s", &key);
            if (std::strcmp(key, "OverviewActive") == 0 &&
                sd_bus_message_read(message, "v", "b", &value) >= 0) {
                *static_cast<bool*>(userdata) = value != 0;
            } else {
                // Values of other properties must be consumed too, because sd-bus refuses to leave
                // an entry that has not been read to its end.
                sd_bus_message_skip(message, "v");
            }
            sd_bus_message_exit_container(message);
        }
        return 0;
    };
    if (sd_bus_match_signal(bus_.get(), &slot, "org.gnome.Shell", "/org/gnome/Shell",
                            "org.freedesktop.DBus.Properties", "PropertiesChanged", onChange,
                            &active) < 0) {
        throw std::runtime_error("cannot watch the shell's overview");
    }
    SlotPtr watch(slot);
    // Signals report changes only, so the present state has to be asked for. If the question
    // fails, `active` keeps its last value.
    const auto readActive = [&] {
        int value = 1;
        BusError error;
        if (sd_bus_get_property_trivial(bus_.get(), "org.gnome.Shell", "/org/gnome/Shell",
                                        "org.gnome.Shell", "OverviewActive", error.get(), 'b',
                                        &value) >= 0) {
            active = value != 0;
        }
    };
    // The shell shows the overview once its startup animation has run, a moment after its
    // names are on the bus: wait for it to open before leaving it.
    readActive();
    platform::wayland::portal::processUntil(
        bus_.get(), [&] { return active; }, std::chrono::steady_clock::now() + kStartTime);
    // An Escape pressed while the shell is still opening the overview can be lost: press again
    // after a while, a bounded number of times.
    for (int attempt = 0; active && attempt < 10; ++attempt) {
        remote_->pressKey(GnomeRemote::kEscape);
        platform::wayland::portal::processUntil(
            bus_.get(), [&] { return !active; },
            std::chrono::steady_clock::now() + std::chrono::seconds(2));
        // Asked again so that the loop does not depend on the signal alone. Ten rounds of up to 2
        // seconds bound the waiting for signals to about 20 seconds.
        readActive();
    }
    if (active) {
        throw std::runtime_error("the shell stayed in its overview");
    }
}

// Counts the entries in the permission store's "screencast" table by listing their ids. Throws
// when the store does not answer, so a failure cannot be mistaken for zero grants.
int GnomeDesktop::storedGrants() {
    BusError error;
    sd_bus_message* reply = nullptr;
    const int result = sd_bus_call_method(bus_.get(), "org.freedesktop.impl.portal.PermissionStore",
                                          "/org/freedesktop/impl/portal/PermissionStore",
                                          "org.freedesktop.impl.portal.PermissionStore", "List",
                                          error.get(), &reply, "s", "screencast");
    platform::wayland::portal::MessagePtr owner(reply);
    if (result < 0) {
        throw std::runtime_error("the permission store did not answer");
    }
    char** ids = nullptr;
    if (sd_bus_message_read_strv(reply, &ids) < 0) {
        throw std::runtime_error("the permission store sent no list");
    }
    int count = 0;
    // sd-bus allocates both the array and each string for the caller, so the strings are freed on
    // the way and the array after the loop. The pointer is null for an empty list.
    for (char** id = ids; id != nullptr && *id != nullptr; ++id) {
        ++count;
        free(*id);
    }
    free(ids);
    return count;
}

// Sends SIGTERM to every process still connected to the session bus except this one, then SIGKILL
// to those that do not end in time. It needs the connection and the daemon alive, so stopAll()
// calls it before dropping either.
void GnomeDesktop::endWhatIsLeftOnTheBus() {
    // Services the bus started by itself are not our children: find them by their connections.
    if (!bus_) {
        return;
    }
    char** names = nullptr;
    if (sd_bus_list_names(bus_.get(), &names, nullptr) < 0) {
        return;
    }
    std::vector<int> ending;
    for (char** name = names; name != nullptr && *name != nullptr; ++name) {
        sd_bus_creds* creds = nullptr;
        pid_t pid = 0;
        // Unique names start with ':' and stand for connections; well-known names would only lead
        // to the same processes again.
        if ((*name)[0] == ':' &&
            sd_bus_get_name_creds(bus_.get(), *name, SD_BUS_CREDS_PID, &creds) >= 0 &&
            sd_bus_creds_get_pid(creds, &pid) >= 0 && pid > 0 && pid != getpid()) {
            // Opened before the signal is sent, so the later wait and SIGKILL refer to this very
            // process even if its pid has been reused by then.
            const int fd = pidFd(pid);
            if (fd >= 0 && kill(pid, SIGTERM) == 0) {
                ending.push_back(fd);
            } else if (fd >= 0) {
                close(fd);
            }
        }
        sd_bus_creds_unref(creds);
        free(*name);
    }
    free(names);
    // All have had their SIGTERM by now and shut down side by side while each is waited for in
    // turn. A poll result of 0 means 3 seconds passed without the process ending.
    for (const int fd : ending) {
        pollfd ended{fd, POLLIN, 0};
        if (poll(&ended, 1, 3000) == 0) {
            syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
        }
        close(fd);
    }
}

// Takes things down in reverse order of starting: the remote control, the programs from last to
// first, services the bus started, the connection, the buses, PipeWire, and then the folder.
// Members that were never set are skipped, so it also works on a half-built desktop and when
// called twice.
void GnomeDesktop::stopAll() {
    remote_.reset();
    while (!processes_.empty()) {
        processes_.pop_back();
    }
    endWhatIsLeftOnTheBus();
    bus_.reset();
    while (!buses_.empty()) {
        buses_.pop_back();
    }
    pipewire_.reset();
    if (!root_.empty()) {
        // The error code form does not throw on a file system error, which matters because the
        // destructor comes through here.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
        root_.clear();
    }
}

namespace {

// The monitor's picture as its stream brings it, and waits for a picture that satisfies a test.
class MonitorPicture {
  public:
    // The frame handler captures `this`, so the object must stay where it is for as long as the
    // stream exists.
    explicit MonitorPicture(std::uint32_t node) {
        platform::wayland::PipeWireStream::Handlers handlers;
        handlers.frame = [this](const platform::PixelBufferRef& frame) { take(frame); };
        handlers.idle = [] {};
        handlers.failed = [](const platform::PlatformError&) {};
        stream_ = std::make_unique<platform::wayland::PipeWireStream>(
            -1, node, std::chrono::milliseconds(33), handlers);
    }
    // Ends the stream while the mutex, the condition and the buffer that its handler uses still
    // exist.
    ~MonitorPicture() { stream_.reset(); }

    // Whether a picture with `test` true comes within `timeout` (the current one counts).
    bool await(const std::function<bool(const MonitorPicture&)>& test,
               std::chrono::milliseconds timeout) {
        // `test` runs with the mutex held, which is why at() takes no lock. A test must therefore
        // not call save(), which would lock it again. A width of 0 means no frame has come yet.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return width_ > 0 && test(*this); });
    }

    // The pixel at (x, y) as r, g, b; black outside the picture.
    std::array<std::uint8_t, 3> at(int x, int y) const {
        if (x < 0 || y < 0 || x >= width_ || y >= height_) {
            return {0, 0, 0};
        }
        // Rows are packed without padding, three bytes a pixel: at width 1280, pixel (851, 240)
        // starts at (240 * 1280 + 851) * 3 = 924153.
        const std::size_t offset = (static_cast<std::size_t>(y) * width_ + x) * 3;
        return {rgb_[offset], rgb_[offset + 1], rgb_[offset + 2]};
    }

    void save(const std::string& path) {
        std::lock_guard lock(mutex_);
        std::ofstream picture(path);
        // Binary PPM wants exactly the layout of rgb_, so the buffer is written as it is after the
        // header.
        picture << "P6\n" << width_ << " " << height_ << "\n255\n";
        picture.write(reinterpret_cast<const char*>(rgb_.data()),
                      static_cast<std::streamsize>(rgb_.size()));
    }

  private:
    // Copies the frame into rgb_, so nothing refers to its memory after it is unlocked. A frame
    // without a base address leaves the previous picture in place.
    void take(const platform::PixelBufferRef& frame) {
        frame->lockForReading();
        const std::uint8_t* base = frame->baseAddress();
        {
            std::lock_guard lock(mutex_);
            if (base != nullptr) {
                width_ = static_cast<int>(frame->width());
                height_ = static_cast<int>(frame->height());
                rgb_.resize(static_cast<std::size_t>(width_) * height_ * 3);
                std::uint8_t* out = rgb_.data();
                for (int y = 0; y < height_; ++y) {
                    // Rows are found through bytesPerRow, since a row may be longer than its 4 *
                    // width bytes of pixels.
                    const std::uint8_t* row = base + y * frame->bytesPerRow();
                    for (int x = 0; x < width_; ++x, out += 3) {
                        // The source has blue first, so the order is turned round: bytes 10, 20,
                        // 30 and a fourth, which is dropped, become 30, 20, 10.
                        out[0] = row[4 * x + 2];
                        out[1] = row[4 * x + 1];
                        out[2] = row[4 * x];
                    }
                }
            }
        }
        frame->unlockForReading();
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint8_t> rgb_;
    std::unique_ptr<platform::wayland::PipeWireStream> stream_;
};

// Where GNOME 43's picker puts things on a 1280x720 monitor, with one window to offer: a light
// dialog in the middle (the test's hosts show only a dark pasteboard and the pattern's colours),
// its first row, and the header's buttons; Share turns from pale to full blue once a window is
// chosen.
constexpr std::pair<int, int> kFirstRow{640, 401};
constexpr std::pair<int, int> kShare{851, 248};
constexpr std::pair<int, int> kCancel{430, 248};

// The dialog counts as shown when three spread points are all nearly white, at least 240 in each
// channel. Points outside a smaller picture read as black, so the answer is then no.
bool pickerShown(const MonitorPicture& picture) {
    for (const auto& [x, y] : {std::pair{420, 500}, {640, 480}, {860, 500}}) {
        const auto pixel = picture.at(x, y);
        if (pixel[0] < 240 || pixel[1] < 240 || pixel[2] < 240) {
            return false;
        }
    }
    return true;
}

// Looks 8 pixels above the click point, at (851, 240). Low red tells full blue from pale: (50,
// 130, 230) passes, while (200, 220, 240) fails on its red of 200.
bool shareEnabled(const MonitorPicture& picture) {
    const auto pixel = picture.at(kShare.first, kShare.second - 8);
    return pixel[0] < 110 && pixel[2] > 180;
}

}  // namespace

// Waits up to 30 seconds for the picker, runs `whileShown` once while it is open and before any
// click, then cancels or shares. Returns whether the picker was seen to close; if it never
// appeared, `whileShown` is not called.
bool GnomeDesktop::answerPicker(PickerAnswer answer, const std::function<void()>& whileShown) {
    // Comes before the picture below, whose stream is opened from this process and not from a
    // child with environment_.
    pipewire_->useInThisProcess();
    MonitorPicture picture(remote_->monitorNode());
    const auto gone = [](const MonitorPicture& shown) { return !pickerShown(shown); };
    // Clicks `where` until `done` shows in the picture, a bounded number of times.
    const auto clickUntil = [&](std::pair<int, int> where, const auto& done) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            remote_->click(where.first, where.second);
            // The wait looks at the latest picture first, then at new ones, so a click that has
            // taken effect ends the loop without another. Ten tries of 2 seconds give up after
            // about 20.
            if (picture.await(done, std::chrono::seconds(2))) {
                return true;
            }
        }
        return false;
    };
    const bool shown = picture.await(pickerShown, std::chrono::seconds(30));
    if (shown) {
        whileShown();
    }
    // Sharing takes two steps in order: the row is clicked until Share turns full blue, and only
    // then is Share clicked until the dialog is gone. If the first step fails, the second is not
    // tried.
    const bool answered =
        shown && (answer == PickerAnswer::cancel
                      ? clickUntil(kCancel, gone)
                      : clickUntil(kFirstRow, shareEnabled) && clickUntil(kShare, gone));
    if (!answered) {
        picture.save(pickerFailurePicture());
    }
    return answered;
}

std::string GnomeDesktop::pickerFailurePicture() {
    // Lies outside root_, so it survives stopAll(), and carries the pid so that test processes
    // running at once do not overwrite each other's picture.
    return "/tmp/kelm-gnome-picker-" + std::to_string(getpid()) + ".ppm";
}

// Joins the last 40 lines of each program started through startLogged(), in starting order, with
// PipeWire's own logs. It must run before stopAll(), and it allows for a start that failed before
// PipeWire existed.
std::string GnomeDesktop::logs() const {
    std::string text;
    for (const std::string& name : logNames_) {
        text += "--- " + name + "\n" + tail(root_ + "/" + name + ".log", 40);
    }
    if (pipewire_) {
        text += pipewire_->logs();
    }
    return text;
}

}  // namespace kelm::waylandtest
