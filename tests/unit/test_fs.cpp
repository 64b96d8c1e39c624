// The script file-system table on a state of the module's own interpreter,
// over temporary trees.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "AsideFile.h"
#include "FS.h"
#include "ModuleParts.h"
#include "fs_syscalls.h"
#include "test_support.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
}

namespace stdfs = std::filesystem;

namespace {

const char* const kMissing = "No such file or directory";

void writeFile(const stdfs::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary);
  out << content;
}

std::string readFile(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every entry below dir (links not followed) as relative path -> what it
// is: "dir", "file:" and the content, "link:" and the target.
std::map<std::string, std::string> snapshot(const stdfs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = stdfs::recursive_directory_iterator(dir, ec); !ec && it != stdfs::recursive_directory_iterator();
       it.increment(ec)) {
    const stdfs::path& p = it->path();
    std::string rel = p.lexically_relative(dir).string();
    if (it->is_symlink())
      out[rel] = "link:" + stdfs::read_symlink(p).string();
    else if (it->is_directory())
      out[rel] = "dir";
    else
      out[rel] = "file:" + readFile(p);
  }
  return out;
}

using Snapshot = std::map<std::string, std::string>;

// Whether a relative path lies in or is one of the module's temporaries.
bool isTemporary(const std::string& rel) {
  for (const auto& part : stdfs::path(rel))
    if (part.string().rfind(".~", 0) == 0) return true;
  return false;
}

Snapshot withoutTemporaries(Snapshot s) {
  for (auto it = s.begin(); it != s.end();) it = isTemporary(it->first) ? s.erase(it) : std::next(it);
  return s;
}

size_t openDescriptors() {
  size_t n = 0;
  for (auto it = stdfs::directory_iterator("/proc/self/fd"); it != stdfs::directory_iterator(); ++it) ++n;
  return n;
}

// The names in dir.
std::set<std::string> namesIn(const stdfs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

}  // namespace

namespace {

// A process that starts writes and is then killed, told to finish them or
// left running: beside each of files a temporary written part-way, beside
// each of folders a folder holding a file (as a move stages a tree). temps
// are the temporaries' names, files' first. With otherNamespace (needs
// root) the writer runs in a pid namespace of its own, under a number that
// no process has outside it, as a sandboxed game does.
struct Writer {
  pid_t pid = -1;
  pid_t inner = -1;  // the namespace's first process
  int hold = -1;
  std::vector<std::string> temps;

  Writer(const std::vector<stdfs::path>& files, const std::vector<stdfs::path>& folders, bool otherNamespace = false) {
    int report[2], held[2];
    if (pipe(report) != 0 || pipe(held) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(report[0]);
      close(held[1]);
      if (!otherNamespace) write(files, folders, report[1], held[0]);
      if (unshare(CLONE_NEWPID) != 0) _exit(2);
      const pid_t first = fork();
      if (first == 0) {
        for (int tries = 0; tries < 1000; ++tries) {
          const pid_t child = fork();
          if (child == 0) {
            char proc[32];
            snprintf(proc, sizeof proc, "/proc/%d", static_cast<int>(getpid()));
            if (access(proc, F_OK) == 0) _exit(7);  // a process outside has this number
            write(files, folders, report[1], held[0]);
          }
          int status = 0;
          if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) _exit(2);
          if (WEXITSTATUS(status) != 7) _exit(WEXITSTATUS(status));
        }
        _exit(2);
      }
      const std::string line = "@" + std::to_string(first) + "\n";
      (void)!::write(report[1], line.data(), line.size());
      int status = 0;
      _exit(first > 0 && waitpid(first, &status, 0) == first && WIFEXITED(status) ? WEXITSTATUS(status) : 2);
    }
    close(report[1]);
    close(held[0]);
    hold = held[1];
    std::string all;
    char buf[512];
    while (all.find("\n.\n") == std::string::npos && all.rfind(".\n", 0) != 0) {
      const ssize_t n = ::read(report[0], buf, sizeof buf);
      if (n <= 0) break;
      all.append(buf, static_cast<size_t>(n));
    }
    close(report[0]);
    for (size_t at = 0, nl; (nl = all.find('\n', at)) != std::string::npos; at = nl + 1) {
      const std::string line = all.substr(at, nl - at);
      if (line[0] == '@')
        inner = std::stoi(line.substr(1));
      else if (line != ".")
        temps.push_back(line);
    }
  }
  ~Writer() { kill(); }

  // The writing process itself: reports, then waits for a word.
  [[noreturn]] static void write(const std::vector<stdfs::path>& files, const std::vector<stdfs::path>& folders,
                                 int report, int held) {
    std::string out;
    std::vector<AsideFile*> open;
    for (const stdfs::path& f : files) {
      auto* file = new AsideFile;  // never closed: the write is under way
      if (file->open(f.string()) || file->write("part", 4)) _exit(1);
      out += stdfs::path(file->temporary()).filename().string() + "\n";
      open.push_back(file);
    }
    for (const stdfs::path& d : folders) {
      const stdfs::path made = asideNameFor(d.string());
      if (mkdir(made.c_str(), 0755) != 0) _exit(1);
      writeFile(made / "staged", "staged");
      out += made.filename().string() + "\n";
    }
    out += ".\n";
    (void)!::write(report, out.data(), out.size());
    close(report);
    char c;
    if (::read(held, &c, 1) != 1) _exit(0);
    for (AsideFile* file : open)
      if (file->write("ial", 3) || file->finish(AsideFinish()) || file->replaceTarget()) _exit(1);
    _exit(0);
  }

  // Tells the writer to finish: each file written whole and put in place.
  bool finish() {
    if (pid <= 0 || ::write(hold, "f", 1) != 1) return false;
    int status = 0;
    const bool done = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    pid = inner = -1;
    return done;
  }

  void kill() {
    if (inner > 0) ::kill(inner, SIGKILL);  // and with it the whole namespace
    inner = -1;
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
    if (hold >= 0) close(hold);
    hold = -1;
  }
};

// A fresh state with `fs` as a global, and a temporary directory `T`.
class FsTable : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zelvix-fs-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    L = luaL_newstate();
    luaL_openlibs(L);
    FS_LUA_init(L);
    lua_pop(L, 1);
    ASSERT_EQ(FS_LUA_createfstable(L), 0);
    ASSERT_EQ(lua_gettop(L), 1);
    ASSERT_EQ(lua_type(L, 1), LUA_TTABLE);
    lua_setglobal(L, "fs");
    setGlobal("T", root.string());
  }

  void TearDown() override {
    if (L) lua_close(L);
    std::error_code ec;
    stdfs::remove_all(root, ec);
  }

  void setGlobal(const char* name, const std::string& value) {
    lua_pushlstring(L, value.data(), value.size());
    lua_setglobal(L, name);
  }

  // Runs a chunk and gives its results as texts (tostring of each).
  std::vector<std::string> run(const std::string& code) {
    int top = lua_gettop(L);
    std::vector<std::string> out;
    if (luaL_loadstring(L, code.c_str()) != LUA_OK || lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) {
      ADD_FAILURE() << "Lua error: " << lua_tostring(L, -1) << "\nin: " << code;
      lua_settop(L, top);
      return {"<error>"};
    }
    for (int i = top + 1; i <= lua_gettop(L); ++i) {
      size_t len = 0;
      const char* s = luaL_tolstring(L, i, &len);
      out.emplace_back(s, len);
      lua_pop(L, 1);
    }
    lua_settop(L, top);
    return out;
  }

  // Runs a chunk that must raise an error; gives the error's text.
  std::string runError(const std::string& code) {
    int top = lua_gettop(L);
    std::string msg = "<no error>";
    if (luaL_loadstring(L, code.c_str()) != LUA_OK) {
      msg = std::string("<does not compile> ") + lua_tostring(L, -1);
    } else if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
      msg = lua_tostring(L, -1) ? lua_tostring(L, -1) : "<non-text error>";
    }
    lua_settop(L, top);
    return msg;
  }

  // name -> kind of every entry fs.dir lists in dir.
  std::map<std::string, int> listing(const stdfs::path& dir) {
    setGlobal("D", dir.string());
    std::map<std::string, int> out;
    luaL_loadstring(L, R"(
      local out = {}
      for name, kind in fs.dir(D) do out[#out + 1] = name .. "=" .. kind end
      return table.concat(out, "\n"))");
    if (lua_pcall(L, 0, 1, 0) != LUA_OK) {
      ADD_FAILURE() << lua_tostring(L, -1);
      lua_pop(L, 1);
      return out;
    }
    std::string all = lua_tostring(L, -1);
    lua_pop(L, 1);
    size_t at = 0;
    while (at < all.size()) {
      size_t nl = all.find('\n', at);
      std::string line = all.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      size_t eq = line.rfind('=');
      EXPECT_EQ(out.count(line.substr(0, eq)), 0u) << "listed twice: " << line;
      out[line.substr(0, eq)] = std::stoi(line.substr(eq + 1));
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
    return out;
  }

  lua_State* L = nullptr;
  stdfs::path root;
};

TEST_F(FsTable, TableAndListingMetatable) {
  EXPECT_EQ(run(R"(
    local names = {}
    for k, v in pairs(fs) do names[#names + 1] = k .. ":" .. type(v) end
    table.sort(names)
    return table.concat(names, " "))"),
            std::vector<std::string>{
                "copy:function dir:function mkdir:function move:function realpath:function rename:function stat:function"});
  EXPECT_EQ(run(R"(
    local mt = debug.getregistry()["Zelvix FS Directory Iter"]
    local f, d = fs.dir(T)
    return getmetatable(d) == mt, mt.__index == mt, mt.next == f, mt.__gc == mt.close, type(mt.close))"),
            (std::vector<std::string>{"true", "true", "true", "true", "function"}));
  // A second init refills the same metatable and leaves one copy on the stack.
  int top = lua_gettop(L);
  FS_LUA_init(L);
  EXPECT_EQ(lua_gettop(L), top + 1);
  luaL_getmetatable(L, FS_LUA_DIRMETATABLE);
  EXPECT_TRUE(lua_rawequal(L, -1, -2));
  lua_settop(L, top);
}

TEST_F(FsTable, ListingGivesEachEntryWithItsKind) {
  stdfs::create_directory(root / "sub");
  stdfs::create_directory(root / "empty");
  writeFile(root / "file.txt", "abc");
  stdfs::create_directory_symlink("sub", root / "link-to-dir");
  stdfs::create_symlink("nowhere", root / "dangling");
  ASSERT_EQ(mkfifo((root / "pipe").c_str(), 0600), 0);

  std::map<std::string, int> want = {{"sub", 2},       {"empty", 2},    {"file.txt", 0},
                                     {"link-to-dir", 0}, {"dangling", 0}, {"pipe", 0}};
  EXPECT_EQ(listing(root), want);
  EXPECT_TRUE(listing(root / "empty").empty());
  // A device node.
  EXPECT_EQ(listing("/dev").count("null"), 1u);
  EXPECT_EQ(listing("/dev")["null"], 0);
}

TEST_F(FsTable, ListingAfterItsEndAndAfterClose) {
  writeFile(root / "only", "");
  EXPECT_EQ(run(R"(
    local f, d = fs.dir(T)
    local name, kind = f(d)
    return name, kind, f(d), f(d), d:next())"),
            (std::vector<std::string>{"only", "0", "nil", "nil", "nil"}));

  std::string closed = runError(R"(
    local f, d = fs.dir(T)
    d:close()
    d:close()
    f(d))");
  EXPECT_NE(closed.find("bad argument #1"), std::string::npos) << closed;
  EXPECT_NE(closed.find("Iterator invalid, Null?"), std::string::npos) << closed;

  // A closed listing is collected without harm; unclosed ones give their
  // directories back when collected.
  run("collectgarbage()");
  size_t before = openDescriptors();
  run(R"(
    for i = 1, 40 do local f, d = fs.dir(T) end
    local f, d = fs.dir(T)
    d:close()
    collectgarbage() collectgarbage())");
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(FsTable, ListingOfMissingDirectoryFailsAtItsFirstStep) {
  LogCapture log;
  std::string missing = (root / "absent").string();
  std::string msg = runError("for name in fs.dir(T .. '/absent') do end");
  EXPECT_NE(msg.find("bad argument #1"), std::string::npos) << msg;
  EXPECT_NE(msg.find("(Iterator invalid)"), std::string::npos) << msg;
  EXPECT_TRUE(log.contains("fs_searchdir_create: failed " + missing)) << log.all();
  // A file is no directory either.
  writeFile(root / "plain", "");
  EXPECT_NE(runError("local f, d = fs.dir(T .. '/plain') f(d)").find("Iterator invalid"), std::string::npos);
}

TEST_F(FsTable, ListingSkipsEntriesRemovedWhileItRuns) {
  stdfs::path dir = root / "d";
  stdfs::create_directory(dir);
  for (int i = 0; i < 8; ++i) writeFile(dir / ("f" + std::to_string(i)), "");
  // The stream's order, then a second listing that removes the second and
  // third entries after reading the first: both are still in the stream
  // but gone from the directory.
  setGlobal("D", dir.string());
  LogCapture log;
  std::vector<std::string> r = run(R"(
    local order = {}
    for name in fs.dir(D) do order[#order + 1] = name end
    local f, d = fs.dir(D)
    local got = {(f(d))}
    os.remove(D .. "/" .. order[2])
    os.remove(D .. "/" .. order[3])
    for name in f, d do got[#got + 1] = name end
    local want = {order[1]}
    for i = 4, #order do want[#want + 1] = order[i] end
    return table.concat(got, " "), table.concat(want, " "), #order, order[2], order[3])");
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0], r[1]);
  EXPECT_EQ(r[2], "8");
  for (const std::string& gone : {r[3], r[4]})
    EXPECT_TRUE(log.contains("fs_searchdir_next: can't stat " + (dir / gone).string() + ", " + kMissing)) << log.all();
}

TEST_F(FsTable, ListingOfLongPathDescribesTheEntryItRead) {
  // A directory whose entries' full paths pass the 3,999 bytes of the path
  // buffer: "short" is exactly 3,999 bytes long, "short" + more is longer
  // and would be cut to the path of "short".
  const std::string shortName(10, 'x');
  const std::string longName = shortName + std::string(40, 'y');
  stdfs::path dir = root;
  while (dir.string().size() < 3999 - 1 - shortName.size() - 201) dir /= std::string(200, 'a');
  dir /= std::string(3999 - 1 - shortName.size() - dir.string().size() - 1, 'b');
  ASSERT_EQ(dir.string().size() + 1 + shortName.size(), 3999u);
  stdfs::create_directories(dir);
  writeFile(dir / shortName, "");
  stdfs::create_directory(dir / longName);
  stdfs::create_directory(dir / (std::string(60, 'z')));

  LogCapture log;
  std::map<std::string, int> want = {{shortName, 0}, {longName, 2}, {std::string(60, 'z'), 2}};
  EXPECT_EQ(listing(dir), want);
  EXPECT_FALSE(log.contains("can't stat")) << log.all();
}

TEST_F(FsTable, StatDescribesThePathItself) {
  writeFile(root / "file", "12345");
  stdfs::create_symlink("file-with-a-long-name", root / "link");
  struct stat st;
  ASSERT_EQ(lstat((root / "file").c_str(), &st), 0);
  EXPECT_EQ(run("local t = fs.stat(T .. '/file') return t.size, t.mtime, t.dev"),
            (std::vector<std::string>{"5", std::to_string(st.st_mtime), std::to_string(st.st_dev)}));
  // The link itself (its size is its target's length), dangling or not.
  EXPECT_EQ(run("return fs.stat(T .. '/link').size"), std::vector<std::string>{"21"});
  EXPECT_EQ(run("return fs.stat(T .. '/missing')"), (std::vector<std::string>{"nil", kMissing}));
  // A number is taken as its text.
  EXPECT_EQ(run("return fs.stat(4711)"), (std::vector<std::string>{"nil", kMissing}));
}

TEST_F(FsTable, Mkdir) {
  writeFile(root / "file", "");
  struct Case {
    const char* path;
    std::vector<std::string> results;
  } cases[] = {
      {"/new", {}},
      {"/new", {"Success"}},  // exists already: no error code was set
      {"/file", {"File exists"}},
      {"/missing/new", {kMissing}},
  };
  for (const Case& c : cases) {
    setGlobal("P", root.string() + c.path);
    EXPECT_EQ(run("return fs.mkdir(P)"), c.results) << c.path;
  }
  EXPECT_TRUE(stdfs::is_directory(root / "new"));
  EXPECT_FALSE(stdfs::exists(root / "missing"));
}

TEST_F(FsTable, Rename) {
  writeFile(root / "a", "content");
  EXPECT_TRUE(run("return fs.rename(T .. '/a', T .. '/b')").empty());
  EXPECT_EQ(readFile(root / "b"), "content");
  EXPECT_FALSE(stdfs::exists(root / "a"));
  // A numeric flags argument changes nothing.
  EXPECT_TRUE(run("return fs.rename(T .. '/b', T .. '/c', '7')").empty());
  EXPECT_EQ(readFile(root / "c"), "content");
  EXPECT_EQ(run("return fs.rename(T .. '/a', T .. '/d')"), std::vector<std::string>{kMissing});
  stdfs::create_directory(root / "dir");
  writeFile(root / "dir" / "x", "");
  EXPECT_EQ(run("return fs.rename(T .. '/c', T .. '/dir')"), std::vector<std::string>{"Is a directory"});
  EXPECT_EQ(readFile(root / "c"), "content");
}

class FsMove : public FsTable {
 protected:
  void SetUp() override {
    FsTable::SetUp();
    char tmpl[] = "/dev/shm/zelvix-fs-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    other = tmpl;
    setGlobal("O", other.string());
    struct stat a, b;
    ASSERT_EQ(stat(root.c_str(), &a), 0);
    ASSERT_EQ(stat(other.c_str(), &b), 0);
    if (a.st_dev == b.st_dev) GTEST_SKIP() << "/tmp and /dev/shm are one file system here";
  }
  void TearDown() override {
    std::error_code ec;
    if (!other.empty()) stdfs::remove_all(other, ec);
    FsTable::TearDown();
  }
  stdfs::path other;
};

TEST_F(FsMove, AcrossFileSystemsCopiesThenRemoves) {
  stdfs::create_directories(root / "src" / "inner");
  writeFile(root / "src" / "top", "1");
  writeFile(root / "src" / "inner" / "deep", "22");
  stdfs::create_symlink("inner/deep", root / "src" / "link");

  EXPECT_TRUE(run("return fs.move(T .. '/src', O .. '/dst', 3)").empty());
  EXPECT_FALSE(stdfs::exists(root / "src"));
  EXPECT_EQ(readFile(other / "dst" / "top"), "1");
  EXPECT_EQ(readFile(other / "dst" / "inner" / "deep"), "22");
  EXPECT_TRUE(stdfs::is_symlink(other / "dst" / "link"));
  EXPECT_EQ(stdfs::read_symlink(other / "dst" / "link"), "inner/deep");

  // Into a parent that is missing: the copy fails, the source stays.
  writeFile(root / "file", "f");
  EXPECT_EQ(run("return fs.move(T .. '/file', O .. '/no/such/dir/file')"), std::vector<std::string>{kMissing});
  EXPECT_EQ(readFile(root / "file"), "f");
}

TEST_F(FsMove, AcrossFileSystemsFailingPartWayTakesBackItsCopy) {
  // A pipe cannot be copied: the move fails after it made the target and
  // whatever came before the pipe, and takes that back.
  stdfs::create_directories(root / "src" / "inner");
  writeFile(root / "src" / "top", "1");
  writeFile(root / "src" / "inner" / "deep", "22");
  ASSERT_EQ(mkfifo((root / "src" / "pipe").c_str(), 0600), 0);
  stdfs::create_directory(other / "kept");
  writeFile(other / "kept" / "old", "old");

  for (const char* target : {"/dst", "/kept"}) {
    setGlobal("P", other.string() + target);
    EXPECT_EQ(run("return fs.move(T .. '/src', P)"), std::vector<std::string>{"Invalid argument"}) << target;
    EXPECT_EQ(readFile(root / "src" / "top"), "1") << target;
    EXPECT_EQ(readFile(root / "src" / "inner" / "deep"), "22") << target;
    EXPECT_TRUE(stdfs::is_fifo(root / "src" / "pipe")) << target;
  }
  EXPECT_FALSE(stdfs::exists(other / "dst"));
  std::map<std::string, int> kept = {{"old", 0}};
  EXPECT_EQ(listing(other / "kept"), kept);
}

TEST_F(FsMove, WithinOneFileSystemRenames) {
  stdfs::create_directory(root / "src");
  writeFile(root / "src" / "f", "x");
  struct stat before, after;
  ASSERT_EQ(stat((root / "src" / "f").c_str(), &before), 0);
  EXPECT_TRUE(run("return fs.move(T .. '/src', T .. '/dst')").empty());
  ASSERT_EQ(stat((root / "dst" / "f").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_FALSE(stdfs::exists(root / "src"));
  EXPECT_EQ(run("return fs.move(T .. '/src', T .. '/dst2')"), std::vector<std::string>{kMissing});
}

// Between file systems a move gives what a rename on one gives: a link at
// the target is replaced, never written through (a dangling one does not
// make its target), a file does not go into a directory, a directory does
// not go through a link. Each case runs once within /tmp (a rename) and
// once onto /dev/shm; results and targets must agree.
TEST_F(FsMove, AcrossFileSystemsGivesWhatARenameGives) {
  using Make = std::function<void(const stdfs::path&)>;
  const Make file = [](const stdfs::path& p) { writeFile(p, "new"); };
  const Make dir = [](const stdfs::path& p) {
    stdfs::create_directory(p);
    writeFile(p / "f", "in dir");
  };
  const Make link = [](const stdfs::path& p) { stdfs::create_symlink("somewhere/else", p); };
  struct Case {
    const char* name;
    Make source;
    Make target;  // in a folder of its own, as "t" with whatever it needs beside
    const char* result;
    const char* renameResult;  // where a rename words it otherwise
  } cases[] = {
      {"file onto file", file, [](const stdfs::path& d) { writeFile(d / "t", "old"); }, nullptr, nullptr},
      {"file onto link to a file", file,
       [](const stdfs::path& d) {
         writeFile(d / "other", "old");
         stdfs::create_symlink("other", d / "t");
       },
       nullptr, nullptr},
      {"file onto dangling link", file, [](const stdfs::path& d) { stdfs::create_symlink("nowhere", d / "t"); },
       nullptr, nullptr},
      {"file onto directory", file,
       [](const stdfs::path& d) {
         stdfs::create_directory(d / "t");
         writeFile(d / "t" / "x", "old");
       },
       "Is a directory", nullptr},
      {"directory onto link to a directory", dir,
       [](const stdfs::path& d) {
         stdfs::create_directory(d / "real");
         writeFile(d / "real" / "y", "old");
         stdfs::create_directory_symlink("real", d / "t");
       },
       "Not a directory", nullptr},
      {"directory onto dangling link", dir, [](const stdfs::path& d) { stdfs::create_symlink("nowhere", d / "t"); },
       "Not a directory", nullptr},
      {"directory onto empty directory", dir, [](const stdfs::path& d) { stdfs::create_directory(d / "t"); }, nullptr,
       nullptr},
      {"directory onto file", dir, [](const stdfs::path& d) { writeFile(d / "t", "old"); }, "Is a directory",
       "Not a directory"},
      {"link onto file", link, [](const stdfs::path& d) { writeFile(d / "t", "old"); }, nullptr, nullptr},
      {"link onto directory", link, [](const stdfs::path& d) { stdfs::create_directory(d / "t"); }, "Is a directory",
       nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::map<std::string, std::string> after[2];
    for (int across = 0; across < 2; ++across) {
      const std::string tag = std::to_string(++n);
      const stdfs::path src = root / ("src" + tag), dst = (across ? other : root) / ("dst" + tag);
      c.source(src);
      stdfs::create_directory(dst);
      c.target(dst);
      const std::map<std::string, std::string> before = snapshot(dst);
      setGlobal("F", src.string());
      setGlobal("P", (dst / "t").string());
      const char* want = across || !c.renameResult ? c.result : c.renameResult;
      EXPECT_EQ(run("return fs.move(F, P)"), want ? std::vector<std::string>{want} : std::vector<std::string>{})
          << c.name << (across ? " across" : " on one");
      // Refused: both sides as they were; moved: the source gone.
      EXPECT_EQ(stdfs::exists(stdfs::symlink_status(src)), want != nullptr) << c.name;
      if (want) EXPECT_EQ(snapshot(dst), before) << c.name;
      after[across] = snapshot(dst);
    }
    EXPECT_EQ(after[1], after[0]) << c.name;
  }
}

// A move between file systems clears, as a copy does, what killed writes
// left beside the names it fills: a file written part-way goes, a tree
// staged (a folder) stays.
TEST_F(FsMove, ClearsWhatKilledWritesLeftOfItsTargets) {
  writeFile(root / "save.dat", "new save");
  stdfs::create_directory(root / "mods");
  writeFile(root / "mods" / "m", "m");
  writeFile(other / "save.dat", "old save");
  Writer killed({other / "save.dat", other / "new.dat"}, {other / "mods"});
  ASSERT_EQ(killed.temps.size(), 3u);
  killed.kill();
  writeFile(root / "new.dat", "new");
  EXPECT_TRUE(run("return fs.move(T .. '/save.dat', O .. '/save.dat')").empty());
  EXPECT_TRUE(run("return fs.move(T .. '/new.dat', O .. '/new.dat')").empty());
  EXPECT_TRUE(run("return fs.move(T .. '/mods', O .. '/mods')").empty());
  const std::string staged = killed.temps[2];
  std::map<std::string, std::string> moved = {{"mods", "dir"},          {"mods/m", "file:m"},
                                              {"save.dat", "file:new save"}, {"new.dat", "file:new"},
                                              {staged, "dir"},          {staged + "/staged", "file:staged"}};
  EXPECT_EQ(snapshot(other), moved);
}

// A move takes every entry of its source, whatever its name: a player's
// files and folders named like temporaries go with the rest. A temporary
// that a running writer holds is no content yet: it stays in the source,
// and so does the source's folder, which is reported.
TEST_F(FsMove, MovesEveryEntryOrKeepsIt) {
  const stdfs::path src = root / "src";
  stdfs::create_directories(src / ".~b.0.tmp");
  writeFile(src / "a.txt", "a");
  writeFile(src / ".~a.txt.00000001.00000001.00000001.tmp", "mod's");
  writeFile(src / ".~a.txt.3.tmp", "player's");
  writeFile(src / ".~b.0.tmp" / "in", "in");
  const Snapshot source = snapshot(src);
  EXPECT_TRUE(run("return fs.move(T .. '/src', O .. '/dst')").empty());
  EXPECT_FALSE(stdfs::exists(src));
  EXPECT_EQ(snapshot(other / "dst"), source);

  stdfs::create_directory(src);
  writeFile(src / "b", "b");
  Writer running({src / "b"}, {});
  ASSERT_EQ(running.temps.size(), 1u);
  EXPECT_EQ(run("return fs.move(T .. '/src', O .. '/held')"), std::vector<std::string>{"Device or resource busy"});
  EXPECT_EQ(snapshot(other / "held"), (Snapshot{{"b", "file:b"}}));
  EXPECT_EQ(namesIn(src), (std::set<std::string>{running.temps[0]}));
  running.kill();
}

// A file a move replaced that cannot be removed afterwards is reported,
// not taken for success; the new file is in place and the source whole.
// A player's file named as a temporary beside the file of that name: each
// keeps its own content whichever of the two the walk meets first; a move
// onto a folder where the two would take each other's place refuses.
TEST_F(FsMove, FileNamedAsATemporaryBesideItsNamesake) {
  auto fill = [](const stdfs::path& dir, const std::string& what) {
    stdfs::create_directories(dir);
    for (const std::string n : {"a", "b", "c", "d"}) {
      const bool namesakeFirst = n == "a" || n == "c";
      if (namesakeFirst) writeFile(dir / n, what + n);
      writeFile(dir / (".~" + n + ".0.tmp"), "player's " + n);
      if (!namesakeFirst) writeFile(dir / n, what + n);
    }
  };
  auto whole = [](const stdfs::path& dir, const std::string& what) {
    for (const std::string n : {"a", "b", "c", "d"}) {
      EXPECT_EQ(readFile(dir / n), what + n) << dir;
      const stdfs::path beside = dir / (".~" + n + ".0.tmp");
      if (stdfs::exists(beside)) EXPECT_EQ(readFile(beside), "player's " + n) << dir;
    }
  };
  fill(root / "src", "new ");
  EXPECT_TRUE(run("return fs.copy(T .. '/src', T .. '/copy')").empty());
  whole(root / "copy", "new ");
  EXPECT_TRUE(run("return fs.move(T .. '/copy', O .. '/fresh')").empty());
  whole(other / "fresh", "new ");
  fill(other / "dst", "old ");
  const std::vector<std::string> moved = run("return fs.move(T .. '/src', O .. '/dst')");
  if (moved.empty()) {
    whole(other / "dst", "new ");
  } else {
    EXPECT_EQ(moved, std::vector<std::string>{"File exists"});
    whole(other / "dst", "old ");
    whole(root / "src", "new ");
  }
}

TEST_F(FsMove, ReplacedFileThatCannotBeRemovedIsReported) {
  writeFile(root / "save.dat", "new save");
  writeFile(other / "save.dat", "old save");
  fscalls::refuseTemporaryRemovalsBelow(other.string() + "/");
  const std::vector<std::string> result = run("return fs.move(T .. '/save.dat', O .. '/save.dat')");
  fscalls::refuseTemporaryRemovalsBelow("");
  EXPECT_EQ(result, std::vector<std::string>{strerror(EIO)});
  EXPECT_EQ(readFile(other / "save.dat"), "new save");
  EXPECT_EQ(readFile(root / "save.dat"), "new save");
}

// A move that merges a tree into one on another file system: files replace
// files, a link replaces a file, a file replaces a link, new files join a
// kept folder and a new folder comes in.
namespace merge {
void make(const stdfs::path& src, const stdfs::path& dst) {
  stdfs::create_directories(src / "a");
  stdfs::create_directories(src / "fresh");
  writeFile(src / "save.dat", "new save");
  writeFile(src / "a" / "one", "new one");
  writeFile(src / "a" / "two", "new two");
  writeFile(src / "fresh" / "deep", "new deep");
  writeFile(src / "ptr", "new ptr");
  stdfs::create_symlink("save.dat", src / "lnk");
  stdfs::create_directories(dst / "a");
  writeFile(dst / "save.dat", "old save");
  writeFile(dst / "a" / "one", "old one");
  writeFile(dst / "a" / "keep", "kept");
  writeFile(dst / "lnk", "old lnk");
  writeFile(dst / "other", "other");
  stdfs::create_symlink("other", dst / "ptr");
}
const Snapshot source = {{"a", "dir"},           {"a/one", "file:new one"},     {"a/two", "file:new two"},
                         {"fresh", "dir"},       {"fresh/deep", "file:new deep"}, {"lnk", "link:save.dat"},
                         {"ptr", "file:new ptr"}, {"save.dat", "file:new save"}};
const Snapshot before = {{"a", "dir"},         {"a/keep", "file:kept"},  {"a/one", "file:old one"},
                         {"lnk", "file:old lnk"}, {"other", "file:other"}, {"ptr", "link:other"},
                         {"save.dat", "file:old save"}};
Snapshot after() {
  Snapshot out = before;
  for (const auto& [k, v] : source) out[k] = v;
  return out;
}

// The rule of a move at every instant: each name of the destination holds
// its old entry or its new one, whole; a new name holds the new entry or
// nothing; each entry of the source is whole there or at the destination.
void expectWhole(const Snapshot& src, const Snapshot& dstAll, const std::string& what) {
  const Snapshot dst = withoutTemporaries(dstAll), want = after();
  for (const auto& [k, v] : before) {
    auto it = dst.find(k);
    if (it == dst.end())
      ADD_FAILURE() << what << ": " << k << " has no entry";
    else if (it->second != v && it->second != want.at(k))
      ADD_FAILURE() << what << ": " << k << " holds " << it->second;
  }
  for (const auto& [k, v] : dst)
    if (!before.count(k) && (!want.count(k) || want.at(k) != v)) ADD_FAILURE() << what << ": " << k << " holds " << v;
  for (const auto& [k, v] : source) {
    auto it = src.find(k);
    if (it != src.end() ? it->second != v : !dst.count(k) || dst.at(k) != v)
      ADD_FAILURE() << what << ": the source's " << k << " is lost";
  }
}
}  // namespace merge

// A tree of more files than go on the disk in one batch, in a few folders
// that are at the target already, every other file replacing an older one.
namespace many {
constexpr int kFolders = 4, kFiles = 40;
void make(const stdfs::path& src, const stdfs::path& dst) {
  for (int d = 0; d < kFolders; ++d) {
    const std::string folder(1, static_cast<char>('a' + d));
    stdfs::create_directories(src / folder);
    stdfs::create_directories(dst / folder);
    for (int f = 0; f < kFiles; ++f) {
      const std::string file = folder + "/f" + std::to_string(f);
      writeFile(src / file, "new " + file);
      if (f % 2 == 0) writeFile(dst / file, "old " + file);
    }
  }
}
}  // namespace many

// The device of the file system where path is (or would be).
unsigned long long deviceOf(stdfs::path p) {
  struct stat st;
  while (!p.empty() && lstat(p.c_str(), &st) != 0) p = p.parent_path();
  return p.empty() ? 0 : static_cast<unsigned long long>(st.st_dev);
}

// Each call by which a move names, removes or flushes an entry fails in
// turn: once (a passing fault: the move is taken back whole, or it is done,
// or only the source's removal fell short), from there on (the take-back's
// own calls fail too), or the process ends there. Whatever happens, no name
// of the destination is ever without its old entry or its new one. The same
// on a file system that cannot swap two names, and on one without links.
// A failure from one call on leaves what an end there would, temporaries
// aside, so the process is ended only where names can be swapped, and only
// at calls that make or change a name.
TEST_F(FsMove, EachNameHoldsItsOldOrNewEntryWhicheverCallFails) {
  struct Capability {
    const char* name;
    bool noExchange, noLinks;
  } capabilities[] = {{"swapping names", false, false}, {"links", true, false}, {"copies", true, true}};
  int n = 0;
  stdfs::path src, dst;
  auto fresh = [&] {
    const std::string tag = "run" + std::to_string(++n);
    src = root / tag / "tree";
    dst = other / tag / "tree";
    merge::make(src, dst);
    setGlobal("F", src.string());
    setGlobal("P", dst.string());
  };
  const char* const move = "return fs.move(F, P)";
  for (const Capability& cap : capabilities) {
    fscalls::Plan plan;
    plan.noExchange = cap.noExchange;
    plan.noLinks = cap.noLinks;
    fresh();
    fscalls::start(plan);
    EXPECT_TRUE(run(move).empty()) << cap.name;
    const std::vector<fscalls::Call> calls = fscalls::stop();
    EXPECT_FALSE(stdfs::exists(src)) << cap.name;
    EXPECT_EQ(snapshot(dst), merge::after()) << cap.name;
    for (fscalls::Fault fault : {fscalls::Fault::once, fscalls::Fault::lasting, fscalls::Fault::kill}) {
      if (fault == fscalls::Fault::kill && cap.noExchange) continue;
      for (size_t step = 1; step <= calls.size(); ++step) {
        const std::string& op = calls[step - 1].op;
        if (fault == fscalls::Fault::kill &&
            (op == "fsync" || op == "syncfs" || op == "create" || op == "unlink" || op == "rmdir"))
          continue;
        const std::string what = std::string(cap.name) + ", " +
                                 (fault == fscalls::Fault::once ? "failing once" :
                                  fault == fscalls::Fault::lasting ? "failing from" : "ended") +
                                 " at " + op + " " + calls[step - 1].path + " (" +
                                 std::to_string(step) + ")";
        fresh();
        plan.fault = fault;
        plan.step = step;
        std::vector<std::string> result;
        if (fault == fscalls::Fault::kill) {
          const pid_t pid = fork();
          if (pid == 0) {
            fscalls::start(plan);
            run(move);
            _exit(3);
          }
          int status = 0;
          ASSERT_EQ(waitpid(pid, &status, 0), pid);
          EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what << ": not ended there";
          merge::expectWhole(snapshot(src), snapshot(dst), what);
          // Run again to its end: no file the killed move wrote is left
          // beside the names it filled (what it staged as folders and
          // links stays, and so may what a link replaced).
          EXPECT_TRUE(run(move).empty()) << what;
          EXPECT_FALSE(stdfs::exists(src)) << what;
          const Snapshot again = snapshot(dst);
          EXPECT_EQ(withoutTemporaries(again), merge::after()) << what;
          std::set<std::string> written;
          for (const auto& [k, v] : merge::source)
            if (v.rfind("file:", 0) == 0) written.insert(v);
          for (const auto& [k, v] : again)
            if (isTemporary(stdfs::path(k).filename().string()) && !isTemporary(stdfs::path(k).parent_path().string()) &&
                written.count(v))
              ADD_FAILURE() << what << ": " << k << " left beside";
          continue;
        } else {
          fscalls::start(plan);
          result = run(move);
          fscalls::stop();
        }
        const Snapshot s = snapshot(src), d = snapshot(dst);
        merge::expectWhole(s, d, what);
        if (fault != fscalls::Fault::once) continue;
        if (result.empty()) {
          EXPECT_EQ(withoutTemporaries(d), merge::after()) << what;
          EXPECT_FALSE(stdfs::exists(src)) << what;
        } else if (s == merge::source && withoutTemporaries(d) == merge::after()) {
          // Placed, but an entry it replaced could not be removed: reported,
          // that one entry stays beside under its hidden name, the source is kept.
          EXPECT_EQ(calls[step - 1].op, "unlink") << what;
          EXPECT_EQ(d.size(), merge::after().size() + 1) << what << ": " << result[0];
        } else if (s == merge::source) {
          EXPECT_EQ(d, merge::before) << what << ": " << result[0];  // taken back, nothing left beside
        } else {
          EXPECT_EQ(d, merge::after()) << what << ": " << result[0];  // only the source's removal fell short
        }
      }
    }
  }
}

// Where a power cut may fall, what is found depends on the order of the
// calls: every file and folder written is on the disk before it takes its
// name (flushed itself, or its whole file system flushed after it was
// made), every folder where a name was made or replaced is flushed after
// that, and all of it happens before anything of a move's source goes (a
// copy: before it returns). The same where each file must be flushed itself.
TEST_F(FsMove, FlushesBeforeEachNameTakenAndBeforeTheSourceGoes) {
  struct Case {
    const char* name;
    std::function<void(const stdfs::path& src, const stdfs::path& dst)> make;
    const char* code;  // F: the source, P: the target
    bool isMove, noExchange, noLinks;
    bool noWholeFlush = false;
  } cases[] = {
      {"file onto a save",
       [](const stdfs::path& src, const stdfs::path& dst) {
         writeFile(src, "new save");
         writeFile(dst, "old save");
       },
       "return fs.move(F, P)", true, false, false},
      {"folder to a new name",
       [](const stdfs::path& src, const stdfs::path&) {
         stdfs::create_directories(src / "sub");
         writeFile(src / "a", "a");
         writeFile(src / "sub" / "b", "b");
       },
       "return fs.move(F, P)", true, false, false},
      {"merge", merge::make, "return fs.move(F, P)", true, false, false},
      {"merge, links only", merge::make, "return fs.move(F, P)", true, true, false},
      {"merge, copies only", merge::make, "return fs.move(F, P)", true, true, true},
      {"merge, each file flushed itself", merge::make, "return fs.move(F, P)", true, false, false, true},
      {"many files merged", many::make, "return fs.move(F, P)", true, false, false},
      {"many files merged, each flushed itself", many::make, "return fs.move(F, P)", true, false, false, true},
      {"copy of many files over older ones", many::make, "return fs.copy(F, P)", false, false, false},
      {"copy of many files over older ones, each flushed itself", many::make, "return fs.copy(F, P)", false, false,
       false, true},
      {"copy of a file to a new name", [](const stdfs::path& src, const stdfs::path&) { writeFile(src, "new"); },
       "return fs.copy(F, P)", false, false, false},
      {"copy of a tree to a new name",
       [](const stdfs::path& src, const stdfs::path&) {
         stdfs::create_directories(src / "sub");
         writeFile(src / "a", "a");
         writeFile(src / "sub" / "b", "b");
         stdfs::create_symlink("a", src / "lnk");
       },
       "return fs.copy(F, P)", false, false, false},
  };
  auto parent = [](const std::string& p) { return stdfs::path(p).parent_path().lexically_normal().string(); };
  auto under = [](const std::string& p, const stdfs::path& dir) {
    const std::string d = dir.lexically_normal().string();
    return p == d || p.rfind(d + "/", 0) == 0;
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string tag = "case" + std::to_string(++n);
    stdfs::create_directory(root / tag);
    stdfs::create_directory(other / tag);
    const stdfs::path src = root / tag / "item", dst = other / tag / "item";
    c.make(src, dst);
    setGlobal("F", src.string());
    setGlobal("P", dst.string());
    fscalls::Plan plan;
    plan.noExchange = c.noExchange;
    plan.noLinks = c.noLinks;
    plan.noWholeFlush = c.noWholeFlush;
    fscalls::start(plan);
    EXPECT_TRUE(run(c.code).empty()) << c.name;
    const std::vector<fscalls::Call> calls = fscalls::stop();
    size_t sourceGoes = calls.size();
    for (size_t i = 0; i < calls.size() && c.isMove; ++i)
      if ((calls[i].op == "unlink" || calls[i].op == "rmdir") && !calls[i].failed && under(calls[i].path, src)) {
        sourceGoes = i;
        break;
      }
    EXPECT_TRUE(!c.isMove || sourceGoes < calls.size()) << c.name << ": the source was not removed";
    // path flushed itself, or its whole file system, between the calls from and to.
    auto flushedBetween = [&](const std::string& path, size_t from, size_t to) {
      const unsigned long long device = deviceOf(path);
      for (size_t j = from; j < to; ++j)
        if (!calls[j].failed && ((calls[j].op == "fsync" && calls[j].path == path) ||
                                 (calls[j].op == "syncfs" && calls[j].device == device)))
          return true;
      return false;
    };
    // The call that made the entry at path last before call i (0 when none did).
    auto madeAt = [&](const std::string& path, size_t i) {
      while (i-- > 0) {
        const fscalls::Call& call = calls[i];
        if ((call.op == "create" || call.op == "mkdir" || call.op == "symlink") && call.path == path) return i;
        if (call.op == "link" && call.path2 == path) return i;
      }
      return size_t(0);
    };
    for (size_t i = 0; i < calls.size(); ++i) {
      const fscalls::Call& call = calls[i];
      std::vector<std::string> folders;  // where this call made or replaced a name
      if (call.failed) continue;
      if (call.op == "rename" || call.op == "exchange") {
        // What takes a name that is not a temporary's is on the disk already.
        if (!call.isLink && !isTemporary(stdfs::path(call.path2).filename().string()))
          EXPECT_TRUE(flushedBetween(call.path, madeAt(call.path, i), i))
              << c.name << ": " << call.path << " named unflushed";
        folders.push_back(parent(call.path2));
        if (call.op == "exchange") folders.push_back(parent(call.path));
      } else if (call.op == "link" || call.op == "symlink" || call.op == "mkdir") {
        folders.push_back(parent(call.op == "link" ? call.path2 : call.path));
      }
      if (i >= sourceGoes) continue;
      for (const std::string& folder : folders)
        EXPECT_TRUE(flushedBetween(folder, i + 1, sourceGoes))
            << c.name << ": " << call.op << " " << call.path << " " << call.path2 << " not flushed in " << folder;
    }
  }
}

// A copy of many files puts their data on the disk a batch at a time and
// the names of each folder once: its flushes follow the batches and the
// folders, not the files. Where the file system's own flush cannot be
// trusted, each file flushes itself, once, and each folder is flushed
// once. A flush of the data that fails leaves every target as it was,
// with nothing beside. (The target is on tmpfs, which is flushed whole
// where the kernel reports what such a flush fails to write.)
TEST_F(FsMove, CopyOfManyFilesFlushesByBatchAndFolder) {
  const size_t files = many::kFolders * many::kFiles, batches = (files + 127) / 128;
  struct utsname u;
  int major = 0, minor = 0;
  ASSERT_EQ(uname(&u), 0);
  ASSERT_EQ(sscanf(u.release, "%d.%d", &major, &minor), 2);
  const bool wholeFlushReports = major > 5 || (major == 5 && minor >= 8);
  for (bool noWholeFlush : {false, true}) {
    const std::string what = noWholeFlush ? "each file flushed itself" : "file system flushed whole";
    if (!noWholeFlush && !wholeFlushReports) continue;
    const stdfs::path src = root / ("src-" + std::to_string(noWholeFlush)),
                      dst = other / ("dst-" + std::to_string(noWholeFlush));
    many::make(src, dst);
    const Snapshot before = snapshot(dst);
    setGlobal("F", src.string());
    setGlobal("P", dst.string());
    fscalls::Plan plan;
    plan.noWholeFlush = noWholeFlush;
    fscalls::start(plan);
    EXPECT_TRUE(run("return fs.copy(F, P)").empty()) << what;
    const std::vector<fscalls::Call> calls = fscalls::stop();
    EXPECT_EQ(snapshot(dst), snapshot(src)) << what;
    std::map<std::string, int> fileFlushes, folderFlushes;
    size_t wholeFlushes = 0, firstDataFlush = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
      const fscalls::Call& call = calls[i];
      if (call.op == "syncfs") ++wholeFlushes;
      if (call.op == "fsync") ++(stdfs::is_directory(call.path) ? folderFlushes : fileFlushes)[call.path];
      if (firstDataFlush == 0 && (call.op == "syncfs" || (call.op == "fsync" && noWholeFlush))) firstDataFlush = i + 1;
    }
    if (noWholeFlush) {
      EXPECT_EQ(fileFlushes.size(), files) << what;
      for (const auto& [path, n] : fileFlushes) EXPECT_EQ(n, 1) << what << ": " << path;
      std::map<std::string, int> eachOnce;
      for (int d = 0; d < many::kFolders; ++d) eachOnce[(dst / std::string(1, static_cast<char>('a' + d))).string()] = 1;
      EXPECT_EQ(folderFlushes, eachOnce) << what;
      EXPECT_EQ(wholeFlushes, 0u) << what;
    } else {
      // The first file alone, the rest a batch at a time, the names once.
      EXPECT_LE(fileFlushes.size() + folderFlushes.size() + wholeFlushes, 1 + batches + 1) << what;
    }

    // The first flush of data fails: nothing is replaced, nothing left beside.
    const stdfs::path again = other / ("again-" + std::to_string(noWholeFlush));
    many::make(src, again);
    setGlobal("P", again.string());
    plan.fault = fscalls::Fault::once;
    plan.step = firstDataFlush;
    fscalls::start(plan);
    EXPECT_EQ(run("return fs.copy(F, P)"), std::vector<std::string>{strerror(EIO)}) << what;
    fscalls::stop();
    EXPECT_EQ(snapshot(again), before) << what;
  }
}

// The shared writer flushes once: the new content, before it takes the
// name; the old file or the new one is whole under it after a power cut.
TEST_F(FsTable, ReplacingFileContentsFlushesOnceBeforeTheRename) {
  const stdfs::path file = root / "settings.ini";
  writeFile(file, "old");
  fscalls::start();
  EXPECT_EQ(replaceFileContents(file.c_str(), "new", 3), std::nullopt);
  const std::vector<fscalls::Call> calls = fscalls::stop();
  EXPECT_EQ(readFile(file), "new");
  std::vector<std::string> ops;
  for (const fscalls::Call& call : calls) ops.push_back(call.op);
  EXPECT_EQ(ops, (std::vector<std::string>{"create", "fsync", "rename"}));
  if (calls.size() == 3) {
    EXPECT_EQ(calls[1].path, calls[0].path);
    EXPECT_EQ(calls[2].path, calls[0].path);
    EXPECT_EQ(calls[2].path2, file.string());
  }
}

TEST_F(FsTable, CopyIsRecursiveOverwritesAndKeepsLinks) {
  stdfs::create_directories(root / "src" / "a" / "b");
  writeFile(root / "src" / "top", "new top");
  writeFile(root / "src" / "a" / "b" / "deep", "deep");
  stdfs::create_symlink("a/b/deep", root / "src" / "rel-link");
  stdfs::create_symlink("/nonexistent/target", root / "src" / "dangling");
  stdfs::create_directory_symlink("a", root / "src" / "dir-link");
  stdfs::create_directory(root / "dst");
  writeFile(root / "dst" / "top", "old top");
  writeFile(root / "dst" / "kept", "kept");

  EXPECT_TRUE(run("return fs.copy(T .. '/src', T .. '/dst')").empty());
  EXPECT_EQ(readFile(root / "dst" / "top"), "new top");
  EXPECT_EQ(readFile(root / "dst" / "kept"), "kept");
  EXPECT_EQ(readFile(root / "dst" / "a" / "b" / "deep"), "deep");
  for (auto [name, target] : std::map<std::string, std::string>{
           {"rel-link", "a/b/deep"}, {"dangling", "/nonexistent/target"}, {"dir-link", "a"}}) {
    EXPECT_TRUE(stdfs::is_symlink(root / "dst" / name)) << name;
    EXPECT_EQ(stdfs::read_symlink(root / "dst" / name).string(), target) << name;
  }
  // The source is untouched; a missing source is reported.
  EXPECT_EQ(readFile(root / "src" / "top"), "new top");
  EXPECT_EQ(run("return fs.copy(T .. '/none', T .. '/x')"), std::vector<std::string>{kMissing});
}

TEST_F(FsTable, CopyRefusesATargetInsideTheSource) {
  stdfs::create_directories(root / "src" / "sub");
  writeFile(root / "src" / "f", "x");
  stdfs::create_directory_symlink("src", root / "alias");
  const char* targets[] = {"/src", "/src/", "/src/sub", "/src/new/deeper", "/alias/x", "/src/../src/y", "/src/sub/.."};
  for (const char* t : targets) {
    setGlobal("P", root.string() + t);
    EXPECT_EQ(run("return fs.copy(T .. '/src', P)"), std::vector<std::string>{"cannot copy a directory into itself"})
        << t;
  }
  std::map<std::string, int> untouched = {{"sub", 2}, {"f", 0}};
  EXPECT_EQ(listing(root / "src"), untouched);
  EXPECT_TRUE(stdfs::is_empty(root / "src" / "sub"));

  // A sibling whose name starts with the source's is no part of it.
  EXPECT_TRUE(run("return fs.copy(T .. '/src', T .. '/src2')").empty());
  EXPECT_EQ(readFile(root / "src2" / "f"), "x");
  // A link is copied as a link, whatever it points to.
  EXPECT_TRUE(run("return fs.copy(T .. '/alias', T .. '/src/alias2')").empty());
  EXPECT_TRUE(stdfs::is_symlink(root / "src" / "alias2"));
}

// "Into itself" is decided on the paths the system resolves, however either
// side is written: relative to the working folder, with "..", through links.
TEST_F(FsTable, CopyRefusesATargetInsideTheSourceWrittenRelatively) {
  stdfs::create_directories(root / "src" / "sub");
  writeFile(root / "src" / "f", "x");
  stdfs::create_directory_symlink("src", root / "alias");
  const std::string src = root.string() + "/src";
  struct Case {
    std::string from, to;
  } cases[] = {
      {src, "0"}, {".", "0"}, {".", "./sub/0"}, {"sub/..", "0"}, {"../src", "sub/0"}, {src, "../alias/0"},
      {"../alias/", "0"}, {".", "sub/../../src/0"},
  };
  const stdfs::path cwd = stdfs::current_path();
  stdfs::current_path(root / "src");
  for (const Case& c : cases) {
    setGlobal("F", c.from);
    setGlobal("P", c.to);
    EXPECT_EQ(run("return fs.copy(F, P)"), std::vector<std::string>{"cannot copy a directory into itself"})
        << c.from << " -> " << c.to;
  }
  stdfs::current_path(cwd);
  std::map<std::string, std::string> untouched = {{"f", "file:x"}, {"sub", "dir"}};
  EXPECT_EQ(snapshot(root / "src"), untouched);
}

// A link copied onto an entry replaces it as a rename would: a file or a
// link there (also a dangling one) takes the link's place at once and is
// never followed; onto a directory the link goes inside. A tree whose links
// land on files of an older one gives the whole new tree, as cp -rT does.
TEST_F(FsTable, CopyReplacesWhatALinkLandsOnAsARenameWould) {
  stdfs::create_directories(root / "src" / "sub");
  writeFile(root / "src" / "a", "new a");
  stdfs::create_symlink("a", root / "src" / "lnk");
  stdfs::create_symlink("../a", root / "src" / "sub" / "lnk2");
  writeFile(root / "src" / "z", "new z");
  writeFile(root / "src" / "sub" / "z", "new sub z");
  const auto older = [](const stdfs::path& d) {
    stdfs::create_directories(d / "sub");
    writeFile(d / "a", "old a");
    writeFile(d / "lnk", "old lnk");
    stdfs::create_symlink("nowhere", d / "sub" / "lnk2");
    writeFile(d / "z", "old z");
    writeFile(d / "sub" / "z", "old sub z");
    writeFile(d / "kept", "kept");
  };
  older(root / "dst");
  older(root / "cp");
  setGlobal("C", "cp -rT " + (root / "src").string() + " " + (root / "cp").string());
  EXPECT_EQ(run("return os.execute(C)"), (std::vector<std::string>{"true", "exit", "0"}));
  EXPECT_TRUE(run("return fs.copy(T .. '/src', T .. '/dst')").empty());
  std::map<std::string, std::string> whole = snapshot(root / "src");
  whole["kept"] = "file:kept";
  EXPECT_EQ(snapshot(root / "dst"), whole);
  EXPECT_EQ(snapshot(root / "cp"), whole);

  using Make = std::function<void(const stdfs::path&)>;
  struct Case {
    const char* name;
    Make target;  // in a folder of its own, as "t"
    const char* result;
    std::map<std::string, std::string> after;
  } cases[] = {
      {"onto a file", [](const stdfs::path& d) { writeFile(d / "t", "old"); }, nullptr, {{"t", "link:a"}}},
      {"onto a link to a file",
       [](const stdfs::path& d) {
         writeFile(d / "other", "old");
         stdfs::create_symlink("other", d / "t");
       },
       nullptr,
       {{"other", "file:old"}, {"t", "link:a"}}},
      {"onto a directory", [](const stdfs::path& d) { stdfs::create_directory(d / "t"); }, nullptr,
       {{"t", "dir"}, {"t/lnk", "link:a"}}},
      {"onto a directory holding a directory of its name",
       [](const stdfs::path& d) { stdfs::create_directories(d / "t" / "lnk"); }, "Is a directory",
       {{"t", "dir"}, {"t/lnk", "dir"}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const stdfs::path d = root / ("case" + std::to_string(++n));
    stdfs::create_directory(d);
    c.target(d);
    setGlobal("P", (d / "t").string());
    EXPECT_EQ(run("return fs.copy(T .. '/src/lnk', P)"),
              c.result ? std::vector<std::string>{c.result} : std::vector<std::string>{})
        << c.name;
    EXPECT_EQ(snapshot(d), c.after) << c.name;
  }
}

// Where the target's path fits the system's limit, so does what is written
// beside it: every way of copying onto a path of PATH_MAX - 1 bytes works,
// and so does the writer of whole files.
TEST_F(FsTable, CopyWritesWhereverTheTargetsPathFits) {
  writeFile(root / "f", "new f");
  stdfs::create_symlink("f", root / "lnk");
  stdfs::create_directory(root / "tree");
  writeFile(root / "tree" / "f", "tree f");
  // A folder whose path leaves room for "/f" and no more.
  const size_t want = PATH_MAX - 1 - 2;
  std::string deep = root.string();
  while (want - deep.size() > 250) {
    deep += "/" + std::string(200, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0) << strerror(errno);
  }
  deep += "/" + std::string(want - deep.size() - 1, 'e');
  ASSERT_EQ(mkdir(deep.c_str(), 0755), 0) << strerror(errno);
  ASSERT_EQ(deep.size() + 2, static_cast<size_t>(PATH_MAX - 1));
  setGlobal("D", deep);
  const stdfs::path target = deep + "/f";
  struct Case {
    const char* copy;
    const char* after;
  } cases[] = {
      {"fs.copy(T .. '/f', D .. '/f')", "file:new f"},       // a new file
      {"fs.copy(T .. '/tree/f', D .. '/f')", "file:tree f"},  // over a file
      {"fs.copy(T .. '/f', D)", "file:new f"},                // into the folder
      {"fs.copy(T .. '/tree', D)", "file:tree f"},            // a tree merged into it
      {"fs.copy(T .. '/lnk', D .. '/f')", "link:f"},          // a link over the file
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(run(std::string("return ") + c.copy).empty()) << c.copy;
    const std::string got =
        stdfs::is_symlink(target) ? "link:" + stdfs::read_symlink(target).string() : "file:" + readFile(target);
    EXPECT_EQ(got, c.after) << c.copy;
    EXPECT_EQ(namesIn(deep), std::set<std::string>{"f"}) << c.copy;
  }
  EXPECT_EQ(replaceFileContents((deep + "/g").c_str(), "g", 1), std::nullopt);
  EXPECT_EQ(readFile(deep + "/g"), "g");
  EXPECT_EQ(namesIn(deep), (std::set<std::string>{"f", "g"}));
}

// What a write that was killed left beside its target is cleared once the
// target's name holds a whole file again: by the next write of that name,
// not before. A temporary whose writer runs stays, and so does what the
// clean-up cannot prove to be a dead writer's file: a folder (a tree a
// killed move staged, or a player's), a link, a pipe, a name of the form
// that carries no lock. A copy of the folder takes everything but what a
// running writer holds.
TEST_F(FsTable, LaterWritesClearWhatKilledWritesLeft) {
  const stdfs::path dst = root / "dst";
  stdfs::create_directory(dst);
  writeFile(dst / "save.dat", "old save");
  writeFile(dst / "settings", "old settings");
  writeFile(root / "save.dat", "new save");
  stdfs::create_directory(root / "more");
  writeFile(root / "more" / "x", "x");
  Writer killed({dst / "save.dat", dst / "gone.dat", dst / "settings"}, {dst / "mods"});
  Writer running({dst / "save.dat"}, {});
  ASSERT_EQ(killed.temps.size(), 4u);
  ASSERT_EQ(running.temps.size(), 1u);
  killed.kill();
  const std::string savePart = killed.temps[0], gonePart = killed.temps[1], settingsPart = killed.temps[2],
                    staged = killed.temps[3], live = running.temps[0];
  EXPECT_TRUE(isAsideName(savePart) && isAsideName(staged) && isAsideName(live));
  // What is not the clean-up's: under the slot names a folder, a link and
  // a pipe; a file under a name of the form that carries no lock.
  const std::string oldForm = ".~save.dat.00000001.00000001.00000001.tmp";
  const std::string folder = ".~save.dat.5.tmp", link = ".~save.dat.6.tmp", pipe = ".~save.dat.7.tmp";
  writeFile(dst / oldForm, "player's");
  stdfs::create_directory(dst / folder);
  writeFile(dst / folder / "p1.png", "png");
  stdfs::create_symlink("save.dat", dst / link);
  ASSERT_EQ(mkfifo((dst / pipe).c_str(), 0600), 0);
  const std::set<std::string> kept = {oldForm, folder, link, pipe, staged};
  auto with = [&](std::set<std::string> names) {
    names.insert(kept.begin(), kept.end());
    return names;
  };

  // The pipe aside (a copy refuses it), the copy takes all but the live
  // temporary (and what it writes beside a name it has copied may go).
  stdfs::rename(dst / pipe, root / "pipe");
  EXPECT_TRUE(run("return fs.copy(T .. '/dst', T .. '/copy')").empty());
  stdfs::rename(root / "pipe", dst / pipe);
  std::set<std::string> copied = namesIn(root / "copy");
  copied.erase(savePart);
  copied.erase(settingsPart);
  EXPECT_EQ(copied, (std::set<std::string>{"save.dat", "settings", oldForm, folder, link, staged, gonePart}));

  EXPECT_TRUE(run("return fs.copy(T .. '/save.dat', T .. '/dst/save.dat')").empty());
  EXPECT_EQ(namesIn(dst), with({"save.dat", "settings", live, gonePart, settingsPart}));
  EXPECT_EQ(replaceFileContents((dst / "settings").c_str(), "new", 3), std::nullopt);
  EXPECT_EQ(namesIn(dst), with({"save.dat", "settings", live, gonePart}));
  // A copy into the folder clears beside the names it writes, no others.
  EXPECT_TRUE(run("return fs.copy(T .. '/more', T .. '/dst')").empty());
  EXPECT_EQ(namesIn(dst), with({"save.dat", "settings", "x", live, gonePart}));
  writeFile(root / "gone.dat", "back");
  EXPECT_TRUE(run("return fs.copy(T .. '/gone.dat', T .. '/dst')").empty());
  EXPECT_EQ(namesIn(dst), with({"save.dat", "settings", "x", "gone.dat", live}));
  running.kill();
  EXPECT_TRUE(run("return fs.copy(T .. '/save.dat', T .. '/dst')").empty());
  EXPECT_EQ(namesIn(dst), with({"save.dat", "settings", "x", "gone.dat"}));
  EXPECT_EQ(readFile(dst / "save.dat"), "new save");
  EXPECT_EQ(readFile(dst / "settings"), "new");
  EXPECT_EQ(readFile(dst / oldForm), "player's");
  EXPECT_EQ(readFile(dst / folder / "p1.png"), "png");
}

// A writer whose number means nothing here (it runs in a pid namespace of
// its own, as a sandboxed game does) is told apart by its lock alone: a
// write of the same name beside it leaves its temporary, and its own write
// then ends well.
TEST_F(FsTable, TemporaryOfAWriterInAnotherNamespaceStays) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a pid namespace";
  writeFile(root / "save.dat", "old save");
  writeFile(root / "mine", "mine");
  Writer sandboxed({root / "save.dat"}, {}, true);
  ASSERT_EQ(sandboxed.temps.size(), 1u);
  ASSERT_GT(sandboxed.inner, 0);
  EXPECT_TRUE(run("return fs.copy(T .. '/mine', T .. '/save.dat')").empty());
  EXPECT_EQ(replaceFileContents((root / "save.dat").c_str(), "settings", 8), std::nullopt);
  EXPECT_EQ(namesIn(root), (std::set<std::string>{"save.dat", "mine", sandboxed.temps[0]}));
  EXPECT_TRUE(sandboxed.finish());
  EXPECT_EQ(readFile(root / "save.dat"), "partial");
  EXPECT_EQ(namesIn(root), (std::set<std::string>{"save.dat", "mine"}));
}

// A write of one file costs what it costs whatever lies beside it: neither
// a settings save nor a copy of one file lists the target's folder.
TEST_F(FsTable, WritingAFileListsNoFolder) {
  const stdfs::path dst = root / "dst";
  stdfs::create_directory(dst);
  for (int i = 0; i < 50; ++i) writeFile(dst / ("f" + std::to_string(i)), "x");
  writeFile(root / "one", "one");
  const char* const writes[] = {"settings", "fs.copy(T .. '/one', T .. '/dst/one')", "fs.copy(T .. '/one', T .. '/dst')",
                                "fs.copy(T .. '/one', T .. '/dst/f1')"};
  for (const char* write : writes) {
    fscalls::start();
    if (std::string(write) == "settings")
      EXPECT_EQ(replaceFileContents((dst / "settings").c_str(), "s", 1), std::nullopt);
    else
      EXPECT_TRUE(run(std::string("return ") + write).empty()) << write;
    fscalls::stop();
    EXPECT_EQ(fscalls::listed(), std::vector<std::string>{}) << write;
  }
}

// Names of the module's form that are no temporary of a running writer are
// what they are: a player's folder stays whatever a copy writes beside it.
TEST_F(FsTable, PlayersFolderNamedLikeATemporaryStays) {
  const stdfs::path dst = root / "dst";
  for (const char* name : {".~photos.0000ffff.12345678.00000000.tmp", ".~photos.0.tmp"}) {
    stdfs::create_directories(dst / name);
    writeFile(dst / name / "p1.png", "png");
  }
  const Snapshot before = snapshot(dst);
  writeFile(root / "photos", "file");
  EXPECT_TRUE(run("return fs.copy(T .. '/photos', T .. '/dst/photos')").empty());
  EXPECT_TRUE(run("return fs.copy(T .. '/photos', T .. '/dst/photos')").empty());
  Snapshot after = before;
  after["photos"] = "file:file";
  EXPECT_EQ(snapshot(dst), after);
}

// A write killed at any step and then run again to its end leaves no file
// beside the names it wrote: a copy of a new file, a copy into a folder, a
// copy over a file. (A killed move is the merge test's.)
TEST_F(FsTable, KilledCopyRunAgainLeavesNothingBeside) {
  writeFile(root / "src", std::string(1 << 16, 's'));
  struct Case {
    const char* name;
    const char* copy;
    std::function<void(const stdfs::path&)> make;
  } cases[] = {
      {"a new file", "fs.copy(T .. '/src', D .. '/new')", [](const stdfs::path&) {}},
      {"into a folder", "fs.copy(T .. '/src', D)", [](const stdfs::path& d) { writeFile(d / "other", "o"); }},
      {"over a file", "fs.copy(T .. '/src', D .. '/old')", [](const stdfs::path& d) { writeFile(d / "old", "o"); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    const stdfs::path probe = root / ("probe" + std::to_string(++n));
    stdfs::create_directory(probe);
    c.make(probe);
    setGlobal("D", probe.string());
    fscalls::start();
    EXPECT_TRUE(run(std::string("return ") + c.copy).empty()) << c.name;
    const std::vector<fscalls::Call> calls = fscalls::stop();
    const Snapshot done = snapshot(probe);
    for (size_t step = 1; step <= calls.size(); ++step) {
      const std::string what = std::string(c.name) + ", ended at " + calls[step - 1].op + " (" + std::to_string(step) + ")";
      const stdfs::path d = root / ("run" + std::to_string(++n));
      stdfs::create_directory(d);
      c.make(d);
      setGlobal("D", d.string());
      const pid_t pid = fork();
      if (pid == 0) {
        fscalls::Plan plan;
        plan.fault = fscalls::Fault::kill;
        plan.step = step;
        fscalls::start(plan);
        run(std::string("return ") + c.copy);
        _exit(3);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what << ": not ended there";
      EXPECT_TRUE(run(std::string("return ") + c.copy).empty()) << what;
      EXPECT_EQ(snapshot(d), done) << what;
    }
  }
}

// A small file system of the test's own: a tmpfs of 256 KiB, mounted in a
// mount namespace of this test process only, so that nothing outlives it.
// Needs root (CAP_SYS_ADMIN); skipped without.
class FsSmallDisk : public FsTable {
 protected:
  void SetUp() override {
    FsTable::SetUp();
    if (unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "needs root to mount a small file system: " << strerror(errno);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
    small = root / "small";
    stdfs::create_directory(small);
    ASSERT_EQ(mount("zelvix-small", small.c_str(), "tmpfs", 0, "size=256k,mode=0755"), 0) << strerror(errno);
    mounted = true;
    setGlobal("S", small.string());
  }
  void TearDown() override {
    if (mounted) umount2(small.c_str(), MNT_DETACH);
    FsTable::TearDown();
  }
  stdfs::path small;
  bool mounted = false;
};

// A copy that fills the disk part-way answers so and leaves the file it
// would have replaced as it was, with nothing beside it.
TEST_F(FsSmallDisk, CopyThatFillsTheDiskLeavesWhatItWouldReplace) {
  writeFile(root / "big", std::string(1 << 20, 'x'));
  stdfs::create_directories(root / "tree" / "sub");
  writeFile(root / "tree" / "sub" / "big", std::string(1 << 20, 'y'));
  writeFile(small / "big", "old big");
  stdfs::create_directories(small / "tree" / "sub");
  writeFile(small / "tree" / "sub" / "big", "old tree big");
  const std::map<std::string, std::string> before = snapshot(small);
  const char* copies[] = {
      "fs.copy(T .. '/big', S .. '/big')",    // over a file
      "fs.copy(T .. '/big', S)",              // into a folder, over its file
      "fs.copy(T .. '/tree', S .. '/tree')",  // a tree, merging
      "fs.copy(T .. '/big', S .. '/new')",    // a new file
  };
  for (const char* copy : copies) {
    EXPECT_EQ(run(std::string("return ") + copy), std::vector<std::string>{"No space left on device"}) << copy;
    EXPECT_EQ(snapshot(small), before) << copy;
  }
  // What fits is copied over the old file.
  writeFile(root / "big", "fits");
  EXPECT_TRUE(run("return fs.copy(T .. '/big', S .. '/big')").empty());
  EXPECT_EQ(readFile(small / "big"), "fits");
}

// The shared writer: the whole new content or none, the old file's mode
// kept, nothing left beside; a folder is not replaced.
TEST_F(FsSmallDisk, ReplacingFileContentsIsWholeOrNothing) {
  writeFile(small / "settings", "old settings");
  ASSERT_EQ(chmod((small / "settings").c_str(), 0604), 0);
  stdfs::create_directory(small / "folder");
  const std::string big(1 << 20, 'b');
  struct Case {
    const char* name;
    std::string content;
    AsideResult result;
    const char* after;
  } cases[] = {
      {"settings", big, std::string("No space left on device"), "old settings"},
      {"folder", "x", std::string("Is a directory"), nullptr},
      {"settings", "new settings", std::nullopt, "new settings"},
      {"missing/settings", "x", std::string(kMissing), nullptr},
  };
  for (const Case& c : cases) {
    const stdfs::path p = small / c.name;
    EXPECT_EQ(replaceFileContents(p.c_str(), c.content.data(), c.content.size()), c.result) << c.name;
    if (c.after) EXPECT_EQ(readFile(p), c.after) << c.name;
  }
  struct stat st;
  ASSERT_EQ(stat((small / "settings").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  std::map<std::string, std::string> left = {{"folder", "dir"}, {"settings", "file:new settings"}};
  EXPECT_EQ(snapshot(small), left);
}

// A move onto the small disk that fills it: the source whole, the target
// exactly as it was (its own files included), nothing left beside; once it
// fits, the move merges and the source is gone.
TEST_F(FsSmallDisk, MoveThatFillsTheDiskLeavesBothSidesAsTheyWere) {
  const stdfs::path src = root / "src";
  stdfs::create_directories(src / "sub");
  writeFile(src / "a", "new a");
  writeFile(src / "sub" / "b", "new b");
  writeFile(src / "sub" / "big", std::string(1 << 20, 'z'));
  stdfs::create_symlink("a", src / "link");
  stdfs::create_directories(small / "dst" / "sub");
  writeFile(small / "dst" / "a", "old a");
  writeFile(small / "dst" / "keep", "kept");
  writeFile(small / "dst" / "sub" / "b", "old b");
  const std::map<std::string, std::string> source = snapshot(src);
  const std::map<std::string, std::string> before = snapshot(small);
  for (const char* target : {"/dst", "/new"}) {
    setGlobal("P", small.string() + target);
    EXPECT_EQ(run("return fs.move(T .. '/src', P)"), std::vector<std::string>{"No space left on device"}) << target;
    EXPECT_EQ(snapshot(src), source) << target;
    EXPECT_EQ(snapshot(small), before) << target;
  }
  stdfs::remove(src / "sub" / "big");
  EXPECT_TRUE(run("return fs.move(T .. '/src', S .. '/dst')").empty());
  EXPECT_FALSE(stdfs::exists(src));
  std::map<std::string, std::string> moved = {{"dst", "dir"},          {"dst/a", "file:new a"},   {"dst/keep", "file:kept"},
                                              {"dst/link", "link:a"},  {"dst/sub", "dir"},         {"dst/sub/b", "file:new b"}};
  EXPECT_EQ(snapshot(small), moved);
}

// Runs a chunk as another user (uid and gid 65534) in a child process and
// gives its results; needs root.
class FsAsPlayer : public FsTable {
 protected:
  static constexpr uid_t kPlayer = 65534;
  void SetUp() override {
    FsTable::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  }
  std::string runAsPlayer(const std::string& code) {
    int fds[2];
    if (pipe(fds) != 0) return "<pipe>";
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      std::string out = "<cannot become the player>";
      if (setgid(kPlayer) == 0 && setuid(kPlayer) == 0) {
        out.clear();
        for (const std::string& r : run(code)) out += r + ";";
      }
      (void)!::write(fds[1], out.data(), out.size());
      _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
  }
  // A folder and a file in it with the owners and modes given.
  void make(const stdfs::path& dir, uid_t dirOwner, mode_t dirMode, uid_t fileOwner, mode_t fileMode) {
    stdfs::create_directory(dir);
    writeFile(dir / "file", "old");
    ASSERT_EQ(chown(dir.c_str(), dirOwner, dirOwner), 0);
    ASSERT_EQ(chmod(dir.c_str(), dirMode), 0);
    ASSERT_EQ(chown((dir / "file").c_str(), fileOwner, fileOwner), 0);
    ASSERT_EQ(chmod((dir / "file").c_str(), fileMode), 0);
  }
};

// A copy over a file the player can write replaces its content as cp does,
// also when someone else owns it; one the player may not write is refused
// as cp refuses it. The new file has the source's mode. cp runs on a twin
// of each fixture as the player too.
TEST_F(FsAsPlayer, CopyOverFilesOfOthers) {
  writeFile(root / "source", "new");
  ASSERT_EQ(chmod((root / "source").c_str(), 0640), 0);
  ASSERT_EQ(chown((root / "source").c_str(), kPlayer, kPlayer), 0);
  struct Case {
    const char* name;
    uid_t dirOwner, fileOwner;
    mode_t fileMode;
    const char* result;  // "" for success
    const char* content;
    bool asCp;  // cp gives the same
  } cases[] = {
      {"another's file the player may write", kPlayer, 12345, 0666, "", "new", true},
      {"the player's read-only file", kPlayer, kPlayer, 0444, "Permission denied;", "old", true},
      // cp would write it in place, where a failure would destroy it.
      {"a writable file in another's folder", 12345, kPlayer, 0666, "Permission denied;", "old", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const stdfs::path ours = root / ("ours" + std::to_string(++n)), cps = root / ("cp" + std::to_string(n));
    make(ours, c.dirOwner, 0755, c.fileOwner, c.fileMode);
    make(cps, c.dirOwner, 0755, c.fileOwner, c.fileMode);
    setGlobal("P", (ours / "file").string());
    setGlobal("C", "cp " + (root / "source").string() + " " + (cps / "file").string() + " 2>/dev/null");
    EXPECT_EQ(runAsPlayer("return fs.copy(T .. '/source', P)"), c.result) << c.name;
    EXPECT_EQ(readFile(ours / "file"), c.content) << c.name;
    EXPECT_EQ(snapshot(ours).size(), 1u) << c.name;  // nothing left beside
    if (c.result[0] == '\0') {
      struct stat st;
      ASSERT_EQ(stat((ours / "file").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u) << c.name;
    }
    if (c.asCp) {
      EXPECT_EQ(runAsPlayer("return os.execute(C)"), c.result[0] ? "nil;exit;1;" : "true;exit;0;") << c.name;
      EXPECT_EQ(readFile(cps / "file"), c.content) << c.name;
    }
  }
}

// A move between file systems whose source the player cannot remove is
// refused before anything is written.
TEST_F(FsAsPlayer, MoveRefusesASourceItCannotRemove) {
  char tmpl[] = "/dev/shm/zelvix-fs-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const stdfs::path other = tmpl;
  ASSERT_EQ(chown(other.c_str(), kPlayer, kPlayer), 0);
  setGlobal("O", other.string());
  make(root / "locked", 0, 0755, kPlayer, 0644);                         // folder of root's: its file stays
  make(root / "mine", kPlayer, 0755, kPlayer, 0644);                     // the player's folder ...
  stdfs::create_directory(root / "mine" / "sub");                        // ... holding root's folder
  writeFile(root / "mine" / "sub" / "deep", "deep");
  for (const char* move : {"fs.move(T .. '/locked/file', O .. '/f')", "fs.move(T .. '/locked', O .. '/d')",
                           "fs.move(T .. '/mine', O .. '/d')"})
    EXPECT_EQ(runAsPlayer(std::string("return ") + move), "Permission denied;") << move;
  EXPECT_TRUE(stdfs::is_empty(other));
  EXPECT_EQ(readFile(root / "locked" / "file"), "old");
  EXPECT_EQ(readFile(root / "mine" / "sub" / "deep"), "deep");
  stdfs::remove_all(other);
}

// A read-only folder is copied as cp -r copies it: its files are written
// into the copy first, its mode is given after. cp runs as the player too.
TEST_F(FsAsPlayer, CopyOfAReadOnlyFolder) {
  const stdfs::path src = root / "src";
  stdfs::create_directories(src / "sub");
  writeFile(src / "f", "f");
  writeFile(src / "sub" / "g", "g");
  ASSERT_EQ(chmod((src / "sub").c_str(), 0555), 0);
  ASSERT_EQ(chmod(src.c_str(), 0555), 0);
  stdfs::create_directory(root / "play");
  ASSERT_EQ(chown((root / "play").c_str(), kPlayer, kPlayer), 0);
  setGlobal("C", "cp -r " + src.string() + " " + (root / "play" / "cp").string());
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(runAsPlayer("return fs.copy(T .. '/src', T .. '/play/ours')"), "");
  EXPECT_EQ(runAsPlayer("return os.execute(C)"), "true;exit;0;");
  const std::map<std::string, std::string> whole = {{"f", "file:f"}, {"sub", "dir"}, {"sub/g", "file:g"}};
  for (const char* copy : {"ours", "cp"}) {
    const stdfs::path d = root / "play" / copy;
    EXPECT_EQ(snapshot(d), whole) << copy;
    for (const stdfs::path& p : {d, d / "sub"}) {
      struct stat st;
      ASSERT_EQ(stat(p.c_str(), &st), 0) << p;
      EXPECT_EQ(st.st_mode & 07777, 0555u & ~mask) << p;
    }
  }
}

// A move whose source cannot all be removed once the destination is in
// place (here: another's file in a shared folder with the sticky bit, which
// the player may write but not clear of others' files): the destination
// holds the whole moved tree, the source keeps exactly what could not be
// removed and the folders above it, the removal's reason is given. Every
// file is whole at the destination and, where it stayed, at the source.
TEST_F(FsAsPlayer, MoveWhoseSourceCannotAllBeRemoved) {
  char tmpl[] = "/dev/shm/zelvix-fs-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const stdfs::path other = tmpl;
  ASSERT_EQ(chown(other.c_str(), kPlayer, kPlayer), 0);
  setGlobal("O", other.string());
  writeFile(other / "save", "old save");
  ASSERT_EQ(chown((other / "save").c_str(), kPlayer, kPlayer), 0);
  const stdfs::path area = root / "area", shared = area / "shared";
  stdfs::create_directories(shared / "mine");
  for (const char* name : {"a", "b", "c", "theirs", "x", "y", "mine/deep"}) writeFile(shared / name, name);
  for (const stdfs::path& p : {area, shared / "mine"}) ASSERT_EQ(chown(p.c_str(), kPlayer, kPlayer), 0);
  for (const char* name : {"a", "b", "c", "x", "y", "mine/deep"})
    ASSERT_EQ(chown((shared / name).c_str(), kPlayer, kPlayer), 0);
  ASSERT_EQ(chown(shared.c_str(), 12345, 12345), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const Snapshot moved = snapshot(shared);

  EXPECT_EQ(runAsPlayer("return fs.move(T .. '/area/shared', O .. '/tree')"), "Operation not permitted;");
  EXPECT_EQ(snapshot(other / "tree"), moved);
  EXPECT_EQ(snapshot(shared), (Snapshot{{"theirs", "file:theirs"}}));

  // One file onto a save: the save holds the moved file, the source stays.
  EXPECT_EQ(runAsPlayer("return fs.move(T .. '/area/shared/theirs', O .. '/save')"), "Operation not permitted;");
  EXPECT_EQ(readFile(other / "save"), "theirs");
  EXPECT_EQ(readFile(shared / "theirs"), "theirs");
  EXPECT_EQ(snapshot(other).size(), moved.size() + 2);  // tree, its entries, save: nothing beside
  stdfs::remove_all(other);
}

TEST_F(FsTable, Realpath) {
  stdfs::create_directories(root / "a" / "b");
  stdfs::create_directory_symlink("a/b", root / "link");
  std::string canonical = stdfs::canonical(root / "a" / "b").string();
  EXPECT_EQ(run("return fs.realpath(T .. '/link')"), std::vector<std::string>{canonical});
  EXPECT_EQ(run("return fs.realpath(T .. '/a/./b/../b')"), std::vector<std::string>{canonical});
  EXPECT_EQ(run("return fs.realpath(T .. '/missing')"), std::vector<std::string>{"nil"});
}

TEST_F(FsTable, ArgumentErrors) {
  writeFile(root / "a", "");
  stdfs::create_directory(root / "d");
  struct Case {
    const char* code;
    const char* expected;
  } cases[] = {
      {"fs.stat()", "bad argument #1 to 'stat' (string expected, got no value)"},
      {"fs.dir({})", "bad argument #1 to 'dir' (string expected, got table)"},
      {"fs.realpath(nil)", "bad argument #1 to 'realpath' (string expected, got nil)"},
      {"fs.mkdir(true)", "bad argument #1 to 'mkdir' (string expected, got boolean)"},
      {"fs.rename(T .. '/a')", "bad argument #2 to 'rename' (string expected, got no value)"},
      {"fs.move(T .. '/a', T .. '/b', 'x')", "bad argument #3 to 'move' (number expected, got string)"},
      {"fs.copy(T .. '/a', T .. '/b', {})", "bad argument #3 to 'copy' (number expected, got table)"},
      {"local f = fs.dir(T) f({})", "bad argument #1 to 'f' (Zelvix FS Directory Iter expected, got table)"},
      {"local f, d = fs.dir(T) d.close({})", "bad argument #1 to 'close' (Zelvix FS Directory Iter expected, got table)"},
      // A zero byte inside a path would cut it to another, existing file.
      {"fs.stat(T .. '/a\\0b')", "bad argument #1 to 'stat' (path contains a zero byte)"},
      {"fs.realpath(T .. '/a\\0')", "bad argument #1 to 'realpath' (path contains a zero byte)"},
      {"fs.dir(T .. '/d\\0x')", "bad argument #1 to 'dir' (path contains a zero byte)"},
      {"fs.mkdir(T .. '/new\\0x')", "bad argument #1 to 'mkdir' (path contains a zero byte)"},
      {"fs.rename(T .. '/a', T .. '/b\\0c')", "bad argument #2 to 'rename' (path contains a zero byte)"},
      {"fs.move(T .. '/a\\0c', T .. '/b')", "bad argument #1 to 'move' (path contains a zero byte)"},
      {"fs.copy(T .. '/a', T .. '/b\\0c')", "bad argument #2 to 'copy' (path contains a zero byte)"},
  };
  for (const Case& c : cases) {
    std::string msg = runError(c.code);
    EXPECT_NE(msg.find(c.expected), std::string::npos) << c.code << " raised: " << msg;
  }
  std::map<std::string, int> untouched = {{"a", 0}, {"d", 2}};
  EXPECT_EQ(listing(root), untouched);
}

// Windows error codes read as the words Linux's C library has for the same
// refusal, so that a script sees one text on both builds.
TEST(FsPrimitives, WindowsErrorCodesTakeTheLinuxTexts) {
  struct Case {
    unsigned long code;  // the Windows system error code
    int linuxErrno;      // the refusal Linux reports instead; 0: no counterpart
  } cases[] = {
      {2, ENOENT},       // file not found
      {3, ENOENT},       // path not found
      {5, EACCES},       // access denied
      {17, EXDEV},       // not the same device
      {32, EBUSY},       // sharing violation
      {80, EEXIST},      // file exists
      {87, EINVAL},      // invalid parameter
      {112, ENOSPC},     // disk full
      {145, ENOTEMPTY},  // directory not empty
      {183, EEXIST},     // already exists
      {206, ENAMETOOLONG},
      {267, ENOTDIR},    // the directory name is invalid
      {0, 0},            // success is no refusal
      {18, 0},           // no more files
      {1234, 0},
  };
  for (const Case& c : cases) {
    const char* text = fsErrorTextOfSystemCode(c.code);
    if (c.linuxErrno == 0) {
      EXPECT_EQ(text, nullptr) << c.code;
    } else {
      ASSERT_NE(text, nullptr) << c.code;
      EXPECT_STREQ(text, strerror(c.linuxErrno)) << c.code;
    }
  }
}

TEST(FsPrimitives, RenameAndErrorTextOfTheSystemCall) {
  char* text = GetFSSysError(ENOENT);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, kMissing);
  free(text);

  char tmpl[] = "/tmp/zelvix-fs-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  stdfs::path root = tmpl;
  writeFile(root / "a", "1");
  EXPECT_EQ(fs_rename((root / "a").c_str(), (root / "b").c_str()), nullptr);
  EXPECT_EQ(readFile(root / "b"), "1");
  text = fs_rename((root / "a").c_str(), (root / "c").c_str());
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, kMissing);
  free(text);
  stdfs::remove_all(root);
}

}  // namespace
