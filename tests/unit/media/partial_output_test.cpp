/*
 * Checks the life of the temporary file a join writes beside its output: how it is named, claimed,
 * then committed or discarded. claim() creates or empties the file and returns its path, commit()
 * moves it to the output's name, and discard() gives it up. The tests also call these in unusual
 * orders, since clean-up may come before the claim or after the commit.
 */
#include "partial_output.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "media_fixtures.h"

namespace kelm::test {
namespace {

namespace fs = std::filesystem;

std::string readText(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(PartialOutput, IsNamedBesideTheOutputAndLongNamesStillFit) {
    EXPECT_EQ(partialPathFor("/a/b/joined.mp4"), "/a/b/.joined.mp4.kelm-join.part");
    EXPECT_EQ(partialPathFor("joined.mp4"), ".joined.mp4.kelm-join.part");
    // The usual prefix and suffix add 16 characters, making 266, over the 255 allowed below, so a
    // shorter form is needed.
    const std::string longName(250, 'x');
    const std::string shortened = partialPathFor("/a/" + longName);
    EXPECT_EQ(shortened.rfind("/a/.kelm-join-", 0), 0u) << shortened;
    EXPECT_LE(fs::path(shortened).filename().string().size(), 255u);
    // Two long names that differ only at their end must not share a partial file.
    EXPECT_NE(shortened, partialPathFor("/a/" + longName + "y"));
}

TEST(PartialOutput, CommitPutsTheFileInPlaceAndDiscardRemovesIt) {
    const TempFolder folder;
    const std::string output = folder.path("joined.mp4");
    {
        PartialOutput partial(output);
        // The temporary stream closes at the end of this statement, so the text is written out
        // before the commit.
        std::ofstream(partial.claim()) << "whole";
        partial.commit();
        partial.discard();  // after the commit, a failure's clean-up leaves the file
        EXPECT_EQ(readText(output), "whole");
        EXPECT_FALSE(fs::exists(partial.path()));
    }
    {
        PartialOutput partial(output);
        const std::string written = partial.claim();
        std::ofstream(written) << "half";
        partial.discard();
        EXPECT_FALSE(fs::exists(written));
        // A discarded file cannot be committed afterwards.
        EXPECT_THROW(partial.commit(), CopyFailure);
    }
}

TEST(PartialOutput, OneJoinAtATimeAndALeftoverIsTakenOverEmpty) {
    const TempFolder folder;
    const std::string output = folder.path("joined.mp4");
    // A partial file no join holds, as SIGKILL leaves it.
    std::ofstream(partialPathFor(output)) << "left by a killed join";
    PartialOutput first(output);
    EXPECT_EQ(fs::file_size(first.claim()), 0u);
    PartialOutput second(output);
    EXPECT_THROW(second.claim(), OutputBusy);
    second.discard();  // holds nothing: the first one's file stays
    EXPECT_TRUE(fs::exists(first.path()));
}

TEST(PartialOutput, DiscardedBeforeItIsClaimedMakesNoFile) {
    // A signal's clean-up may run before the join has reached its output.
    const TempFolder folder;
    PartialOutput partial(folder.path("joined.mp4"));
    partial.discard();
    EXPECT_THROW(partial.claim(), CopyFailure);
    bool created = false;
    // The callback must not run at all once the output has been discarded.
    EXPECT_THROW(partial.whileHeld([&] { created = true; }), CopyFailure);
    EXPECT_FALSE(created);
    EXPECT_FALSE(fs::exists(partial.path()));
}

}  // namespace
}  // namespace kelm::test
