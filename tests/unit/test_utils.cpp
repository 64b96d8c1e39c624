// utils.openfolder: the folder is checked and refused with a message, but
// what happens once the opener is asked for is not reported.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "ModuleParts.h"
#include "test_support.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

namespace {

struct UtilsState : ModuleLuaState {
  UtilsState() {
    lua_newtable(L);
    Utils_Register(L);
    lua_setglobal(L, "utils");
  }
};

// Runs the process in a working folder that has been removed: it can still
// be examined, but its absolute path cannot be found, so no link can be made.
class RemovedWorkingFolder {
 public:
  RemovedWorkingFolder() {
    char cwd[PATH_MAX];
    saved_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
    char dir[] = "/tmp/zelvix_utils_XXXXXX";
    ok_ = mkdtemp(dir) && chdir(dir) == 0 && rmdir(dir) == 0;
  }
  ~RemovedWorkingFolder() { EXPECT_EQ(chdir(saved_.c_str()), 0); }
  bool ok() const { return ok_; }

 private:
  std::string saved_;
  bool ok_ = false;
};

TEST(UtilsOpenFolder, AFolderThatCannotBeLinkedGivesNoResults) {
  UtilsState s;
  RemovedWorkingFolder removed;
  ASSERT_TRUE(removed.ok());
  struct stat st;
  ASSERT_EQ(stat(".", &st), 0);
  ASSERT_TRUE(S_ISDIR(st.st_mode));
  char* real = realpath(".", nullptr);
  ASSERT_EQ(real, nullptr) << real;

  ASSERT_EQ(s.run("return select('#', utils.openfolder('.'))"), "");
  EXPECT_EQ(lua_tointeger(s.L, 1), 0);
}

}  // namespace
