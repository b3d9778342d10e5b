#pragma once
// Messages of a running macro for the page's log: a block's echo, and every
// error that ends a step.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class OWebInterfaceBase;

namespace OQNAppData {

enum EchoLevel : int {
  EchoOK = 0,
  EchoInfo = 1,
  EchoWarning = 2,
  // The levels from here on end the run that reports them.
  EchoFail = 3,
  EchoFatal = 4,
};

struct EchoMessage {
  int64_t id = 0;  // the block's id, or 0
  EchoLevel level = EchoOK;
  std::string text;
};

// The name the page knows a level by; "" for a level outside the table.
const char* echoLevelName(EchoLevel level);

// A name from outside (a document's block type) as a value of _OTf: between
// apostrophes, its first 40 characters, each one that is not a letter, a
// digit or "_.-" written as "?".
std::string nameValue(std::string_view name);

// Whether the text is a bare translation call of the page, _OT('...') or
// _OTf('...', whole numbers or names of nameValue), with nothing inside that could end the
// JavaScript string or statement early; blanks and line feeds may follow
// it.
bool isTranslationCall(const std::string& text);

// "_OTf('<text>',<value>,...)": a text of the page's whose numbered places
// the whole numbers fill; the text holds no apostrophe or backslash.
std::string translationCall(const char* text, const std::vector<long long>& values);

// "g_algManager.echoMessage(<text>,<id>,'<level>');" with the text quoted
// and escaped, unless it is a bare translation call, which the page
// evaluates itself.
std::string echoStatement(const EchoMessage& message);

// "<level> (block <id>): <text>", the message as a line of English text: a
// bare translation call gives its text with the places filled, and a
// failure's text loses the blanks it ends in.
std::string echoLine(const EchoMessage& message);

// Writes the line and a line feed to standard output, unbuffered: a program
// reading a console run's output gets each line as it happens. In a
// console run it goes through the output's writer (console_output.h), so
// a reader that stops reading does not hold the macro's thread.
void printLine(const std::string& line);
// Prints echoLine(message) as printLine does, without joining the text into
// a line of its own: an echo's text may be a result near its bound, which
// is moved to the writer rather than copied once more.
void printEcho(EchoMessage message);

// Sends the statement to the page; with no page it only logs.
void echo(const EchoMessage& message, OWebInterfaceBase* _webInterface);

}  // namespace OQNAppData
