// Dry runs of fragment records (see FragmentProbe.h).
#include "FragmentProbe.h"

#include <cstdint>
#include <vector>

#include "BlockSearch.h"
#include "platform.h"

namespace {

const char kCallOpcode[] = "\xE8";
const char kJmpOpcode[] = "\xE9";
const char kCallSlotOpcode[] = "\xFF\x15";
const char kJmpSlotOpcode[] = "\xFF\x25";

// Appends the read-only form of one instruction.
void translate(const FragmentInstructions& ins, void* scratch, std::vector<FragmentInstructions>* out) {
  auto emit = [out](uint8_t type, int len, const void* ptr) { out->push_back({type, len, ptr}); };
  auto expectOpcode = [&](const char* opcode, int len) {
    emit(FRAGMENT_OP_COMPARE, len, opcode);
    emit(FRAGMENT_OP_SKIP, -len, nullptr);
  };
  switch (ins.type) {
    case FRAGMENT_OP_STOREPTR:
    case FRAGMENT_OP_STOREDECODEDPTR:
    case FRAGMENT_OP_STORERELPTR:
    case FRAGMENT_OP_STOREINT32:
    case FRAGMENT_OP_STOREINT64:
    case FRAGMENT_OP_STORESLOTVALUE:
    case FRAGMENT_OP_STOREDISPLACEMENT:
      emit(ins.type, ins.len, scratch);
      break;
    case FRAGMENT_OP_REPLACECALL:
      expectOpcode(kCallOpcode, 1);
      break;
    case FRAGMENT_OP_REPLACEJMP:
      expectOpcode(kJmpOpcode, 1);
      break;
    case FRAGMENT_OP_REPLACECALLTARGETVAR:
      expectOpcode(kCallSlotOpcode, 2);
      break;
    case FRAGMENT_OP_REPLACEJMPTARGETVAR:
      expectOpcode(kJmpSlotOpcode, 2);
      break;
    case FRAGMENT_OP_WRITE:
      emit(FRAGMENT_OP_SKIP, ins.len, nullptr);
      break;
    case FRAGMENT_OP_INSERTCALL:
    case FRAGMENT_OP_INSERTJMP:
      // A span too short for the jump fails the real run; a compare of a
      // negative length fails the same way here.
      if (ins.len < 5) emit(FRAGMENT_OP_COMPARE, -1, nullptr);
      break;
    case FRAGMENT_OP_REPLACEABSOLUTE32:
      // A value beyond 32 bits fails the real run wherever it is found.
      if (reinterpret_cast<uintptr_t>(ins.ptr) > 0xFFFFFFFFu) emit(FRAGMENT_OP_COMPARE, -1, nullptr);
      break;
    case FRAGMENT_OP_REPLACE64:
    case FRAGMENT_OP_REPLACEOFFSET32:
    case FRAGMENT_OP_TRAMPOLINEABSOLUTE32:
      break;  // writes at the cursor without moving it
    case FRAGMENT_OP_SEARCH:
    case FRAGMENT_OP_LIMITSEARCH:
    case FRAGMENT_OP_COMPARE:
    case FRAGMENT_OP_SKIP:
    case FRAGMENT_OP_FROMFIRSTHIT:
    case FRAGMENT_OP_DEREF:
    case FRAGMENT_OP_DECODEPTR:
    case FRAGMENT_OP_FOLLOWJMP:
    case FRAGMENT_OP_FOLLOWCALL:
    case FRAGMENT_OP_SETREG:
    case FRAGMENT_OP_GETREG:
    case FRAGMENT_OP_RETURN:
    case FRAGMENT_OP_DEBUG:
    case FRAGMENT_OP_FINDCALLTO:
      out->push_back(ins);  // reads only
      break;
    default:
      // An op this dry run does not know might write: the probe fails
      // rather than run it.
      emit(FRAGMENT_OP_COMPARE, -1, nullptr);
  }
}

}  // namespace

int FragmentProbeCodeX(FragmentCode* code) {
  if (!code || !code->instructions) return 1;
  uint64_t scratch = 0;
  std::vector<FragmentInstructions> instructions;
  instructions.reserve(code->instructioncount * 2);
  for (size_t i = 0; i < code->instructioncount; i++) translate(code->instructions[i], &scratch, &instructions);
  FragmentCode probe = {code->name, code->regionname, code->hit, instructions.size(), instructions.data()};
  return FragmentRunCodeX(&probe);
}

int FragmentRunAllOrNone(const FragmentStep* steps, size_t count) {
  for (size_t i = 0; i < count; i++)
    if (FragmentProbeCodeX(steps[i].code)) {
      msglog(4, "%s", steps[i].missing);
      return 1;
    }
  // A dry run cannot tell whether a stub can be placed: a write that fails
  // then puts back what the earlier sites had written.
  FragmentWriteJournal journal;
  for (size_t i = 0; i < count; i++)
    if (FragmentRunCodeX(steps[i].code)) {
      journal.rollback();
      msglog(4, "%s", steps[i].missing);
      return 1;
    }
  return 0;
}
