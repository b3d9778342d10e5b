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
// into the page ("_OT('a');alert(1)//"), so only the two exact forms pass,
// followed by nothing but blanks: _OT('text'), and _OTf('text', n, ...)
// whose places the page fills with whole numbers (the ids of blocks).
bool isTranslationCall(const std::string& text) {
  constexpr std::string_view plain = "_OT('";
  constexpr std::string_view withPlaces = "_OTf('";
  std::string_view view = withoutTrailingBlanks(text);
  bool placed = view.starts_with(withPlaces);
  if ((!placed && !view.starts_with(plain)) || !view.ends_with(")")) {
    return false;
  }
  view.remove_prefix(placed ? withPlaces.size() : plain.size());
  view.remove_suffix(1);
  std::size_t quote = view.find('\'');
  if (quote == std::string_view::npos) {
    return false;
  }
  constexpr std::string_view forbidden("\"\\\n\r\0", 5);
  if (view.substr(0, quote).find_first_of(forbidden) != std::string_view::npos) {
    return false;
  }
  std::string_view values = view.substr(quote + 1);
  if (!placed) {
    return values.empty();
  }
  while (!values.empty()) {
    if (values[0] != ',') {
      return false;
    }
    values.remove_prefix(1);
    if (values.starts_with('-')) {
      values.remove_prefix(1);
    }
    std::size_t digits = values.find_first_not_of("0123456789");
    digits = digits == std::string_view::npos ? values.size() : digits;
    if (digits == 0 || digits > 20) {
      return false;
    }
    values.remove_prefix(digits);
  }
  return true;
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
