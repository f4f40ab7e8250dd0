#pragma once

// Paths as the system looks them up. The framework's file type takes `..`
// out of a path as text, which names another file once a link comes before
// it: `lnk/../x.wav` is `x.wav` beside the link's target, not beside the link.

#include <string>

/** The absolute path of what the system's own lookup of `path` finds, taken
    from the working folder where it is relative: every folder on the way with
    its links and `..` resolved as the system resolves them, the last name as
    it stands (a link there stays a link to follow). Where a folder on the way
    cannot be looked up, the rest stays below it, without its dots, so that a
    lookup of the result fails as the original's does. The result holds no
    `.` or `..` and no empty name. An empty path is the working folder. Empty when
    `path` is relative and the working folder cannot be found. */
std::string systemPath (const std::string& path);
