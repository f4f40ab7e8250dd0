#include "SystemPath.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>

namespace
{
std::vector<std::string> namesIn (const std::string& path)
{
    std::vector<std::string> names;
    std::size_t start = 0;

    while (start <= path.size())
    {
        const auto end = std::min (path.find ('/', start), path.size());
        if (end > start)
            names.push_back (path.substr (start, end - start));
        start = end + 1;
    }

    return names;
}

bool isDots (const std::string& name) { return name == "." || name == ".."; }

std::string joined (const std::string& folder, const std::string& name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::optional<std::string> realPath (const std::string& path)
{
    const std::unique_ptr<char, decltype (&std::free)> resolved (::realpath (path.c_str(), nullptr), &std::free);
    if (resolved == nullptr)
        return std::nullopt;
    return std::string (resolved.get());
}

std::optional<std::string> workingFolder()
{
    const std::unique_ptr<char, decltype (&std::free)> folder (::getcwd (nullptr, 0), &std::free);
    // Linux marks a folder it cannot reach from the root with a leading "(unreachable)".
    if (folder == nullptr || folder.get()[0] != '/')
        return std::nullopt;
    return std::string (folder.get());
}
} // namespace

std::string systemPath (const std::string& path)
{
    std::string folder = "/";

    if (path.empty() || path.front() != '/')
    {
        const auto working = workingFolder();
        if (! working.has_value())
            return {};
        folder = *working;
    }

    auto names = namesIn (path);

    // The last name is looked up as itself; dots only ever name a folder.
    std::string last;
    if (! names.empty() && ! isDots (names.back()))
    {
        last = names.back();
        names.pop_back();
    }

    for (std::size_t i = 0; i < names.size(); ++i)
    {
        // One name at a time, as the system walks: a link is followed before
        // the `..` after it climbs.
        if (const auto resolved = realPath (joined (folder, names[i])))
        {
            folder = *resolved;
            continue;
        }

        // Nothing below a name that cannot be looked up can be found or made,
        // and without the dots nothing climbs back out of it as text.
        for (auto rest = i; rest < names.size(); ++rest)
            if (! isDots (names[rest]))
                folder = joined (folder, names[rest]);
        break;
    }

    return last.empty() ? folder : joined (folder, last);
}
