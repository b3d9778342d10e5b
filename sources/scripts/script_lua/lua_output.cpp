#include "scripts/script_lua/lua_output.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <string>

#include "common/console_output.h"

namespace {

ssize_t writeToConsole(void*, const char* buffer, size_t size) {
  OConsoleOutput::writeOutText(std::string(buffer, size));
  return static_cast<ssize_t>(size);
}

ssize_t writeErrorsToConsole(void*, const char* buffer, size_t size) {
  OConsoleOutput::writeErrorText(std::string(buffer, size));
  return static_cast<ssize_t>(size);
}

// Made once and never closed: chunks of states left behind may still
// write to them as the program ends.
FILE* makeStream(cookie_write_function_t* write, int buffering) {
  cookie_io_functions_t functions{nullptr, write, nullptr, nullptr};
  FILE* made = fopencookie(nullptr, "w", functions);
  if (made) {
    setvbuf(made, nullptr, buffering, buffering == _IONBF ? 0 : BUFSIZ);
  }
  return made;
}

FILE* consoleStream() {
  static FILE* const stream = makeStream(writeToConsole, _IOLBF);
  return stream;
}

// Unbuffered, as standard error is: each write is handed on as it comes.
FILE* consoleErrorStream() {
  static FILE* const stream = makeStream(writeErrorsToConsole, _IONBF);
  return stream;
}

// The Lua file io.<name>, which Lua made on `original`, now writes to
// `stream`.
void redirect(lua_State* state, const char* name, FILE* original, FILE* stream) {
  if (!stream) {
    return;
  }
  if (lua_getglobal(state, "io") != LUA_TTABLE) {
    lua_pop(state, 1);
    return;
  }
  lua_getfield(state, -1, name);
  if (auto* file = static_cast<luaL_Stream*>(luaL_testudata(state, -1, LUA_FILEHANDLE)); file && file->f == original) {
    file->f = stream;
  }
  lua_pop(state, 2);
}

// Lua's own print, but into the console stream, with the line written in
// one piece so that another thread's line cannot come in between.
int print(lua_State* state) {
  int count = lua_gettop(state);
  luaL_Buffer line;
  luaL_buffinit(state, &line);
  for (int i = 1; i <= count; ++i) {
    if (i > 1) {
      luaL_addchar(&line, '\t');
    }
    luaL_tolstring(state, i, nullptr);
    luaL_addvalue(&line);
  }
  luaL_addchar(&line, '\n');
  luaL_pushresult(&line);
  std::size_t size = 0;
  const char* text = lua_tolstring(state, -1, &size);
  FILE* stream = consoleStream();
  std::fwrite(text, 1, size, stream);
  std::fflush(stream);
  return 0;
}

}  // namespace

void OLuaOutput::install(lua_State* state) {
  FILE* stream = consoleStream();
  if (!stream) {
    return;
  }
  lua_register(state, "print", print);
  // io.stdout is also the default output (io.write, io.output()), the
  // same object: its file becomes the stream.
  redirect(state, "stdout", stdout, stream);
  redirect(state, "stderr", stderr, consoleErrorStream());
}

void OLuaOutput::flush() {
  if (FILE* stream = consoleStream()) {
    std::fflush(stream);
  }
}
