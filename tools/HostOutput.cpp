#include "HostOutput.h"

#include "tools/SystemPath.h"
#include "tools/WavReader.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace
{
/** A file written through a buffer, every byte of it checked. The framework's
    own file stream drops the result of the writes it makes while seeking and
    when it is deleted, which is where the WAV writer puts the end of the
    audio and the header; a disk that fills there would go unnoticed. */
class CheckedFileStream final : public juce::OutputStream
{
public:
    /** A device is written in order, as it takes no seek and no sync. */
    CheckedFileStream (int descriptor, bool isDevice, std::shared_ptr<WriteOutcome> outcomeToSet)
        : fd (descriptor)
        , device (isDevice)
        , outcome (std::move (outcomeToSet))
    {
        buffer.reserve (capacity);
    }

    ~CheckedFileStream() override
    {
        flush();

        if (::close (fd) != 0)
            fail (errno);
    }

    juce::int64 getPosition() override { return bufferStart + static_cast<juce::int64> (buffer.size()); }

    bool setPosition (juce::int64 newPosition) override
    {
        // The WAV writer goes back to complete the header; on a device its
        // sizes stay as first written.
        if (device)
            return newPosition == getPosition();

        if (newPosition < 0 || ! drain())
            return false;

        bufferStart = newPosition;
        return true;
    }

    bool write (const void* data, size_t bytes) override
    {
        if (buffer.size() + bytes > capacity && ! drain())
            return false;

        const auto* first = static_cast<const std::uint8_t*> (data);

        if (bytes >= capacity)
        {
            if (! writeAt (bufferStart, first, bytes))
                return false;

            bufferStart += static_cast<juce::int64> (bytes);
            return true;
        }

        buffer.insert (buffer.end(), first, first + bytes);
        return true;
    }

    /** Writes what is buffered and waits for the disk: a file system may
        report a full disk or a failed device only here. */
    void flush() override
    {
        if (drain() && ! device && ::fsync (fd) != 0)
            fail (errno);
    }

private:
    static constexpr std::size_t capacity = 16384; // as the framework's file stream

    /** Keeps the first failure's reason: later ones follow from it. */
    bool fail (int error)
    {
        if (! outcome->failed)
            outcome->error = error;

        outcome->failed = true;
        return false;
    }

    bool drain()
    {
        const bool written = writeAt (bufferStart, buffer.data(), buffer.size());
        bufferStart += static_cast<juce::int64> (buffer.size());
        buffer.clear();
        return written;
    }

    /** A write that stops short is carried on, so that a full disk shows as
        the error of the next one. */
    bool writeAt (juce::int64 offset, const std::uint8_t* bytes, std::size_t count)
    {
        if (outcome->failed)
            return false;

        while (count > 0)
        {
            const auto written = device ? ::write (fd, bytes, count)
                                        : ::pwrite (fd, bytes, count, static_cast<off_t> (offset));

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
                return fail (written < 0 ? errno : 0);

            bytes += written;
            count -= static_cast<std::size_t> (written);
            offset += written;
        }

        return true;
    }

    int fd;
    bool device;
    std::shared_ptr<WriteOutcome> outcome;
    std::vector<std::uint8_t> buffer;
    juce::int64 bufferStart = 0; // where the buffer's first byte goes
};

//==============================================================================
/** Temporary files that a signal handler removes. The names are written
    before a slot is marked as taken, so that the handler, which may only
    unlink, reads a complete one. */
struct PendingTemporary
{
    enum : int
    {
        free,
        filling,
        taken
    };

    std::atomic<int> state{ free };
    char path[PATH_MAX]{};
};

static_assert (std::atomic<int>::is_always_lock_free, "a signal handler reads these");

std::array<PendingTemporary, 8> pendingTemporaries;

int registerTemporary (const std::string& path)
{
    if (path.size() >= PATH_MAX)
        return -1;

    for (int i = 0; i < static_cast<int> (pendingTemporaries.size()); ++i)
    {
        auto& slot = pendingTemporaries[static_cast<std::size_t> (i)];
        int expected = PendingTemporary::free;

        if (slot.state.compare_exchange_strong (expected, PendingTemporary::filling))
        {
            std::memcpy (slot.path, path.c_str(), path.size() + 1);
            slot.state.store (PendingTemporary::taken);
            return i;
        }
    }

    return -1;
}

void unregisterTemporary (int index)
{
    if (index >= 0)
        pendingTemporaries[static_cast<std::size_t> (index)].state.store (PendingTemporary::free);
}

/** The signals whose default action ends the program although it did not
    crash: each removes the temporary files first. A crash's own signals
    (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS) are left as
    they are, as nothing may be trusted after one; SIGPIPE and SIGXFSZ are
    ignored instead. */
sigset_t cleanedSignals()
{
    sigset_t signals;
    sigemptyset (&signals);

    for (const int signalNumber : { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT })
        sigaddset (&signals, signalNumber);

    // Those below SIGRTMIN are the C library's own.
    for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber)
        sigaddset (&signals, signalNumber);

    return signals;
}

void removeTemporariesAndEnd (int signalNumber)
{
    for (auto& slot : pendingTemporaries)
        if (slot.state.load() == PendingTemporary::taken)
            ::unlink (slot.path);

    // Delivered as soon as the handler returns, now to end the program.
    struct sigaction defaultAction = {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset (&defaultAction.sa_mask);
    ::sigaction (signalNumber, &defaultAction, nullptr);
    ::raise (signalNumber);
}

//==============================================================================
juce::String fromUtf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}

juce::String systemReason (int error)
{
    return fromUtf8 (std::strerror (error));
}

std::string folderOf (const std::string& path)
{
    const auto slash = path.rfind ('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr (0, slash);
}

/** The path with every symbolic link at its end followed, as opening it
    would; the last one that does not exist where a link dangles. */
struct FollowedPath
{
    std::string path;
    bool exists = false;
    struct stat status = {};
    int error = 0; // why the path cannot be looked at, if it cannot
};

FollowedPath followLinks (const std::string& start)
{
    FollowedPath followed;
    followed.path = start;

    for (int links = 0;; ++links)
    {
        if (::lstat (followed.path.c_str(), &followed.status) != 0)
        {
            if (errno != ENOENT && errno != ENOTDIR)
                followed.error = errno;
            return followed;
        }

        if (! S_ISLNK (followed.status.st_mode))
        {
            followed.exists = true;
            return followed;
        }

        // As many as the system follows.
        if (links >= 40)
        {
            followed.error = ELOOP;
            return followed;
        }

        std::vector<char> link (static_cast<std::size_t> (std::max<off_t> (followed.status.st_size, PATH_MAX)) + 1);
        const auto length = ::readlink (followed.path.c_str(), link.data(), link.size());

        if (length < 0 || static_cast<std::size_t> (length) >= link.size())
        {
            followed.error = length < 0 ? errno : ENAMETOOLONG;
            return followed;
        }

        const std::string linked (link.data(), static_cast<std::size_t> (length));
        followed.path = linked.rfind ('/', 0) == 0 ? linked : folderOf (followed.path) + "/" + linked;
    }
}

/** The one name a path comes to: its links followed and its folder's path
    made canonical, also for a file that does not exist yet. */
std::string canonicalName (const juce::File& file)
{
    const auto followed = followLinks (file.getFullPathName().toStdString());
    return followed.error != 0 ? followed.path : systemPath (followed.path);
}

/** Six letters and digits, from a generator seeded once per process. */
std::string randomLetters()
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 generator{ std::random_device{}() ^ static_cast<std::uint64_t> (::getpid()) };
    std::uniform_int_distribution<std::size_t> pick (0, sizeof (letters) - 2);
    std::string text;

    for (int i = 0; i < 6; ++i)
        text += letters[pick (generator)];

    return text;
}

/** The attribute that holds a file's access ACL: its bytes, as read, may be
    set on another file of the same file system. */
constexpr const char* accessAclName = "system.posix_acl_access";

/** A file's access ACL as the system stores it. */
struct AccessAcl
{
    bool supported = true;   // false where the file system keeps no ACLs
    std::vector<char> bytes; // empty for a file with none
    int error = 0;           // why it could not be read, if it could not
};

AccessAcl accessAclOf (const std::string& path)
{
    AccessAcl acl;

    // An ACL that grows between the two calls is asked for again.
    for (;;)
    {
        const auto size = ::getxattr (path.c_str(), accessAclName, nullptr, 0);

        if (size >= 0)
        {
            acl.bytes.resize (static_cast<std::size_t> (size));
            const auto read = ::getxattr (path.c_str(), accessAclName, acl.bytes.data(), acl.bytes.size());

            if (read >= 0)
            {
                acl.bytes.resize (static_cast<std::size_t> (read));
                return acl;
            }
        }

        if (errno == ERANGE)
            continue;

        acl.bytes.clear();

        if (errno == ENOTSUP || errno == EOPNOTSUPP)
            acl.supported = false;
        else if (errno != ENODATA)
            acl.error = errno;

        return acl;
    }
}

const char* subjectOf (OutputRole role) { return role == OutputRole::output ? "output" : "demo file"; }
const char* fileOf (OutputRole role) { return role == OutputRole::output ? "output file" : "demo file"; }

/** Why the target's folder cannot take the file: the first part of its path
    that exists is a file, or the folder is missing. */
juce::String missingFolder (const juce::File& folder, OutputRole role)
{
    const auto prefix = "cannot write " + juce::String (fileOf (role)) + ": ";

    for (auto part = folder; part != part.getParentDirectory(); part = part.getParentDirectory())
        if (part.existsAsFile())
            return prefix + part.getFullPathName() + " is a file, where a folder should be";

    return prefix + "the folder " + folder.getFullPathName() + " does not exist";
}

/** What a file that the host does not write is, or nothing for one it does. */
const char* unwritableKind (mode_t mode)
{
    if (S_ISDIR (mode))
        return "a directory";
    if (S_ISFIFO (mode))
        return "a named pipe (FIFO), which the host does not write";
    if (S_ISSOCK (mode))
        return "a socket, which the host does not write";
    if (S_ISBLK (mode))
        return "a block device, which the host does not write";
    if (S_ISREG (mode) || S_ISCHR (mode))
        return nullptr;
    return "neither a file nor a device, which the host does not write";
}
} // namespace

OutputFile::OutputFile (const juce::File& targetToUse, double sampleRate, int channels, int bits, juce::int64 frames, OutputRole roleToUse)
    : target (targetToUse)
    , role (roleToUse)
{
    const auto dataBytes = static_cast<std::uint64_t> (frames) * static_cast<std::uint64_t> (channels * bits / 8);
    if (wav::riffSizeWraps (dataBytes))
        throw HostError{ "the " + juce::String (subjectOf (role)) + " would hold " + juce::String (dataBytes) + " bytes of audio, just under 4 GiB, where the WAV writer's RIFF size overflows; choose other --bits" };

    const auto cannotWrite = [this] (int error)
    {
        return HostError{ "cannot write " + juce::String (fileOf (role)) + ": " + target.getFullPathName() + ": " + systemReason (error) };
    };

    const auto cannotKeepAcl = [this] (int error)
    {
        return HostError{ "cannot keep the ACL of the " + juce::String (fileOf (role)) + ": " + target.getFullPathName() + ": " + systemReason (error) };
    };

    const auto targetPath = target.getFullPathName().toStdString();
    const auto followed = followLinks (targetPath);
    destination = followed.path;

    if (followed.error != 0)
        throw cannotWrite (followed.error);

    // What the system finds at the end of the links, which a link of its own
    // (the standard output's, say) may name where no path leads.
    struct stat status = {};
    const bool exists = ::stat (targetPath.c_str(), &status) == 0;

    // Known before it is opened: a FIFO would block the open until a reader came.
    if (exists)
        if (const auto* kind = unwritableKind (status.st_mode))
            throw HostError{ juce::String (subjectOf (role)) + " is " + kind + ": " + target.getFullPathName() };

    // Only what the user may write: the replace itself would need only the folder.
    if (exists && ::faccessat (AT_FDCWD, targetPath.c_str(), W_OK, AT_EACCESS) != 0)
        throw cannotWrite (errno);

    const bool device = exists && S_ISCHR (status.st_mode);
    int descriptor = -1;

    if (device)
    {
        descriptor = ::open (targetPath.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (descriptor < 0)
            throw cannotWrite (errno);
    }
    else if (exists && ! followed.exists)
    {
        // A file with no path to put a new one beside it.
        throw cannotWrite (ENOENT);
    }
    else
    {
        const auto folder = folderOf (destination);

        // Read before anything is made: a file whose ACL cannot be kept is
        // not replaced by one that others may read more of.
        const auto acl = exists ? accessAclOf (destination) : AccessAcl{};
        if (acl.error != 0)
            throw cannotKeepAcl (acl.error);

        // A name of the host's own, of a fixed length: one that the folder
        // takes whatever the length of the target's.
        for (int attempt = 0; descriptor < 0; ++attempt)
        {
            temporary = folder + "/" + temporaryFilePrefix + randomLetters() + temporaryFileSuffix;
            // As the framework's file stream would create it; a file it
            // replaces gives its own permission bits below.
            descriptor = ::open (temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

            if (descriptor < 0 && (errno != EEXIST || attempt >= 100))
            {
                const auto error = errno;
                temporary.clear();

                if (error == ENOENT || error == ENOTDIR)
                    throw HostError{ missingFolder (juce::File (fromUtf8 (systemPath (folder))), role) };

                throw cannotWrite (error);
            }
        }

        pendingSlot = registerTemporary (temporary);

        if (exists)
        {
            const auto giveUp = [this, descriptor] (const HostError& failure)
            {
                ::close (descriptor);
                discardTemporary();
                return failure;
            };

            // Only root may give the file to another user; a group that the
            // user is not in cannot be kept either, and then gets no more than
            // everyone else, so that its members read nothing they could not.
            auto mode = status.st_mode & 0777;

            if (::fchown (descriptor, status.st_uid, status.st_gid) != 0 && ::fchown (descriptor, static_cast<uid_t> (-1), status.st_gid) != 0)
                mode &= ~(S_IRWXG & ~((mode & S_IRWXO) << 3));

            // The old file's ACL, or none where it had none: not what the
            // folder's default ACL gave the new file.
            if (! acl.bytes.empty())
            {
                if (::fsetxattr (descriptor, accessAclName, acl.bytes.data(), acl.bytes.size(), 0) != 0)
                    throw giveUp (cannotKeepAcl (errno));
            }
            else if (acl.supported && ::fremovexattr (descriptor, accessAclName) != 0 && errno != ENODATA)
            {
                throw giveUp (cannotKeepAcl (errno));
            }

            // After the ACL, whose mask the group bits then are: a group that
            // was not kept narrows the named entries too.
            if (::fchmod (descriptor, mode) != 0)
                throw giveUp (cannotWrite (errno));
        }
    }

    auto stream = std::make_unique<CheckedFileStream> (descriptor, device, outcome);

    juce::WavAudioFormat wav;
    writer.reset (wav.createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (channels), bits, {}, 0));
    if (writer == nullptr)
    {
        stream.reset();
        discardTemporary();
        throw HostError{ "cannot write a " + juce::String (bits) + "-bit WAV at " + juce::String (sampleRate) + " Hz" };
    }
    stream.release();
}

OutputFile::~OutputFile()
{
    // The writer closes the file first.
    writer.reset();
    discardTemporary();
}

void OutputFile::discardTemporary()
{
    if (! temporary.empty())
        ::unlink (temporary.c_str());

    temporary.clear();
    unregisterTemporary (pendingSlot);
    pendingSlot = -1;
}

HostError OutputFile::writeFailure() const
{
    const auto what = "writing the " + juce::String (subjectOf (role)) + " failed";

    if (outcome->error != 0)
        return HostError{ what + ": " + systemReason (outcome->error) };

    return HostError{ what + " (disk full?)" };
}

void OutputFile::write (const juce::AudioBuffer<float>& buffer, int frames)
{
    if (! writer->writeFromAudioSampleBuffer (buffer, 0, frames))
        throw writeFailure();
}

void OutputFile::commit()
{
    // Deleting the writer writes the header and the last of the audio, syncs
    // and closes the file; its stream records any of that which failed.
    writer.reset();

    if (outcome->failed)
    {
        discardTemporary();
        throw writeFailure();
    }

    // Renamed, never copied: the framework's fallback would delete the
    // target before it knew that the copy fits.
    if (! temporary.empty() && ::rename (temporary.c_str(), destination.c_str()) != 0)
    {
        const auto error = errno;
        discardTemporary();
        throw HostError{ "cannot replace the " + juce::String (fileOf (role)) + ": " + target.getFullPathName() + ": " + systemReason (error) };
    }

    temporary.clear();
    unregisterTemporary (pendingSlot);
    pendingSlot = -1;
}

bool namesSameFile (const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;

    std::error_code ignored;
    if (std::filesystem::equivalent (a.getFullPathName().toStdString(), b.getFullPathName().toStdString(), ignored))
        return true;

    return canonicalName (a) == canonicalName (b);
}

void removeTemporaryFilesOnSignals()
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset (&ignore.sa_mask);

    for (const int signalNumber : { SIGPIPE, SIGXFSZ })
        ::sigaction (signalNumber, &ignore, nullptr);

    struct sigaction action = {};
    action.sa_handler = removeTemporariesAndEnd;
    // One handler at a time: a second signal waits for the first to end the program.
    action.sa_mask = cleanedSignals();

    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber)
    {
        struct sigaction previous = {};
        if (sigismember (&action.sa_mask, signalNumber) == 1 && ::sigaction (signalNumber, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
            ::sigaction (signalNumber, &action, nullptr);
    }
}
