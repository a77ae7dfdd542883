// The portal's grant between runs: a private folder, a private file, replaced whole, and never
// taken from a file this store would not have written.
#include "platform/wayland/portal_grant_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/platform_error.h"

namespace kelm::platform::wayland::portal {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link reports its own mode and not its target's. A path that can't be read gives
// 0, which matches neither 0700 nor 0600, so a missing file fails the mode checks.
mode_t modeOf(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? (status.st_mode & 0777) : 0;
}

class GrantStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep apart test processes that run at once and tests
        // that share a process.
        root_ = fs::temp_directory_path() /
                ("kelm-grant-store-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A crashed run with the same process id may have left its folder behind, and a leftover
        // grant would make the first load succeed.
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Puts a grant in place without going through save(), so that load() can be shown text and
    // modes that save() would not produce. The stream truncates what was there, and the chmod sets
    // the exact mode whatever the umask took away at creation.
    void writeGrantFile(const std::string& text, mode_t mode = 0600) {
        fs::create_directories(folder());
        std::ofstream(store().file()) << text;
        ::chmod(store().file().c_str(), mode);
    }

    // Two levels below root_, neither of which SetUp makes, so the first save has to create both.
    fs::path folder() const { return root_ / "state" / "kelm-viewer-grab"; }
    // Builds a new store at each call, so what load() returns after save() can't come from a
    // member of the object that saved it.
    GrantStore store() const { return GrantStore(folder()); }

    fs::path root_;
};

TEST_F(GrantStoreTest, SavedGrantLoadsBackFromAPrivateFileInAPrivateFolder) {
    // Neither the folder nor the file exists yet: that counts as having no grant and does not
    // throw.
    EXPECT_EQ(store().load(), std::nullopt);
    const StoredGrant grant{"60244156-f2b1-4561-8ad3-13840aa7b70c", 1280, 720};
    store().save(grant);
    EXPECT_EQ(store().load(), grant);
    EXPECT_EQ(modeOf(folder()), 0700u);
    EXPECT_EQ(modeOf(store().file()), 0600u);

    // Replaced whole, with nothing of the write left beside it.
    const StoredGrant next{"next-token", 800, 600};
    store().save(next);
    EXPECT_EQ(store().load(), next);
    // The single entry is the grant file; a temporary file left from the write would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);

    // A size measured from a frame says so, and loads back so.
    const StoredGrant measured{"measured-token", 900, 600, true};
    store().save(measured);
    EXPECT_EQ(store().load(), measured);

    store().forget();
    EXPECT_EQ(store().load(), std::nullopt);
    store().forget();  // nothing to forget is no failure
}

TEST_F(GrantStoreTest, AnExistingFolderOpenToOthersIsMadePrivate) {
    fs::create_directories(folder());
    ::chmod(folder().c_str(), 0755);
    // The save goes through and narrows the folder from 0755 to 0700, where the linked folder of
    // the next test makes it throw.
    store().save({"token", 1, 1});
    EXPECT_EQ(modeOf(folder()), 0700u);
}

TEST_F(GrantStoreTest, AFolderThatIsALinkIsRefused) {
    fs::create_directories(root_ / "state");
    fs::create_directories(root_ / "elsewhere");
    // Only the last part of the path is a link; its parent is a real directory.
    fs::create_directory_symlink(root_ / "elsewhere", folder());
    EXPECT_THROW(store().save({"token", 1, 1}), PlatformError);
    EXPECT_FALSE(fs::exists(root_ / "elsewhere" / "screencast-grant"));
}

TEST_F(GrantStoreTest, OnlyAFileThisStoreWouldWriteIsLoaded) {
    const std::string good = "token abc\nsize 10 20\n";
    writeGrantFile(good);
    // Has to pass before the cases below mean anything: most of them alter this text slightly, and
    // a refusal proves nothing if the unaltered text is refused too.
    ASSERT_EQ(store().load(), (StoredGrant{"abc", 10, 20}));

    struct Case {
        const char* what;
        std::string text;
        mode_t mode;
    };
    // The first case keeps the good text and changes only the mode; the others keep mode 0600 and
    // change the text. The control byte's literal is split in two because a hex escape takes every
    // hex digit that follows, and the b would become part of it.
    for (const Case& bad :
         {Case{"readable by others", good, 0644}, Case{"no size", "token abc\n", 0600},
          Case{"wrong keys", "grant abc\nsize 10 20\n", 0600},
          Case{"negative size", "token abc\nsize -1 20\n", 0600},
          Case{"an unknown line after the size", "token abc\nsize 10 20\nmystery\n", 0600},
          Case{"more after the size's note", "token abc\nsize 10 20\nmeasured-from-frames\nmore\n",
               0600},
          Case{"a token with a control byte",
               "token a\x01"
               "b\nsize 1 1\n",
               0600},
          Case{"larger than any grant", std::string(5000, 'x'), 0600}}) {
        writeGrantFile(bad.text, bad.mode);
        EXPECT_EQ(store().load(), std::nullopt) << bad.what;
    }

    // A link in the grant's place is not followed.
    fs::remove(store().file());
    // The planted file has good text and mode 0600, so the link itself is the only thing left to
    // refuse.
    std::ofstream(root_ / "planted") << good;
    ::chmod((root_ / "planted").c_str(), 0600);
    fs::create_symlink(root_ / "planted", store().file());
    EXPECT_EQ(store().load(), std::nullopt);

    // Nor is a file of another user (the tests run as root, which can hand one over).
    if (::geteuid() == 0) {
        // The link has to go first, since both the stream and chown follow links and would change
        // the planted file instead.
        fs::remove(store().file());
        writeGrantFile(good);
        ASSERT_EQ(::chown(store().file().c_str(), 65534, 65534), 0);
        EXPECT_EQ(store().load(), std::nullopt);
    }
}

TEST_F(GrantStoreTest, ATokenThatIsNotOneWordIsNeverWritten) {
    // Written out unchecked, the third token would supply a size line of its own and pass for two
    // lines of the format.
    for (const std::string token : {"", "two words", "line\nsize 1 1"}) {
        EXPECT_THROW(store().save({token, 1, 1}), PlatformError) << token;
    }
    EXPECT_FALSE(fs::exists(store().file()));
}

TEST_F(GrantStoreTest, TheDefaultFolderIsTheUsersStateFolder) {
    const char* savedState = std::getenv("XDG_STATE_HOME");
    // Copied before the first setenv, which may invalidate the text getenv pointed to. After that
    // savedState is only compared with null, to tell an unset variable from an empty one.
    const std::string state = savedState ? savedState : "";
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/root";
    ::setenv("XDG_STATE_HOME", "/var/lib/someone", 1);
    EXPECT_EQ(GrantStore::defaultFolder(), fs::path("/var/lib/someone/kelm-viewer-grab"));
    // A relative XDG_STATE_HOME is to be ignored.
    ::setenv("XDG_STATE_HOME", "relative/state", 1);
    ::setenv("HOME", "/home/someone", 1);
    // HOME is set to a known value as well, because the fallback path is built from it.
    EXPECT_EQ(GrantStore::defaultFolder(), fs::path("/home/someone/.local/state/kelm-viewer-grab"));
    ::setenv("HOME", home.c_str(), 1);
    // The environment belongs to the whole process, so a variable that was unset must become unset
    // again and not empty, or later tests would see a difference.
    if (savedState) {
        ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    } else {
        ::unsetenv("XDG_STATE_HOME");
    }
}

}  // namespace
}  // namespace kelm::platform::wayland::portal
