#include "qn_appdata/echo.h"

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

// Any text that merely begins with "_OT" could carry a statement of its own
// into the page ("_OT('a');alert(1)//"), so only the one exact form passes.
bool isTranslationCall(const std::string& text) {
  constexpr std::string_view open = "_OT('";
  constexpr std::string_view close = "')";
  std::string_view view = text;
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
    statement += message.text;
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

void echo(const EchoMessage& message, OWebInterfaceBase* _webInterface) {
  if (!OASSERT(_webInterface)) {
    return;
  }
  _webInterface->exec(OWebInterfaceBase::ExecScript, echoStatement(message).c_str(), nullptr);
}

}  // namespace OQNAppData
