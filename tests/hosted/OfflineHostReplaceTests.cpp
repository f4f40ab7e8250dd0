// What the offline host's output may replace and what it leaves behind: only
// a regular file that the user may write, reached through its links, with its
// permission bits and ACL; a character device is written in place; a signal
// leaves no temporary file, and a report nobody reads stops no render; any
// name the file system takes can be written.

#include "HostOutput.h"
#include "OfflineHostRun.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
using host_run::runHost;
using host_run::tone;

bool isRoot() { return ::geteuid() == 0; }

juce::MemoryBlock contentsOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

struct stat statusOf (const juce::File& file)
{
    struct stat status = {};
    if (::lstat (file.getFullPathName().toRawUTF8(), &status) != 0)
        status.st_mode = 0;
    return status;
}

/** Everything in the folder, hidden files included, by name. */
juce::StringArray entriesOf (const juce::File& folder)
{
    juce::StringArray names;

    if (auto* listing = ::opendir (folder.getFullPathName().toRawUTF8()))
    {
        while (const auto* entry = ::readdir (listing))
            if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
                names.add (juce::String::fromUTF8 (entry->d_name));

        ::closedir (listing);
    }

    names.sort (false);
    return names;
}

// The second user may not open the tests' virtual display, and the framework
// says so on every try: it runs without one.
constexpr const char* asNobody = "env -u DISPLAY -u XAUTHORITY setpriv --reuid=nobody --regid=nogroup --clear-groups";

bool secondUserCanRunTheHost()
{
    const auto command = juce::String (asNobody) + " /bin/sh -c 'test -x \"$0\"' " + juce::String (FLINTLOW_OFFLINE_HOST).quoted ('\'');
    return std::system (command.toRawUTF8()) == 0;
}

/** Whether the command ran and succeeded; what it said is dropped. */
bool succeeds (const juce::StringArray& command)
{
    juce::ChildProcess process;
    if (! process.start (command))
        return false;
    process.readAllProcessOutput();
    return process.waitForProcessToFinish (10000) && process.getExitCode() == 0;
}

/** The file's ACL as getfacl lists it, its entries joined by commas; nothing
    for a file that has only its permission bits. */
juce::String aclOf (const juce::File& file)
{
    juce::ChildProcess getfacl;
    if (! getfacl.start ({ "getfacl", "--omit-header", "--absolute-names", "--skip-base", "--no-effective", file.getFullPathName() }, juce::ChildProcess::wantStdOut))
        return "(getfacl did not start)";
    return juce::StringArray::fromLines (getfacl.readAllProcessOutput().trim()).joinIntoString (",");
}

/** Whether the second user reads the file: tried, as the permission check
    alone may not follow the ACL as the kernel does. */
bool nobodyReads (const juce::File& file)
{
    const auto command = juce::String (asNobody) + " /bin/sh -c 'cat \"$0\" >/dev/null 2>&1' " + file.getFullPathName().quoted ('\'');
    return std::system (command.toRawUTF8()) == 0;
}

/** Starts the host as a shell starts a command, with `report` as its standard
    output and error, no signal blocked, each of `defaults` at its default
    action and each of `ignored` ignored; its process id, or -1. It dumps no
    core, which SIGQUIT and SIGXCPU would otherwise leave. */
pid_t spawnHost (const std::vector<std::string>& arguments, const std::vector<int>& defaults, const std::vector<int>& ignored, int report)
{
    const std::string host (FLINTLOW_OFFLINE_HOST);
    std::vector<char*> argv{ const_cast<char*> (host.c_str()) };
    for (const auto& argument : arguments)
        argv.push_back (const_cast<char*> (argument.c_str()));
    argv.push_back (nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t toDefault, none;
    sigemptyset (&toDefault);
    for (const int s : defaults)
        sigaddset (&toDefault, s);
    sigemptyset (&none);
    posix_spawnattr_setsigdefault (&attributes, &toDefault);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init (&files);
    posix_spawn_file_actions_adddup2 (&files, report, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&files, report, STDERR_FILENO);

    // What is ignored here is ignored in the program it starts.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset (&ignore.sa_mask);
    std::vector<struct sigaction> previous (ignored.size());
    for (std::size_t i = 0; i < ignored.size(); ++i)
        ::sigaction (ignored[i], &ignore, &previous[i]);

    pid_t pid = -1;
    const auto spawned = ::posix_spawn (&pid, host.c_str(), &files, &attributes, argv.data(), environ);

    for (std::size_t i = 0; i < ignored.size(); ++i)
        ::sigaction (ignored[i], &previous[i], nullptr);

    posix_spawn_file_actions_destroy (&files);
    posix_spawnattr_destroy (&attributes);

    if (spawned != 0)
        return -1;

    const rlimit noCore{ 0, 0 };
    ::prlimit (pid, RLIMIT_CORE, &noCore, nullptr);
    return pid;
}

/** The host's wait status once it has ended; a host still running after a
    minute is killed. */
int statusOnceEnded (pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (host_run::timeLimitSeconds);
    int status = 0;

    while (::waitpid (pid, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
            break;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    return status;
}

/** Whether, within 20 s, a temporary file in the folder has been given its
    first bytes of audio: the render is under way. */
bool renderIsUnderWay (const juce::File& folder)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);

    do
    {
        for (const auto& name : entriesOf (folder))
            if (name.startsWith (temporaryFilePrefix) && statusOf (folder.getChildFile (name)).st_size > 0)
                return true;

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    } while (std::chrono::steady_clock::now() < deadline);

    return false;
}

class OfflineHostReplace : public host_run::ScratchDirectoryTest
{
protected:
    /** A second of stereo tone, 16-bit, that every user may read. */
    juce::File writeInput (const juce::File& folder)
    {
        const auto file = folder.getChildFile ("in.wav");
        const auto audio = tone (2, 8000);
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 8000.0, 2, 16, {}, 0));
        EXPECT_NE (writer, nullptr);
        if (writer == nullptr)
            return file;
        stream.release();
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        writer.reset();
        ::chmod (file.getFullPathName().toRawUTF8(), 0644);
        return file;
    }

    /** A folder of its own for the output, so that what it holds is the output only. */
    juce::File outputFolder (mode_t mode = 0755)
    {
        const auto folder = directory.getChildFile ("out");
        EXPECT_TRUE (folder.createDirectory());
        ::chmod (folder.getFullPathName().toRawUTF8(), mode);
        return folder;
    }

    /** Writes a few frames through an OutputFile, as the host does; the
        HostError's message, or nothing when it was committed. */
    static juce::String writeThrough (const juce::File& target)
    {
        try
        {
            OutputFile output (target, 8000.0, 1, 16, 100);
            output.write (tone (1, 100), 100);
            output.commit();
            return {};
        }
        catch (const HostError& failure)
        {
            return failure.message;
        }
    }
};
} // namespace

TEST_F (OfflineHostReplace, ACharacterDeviceIsWrittenInPlaceInOrder)
{
    // A terminal is a character device that takes no seek, and what is
    // written to it can be read back from its other end.
    const int master = ::posix_openpt (O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt (master) != 0 || ::unlockpt (master) != 0 || ::ptsname (master) == nullptr)
        GTEST_SKIP() << "skipped: no pseudo-terminal here";

    const juce::String terminal (::ptsname (master));
    // Held open, so that the raw mode stays and the host's close ends nothing.
    const int held = ::open (terminal.toRawUTF8(), O_RDWR | O_NOCTTY);
    ASSERT_GE (held, 0);
    termios raw{};
    ASSERT_EQ (::tcgetattr (held, &raw), 0);
    ::cfmakeraw (&raw);
    ASSERT_EQ (::tcsetattr (held, TCSANOW, &raw), 0);

    std::vector<char> received;
    std::atomic<bool> hostDone{ false };
    std::thread reader ([&]
                        {
                            char chunk[4096];
                            for (;;)
                            {
                                pollfd ready{ master, POLLIN, 0 };
                                if (::poll (&ready, 1, 300) <= 0)
                                {
                                    if (hostDone)
                                        return;
                                    continue;
                                }
                                const auto count = ::read (master, chunk, sizeof (chunk));
                                if (count <= 0)
                                    return;
                                received.insert (received.end(), chunk, chunk + count);
                            } });

    const auto input = writeInput (directory);
    const auto result = runHost ({ input.getFullPathName(), "-o", terminal });
    hostDone = true;
    reader.join();
    ::close (held);
    ::close (master);

    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (result.output.contains ("output  " + terminal)) << result.output;

    // The same render to a file: the same bytes but for the header's sizes,
    // which the device keeps as first written.
    const auto file = directory.getChildFile ("file.wav");
    ASSERT_EQ (runHost ({ input.getFullPathName(), "-o", file.getFullPathName() }).exitCode, 0);
    const auto expected = contentsOf (file);
    ASSERT_EQ (received.size(), expected.getSize());

    const auto* header = static_cast<const char*> (expected.getData());
    const auto dataChunk = std::string (header, 128).find ("data");
    ASSERT_NE (dataChunk, std::string::npos);

    for (const auto sizeField : { std::size_t{ 4 }, dataChunk + 4 })
        std::memcpy (received.data() + sizeField, header + sizeField, 4);

    EXPECT_EQ (std::memcmp (received.data(), expected.getData(), expected.getSize()), 0);
}

TEST_F (OfflineHostReplace, ADeviceNodeStaysADevice)
{
    if (! isRoot())
        GTEST_SKIP() << "skipped: making a device node needs root";

    const auto input = writeInput (directory);
    const auto folder = outputFolder();

    struct Case
    {
        const char* name;
        dev_t device;
        int exitCode;
        juce::String says;
    };

    // The nodes of the machine's null and full devices, made here.
    const Case cases[] = {
        { "null", makedev (1, 3), 0, "output  " + folder.getChildFile ("null").getFullPathName() },
        { "full", makedev (1, 7), 1, "flintlow_offline_host: error: writing the output failed: " + juce::String (std::strerror (ENOSPC)) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto node = folder.getChildFile (c.name);
        if (::mknod (node.getFullPathName().toRawUTF8(), S_IFCHR | 0666, c.device) != 0)
            GTEST_SKIP() << "skipped: mknod refused here (" << std::strerror (errno) << ")";

        const auto result = runHost ({ input.getFullPathName(), "-o", node.getFullPathName() });
        EXPECT_EQ (result.exitCode, c.exitCode) << result.output;
        EXPECT_TRUE (result.output.contains (c.says)) << result.output;

        const auto status = statusOf (node);
        EXPECT_TRUE (S_ISCHR (status.st_mode));
        EXPECT_EQ (status.st_rdev, c.device);
    }

    EXPECT_EQ (entriesOf (folder), juce::StringArray ({ "full", "null" }));
}

TEST_F (OfflineHostReplace, WhatIsNeitherAFileNorACharacterDeviceIsRefusedAndKept)
{
    const auto input = writeInput (directory);
    const auto folder = outputFolder();

    const auto fifo = folder.getChildFile ("fifo");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);

    const auto socketFile = folder.getChildFile ("socket");
    const int listening = ::socket (AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT (socketFile.getFullPathName().getNumBytesAsUTF8(), sizeof (address.sun_path));
    std::strcpy (address.sun_path, socketFile.getFullPathName().toRawUTF8());
    ASSERT_EQ (::bind (listening, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);

    const auto subfolder = folder.getChildFile ("folder");
    ASSERT_TRUE (subfolder.createDirectory());

    struct Case
    {
        juce::File node;
        const char* says;
        mode_t type;
    };

    std::vector<Case> cases = {
        // The open alone would wait for a reader.
        { fifo, "output is a named pipe (FIFO), which the host does not write: ", S_IFIFO },
        { socketFile, "output is a socket, which the host does not write: ", S_IFSOCK },
        { subfolder, "output is a directory: ", S_IFDIR },
    };

    // Of a number for local use: no device answers it, were it opened.
    const auto block = folder.getChildFile ("block");
    if (isRoot() && ::mknod (block.getFullPathName().toRawUTF8(), S_IFBLK | 0600, makedev (240, 0)) == 0)
        cases.push_back ({ block, "output is a block device, which the host does not write: ", S_IFBLK });
    else
        std::cout << "[ NOTE ] the block device case skipped: it needs root and mknod\n";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.says);
        const auto result = runHost ({ input.getFullPathName(), "-o", c.node.getFullPathName() });

        EXPECT_EQ (result.exitCode, 1) << result.output;
        EXPECT_EQ (result.output.trim(), "flintlow_offline_host: error: " + juce::String (c.says) + c.node.getFullPathName());
        EXPECT_EQ (statusOf (c.node).st_mode & S_IFMT, c.type);
    }

    ::close (listening);
    EXPECT_EQ (entriesOf (folder).size(), static_cast<int> (cases.size()));
    EXPECT_TRUE (subfolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0);
}

TEST_F (OfflineHostReplace, AnotherUserReplacesOnlyWhatTheyMayWriteAndGainsNoReaders)
{
    if (! isRoot())
        GTEST_SKIP() << "skipped: running as a second user needs root";

    // A build inside a folder that only its owner may enter (root's home, say)
    // is out of the second user's reach.
    if (! secondUserCanRunTheHost())
        GTEST_SKIP() << "skipped: user nobody cannot run " << FLINTLOW_OFFLINE_HOST << " from where it was built";

    ::chmod (directory.getFullPathName().toRawUTF8(), 0755);
    const auto input = writeInput (directory);
    // Everyone may write the folder (so replace any file in it), but not each file.
    const auto folder = outputFolder();

    struct Case
    {
        const char* what;
        mode_t mode;
        mode_t folderMode;
        int exitCode;
        juce::String says; // the error after the file's path, or nothing
        mode_t modeAfter;
        uid_t ownerAfter;
        gid_t groupAfter;
    };

    const uid_t nobody = 65534;
    const gid_t nogroup = 65534;
    const auto target = folder.getChildFile ("out.wav");

    const Case cases[] = {
        { "a root file of mode 0444", 0444, 0777, 1, "cannot write output file: " + target.getFullPathName() + ": Permission denied", 0444, 0, 0 },
        // The folder's sticky bit lets only the owner replace the file: the
        // render is made and then thrown away.
        { "a root file of mode 0666 in a sticky folder", 0666, 01777, 1, "cannot replace the output file: " + target.getFullPathName() + ": Operation not permitted", 0666, 0, 0 },
        // Written by everyone: nobody's, the group lost, and so its members get
        // no more than everyone else had.
        { "a root file of mode 0662", 0662, 0777, 0, {}, 0622, nobody, nogroup },
        { "a root file of mode 0646", 0646, 0777, 0, {}, 0646, nobody, nogroup },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), c.folderMode), 0);
        ASSERT_TRUE (target.replaceWithText ("root's file"));
        ASSERT_EQ (::chown (target.getFullPathName().toRawUTF8(), 0, 0), 0);
        ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), c.mode), 0);

        const auto result = runHost ({ input.getFullPathName(), "-o", target.getFullPathName() }, true, asNobody);
        EXPECT_EQ (result.exitCode, c.exitCode) << result.output;

        if (c.exitCode != 0)
        {
            EXPECT_EQ (result.output.trim(), "flintlow_offline_host: error: " + c.says);
            EXPECT_EQ (target.loadFileAsString(), "root's file");
        }
        else
        {
            EXPECT_TRUE (result.output.contains ("output  " + target.getFullPathName())) << result.output;
            EXPECT_TRUE (target.loadFileAsString().startsWith ("RIFF"));
        }

        const auto status = statusOf (target);
        EXPECT_EQ (status.st_mode & 07777, c.modeAfter);
        EXPECT_EQ (status.st_uid, c.ownerAfter);
        EXPECT_EQ (status.st_gid, c.groupAfter);
        EXPECT_EQ (entriesOf (folder), juce::StringArray ({ "out.wav" }));
    }
}

TEST_F (OfflineHostReplace, TheReplacementKeepsTheOldFilesAclAndNotTheFoldersDefault)
{
    if (! isRoot())
        GTEST_SKIP() << "skipped: reading as a second user needs root";

    ::chmod (directory.getFullPathName().toRawUTF8(), 0755);
    const auto input = writeInput (directory);
    // Everyone may write the folder, for the second user's render.
    const auto folder = outputFolder (0777);
    const auto target = folder.getChildFile ("out.wav");

    ASSERT_TRUE (target.replaceWithText ("probe"));
    if (! succeeds ({ "setfacl", "-m", "u:nobody:r", target.getFullPathName() }))
        GTEST_SKIP() << "skipped: the file system here takes no ACL (setfacl failed)";

    const bool nobodyRunsTheHost = secondUserCanRunTheHost();

    struct Case
    {
        const char* what;
        int mode;              // of root's old file, or -1 for none
        const char* acl;       // setfacl's entries for the old file, or nothing
        const char* folderAcl; // the folder's default entries, or nothing
        bool byNobody;         // the render is the second user's, not root's
        bool nobodyReads;      // before the render and after it
        const char* aclAfter;  // as aclOf lists it, or nullptr for the old file's
        mode_t modeAfter;
    };

    const Case cases[] = {
        { "0644, denying nobody", 0644, "u:nobody:---", nullptr, false, false, nullptr, 0644 },
        { "0640 without an ACL, the folder's default letting nobody read", 0640, nullptr, "u:nobody:r", false, false, "", 0640 },
        { "0600 granting nobody read, the folder's default denying it", 0600, "u:nobody:r", "u:nobody:---", false, true, nullptr, 0640 },
        // Root's group is not the second user's: the group bits, the mask
        // here, get no more than everyone's, which narrows the named entries.
        { "0600 letting nobody write, rendered by nobody", 0600, "u:nobody:rw,g::r", nullptr, true, true, "user::rw-,user:nobody:rw-,group::r--,mask::---,other::---", 0600 },
        // As a shell's > would make it.
        { "none, the folder's default letting nobody read", -1, nullptr, "u:nobody:r", false, true, "user::rw-,user:nobody:r--,group::rwx,mask::r--,other::r--", 0644 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        if (c.byNobody && ! nobodyRunsTheHost)
        {
            std::cout << "[ NOTE ] skipped: user nobody cannot run " << FLINTLOW_OFFLINE_HOST << " from where it was built\n";
            continue;
        }

        ASSERT_TRUE (succeeds ({ "setfacl", "-k", folder.getFullPathName() }));
        target.deleteFile();
        juce::String aclBefore;

        if (c.mode >= 0)
        {
            ASSERT_TRUE (target.replaceWithText ("root's file"));
            ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), static_cast<mode_t> (c.mode)), 0);
            if (c.acl != nullptr)
                ASSERT_TRUE (succeeds ({ "setfacl", "-m", c.acl, target.getFullPathName() }));
            aclBefore = aclOf (target);
            ASSERT_EQ (aclBefore.isEmpty(), c.acl == nullptr) << aclBefore;
        }

        // Only now, so that the old file was made without it.
        if (c.folderAcl != nullptr)
            ASSERT_TRUE (succeeds ({ "setfacl", "-d", "-m", c.folderAcl, folder.getFullPathName() }));

        if (c.mode >= 0)
            ASSERT_EQ (nobodyReads (target), c.nobodyReads);

        const auto result = runHost ({ input.getFullPathName(), "-o", target.getFullPathName() }, true, c.byNobody ? asNobody : "");
        ASSERT_EQ (result.exitCode, 0) << result.output;
        EXPECT_TRUE (target.loadFileAsString().startsWith ("RIFF"));

        EXPECT_EQ (nobodyReads (target), c.nobodyReads);
        EXPECT_EQ (aclOf (target), c.aclAfter != nullptr ? juce::String (c.aclAfter) : aclBefore);
        EXPECT_EQ (statusOf (target).st_mode & 07777, c.modeAfter);
        EXPECT_EQ (entriesOf (folder), juce::StringArray ({ "out.wav" }));
    }
}

TEST_F (OfflineHostReplace, AnAclThatCannotBeKeptRefusesTheRenderAndKeepsTheOldFile)
{
    if (! isRoot())
        GTEST_SKIP() << "skipped: giving a file to another user needs root";

    // Root without CAP_FOWNER gives the new file to the old one's owner, and
    // may then no longer set its ACL.
    const juce::String withoutFowner = "setpriv --inh-caps=-fowner --bounding-set=-fowner";
    const auto folder = outputFolder();
    const auto output = folder.getChildFile ("out.wav");
    const auto demo = folder.getChildFile ("demo.wav");

    struct Case
    {
        const char* what;
        juce::File old;
        juce::StringArray arguments;
        juce::String says;
    };

    const Case cases[] = {
        { "the output", output, { "-o", output.getFullPathName() }, "cannot keep the ACL of the output file: " + output.getFullPathName() + ": " + juce::String (std::strerror (EPERM)) },
        // The output, a new file, is opened first and then not made either.
        { "the demo file", demo, { "--save-demo", demo.getFullPathName(), "-o", output.getFullPathName() }, "cannot keep the ACL of the demo file: " + demo.getFullPathName() + ": " + juce::String (std::strerror (EPERM)) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (c.old.replaceWithText ("nobody's file"));
        ASSERT_EQ (::chown (c.old.getFullPathName().toRawUTF8(), 65534, 65534), 0);
        ASSERT_EQ (::chmod (c.old.getFullPathName().toRawUTF8(), 0640), 0);
        if (! succeeds ({ "setfacl", "-m", "u:daemon:r", c.old.getFullPathName() }))
            GTEST_SKIP() << "skipped: the file system here takes no ACL (setfacl failed)";
        const auto aclBefore = aclOf (c.old);

        juce::StringArray arguments{ "--seconds", "1" };
        arguments.addArray (c.arguments);
        const auto result = runHost (arguments, true, withoutFowner);

        EXPECT_EQ (result.exitCode, 1) << result.output;
        EXPECT_EQ (result.output.trim(), "flintlow_offline_host: error: " + c.says);
        EXPECT_EQ (c.old.loadFileAsString(), "nobody's file");
        EXPECT_EQ (aclOf (c.old), aclBefore);
        EXPECT_EQ (entriesOf (folder), juce::StringArray (c.old.getFileName()));
        c.old.deleteFile();
    }
}

TEST_F (OfflineHostReplace, TheReplacementKeepsThePermissionBitsWhateverTheUmask)
{
    struct Case
    {
        const char* what;
        int mode; // of the previous file, or -1 for none
        mode_t modeAfter;
    };

    // The umask would take the group's and everyone's bits away.
    const Case cases[] = {
        { "private", 0600, 0600 },
        { "shared with the group", 0640, 0640 },
        { "written by everyone", 0666, 0666 },
        { "read-only for its owner, who is root here or the user", 0444, 0444 },
        { "none: a new file, as before", -1, 0600 },
    };

    const auto previousMask = ::umask (077);
    const auto target = directory.getChildFile ("out.wav");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        target.deleteFile();

        if (c.mode >= 0)
        {
            ASSERT_TRUE (target.replaceWithText ("previous"));
            ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), static_cast<mode_t> (c.mode)), 0);
        }

        // Only root may write a file of mode 0444 over its owner's protection.
        if (c.mode == 0444 && ! isRoot())
        {
            EXPECT_TRUE (writeThrough (target).endsWith (": Permission denied"));
            continue;
        }

        EXPECT_EQ (writeThrough (target), "");
        EXPECT_EQ (statusOf (target).st_mode & 07777, c.modeAfter);
    }

    ::umask (previousMask);
}

TEST_F (OfflineHostReplace, RootKeepsTheOwnerAndGroupOfWhatItReplaces)
{
    if (! isRoot())
        GTEST_SKIP() << "skipped: only root can give a file to another user";

    const auto target = directory.getChildFile ("out.wav");
    ASSERT_TRUE (target.replaceWithText ("nobody's file"));
    ASSERT_EQ (::chown (target.getFullPathName().toRawUTF8(), 65534, 65534), 0);
    ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), 0640), 0);

    ASSERT_EQ (writeThrough (target), "");
    const auto status = statusOf (target);
    EXPECT_EQ (status.st_uid, 65534u);
    EXPECT_EQ (status.st_gid, 65534u);
    EXPECT_EQ (status.st_mode & 07777, 0640u);
    EXPECT_TRUE (target.loadFileAsString().startsWith ("RIFF"));
}

TEST_F (OfflineHostReplace, LinksAreFollowedToTheFileTheyEndAtAndStay)
{
    const auto links = directory.getChildFile ("links");
    const auto files = directory.getChildFile ("files");
    ASSERT_TRUE (links.createDirectory());
    ASSERT_TRUE (files.createDirectory());

    const auto makeLink = [] (const juce::File& link, const juce::String& to)
    {
        ::unlink (link.getFullPathName().toRawUTF8());
        return ::symlink (to.toRawUTF8(), link.getFullPathName().toRawUTF8()) == 0;
    };

    const auto first = links.getChildFile ("first.wav");
    const auto second = links.getChildFile ("second.wav");
    const auto file = files.getChildFile ("out.wav");

    struct Case
    {
        const char* what;
        bool fileExists;
        juce::String says; // the failure, or nothing
    };

    const Case cases[] = {
        { "a file at the end of two links, the last relative", true, {} },
        { "a dangling link, which creates its file as a shell would", false, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        file.deleteFile();
        if (c.fileExists)
            ASSERT_TRUE (file.replaceWithText ("previous"));
        ASSERT_TRUE (makeLink (first, second.getFullPathName()));
        ASSERT_TRUE (makeLink (second, "../files/out.wav"));

        EXPECT_EQ (writeThrough (first), c.says);
        EXPECT_TRUE (file.loadFileAsString().startsWith ("RIFF"));
        EXPECT_TRUE (S_ISLNK (statusOf (first).st_mode));
        EXPECT_TRUE (S_ISLNK (statusOf (second).st_mode));
        EXPECT_EQ (entriesOf (links), juce::StringArray ({ "first.wav", "second.wav" }));
        EXPECT_EQ (entriesOf (files), juce::StringArray ({ "out.wav" }));
    }

    // Where the links cannot end, the reason; nothing is made.
    const auto loop = links.getChildFile ("loop.wav");
    ASSERT_TRUE (makeLink (loop, loop.getFullPathName()));
    EXPECT_EQ (writeThrough (loop), "cannot write output file: " + loop.getFullPathName() + ": " + juce::String (std::strerror (ELOOP)));

    const auto nowhere = links.getChildFile ("nowhere.wav");
    ASSERT_TRUE (makeLink (nowhere, "../none/out.wav"));
    const auto failure = writeThrough (nowhere);
    EXPECT_TRUE (failure.startsWith ("cannot write output file: the folder ") && failure.endsWith ("none does not exist")) << failure;
    EXPECT_EQ (entriesOf (links), juce::StringArray ({ "first.wav", "loop.wav", "nowhere.wav", "second.wav" }));
}

TEST_F (OfflineHostReplace, ASignalLeavesThePreviousFileAndNoTemporaryFile)
{
    const auto folder = outputFolder();
    const auto output = folder.getChildFile ("out.wav");
    const auto outputPath = output.getFullPathName().toStdString();
    const auto log = directory.getChildFile ("host.log");

    struct Case
    {
        int signalNumber;
        bool ignoredAtStart;
    };

    // Every signal that ends a program that has not crashed, and one that
    // the host was started ignoring, which a render outlasts.
    const Case cases[] = {
        { SIGINT, false },
        { SIGTERM, false },
        { SIGHUP, false },
        { SIGQUIT, false },
        { SIGUSR1, false },
        { SIGUSR2, false },
        { SIGALRM, false },
        { SIGVTALRM, false },
        { SIGPROF, false },
        { SIGXCPU, false },
        { SIGIO, false },
        { SIGPWR, false },
        { SIGSTKFLT, false },
        { SIGRTMIN, false },
        { SIGRTMAX, false },
        { SIGUSR1, true },
    };

    std::vector<int> atDefault;
    for (const auto& c : cases)
        atDefault.push_back (c.signalNumber);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (strsignal (c.signalNumber)) + (c.ignoredAtStart ? ", ignored at the start" : ""));
        ASSERT_TRUE (output.replaceWithText ("the previous render"));

        // Paced as live playback, so that the render is still running when the
        // signal comes; one that is ignored leaves a short render to finish.
        const std::vector<std::string> arguments{ "--quiet", "--realtime", "--seconds", c.ignoredAtStart ? "1" : "30", "-o", outputPath };
        std::vector<int> defaults;
        for (const int s : atDefault)
            if (! c.ignoredAtStart || s != c.signalNumber)
                defaults.push_back (s);

        const int report = ::open (log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE (report, 0);
        const auto pid = spawnHost (arguments, defaults, c.ignoredAtStart ? std::vector<int>{ c.signalNumber } : std::vector<int>{}, report);
        ::close (report);
        ASSERT_GT (pid, 0);

        const bool rendering = renderIsUnderWay (folder);
        ::kill (pid, rendering ? c.signalNumber : SIGKILL);
        const auto status = statusOnceEnded (pid);
        ASSERT_TRUE (rendering) << log.loadFileAsString();

        if (c.ignoredAtStart)
        {
            EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "status " << status << "\n"
                                                                          << log.loadFileAsString();
            EXPECT_TRUE (output.loadFileAsString().startsWith ("RIFF"));
        }
        else
        {
            EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == c.signalNumber) << "status " << status << "\n"
                                                                                      << log.loadFileAsString();
            EXPECT_EQ (output.loadFileAsString(), "the previous render");
        }

        const auto left = entriesOf (folder);
        EXPECT_EQ (left, juce::StringArray ({ "out.wav" })) << left.joinIntoString (", ");

        // What a failed case left would read as the next one's render.
        for (const auto& name : left)
            if (name != "out.wav")
                folder.getChildFile (name).deleteFile();
    }
}

TEST_F (OfflineHostReplace, AReportNobodyReadsDoesNotStopTheRender)
{
    // The demo, whose note that the plug-in has learned comes mid-render.
    const auto expected = directory.getChildFile ("expected.wav");
    const auto read = runHost ({ "-o", expected.getFullPathName() }, false);
    ASSERT_EQ (read.exitCode, 0) << read.output;
    ASSERT_TRUE (read.output.contains ("  learned; the settings took effect at ")) << read.output;

    const auto folder = outputFolder();
    const auto output = folder.getChildFile ("out.wav");
    ASSERT_TRUE (output.replaceWithText ("the previous render"));

    // As `host | head -1` after head has gone: a pipe with no reader, and
    // SIGPIPE at its default action, as a shell leaves it.
    int report[2];
    ASSERT_EQ (::pipe2 (report, O_CLOEXEC), 0);
    ::close (report[0]);
    const auto pid = spawnHost ({ "-o", output.getFullPathName().toStdString() }, { SIGPIPE }, {}, report[1]);
    ::close (report[1]);
    ASSERT_GT (pid, 0);

    const auto status = statusOnceEnded (pid);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "status " << status;
    EXPECT_TRUE (contentsOf (output) == contentsOf (expected));
    EXPECT_EQ (entriesOf (folder), juce::StringArray ({ "out.wav" })) << entriesOf (folder).joinIntoString (", ");
}

TEST_F (OfflineHostReplace, ASignalRemovesTheDemoFilesTemporaryFileToo)
{
    // The host's own handler, in a child of this process that has both of
    // the host's files open, as the host has between its start and the
    // demo file's commit.
    const auto output = directory.getChildFile ("out.wav");
    const auto demo = directory.getChildFile ("demo.wav");
    ASSERT_TRUE (output.replaceWithText ("the previous render"));
    ASSERT_TRUE (demo.replaceWithText ("the previous demo"));

    const pid_t child = ::fork();
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        removeTemporaryFilesOnSignals();
        try
        {
            OutputFile outputFile (output, 8000.0, 2, 32, 800);
            OutputFile demoFile (demo, 8000.0, 2, 32, 800, OutputRole::demoCopy);
            demoFile.write (tone (2, 800), 800);
            ::raise (SIGTERM);
        }
        catch (...)
        {
        }
        ::_exit (99);
    }

    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGTERM) << "status " << status;
    EXPECT_EQ (entriesOf (directory), juce::StringArray ({ "demo.wav", "out.wav" }));
    EXPECT_EQ (demo.loadFileAsString(), "the previous demo");
}

TEST_F (OfflineHostReplace, AnyNameTheFileSystemTakesCanBeWritten)
{
    const auto input = writeInput (directory);
    const auto folder = outputFolder();

    juce::String threeByteLetters;
    for (int i = 0; i < 83; ++i)
        threeByteLetters += juce::String::fromUTF8 ("\xe3\x81\x82");

    struct Case
    {
        const char* what;
        juce::String name;
        int exitCode;
        juce::String says;
    };

    const Case cases[] = {
        { "255 bytes, the most a name may have", juce::String::repeatedString ("a", 251) + ".wav", 0, "output  " },
        { "253 bytes of three-byte letters", threeByteLetters + ".wav", 0, "output  " },
        { "256 bytes, one too many", juce::String::repeatedString ("a", 252) + ".wav", 1, ": " + juce::String (std::strerror (ENAMETOOLONG)) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto output = folder.getChildFile (c.name);
        const auto result = runHost ({ input.getFullPathName(), "-o", output.getFullPathName() });

        EXPECT_EQ (result.exitCode, c.exitCode) << result.output;
        EXPECT_TRUE (result.output.contains (c.says)) << result.output;
        EXPECT_EQ (entriesOf (folder), c.exitCode == 0 ? juce::StringArray (c.name) : juce::StringArray());
        output.deleteFile();
    }
}

TEST_F (OfflineHostReplace, TheDemoFileIsNamedInItsOwnFailuresAndNeverTheOutput)
{
    const auto folder = outputFolder();
    const auto output = folder.getChildFile ("out.wav");
    const auto demo = folder.getChildFile ("demo.wav");
    const auto linkedFolder = directory.getChildFile ("linked");
    ASSERT_EQ (::symlink (folder.getFullPathName().toRawUTF8(), linkedFolder.getFullPathName().toRawUTF8()), 0);
    const auto danglingLink = folder.getChildFile ("dangling.wav");
    ASSERT_EQ (::symlink ("new.wav", danglingLink.getFullPathName().toRawUTF8()), 0);

    struct Case
    {
        const char* what;
        juce::String wrapper;
        juce::StringArray arguments;
        int exitCode;
        juce::String says;
    };

    // The demo of a second holds 384,000 bytes of audio.
    const Case cases[] = {
        { "--save-demo names a folder", {}, { "--save-demo", folder.getFullPathName(), "-o", output.getFullPathName() }, 1, "demo file is a directory: " + folder.getFullPathName() },
        { "the demo does not fit", "prlimit --fsize=100000", { "--save-demo", demo.getFullPathName(), "-o", output.getFullPathName() }, 1, "writing the demo file failed: " + juce::String (std::strerror (EFBIG)) },
        { "one new file, through a linked folder", {}, { "--save-demo", linkedFolder.getChildFile ("new.wav").getFullPathName(), "-o", folder.getChildFile ("new.wav").getFullPathName() }, 2, "--save-demo and the output name the same file" },
        { "one new file, through a dangling link", {}, { "--save-demo", folder.getChildFile ("new.wav").getFullPathName(), "-o", danglingLink.getFullPathName() }, 2, "--save-demo and the output name the same file" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (output.replaceWithText ("the previous render"));
        ASSERT_TRUE (demo.replaceWithText ("the previous demo"));
        juce::StringArray arguments{ "--seconds", "1" };
        arguments.addArray (c.arguments);

        const auto result = runHost (arguments, true, c.wrapper);
        EXPECT_EQ (result.exitCode, c.exitCode) << result.output;
        EXPECT_EQ (result.output.trim(), "flintlow_offline_host: error: " + c.says);
        EXPECT_EQ (output.loadFileAsString(), "the previous render");
        EXPECT_EQ (demo.loadFileAsString(), "the previous demo");
        EXPECT_EQ (entriesOf (folder), juce::StringArray ({ "dangling.wav", "demo.wav", "out.wav" }));
    }
}
