// The game-object hooks where no host is needed: no build number means no
// hook, and a host constructor that throws leaves the game-object mutex free.
#include <gtest/gtest.h>

#include <stdexcept>

#include "CGame_Hook.h"
#include "HostBuild.h"

namespace {

TEST(GameHook, BuildZeroHooksNothing) {
  vxr_getBuildNr = nullptr;  // getBuildNr() answers 0
  CGame_CGameMai_OrgPtr = nullptr;
  CGame_Destructor_OrgPtr = nullptr;
  EXPECT_EQ(CGame_Hook(), 1);
  EXPECT_EQ(CGame_CGameMai_OrgPtr, nullptr);
  EXPECT_EQ(CGame_Destructor_OrgPtr, nullptr);
}

void* throwingConstructor(void*, void*, ModList*, ConfigDict*, void*, std::string*, std::string*, bool, int,
                          std::string*, void*) {
  throw std::runtime_error("host constructor failed");
}

TEST(GameHook, ThrowingConstructorLeavesTheMutexFree) {
  vxr_getBuildNr = nullptr;  // no profile repository: nothing is reported
  CGame_CGameMai_OrgPtr = throwingConstructor;
  ModList mods = {{"a", 1}};
  ConfigDict config;
  std::string s1, s2, s3;
  int game = 0;
  for (int i = 0; i < 2; i++)
    EXPECT_THROW(CGame_CGameMai_Hook(&game, nullptr, &mods, &config, nullptr, &s1, &s2, true, 1, &s3, nullptr),
                 std::runtime_error);
  ASSERT_TRUE(CGame_mutex.try_lock());
  CGame_mutex.unlock();
  EXPECT_EQ(CGame_CurrentPtr.load(), nullptr) << "a failed construction records no game object";
  CGame_CGameMai_OrgPtr = nullptr;
}

}  // namespace
