// Tab completion of the console line: the expression before the cursor
// (names joined by "." or ":", numeric indexes in brackets) is resolved in
// the chosen state's globals with raw table walks, so no metamethod runs,
// and its last part is completed from the keys of the table it names.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <iostream>

#include "GUI/Console.h"
#include "VXRLua.h"
#include "ZelvixLua.h"

extern "C" {
#include "lua.h"
}

// Letters, digits and underscore; the cast keeps bytes above 127 away from the negative values
// that std::isalnum does not accept.
static bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
static bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Walks back from the cursor over name characters, "." and ":" and whole "[digits]" groups. It
// returns where the expression starts. For "x = a.b[3].c" with the cursor at the end, it passes
// "c", ".", "[3]", "b", "." and "a", then stops at the space and returns a pointer to "a".
const char* FindFullStart(char* buffer, const char* endptr) {
  const char* p = endptr;
  while (p > buffer) {
    char c = p[-1];
    if (isNameChar(c) || c == '.' || c == ':') {
      p--;
      continue;
    }
    if (c == ']') {
      const char* bracket = p - 1;
      const char* d = bracket;
      while (d > buffer && isDigit(d[-1])) d--;
      // d < bracket requires at least one digit, and d > buffer leaves room for the "[" before
      // them.
      if (d < bracket && d > buffer && d[-1] == '[') {
        p = d - 1;
        continue;
      }
      // The result starts at that "]" itself.
      return bracket;
    }
    break;
  }
  return p;
}

// Splits the expression into tokens that record their byte offsets, which the replacement later
// cuts at. For "a.b[ 2 ]" it gives a@0, "."@1, b@2, "["@3, "2"@5 and "]"@7. "." and ":" both
// become dot tokens, and other characters are skipped.
bool DoAutocompleteSearchTokenizer(const char* str, std::vector<AutocompleteToken>& tokens) {
  const size_t n = strlen(str);
  // Prints the text up to the error. Tokens pushed before the error stay in the vector for
  // DebugTokens.
  auto fail = [&](size_t upto) {
    std::cout << "DoAutocompleteSearchTokenizer:" << str << " with error at: " << std::string(str, std::min(upto, n))
              << std::endl;
    return false;
  };
  size_t i = 0;
  while (i < n) {
    const char c = str[i];
    if (c == '.' || c == ':') {
      tokens.emplace_back(std::string(1, c), dot, int(i));
      // Two separators in a row, such as "a..b", cannot name a key.
      if (i + 1 < n && (str[i + 1] == '.' || str[i + 1] == ':')) return fail(i + 1);
      i++;
    } else if (c == '[') {
      tokens.emplace_back("[", leftbracket, int(i));
      i++;
      while (i < n && str[i] == ' ') i++;
      // A bracket must hold digits, with optional spaces around them.
      if (i >= n || !isDigit(str[i])) return fail(i + 1);
      size_t start = i;
      while (i < n && isDigit(str[i])) i++;
      tokens.emplace_back(std::string(str + start, i - start), number, int(start));
      while (i < n && str[i] == ' ') i++;
      if (i >= n || str[i] != ']') return fail(i + 1);
      tokens.emplace_back("]", rightbracket, int(i));
      i++;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t start = i;
      while (i < n && isNameChar(str[i])) i++;
      tokens.emplace_back(std::string(str + start, i - start), identifer, int(start));
    } else if (isDigit(c)) {
      size_t start = i;
      while (i < n && isDigit(str[i])) i++;
      tokens.emplace_back(std::string(str + start, i - start), number, int(start));
    } else {
      i++;
    }
  }
  return true;
}

void DebugTokens(std::vector<AutocompleteToken>& tokens) {
  std::cout << "DebugTokens:" << std::endl;
  for (const AutocompleteToken& t : tokens) std::cout << t.str << " " << int(t.type) << std::endl;
}

// The text form of the key at idx: strings as they are, numbers as Lua
// writes them (converted on a copy so that a table walk is not disturbed).
// Keys of other types have none.
static bool keyText(lua_State* L, int idx, std::string* out, bool* isNumber) {
  int type = lua_type(L, idx);
  if (type == LUA_TSTRING) {
    size_t len;
    const char* s = lua_tolstring(L, idx, &len);
    out->assign(s, len);
    *isNumber = false;
    return true;
  }
  if (type != LUA_TNUMBER) return false;
  lua_pushvalue(L, idx);
  size_t len;
  const char* s = lua_tolstring(L, -1, &len);
  out->assign(s, len);
  lua_pop(L, 1);
  *isNumber = true;
  return true;
}

// Needs a table on top. On a match it returns with the key and value still pushed, so the value
// becomes the top that the next token is looked up in. Without a match, lua_next has popped its
// key and the stack is as before.
bool FindMatchInToken(lua_State* L, std::string& tokenstr) {
  if (!lua_istable(L, -1) || !lua_checkstack(L, 4)) return false;
  lua_pushnil(L);
  while (lua_next(L, -2)) {
    std::string text;
    bool isNumber;
    if (keyText(L, -2, &text, &isNumber) && text == tokenstr) return true;
    lua_pop(L, 1);
  }
  return false;
}

// Collects every key that starts with tokenstr, so an empty tokenstr collects all keys. Number
// keys are listed as "[n]". It returns -1 for none and the count of partial matches otherwise. On
// an exact match it returns 0 at once with that key and value left pushed, and that match is the
// list's last entry.
int FindPartialMatchInToken(lua_State* L, std::string& tokenstr, std::vector<std::string>& Autocomplete) {
  if (!lua_istable(L, -1) || !lua_checkstack(L, 4)) return -1;
  int count = 0;
  lua_pushnil(L);
  while (lua_next(L, -2)) {
    std::string text;
    bool isNumber;
    if (keyText(L, -2, &text, &isNumber) && text.compare(0, tokenstr.size(), tokenstr) == 0) {
      Autocomplete.push_back(isNumber ? "[" + text + "]" : text);
      if (text == tokenstr) return 0;
      count++;
    }
    lua_pop(L, 1);
  }
  return count > 0 ? count : -1;
}

// Length of the prefix shared by all candidates, and 0 with fewer than two. For "print", "pairs"
// and "pcall" it is 1.
size_t GetPartialMatch(std::vector<std::string>& Autocomplete) {
  if (Autocomplete.size() < 2) return 0;
  size_t len = Autocomplete[0].size();
  for (size_t i = 1; i < Autocomplete.size(); i++) {
    const std::string& c = Autocomplete[i];
    size_t k = 0;
    while (k < len && k < c.size() && c[k] == Autocomplete[0][k]) k++;
    len = k;
  }
  return len;
}

// Keeps the text before the completed token and appends the replacement. A bracketed replacement
// drops a preceding dot, so "t.1" with "[1]" gives "t[1]". A name after a non-dot token gets a "."
// added. Every path returns false.
bool DoAutoCompleteReplacement(std::vector<AutocompleteToken>& tokens, int tokenidx, std::string replacement,
                               std::string& str) {
  auto before = [&](int pos) { return str.substr(0, std::min(size_t(std::max(pos, 0)), str.size())); };
  const AutocompleteToken& cur = tokens[tokenidx];
  if (tokenidx == 0) {
    str = before(cur.pos) + replacement;
    return false;
  }
  const AutocompleteToken& prev = tokens[tokenidx - 1];
  if (!replacement.empty() && replacement[0] == '[')
    str = (prev.type == dot ? before(prev.pos) : before(cur.pos)) + replacement;
  else
    str = before(cur.pos) + (prev.type != dot ? "." : "") + replacement;
  return false;
}

// Expects the globals table on top. Each token but the last is resolved in order, with separators
// skipped, through raw key matches.
bool Console::DoAutocompleteSearchNew(void* state, std::string& completestr) {
  lua_State* L = static_cast<lua_State*>(state);
  if (!lua_istable(L, -1)) return false;
  std::vector<AutocompleteToken> tokens;
  if (!DoAutocompleteSearchTokenizer(completestr.c_str(), tokens)) {
    DebugTokens(tokens);
    std::cout << "DoAutocompleteSearchNew: parsing incomplete?" << std::endl;
    return false;
  }
  if (tokens.empty()) return false;

  // Every exit goes through done, which drops the tables and keys the walk left pushed.
  const int top = lua_gettop(L);
  auto done = [&](bool result) {
    lua_settop(L, top);
    return result;
  };
  const int last = int(tokens.size()) - 1;
  for (int i = 0; i < last; i++) {
    AutocompleteToken& t = tokens[i];
    if (t.type != identifer && t.type != string && t.type != number) continue;
    // Each step leaves its table, key and value on the stack.
    if (!lua_checkstack(L, 8) || !FindMatchInToken(L, t.str)) return done(false);
  }

  AutocompleteToken& lastToken = tokens[last];
  // A trailing "." or "]" means no partial name: every key of the table reached is listed and the
  // line is left unchanged.
  if (lastToken.type == rightbracket || lastToken.type == dot) {
    std::string all;
    FindPartialMatchInToken(L, all, Autocomplete);
    return done(false);
  }
  std::vector<std::string> candidates;
  int found = FindPartialMatchInToken(L, lastToken.str, candidates);
  if (found < 0) return done(false);
  // The name is complete, and the suffix follows the type of its value, which is on top: "print"
  // becomes "print(", a table gets ".", and anything else gets "=".
  if (found == 0) {
    const char* suffix = "=";
    if (lua_type(L, -1) == LUA_TFUNCTION)
      suffix = "(";
    else if (lua_type(L, -1) == LUA_TTABLE)
      suffix = ".";
    DoAutoCompleteReplacement(tokens, last, candidates.back() + suffix, completestr);
    return done(true);
  }
  if (found == 1) {
    DoAutoCompleteReplacement(tokens, last, candidates[0], completestr);
    return done(true);
  }
  // Several candidates: the line grows to their shared prefix and the list is kept for printing.
  // No shared prefix leaves both unchanged.
  size_t common = GetPartialMatch(candidates);
  if (common == 0) return done(false);
  DoAutoCompleteReplacement(tokens, last, candidates[0].substr(0, common), completestr);
  Autocomplete = candidates;
  return done(true);
}

namespace {
// Carries the console, the text and the result through the protected call as light userdata.
struct CompletionRun {
  Console* console;
  std::string* text;
  bool replaced;
};

// Run protected in the chosen state, argument 1 being the run: the walk's
// conversions of number keys allocate, and a finaliser run there may raise
// or change a table being walked (lua_next then raises). Either ends this
// completion only.
int completeProtected(lua_State* L) {
  auto* run = static_cast<CompletionRun*>(lua_touserdata(L, 1));
  // Pushes the globals table that DoAutocompleteSearchNew requires on top.
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  run->replaced = run->console->DoAutocompleteSearchNew(L, *run->text);
  return 0;
}
}  // namespace

void ConsoleCompleteAt(Console& console, lua_State* L, ImGuiInputTextCallbackData* data) {
  // Dear ImGui's buffer is read before any Lua runs and written after.
  const char* word_end = data->Buf + data->CursorPos;
  const char* word_start = FindFullStart(data->Buf, word_end);
  // Nothing completable before the cursor: the buffer and the previous candidates stay as they
  // are.
  if (word_start == word_end) return;
  const int start = int(word_start - data->Buf);
  const int removed = int(word_end - word_start);
  std::string completestr(word_start, word_end);
  console.Autocomplete.clear();
  if (!L) return;

  CompletionRun run{&console, &completestr, false};
  bool failed = false;
  {
    VXRLUA_ProtectedRun call(L, 2);
    if (!call.hasRoom()) return;
    lua_pushcfunction(L, completeProtected);
    lua_pushlightuserdata(L, &run);
    if (!call.call(1, 0)) {
      if (!call.caught()) std::cout << "Completion stopped: " << call.error() << std::endl;
      failed = true;
    }
  }
  // After a failed run, a list that is only partly filled is dropped and not printed.
  if (failed) {
    console.Autocomplete.clear();
    return;
  }
  if (run.replaced) {
    // A completion that does not fit the line leaves the line as typed.
    if (data->BufTextLen - removed + int(completestr.size()) < data->BufSize) {
      // DeleteChars moves the cursor back to start, so the insertion lands where the expression
      // began.
      data->DeleteChars(start, removed);
      data->InsertChars(data->CursorPos, completestr.c_str());
    }
  }
  if (!console.Autocomplete.empty()) {
    // completestr now holds the line as completed.
    std::cout << "Possible matches for " << completestr << std::endl;
    for (const std::string& c : console.Autocomplete) std::cout << "- " << c << std::endl;
  }
}
