// The files the driver reads from its state directory, which the scanner
// group may share: what another user can plant in a file's place (a
// symbolic link, a second name, a FIFO, a file of their own) reads as no
// file, never as the driver's, and never waits. And the replacement every
// writer of whole files uses: the longest names, stale temporary files
// of killed writers, an existing file's mode.
#include "ChildProcess.h"
#include "platform/File.h"
#include "platform/FileReplacement.h"
#include "platform/Profile.h"
#include "platform/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using platform::File;
using platform::FileReplacement;
using platform::Profile;
using platformtest::ReadText;
using platformtest::TempDir;
using platformtest::WriteText;

constexpr const char* kIni = "[Calibration]\nValue=7\n";

TEST(StateFile, PlantedFilesReadAsNone) {
    struct Case {
        const char* name;
        // Makes `path` from the settings file at `real` (outside).
        std::function<bool(const std::string& real, const std::string& path)> plant;
        bool read; // the driver's own file: read as usual
    };
    const Case cases[] = {
        {"the driver's own file",
         [](const std::string& real, const std::string& path) {
             return std::filesystem::copy_file(real, path);
         },
         true},
        {"symbolic link",
         [](const std::string& real, const std::string& path) {
             return symlink(real.c_str(), path.c_str()) == 0;
         },
         false},
        {"hard link",
         [](const std::string& real, const std::string& path) {
             return link(real.c_str(), path.c_str()) == 0;
         },
         false},
        {"FIFO",
         [](const std::string&, const std::string& path) {
             return mkfifo(path.c_str(), 0600) == 0;
         },
         false},
        {"another user's file",
         [](const std::string& real, const std::string& path) {
             return geteuid() == 0 && std::filesystem::copy_file(real, path) &&
                    chown(path.c_str(), 65534, 65534) == 0;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir outside, state;
        const std::string real = outside.File("planted.ini");
        WriteText(real, kIni);
        const std::string path = state.File("M40C.ini");
        if (!c.plant(real, path)) {
            if (geteuid() != 0)
                continue; // another user's file needs root to make
            FAIL() << "could not plant";
        }
        // The overlay's reader (through the whole-file reader) and the
        // bitmaps' one.
        EXPECT_EQ(Profile::GetInt("Calibration", "Value", -1, path.c_str(), false),
                  c.read ? 7 : -1);
        File f;
        EXPECT_EQ(f.Open(path, File::Mode::ReadStateFile), c.read);
        EXPECT_EQ(ReadText(real), kIni) << "what it points to is untouched";
    }
}

// The pid of a process that has ended.
pid_t DeadPid() {
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

TEST(FileReplacement, LongestNamesStaleTemporariesAndMode) {
    TempDir dir;
    const pid_t dead = DeadPid();
    ASSERT_GT(dead, 0);
    // A name of 255 bytes: the temporary name is cut to fit, and a cut one
    // a killed writer left is still known as this file's.
    const std::string base = std::string(251, 'n') + ".bmp";
    const std::string longest = dir.File(base);
    const std::string suffix = ".tmp." + std::to_string(dead) + ".0";
    const std::string staleCut = dir.File(("." + base).substr(0, 255 - suffix.size()) + suffix);
    WriteText(staleCut, "x");
    FileReplacement r;
    ASSERT_TRUE(r.Create(longest, 0666, false)) << std::strerror(r.Error());
    EXPECT_EQ(std::filesystem::path(r.TempPath()).filename().string().size(), 255u);
    ASSERT_EQ(r.Stream().Write("new", 3), 3u);
    ASSERT_TRUE(r.Commit());
    EXPECT_EQ(ReadText(longest), "new");
    EXPECT_FALSE(std::filesystem::exists(staleCut));

    // Left by writers killed before their commit: removed by the next
    // write of that file; a live writer's, another file's and a name that
    // only looks like one stay.
    const std::string file = dir.File("out.png");
    WriteText(file, "old");
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    const std::string stale = dir.File(".out.png.tmp." + std::to_string(dead) + ".3");
    const std::string live = dir.File(".out.png.tmp." + std::to_string(getppid()) + ".0");
    const std::string other = dir.File(".other.png.tmp." + std::to_string(dead) + ".0");
    const std::string lookalike = dir.File(".out.png.tmp.x.0");
    for (const std::string& p : {stale, live, other, lookalike})
        WriteText(p, "x");
    const mode_t oldMask = umask(077);
    FileReplacement again;
    const bool created = again.Create(file, 0640, true);
    umask(oldMask);
    ASSERT_TRUE(created);
    struct stat st {};
    ASSERT_EQ(fstat(again.Stream().Descriptor(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the mode from the start, whatever the umask";
    ASSERT_EQ(again.Stream().Write("newer", 5), 5u);
    ASSERT_TRUE(again.Commit());
    EXPECT_EQ(ReadText(file), "newer");
    EXPECT_FALSE(std::filesystem::exists(stale));
    for (const std::string& p : {live, other, lookalike})
        EXPECT_TRUE(std::filesystem::exists(p)) << p;

    // Abandoned (or destroyed) before the commit: the file as it was, and
    // nothing beside it.
    {
        FileReplacement dropped;
        ASSERT_TRUE(dropped.Create(file, 0640, true));
        dropped.Stream().Write("half", 4);
    }
    EXPECT_EQ(ReadText(file), "newer");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              5);
}

} // namespace
