// Dear ImGui's settings files through the bindings: only a regular file
// Dear ImGui can take is read, a write that fails leaves the old file
// whole, and every refusal is the script's error naming the file and why.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../harness/imgui_harness.h"
#include "test_support.h"

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The names in a folder, sorted.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void removeTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    chmod(path.c_str(), 0755);
    for (const std::string& name : namesIn(path)) removeTree(path + "/" + name);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// A fresh folder under the test's temporary folder.
std::string freshDir(const char* name) {
  std::string dir = ::testing::TempDir() + name;
  removeTree(dir);
  EXPECT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
  return dir;
}

std::string load(const std::string& path) { return "I.LoadIniSettingsFromDisk('" + path + "')"; }
std::string save(const std::string& path) { return "I.SaveIniSettingsToDisk('" + path + "')"; }

}  // namespace

// What is not a regular file, or is larger than Dear ImGui can take (its
// copy of the text is sized by an int), is refused before anything is read
// or allocated; an empty file and a small one load.
TEST(SettingsFiles, LoadReadsOnlyRegularFilesDearImGuiCanTake) {
  ImGuiHarness h;
  LogCapture log;
  const std::string dir = freshDir("ini_load");
  const std::string fifo = dir + "/fifo.ini", empty = dir + "/empty.ini", good = dir + "/good.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  writeFile(empty, "");
  writeFile(good, "[Window][Saved]\nPos=123,45\nSize=200,100\nCollapsed=0\n");
  struct Case {
    std::string path;
    off_t sparseSize;  // made as a sparse file of this size first, when not 0
    const char* reason;  // "" when it loads
  };
  const Case cases[] = {
      {dir, 0, "Is a directory"},
      {fifo, 0, "not a regular file"},
      {dir + "/missing.ini", 0, "No such file or directory"},
      {dir + "/2GiB.ini", off_t(1) << 31, "File too large"},               // a negative int
      {dir + "/4GiB.ini", (off_t(1) << 32) + 16, "File too large"},        // cut to 16 bytes as an int
      {dir + "/2GiB-1.ini", (off_t(1) << 31) - 1, "File too large"},       // no room for the terminator
      {empty, 0, ""},
      {good, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.sparseSize != 0) {
      int fd = open(c.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      int made = ftruncate(fd, c.sparseSize);
      close(fd);
      ASSERT_EQ(made, 0) << "no sparse file of that size here: " << strerror(errno);
    }
    ImGuiHarness::Frame f = h.frame(load(c.path));
    if (c.reason[0] == 0)
      EXPECT_EQ(f.error, "");
    else
      EXPECT_NE(f.error.find("LoadIniSettingsFromDisk: cannot read '" + c.path + "': " + c.reason),
                std::string::npos) << f.error;
    EXPECT_TRUE(f.balanced);
    if (c.sparseSize != 0) remove(c.path.c_str());
  }
  // The good file's window reached Dear ImGui's settings.
  ImGuiHarness::Frame f = h.frame("local ini = I.SaveIniSettingsToMemory()\n"
                                  "assert(ini:find('[Window][Saved]', 1, true), ini)\n"
                                  "assert(ini:find('Pos=123,45', 1, true), ini)");
  EXPECT_EQ(f.error, "");
  EXPECT_FALSE(log.contains("ImGui assertion failed")) << log.all();
  removeTree(dir);
}

// The settings are written beside the file and renamed over it: the old
// file's mode stays, a link stays a link to the file it names, and a
// refusal leaves everything as it was, with no file left beside it.
TEST(SettingsFiles, SaveReplacesTheFileWholeOrNotAtAll) {
  ImGuiHarness h;
  const std::string dir = freshDir("ini_save");
  const std::string file = dir + "/imgui.ini", real = dir + "/real.ini", link = dir + "/link.ini";
  const std::string folder = dir + "/folder.ini";
  writeFile(file, "old settings\n");
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  writeFile(real, "old real\n");
  ASSERT_EQ(symlink("real.ini", link.c_str()), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);

  struct Case {
    std::string path;
    const char* reason;  // "" when it is written
  };
  const Case cases[] = {
      {file, ""},
      {link, ""},
      {folder, "Is a directory"},
      {dir + "/missing/imgui.ini", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ImGuiHarness::Frame f = h.frame(save(c.path));
    if (c.reason[0] == 0) EXPECT_EQ(f.error, "");
    else EXPECT_NE(f.error.find("SaveIniSettingsToDisk: cannot write '" + c.path + "': " + c.reason),
                   std::string::npos) << f.error;
  }
  EXPECT_NE(readAll(file).find("[Window][harness]"), std::string::npos) << readAll(file);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
  EXPECT_NE(readAll(real).find("[Window][harness]"), std::string::npos) << readAll(real);
  EXPECT_EQ(namesIn(folder), std::vector<std::string>{});
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"folder.ini", "imgui.ini", "link.ini", "real.ini"}));

  // A folder the player may not write to (the superuser may).
  if (geteuid() != 0) {
    const std::string locked = dir + "/locked";
    ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
    writeFile(locked + "/imgui.ini", "locked settings\n");
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    ImGuiHarness::Frame f = h.frame(save(locked + "/imgui.ini"));
    EXPECT_NE(f.error.find("cannot write '" + locked + "/imgui.ini': Permission denied"), std::string::npos)
        << f.error;
    EXPECT_EQ(readAll(locked + "/imgui.ini"), "locked settings\n");
    chmod(locked.c_str(), 0755);
  }
  removeTree(dir);
}

// On a full disk the old file stays whole and the error says so; once there
// is room again the settings are written. Needs a small file system of its
// own, which only the superuser can mount.
TEST(SettingsFiles, SaveOnAFullDiskKeepsTheOldFile) {
  const std::string dir = freshDir("ini_full");
  if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) {
    int err = errno;
    removeTree(dir);
    GTEST_SKIP() << "cannot mount a small tmpfs (needs root): " << strerror(err);
  }
  ImGuiHarness h;
  // Settings larger than the page the old file frees when it is cut.
  std::string many;
  for (int i = 0; i < 200; ++i) many += "[Window][w" + std::to_string(i) + "]\nPos=1,2\nSize=3,4\nCollapsed=0\n\n";
  const std::string source = ::testing::TempDir() + "ini_full_source.ini";
  writeFile(source, many);
  ASSERT_EQ(h.frame(load(source)).error, "");
  remove(source.c_str());
  const std::string file = dir + "/imgui.ini", filler = dir + "/filler";
  writeFile(file, "old settings\n");
  {
    int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    char block[4096] = {};
    while (write(fd, block, sizeof block) > 0) {
    }
    close(fd);
  }
  ImGuiHarness::Frame f = h.frame(save(file));
  EXPECT_NE(f.error.find("SaveIniSettingsToDisk: cannot write '" + file + "': No space left on device"),
            std::string::npos) << f.error;
  EXPECT_EQ(readAll(file), "old settings\n");
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"filler", "imgui.ini"}));

  remove(filler.c_str());
  f = h.frame(save(file));
  EXPECT_EQ(f.error, "");
  EXPECT_NE(readAll(file).find("[Window][w199]"), std::string::npos) << readAll(file);
  EXPECT_EQ(umount2(dir.c_str(), MNT_DETACH), 0) << strerror(errno);
  removeTree(dir);
}
