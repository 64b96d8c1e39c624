// Vehicle events: the games' systems map (overwritten by a new game, cleared
// when the game goes, safe across threads), the event hooks against fakes of
// the host's functions, the setting and the installer's refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "VXR2/VehicleEvents.h"
#include "cout_capture.h"
#include "platform.h"
#include "test_support.h"

extern "C" {
#include "lua.h"
}

namespace {

// A host game: its state holds the engine at 32 and the transport-vehicle
// system at 384, its resources the game-script repository at 160.
struct FakeGame {
  // The hooks are expected to read the engine at offset 32 and the transport-vehicle system at 384
  // of state, and the script repository at 160 of res; 400 and 200 bytes leave room for an 8-byte
  // pointer at each, and alignas(8) keeps those slots aligned.
  alignas(8) char state[400] = {};
  alignas(8) char res[200] = {};
  FakeGame(void* tvs, void* engine, void* scriptrep) {
    // memcpy stores the pointer value itself, all 8 bytes, into the raw buffer without needing a
    // typed pointer at that offset.
    memcpy(state + 32, &engine, 8);
    memcpy(state + 384, &tvs, 8);
    memcpy(res + 160, &scriptrep, 8);
  }
};

// The five arguments of each call that reaches the host's installer, in call order; SetUp clears
// it, and the thread test clears it after its 2000 installs.
std::vector<std::vector<void*>> installCalls;
void* fakeInstall(void* res, void* state, void* logger, void* a, void* b) {
  installCalls.push_back({res, state, logger, a, b});
  // A recognisable return value, so a test can see that the hook hands back whatever the host's
  // installer returned.
  return reinterpret_cast<void*>(0x1515);
}

struct SentEvent {
  void* scriptrep;
  void* stackA;
  std::string source, id, name;
  std::string param;
};
// Every event the hooks sent, as the scripts would receive it; param holds the describe() text of
// the table that was passed.
std::vector<SentEvent> sent;
// When this is 0 or more, fakeSend writes it into the reply as nextStation; the next-station test
// sets 3 to show that the reply leaves the host's call unchanged.
double replyNextStation = -1;  // < 0: the scripts reply nothing

// Flattens a table to its id, line and nextStation fields, in that order, each as an int followed
// by a space; absent keys are left out, so a table holding only id 42 gives "id=42 ".
std::string describe(const HostLuaValue& v) {
  std::string out;
  for (const char* key : {"id", "line", "nextStation"}) {
    HostLuaValue field;
    if (v.get(key, field)) out += std::string(key) + "=" + std::to_string(static_cast<int>(field.getDouble())) + " ";
  }
  return out;
}

void fakeSend(HostLuaValue* result, void* scriptrep, GameScriptRepFilenameStackData* stack, const char* source,
              const char* id, const char* name, HostLuaValue* param) {
  // stack->a is the game state that fakeStack was given, so the record shows which game's stack
  // the hook asked for.
  sent.push_back({scriptrep, stack->a, source, id, name, describe(*param)});
  if (replyNextStation >= 0) result->set("nextStation", replyNextStation);
}
GameScriptRepFilenameStackData fakeStack(void* gamestate) { return {gamestate, nullptr}; }

std::vector<int> arrivedCalls;
void fakeArrived(HandleVehicleArrived_FnObjParams* params, void*) { arrivedCalls.push_back(params->entity.id); }

std::vector<std::vector<long>> pathCalls;
void* fakeSetPath(vehicle_util_MovePathUtilContext*, ecs::Entity* vehicle, ecs::Entity* line, int next, void* u5,
                  int u6, void* u7, bool u8, void* u9) {
  // Each argument is kept as a long, with the bool as 0 or 1, so one vector comparison checks that
  // all eight reached the host unchanged.
  pathCalls.push_back({vehicle->id, line->id, next, reinterpret_cast<long>(u5), u6, reinterpret_cast<long>(u7), u8,
                       reinterpret_cast<long>(u9)});
  return reinterpret_cast<void*>(0x9090);
}

std::string fakeDoors(void*, ecs::Engine*, int entityid, int carrier, bool, bool) {
  // The result encodes the entity and the carrier, for example "anim5/2", so a test can see that
  // the hook returns the host's result for each case.
  return "anim" + std::to_string(entityid) + "/" + std::to_string(carrier);
}

// Engine addresses are only compared as keys and never dereferenced, so any number serves.
ecs::Engine* engineAt(uintptr_t a) { return reinterpret_cast<ecs::Engine*>(a); }

class VehicleEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    // Empties the games map that earlier tests left behind before the fakes go in, so each test
    // starts with no known game.
    NewEvents_ForgetGames();
    // The hooks call through these host-function pointers; pointing them at the fakes lets each
    // call be recorded without any host code.
    GameState_installEventHandler_Org = fakeInstall;
    GameScriptRep_sendHandleEvent = fakeSend;
    GameState_getGameScriptFileNameStackX = fakeStack;
    ecs_TransportVehicleSystem_HandleVehicleArrived_FnObj = fakeArrived;
    vehicle_util_setPathToStationDeferred_Org = fakeSetPath;
    transformator_util_GetDoorsAnimation_Org = fakeDoors;
    installCalls.clear();
    sent.clear();
    arrivedCalls.clear();
    pathCalls.clear();
    replyNextStation = -1;
  }
  // Clears the map after each test as well, so a test that runs next without this fixture, such as
  // the thread test, finds none of these games.
  void TearDown() override { NewEvents_ForgetGames(); }

  void* install(FakeGame& g) {
    // The values 3, 4 and 5 stand for the remaining installer arguments; the first test checks
    // that they reach the host's installer unchanged.
    return GameState_installEventHandler_Hook(g.res, g.state, reinterpret_cast<void*>(3), reinterpret_cast<void*>(4),
                                              reinterpret_cast<void*>(5));
  }
};

TEST_F(VehicleEvents, EachGameReplacesTheSystemsOfTheGameBefore) {
  void* tvs = reinterpret_cast<void*>(0x100);
  FakeGame first(tvs, engineAt(0x200), reinterpret_cast<void*>(0x300));
  EXPECT_EQ(install(first), reinterpret_cast<void*>(0x1515));
  ASSERT_EQ(installCalls.size(), 1u);
  EXPECT_EQ(installCalls[0], (std::vector<void*>{first.res, first.state, reinterpret_cast<void*>(3),
                                                 reinterpret_cast<void*>(4), reinterpret_cast<void*>(5)}));
  GameResGameState entry{};
  ASSERT_TRUE(getGameStateFromTransportVehicleSystem(tvs, entry));
  EXPECT_EQ(entry.GameState, first.state);
  EXPECT_EQ(entry.GameRes, first.res);

  // The next game's systems at the same addresses belong to the next game.
  FakeGame second(tvs, engineAt(0x200), reinterpret_cast<void*>(0x301));
  // The system and engine are at the same addresses as before, so this install overwrites the
  // first game's entries instead of adding a second pair.
  install(second);
  ASSERT_TRUE(getGameStateFromTransportVehicleSystem(tvs, entry));
  EXPECT_EQ(entry.GameState, second.state);
  ASSERT_TRUE(getGameStateFromEngine(engineAt(0x200), entry));
  EXPECT_EQ(entry.GameRes, second.res);

  // The game goes: nothing of it is found any more.
  NewEvents_ForgetGames();
  LogCapture log;
  // The log level is raised before the failing lookups, whose messages the capture is then
  // expected to hold.
  msg_loglevel = 99;
  EXPECT_FALSE(getGameStateFromTransportVehicleSystem(tvs, entry));
  EXPECT_FALSE(getGameStateFromEngine(engineAt(0x200), entry));
  // Each address is printed in hex with a trailing space: 0x100 for the system and 0x200 for the
  // engine.
  EXPECT_TRUE(log.contains("Can't find GameState for TransportVehicleSystem 0x100 ")) << log.all();
  EXPECT_TRUE(log.contains("Can't find GameSim for ecs::Engine 0x200 ")) << log.all();
}

TEST_F(VehicleEvents, ArrivalIsSentToTheVehiclesGame) {
  FakeGame game(reinterpret_cast<void*>(0x100), engineAt(0x200), reinterpret_cast<void*>(0x300));
  install(game);
  HandleVehicleArrived_FnObjParams known{reinterpret_cast<void*>(0x100), {42}};
  // 0x999 is the system of no installed game, so this arrival must still reach the host but send
  // no event.
  HandleVehicleArrived_FnObjParams unknown{reinterpret_cast<void*>(0x999), {43}};
  ecs_TransportVehicleSystem_HandleVehicleArrived_FnObj_Hook(&known, nullptr);
  ecs_TransportVehicleSystem_HandleVehicleArrived_FnObj_Hook(&unknown, nullptr);
  EXPECT_EQ(arrivedCalls, (std::vector<int>{42, 43})) << "the host's function runs first, always";
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].scriptrep, reinterpret_cast<void*>(0x300));
  EXPECT_EQ(sent[0].stackA, game.state);
  EXPECT_EQ(sent[0].source, "Zelvix2Native");
  EXPECT_EQ(sent[0].id, "TransportVehicleSystem");
  EXPECT_EQ(sent[0].name, "VehicleArrived");
  // The arrival's table carries only the vehicle's id.
  EXPECT_EQ(sent[0].param, "id=42 ");
}

TEST_F(VehicleEvents, NextStationIsSentAndTheHostsCallMadeUnchanged) {
  FakeGame game(reinterpret_cast<void*>(0x100), engineAt(0x200), reinterpret_cast<void*>(0x300));
  install(game);
  vehicle_util_MovePathUtilContext known{}, unknown{};
  known.ecsEngine = engineAt(0x200);
  unknown.ecsEngine = engineAt(0x201);
  ecs::Entity vehicle{7}, line{9};
  // The scripts reply with 3, yet the host is expected to receive the caller's 2.
  replyNextStation = 3;
  LogCapture log;
  msg_loglevel = 99;
  EXPECT_EQ(vehicle_util_setPathToStationDeferred_Hook(&known, &vehicle, &line, 2, reinterpret_cast<void*>(11), 12,
                                                       reinterpret_cast<void*>(13), true, reinterpret_cast<void*>(14)),
            reinterpret_cast<void*>(0x9090));
  // Engine 0x201 belongs to no game: the host's call still goes ahead, but no event is sent.
  EXPECT_EQ(vehicle_util_setPathToStationDeferred_Hook(&unknown, &vehicle, &line, 5, nullptr, 0, nullptr, false, nullptr),
            reinterpret_cast<void*>(0x9090));
  ASSERT_EQ(pathCalls.size(), 2u);
  // All eight arguments arrive as they were passed: true is stored as 1, and the pointers 11, 13
  // and 14 as their numbers.
  EXPECT_EQ(pathCalls[0], (std::vector<long>{7, 9, 2, 11, 12, 13, 1, 14}));
  EXPECT_EQ(pathCalls[1], (std::vector<long>{7, 9, 5, 0, 0, 0, 0, 0}));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "setNextStation");
  // The event carries the caller's next station, 2, not the reply's 3.
  EXPECT_EQ(sent[0].param, "id=7 line=9 nextStation=2 ");
  EXPECT_TRUE(log.contains("vehicle_util_setPathToStationDeferred_Hook  7 ->nextStation = 2, line: 9")) << log.all();
}

TEST_F(VehicleEvents, DoorsAnimationTraceForCarriersZeroAndTwo) {
  // Carriers 0 and 2 print a trace line, while carrier 1 prints nothing; in every case the return
  // value is the host's.
  const struct {
    int carrier;
    bool doopen, side;
    const char* printed;
  } cases[] = {
      {0, true, false, "transformator_util_GetDoorsAnimation_Hook for 5  doopen: 1  side: 0\n"},
      {2, false, true, "transformator_util_GetDoorsAnimation_Hook for 5  doopen: 0  side: 1\n"},
      {1, true, true, ""},
  };
  for (const auto& c : cases) {
    CoutCapture out;
    // anim5/<carrier> is what fakeDoors returns, so this shows the hook passes the host's result
    // on.
    EXPECT_EQ(transformator_util_GetDoorsAnimation_Hook(nullptr, nullptr, 5, c.carrier, c.doopen, c.side),
              "anim5/" + std::to_string(c.carrier));
    EXPECT_EQ(out.text(), c.printed);
  }
}

TEST_F(VehicleEvents, SettingInstallerAndLuaTable) {
  ModuleLuaState s;
  lua_newtable(s.L);
  NewEvents_Register(s.L);
  lua_setglobal(s.L, "NewEventSystem");
  // Runs isEnabled in Lua and reads the boolean it leaves in the first stack slot.
  auto isEnabled = [&] {
    EXPECT_EQ(s.run("return NewEventSystem.isEnabled()"), "");
    return lua_toboolean(s.L, 1) != 0;
  };
  EXPECT_FALSE(isEnabled());
  // While the setting is off, this returns 0 without trying to install anything.
  EXPECT_EQ(findNewEventSystem(), 0) << "not wanted";
  EXPECT_FALSE(NewEvents_Installed);
  NewEvents_Enable(1);
  EXPECT_TRUE(NewEvents_Enabled);
  {
    // Without host code nothing is found; the first step says so.
    LogCapture log;
    // With the setting on, the first attempt searches, fails at its first step and returns 1.
    EXPECT_EQ(findNewEventSystem(), 1);
    EXPECT_TRUE(log.contains("Can't find GameScriptRep::sendHandleEvent in OnCompletedLineUsage")) << log.all();
  }
  // A second call does not search again once an attempt has been made.
  EXPECT_EQ(findNewEventSystem(), 0) << "tried before";
  // The Lua side still reports false, because the attempt failed and nothing was installed.
  EXPECT_FALSE(isEnabled());
  NewEvents_Enable(0);
  EXPECT_FALSE(NewEvents_Enabled);
}

TEST(VehicleEventsThreads, GamesComeAndGoWhileVehiclesAsk) {
  // This test has no fixture, so it points the installer at the fake itself; the value the fake
  // returns is ignored here.
  GameState_installEventHandler_Org = fakeInstall;
  FakeGame a(reinterpret_cast<void*>(0x100), engineAt(0x200), reinterpret_cast<void*>(0x300));
  // Both games use the same system and engine addresses, so each install replaces the other's
  // entry.
  FakeGame b(reinterpret_cast<void*>(0x100), engineAt(0x200), reinterpret_cast<void*>(0x301));
  std::thread host([&] {
    for (int i = 0; i < 2000; i++) {
      // Odd rounds install a and even rounds install b; every seventh round, starting with round
      // 0, forgets all games.
      FakeGame& g = i % 2 ? a : b;
      GameState_installEventHandler_Hook(g.res, g.state, nullptr, nullptr, nullptr);
      if (i % 7 == 0) NewEvents_ForgetGames();
    }
  });
  std::thread sim([&] {
    for (int i = 0; i < 2000; i++) {
      GameResGameState entry{};
      // After a forget, a lookup may find nothing; when it does find an entry, its state and its
      // resources must both come from the same game, never one from each.
      if (getGameStateFromTransportVehicleSystem(reinterpret_cast<void*>(0x100), entry)) {
        EXPECT_TRUE((entry.GameState == a.state && entry.GameRes == a.res) ||
                    (entry.GameState == b.state && entry.GameRes == b.res));
      }
    }
  });
  host.join();
  sim.join();
  // Leaves no game and none of the 2000 recorded install calls to the tests that follow.
  NewEvents_ForgetGames();
  installCalls.clear();
}

}  // namespace
