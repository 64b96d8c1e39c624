// getGamePath of an executable whose path is longer than the first read
// buffer: a copy of the stand-in host, deep in a temporary tree, loads the
// module and prints what paths.getGamePath gives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string dirOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

TEST(GamePath, AnExecutablePathBeyondTheFirstBufferIsReadWhole) {
  char base[] = "/tmp/zelvix_gamepath_XXXXXX";
  ASSERT_NE(mkdtemp(base), nullptr);
  // 1100 to 2200 bytes: the link fills the first buffer of 1024 and the
  // second of 2048 would not hold it either.
  std::string dir = base;
  for (int i = 0; dir.size() < 2150; i++) {
    dir += "/" + std::string(200, char('a' + i % 26));
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0) << dir;
  }
  std::string host = dir + "/testhost";
  ASSERT_NE(run("cp " + quote(TESTHOST_PATH) + " " + quote(host) + " && echo ok"), "");
  std::string script = std::string(base) + "/gamepath.lua";
  {
    std::ofstream f(script);
    f << "local z = require 'Zelvix2Native'\n"
         "io.write('GAMEPATH=', tostring(z.paths.getGamePath()), '\\n')\n";
  }
  std::string mod = dirOf(dirOf(TESTHOST_PATH)) + "/mod";
  std::string out = run(quote(host) + " --mod " + quote(mod) + " " + quote(script) + " 2>/dev/null");
  run("rm -rf " + quote(base));

  EXPECT_NE(out.find("GAMEPATH=" + dir + "\n"), std::string::npos) << out.substr(0, 400);
  // the folder itself was printed by getGamePath
  EXPECT_NE(out.find("\n" + dir + "\n"), std::string::npos);
}

}  // namespace
