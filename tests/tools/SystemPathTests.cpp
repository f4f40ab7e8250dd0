// Paths as the system looks them up: a link is followed before the `..`
// after it climbs, and what cannot be looked up stays unreachable.

#include "tools/SystemPath.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
/** What a lookup of the path finds: the file, or why there is none. */
std::string lookUp (const std::string& path)
{
    struct stat status = {};
    if (::stat (path.c_str(), &status) != 0)
        return "error " + std::to_string (errno);
    return "file " + std::to_string (status.st_dev) + ":" + std::to_string (status.st_ino);
}

class SystemPath : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char name[] = "/tmp/flintlow-path-XXXXXX";
        ASSERT_NE (::mkdtemp (name), nullptr);
        char* canonical = ::realpath (name, nullptr);
        ASSERT_NE (canonical, nullptr);
        folder = canonical;
        std::free (canonical);

        char* working = ::getcwd (nullptr, 0);
        ASSERT_NE (working, nullptr);
        previousWorkingFolder = working;
        std::free (working);

        ASSERT_EQ (::mkdir ((folder + "/real").c_str(), 0755), 0);
        ASSERT_EQ (::mkdir ((folder + "/real/sub").c_str(), 0755), 0);
        std::ofstream (folder + "/real/file.txt") << "a file";
        ASSERT_EQ (::symlink ("real/sub", (folder + "/lnk").c_str()), 0);
        ASSERT_EQ (::symlink ("lnk", (folder + "/chain").c_str()), 0);
        ASSERT_EQ (::symlink ((folder + "/real").c_str(), (folder + "/abs").c_str()), 0);
        ASSERT_EQ (::symlink ("nowhere", (folder + "/dangling").c_str()), 0);
        ASSERT_EQ (::symlink ("loop", (folder + "/loop").c_str()), 0);
        ASSERT_EQ (::chdir (folder.c_str()), 0);
    }

    void TearDown() override
    {
        EXPECT_EQ (::chdir (previousWorkingFolder.c_str()), 0);
        EXPECT_EQ (std::system (("rm -rf '" + folder + "'").c_str()), 0);
    }

    std::string folder;
    std::string previousWorkingFolder;
};
} // namespace

TEST_F (SystemPath, FindsWhatTheSystemsLookupFindsAndNamesItWithoutDots)
{
    struct Case
    {
        std::string path;     // as given, from the scratch folder
        std::string expected; // after the scratch folder's path
    };

    const Case cases[] = {
        { "lnk/../x.wav", "/real/x.wav" },
        { "lnk/..", "/real" },
        { "lnk/.", "/real/sub" },
        { "chain/../../x.wav", "/x.wav" },
        { "abs/sub/../file.txt", "/real/file.txt" },
        { ".//real///sub/./", "/real/sub" },
        { "~/x.wav", "/~/x.wav" },
        // The last name stays as it is, a link included, for its opener to follow.
        { "lnk", "/lnk" },
        { "real/../dangling", "/dangling" },
        // Below what cannot be looked up: the rest stays below it, and fails as the original does.
        { "real/file.txt/../x.wav", "/real/file.txt/x.wav" },
        { "none/../x.wav", "/none/x.wav" },
        { "none/../../real/file.txt", "/none/real/file.txt" },
        { "dangling/../x.wav", "/dangling/x.wav" },
        { "loop/../x.wav", "/loop/x.wav" },
        { ".", "" },
    };

    for (const auto& c : cases)
    {
        for (const auto& given : { c.path, folder + "/" + c.path })
        {
            SCOPED_TRACE (given);
            const auto resolved = systemPath (given);
            EXPECT_EQ (resolved, folder + c.expected);
            EXPECT_EQ (lookUp (resolved), lookUp (given));

            // Nothing that a path's type could take out as text.
            EXPECT_EQ (resolved.front(), '/');
            for (const auto* dots : { "//", "/./", "/../" })
                EXPECT_EQ ((resolved + "/").find (dots), std::string::npos);
        }
    }

    // Which the system finds nothing at, and the host refuses as a folder.
    EXPECT_EQ (systemPath (""), folder);
    EXPECT_EQ (systemPath ("/"), "/");
    EXPECT_EQ (systemPath ("/.."), "/");
    EXPECT_EQ (systemPath ("/../tmp/."), "/tmp");
}

TEST_F (SystemPath, ARelativePathNeedsAWorkingFolder)
{
    ASSERT_EQ (::mkdir ((folder + "/gone").c_str(), 0755), 0);
    ASSERT_EQ (::chdir ((folder + "/gone").c_str()), 0);
    ASSERT_EQ (::rmdir ((folder + "/gone").c_str()), 0);

    EXPECT_EQ (systemPath ("x.wav"), "");
    EXPECT_EQ (systemPath (folder + "/lnk/../x.wav"), folder + "/real/x.wav");
}
