#include "qn_appdata/echo.h"

#include <charconv>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "common/console_output.h"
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

std::string translationCall(const char* text, const std::vector<long long>& values) {
  std::string call = "_OTf('";
  call += text;
  call += "'";
  for (long long value : values) {
    call += ',';
    call += std::to_string(value);
  }
  call += ')';
  return call;
}

namespace {

// Reports often end in a line feed, which is no part of the call.
std::string_view withoutTrailingBlanks(std::string_view text) {
  std::size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

constexpr const char* kNameLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-?";
constexpr std::size_t kLongestName = 40;

}  // namespace

std::string nameValue(std::string_view name) {
  std::string value = "'";
  for (char c : name.substr(0, kLongestName)) {
    value += std::strchr(kNameLetters, c) != nullptr && c != '\0' ? c : '?';
  }
  if (name.empty()) {
    value += '?';
  }
  return value + "'";
}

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
    if (values.starts_with('\'')) {
      // A name: letters, digits and "_.-?" between apostrophes, which
      // nothing inside can end (nameValue).
      std::size_t end = values.find_first_not_of(kNameLetters, 1);
      if (end == std::string_view::npos || end == 1 || end > kLongestName + 1 || values[end] != '\'') {
        return false;
      }
      values.remove_prefix(end + 1);
      continue;
    }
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
    // Escaped in place: the text may be a result near its bound.
    statement.reserve(statement.size() + message.text.size() + 64);
    // The escaping ends a text at its first NUL, which the text shows as
    // any other character: each NUL goes as the escape of its own.
    statement += '\'';
    std::string_view rest = message.text;
    for (std::size_t nul; (nul = rest.find('\0')) != std::string_view::npos; rest.remove_prefix(nul + 1)) {
      OStrUtils::appendEscaped(rest.substr(0, nul), OStrUtils::kJsEscapes, statement);
      statement += "\\u0000";
    }
    OStrUtils::appendEscaped(rest, OStrUtils::kJsEscapes, statement);
    statement += '\'';
  }
  statement += ',';
  statement += std::to_string(static_cast<uint64_t>(message.id));
  statement += ",'";
  statement += echoLevelName(message.level);
  statement += "');";
  return statement;
}

namespace {

// The English text of a bare translation call with its places {0}, {1}, ...
// filled as the page fills them; a place without a value stays as it is.
std::string translationText(std::string_view call) {
  call = withoutTrailingBlanks(call);
  call.remove_prefix(call.find('\'') + 1);
  call.remove_suffix(1);  // ")"
  std::size_t quote = call.find('\'');
  std::string_view text = call.substr(0, quote);
  std::vector<std::string_view> values;
  for (std::string_view rest = call.substr(quote + 1); !rest.empty();) {
    rest.remove_prefix(1);  // ","
    std::size_t comma = rest.find(',');
    std::string_view value = rest.substr(0, comma);
    if (value.size() >= 2 && value.front() == '\'') {
      value = value.substr(1, value.size() - 2);
    }
    values.push_back(value);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma);
  }
  std::string filled;
  while (!text.empty()) {
    std::size_t open = text.find('{');
    if (open == std::string_view::npos) {
      filled += text;
      break;
    }
    filled += text.substr(0, open);
    text.remove_prefix(open);
    std::size_t close = 1;
    while (close < text.size() && text[close] >= '0' && text[close] <= '9') {
      ++close;
    }
    if (close == 1 || close == text.size() || text[close] != '}') {
      filled += '{';
      text.remove_prefix(1);
      continue;
    }
    std::size_t n = 0;
    auto [end, error] = std::from_chars(text.data() + 1, text.data() + close, n);
    filled += error == std::errc() && n < values.size() ? values[n] : text.substr(0, close + 1);
    text.remove_prefix(close + 1);
  }
  return filled;
}

// "<level> (block <id>): ", what comes before a line's text.
std::string lineHead(const EchoMessage& message) {
  return std::string(echoLevelName(message.level)) + " (block " +
         std::to_string(static_cast<uint64_t>(message.id)) + "): ";
}

}  // namespace

std::string echoLine(const EchoMessage& message) {
  std::string text = isTranslationCall(message.text) ? translationText(message.text) : message.text;
  // The engine's reports end in a line feed for the page; a console line
  // ends where its text does. An echo block's own text stays whole.
  if (message.level >= EchoFail) {
    text.resize(withoutTrailingBlanks(text).size());
  }
  return lineHead(message) + text;
}

void printLine(const std::string& line) { OConsoleOutput::writeOut(line); }

void printEcho(EchoMessage message) {
  // Those texts are made anew anyway, and are short.
  if (message.level >= EchoFail || isTranslationCall(message.text)) {
    printLine(echoLine(message));
    return;
  }
  OConsoleOutput::writeOut(lineHead(message), std::move(message.text));
}

void echo(const EchoMessage& message, OWebInterfaceBase* _webInterface) {
  if (!OASSERT(_webInterface)) {
    return;
  }
  _webInterface->exec(OWebInterfaceBase::ExecScript, echoStatement(message).c_str(), nullptr);
}

}  // namespace OQNAppData
