#include "qn_appdata/echo.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "common/log.h"
#include "common/str_utils.h"
#include "web_interface/web_interface.h"

namespace OQNAppData {

const char* echoLevelName(EchoLevel level) {
  static const char* const names[] = {"OK", "Info", "Warning", "Fail", "Fatal"};
  if (level < EchoOK || level > EchoFatal) {
    return "";
  }
  return names[level];
}

namespace {

// Reports often end in a line feed, which is no part of the call.
std::string_view withoutTrailingBlanks(std::string_view text) {
  std::size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

}  // namespace

// Any text that merely begins with "_OT" could carry a statement of its own
// into the page ("_OT('a');alert(1)//"), so only the one exact form passes,
// followed by nothing but blanks.
bool isTranslationCall(const std::string& text) {
  constexpr std::string_view open = "_OT('";
  constexpr std::string_view close = "')";
  std::string_view view = withoutTrailingBlanks(text);
  if (view.size() < open.size() + close.size() || !view.starts_with(open) || !view.ends_with(close)) {
    return false;
  }
  std::string_view inside = view.substr(open.size(), view.size() - open.size() - close.size());
  constexpr std::string_view forbidden("'\"\\\n\r\0", 6);
  return inside.find_first_of(forbidden) == std::string_view::npos;
}

std::string echoStatement(const EchoMessage& message) {
  std::string statement = "g_algManager.echoMessage(";
  if (isTranslationCall(message.text)) {
    statement += withoutTrailingBlanks(message.text);
  } else {
    statement += '\'';
    statement += OStrUtils::escapeJsString(message.text.c_str());
    statement += '\'';
  }
  statement += ',';
  statement += std::to_string(static_cast<uint64_t>(message.id));
  statement += ",'";
  statement += echoLevelName(message.level);
  statement += "');";
  return statement;
}

std::string echoLine(const EchoMessage& message) {
  return std::string(echoLevelName(message.level)) + " (block " +
         std::to_string(static_cast<uint64_t>(message.id)) + "): " + message.text;
}

void printLine(const std::string& line) {
  std::string whole = line + '\n';
  const char* text = whole.data();
  std::size_t size = whole.size();
  while (size > 0) {
    ssize_t written = ::write(STDOUT_FILENO, text, size);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;  // the reader has gone; the run goes on regardless
    }
    text += written;
    size -= static_cast<std::size_t>(written);
  }
}

void echo(const EchoMessage& message, OWebInterfaceBase* _webInterface) {
  if (!OASSERT(_webInterface)) {
    return;
  }
  _webInterface->exec(OWebInterfaceBase::ExecScript, echoStatement(message).c_str(), nullptr);
}

}  // namespace OQNAppData
