// The Windows host's mod-selection-model hooks (their records are the
// Windows finder's; the bodies are shared): the model is found from the
// hooked call's argument, registered or unregistered, and the host's
// function gets the very arguments the hook got. A model whose
// constructor's call through a hook (on either host) throws is never
// registered.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "ModList.h"
#include "VXR2/ModDataProvider.h"

namespace {

struct Call {
  void* a = nullptr;
  void* b = nullptr;
  void* c = nullptr;
};
Call g_call;
int g_result;

void* hostInner(void* a, void* b, void* c) {
  g_call = {a, b, c};
  return &g_result;
}
void* hostDestructorInner(void* a) {
  g_call = {a, nullptr, nullptr};
  return &g_result;
}

TEST(ModelHooksWindows, ConstructorsRegisterTheModelAndPassTheirArgumentsOn) {
  UI_ModDataProvider_Constructor1_InnerCallOrgPtr = hostInner;
  UI_ModDataProvider_Constructor2_InnerCallOrgPtr = hostInner;
  UI_ModDataProvider_Deconstructor_InnerCallOrgPtr = hostDestructorInner;
  static UI_ModDataProvider models[3];
  int x, y;
  for (auto& m : models) m.lastGoodId = 77;
  ASSERT_FALSE(ModListCanChangeActiveMods());

  char* inner1 = reinterpret_cast<char*>(&models[0]) + 152;
  EXPECT_EQ(UI_ModDataProvider_Constructor1_InnerCall_Hook(inner1, &x, &y), &g_result);
  EXPECT_EQ(g_call.a, inner1);
  EXPECT_EQ(g_call.b, &x);
  EXPECT_EQ(g_call.c, &y);
  EXPECT_EQ(models[0].lastGoodId, 0);
  EXPECT_TRUE(ModListCanChangeActiveMods());

  char* inner2 = reinterpret_cast<char*>(&models[1]) + 152;
  EXPECT_EQ(UI_ModDataProvider_Constructor2_InnerCall_Hook(inner2, &y, &x), &g_result);
  EXPECT_EQ(g_call.a, inner2);
  EXPECT_EQ(models[1].lastGoodId, 0);

  int repository;
  static const void* table[3];
  UI_ModDataProviderVtable = table;
  UI_ModDataProvider_VTable_Constructor_Summer_Hook(&models[2], &repository);
  EXPECT_EQ(models[2].modrep, &repository);
  EXPECT_EQ(models[2].vftbl, static_cast<void*>(table));
  EXPECT_EQ(models[2].lastGoodId, 0);

  // two of three go: the registry is not empty, so nothing is sent
  char* dinner = reinterpret_cast<char*>(&models[0]) + 184;
  EXPECT_EQ(UI_ModDataProvider_Deconstructor_InnerCall_Hook(dinner), &g_result);
  EXPECT_EQ(g_call.a, dinner);
  EXPECT_EQ(UI_ModDataProvider_Deconstructor_InnerCall_HookLinux(reinterpret_cast<char*>(&models[1]) + 184),
            &g_result);
  EXPECT_TRUE(ModListCanChangeActiveMods()) << "the third model is still tracked";
}

// The game frees a model whose constructor throws without destroying it,
// so no destructor hook would take it out of the registry again.
void* throwingInner(void*, void*, void*) { throw std::runtime_error("the member could not be built"); }
void* throwingAllocation(size_t) { throw std::runtime_error("no memory"); }

TEST(ModelHooksWindows, AModelWhoseCallThroughTheHookThrowsIsNotRegistered) {
  UI_ModDataProvider_Constructor1_InnerCallOrgPtr = throwingInner;
  UI_ModDataProvider_Constructor2_InnerCallOrgPtr = throwingInner;
  UI_ModDataProvider_Linux_Constructor_NewPtr = throwingAllocation;
  static UI_ModDataProvider model;
  char* inner = reinterpret_cast<char*>(&model) + 152;
  ASSERT_FALSE(ModListCanChangeActiveMods());
  struct Case {
    const char* hook;
    void (*construct)(UI_ModDataProvider*, char*);
  } cases[] = {
      {"Windows, first constructor",
       [](UI_ModDataProvider*, char* in) { UI_ModDataProvider_Constructor1_InnerCall_Hook(in, nullptr, nullptr); }},
      {"Windows, second constructor",
       [](UI_ModDataProvider*, char* in) { UI_ModDataProvider_Constructor2_InnerCall_Hook(in, nullptr, nullptr); }},
      {"Linux", [](UI_ModDataProvider* m, char*) { UI_ModDataProvider_Linux_Constructor_InnerCall_Hook(m); }},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(c.construct(&model, inner), std::runtime_error) << c.hook;
    EXPECT_FALSE(ModListCanChangeActiveMods()) << c.hook;
  }
}

}  // namespace
