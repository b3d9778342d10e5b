#include <gtest/gtest.h>

#include <string>

#include "qn_appdata/echo.h"
#include "support/log_capture.h"
#include "support/recording_web_interface.h"

namespace {

using namespace OQNAppData;

TEST(Echo, StatementsForThePage) {
  struct Case {
    EchoMessage message;
    const char* statement;
  } cases[] = {
      {{12, EchoFail, "Quit block execution"}, "g_algManager.echoMessage('Quit block execution',12,'Fail');"},
      {{5, EchoInfo, "_OT('Done')"}, "g_algManager.echoMessage(_OT('Done'),5,'Info');"},
      {{0, EchoFatal, "_OT('Unknown block type')"}, "g_algManager.echoMessage(_OT('Unknown block type'),0,'Fatal');"},
      {{2, EchoFatal, "_OTf('Unknown block type “{0}”','teleport')"},
       "g_algManager.echoMessage(_OTf('Unknown block type “{0}”','teleport'),2,'Fatal');"},
      // A name that could end its string is no name: quoted like any text.
      {{2, EchoFatal, "_OTf('{0}','a');alert(1);//')"},
       R"(g_algManager.echoMessage('_OTf(\'{0}\',\'a\');alert(1);//\')',2,'Fatal');)"},
      {{1, EchoInfo, "don't"}, R"(g_algManager.echoMessage('don\'t',1,'Info');)"},
      {{1, EchoWarning, "\"hello\""}, R"(g_algManager.echoMessage('\"hello\"',1,'Warning');)"},
      {{1, EchoOK, "a\\b\nc\td\re"}, R"(g_algManager.echoMessage('a\\b\nc\td\re',1,'OK');)"},
      {{1, EchoInfo, ""}, "g_algManager.echoMessage('',1,'Info');"},
      // A NUL is a character of the text like any other, also at its ends.
      {{1, EchoInfo, std::string("a\0b\0\0c", 6)}, R"(g_algManager.echoMessage('a\u0000b\u0000\u0000c',1,'Info');)"},
      {{1, EchoInfo, std::string("\0'\0", 3)}, R"(g_algManager.echoMessage('\u0000\'\u0000',1,'Info');)"},
      {{-1, EchoInfo, "x"}, "g_algManager.echoMessage('x',18446744073709551615,'Info');"},
      {{1, static_cast<EchoLevel>(5), "x"}, "g_algManager.echoMessage('x',1,'');"},
      {{1, static_cast<EchoLevel>(-1), "x"}, "g_algManager.echoMessage('x',1,'');"},
      // Texts that only begin like a translation call are quoted like any
      // other: none of them may run as script in the page.
      {{1, EchoInfo, "_OT('a');alert(1);_OT('b')"},
       R"(g_algManager.echoMessage('_OT(\'a\');alert(1);_OT(\'b\')',1,'Info');)"},
      {{1, EchoInfo, "_OT('a\\')"}, R"(g_algManager.echoMessage('_OT(\'a\\\')',1,'Info');)"},
      {{1, EchoInfo, "_OT('a\"b')"}, R"(g_algManager.echoMessage('_OT(\'a\"b\')',1,'Info');)"},
      {{1, EchoInfo, "_OT('a\nb')"}, R"(g_algManager.echoMessage('_OT(\'a\nb\')',1,'Info');)"},
      {{1, EchoInfo, "_OT('a')\n;alert(1)"}, R"(g_algManager.echoMessage('_OT(\'a\')\n;alert(1)',1,'Info');)"},
      {{1, EchoInfo, " _OT('a')"}, R"(g_algManager.echoMessage(' _OT(\'a\')',1,'Info');)"},
      {{1, EchoInfo, "_OT('a'"}, R"(g_algManager.echoMessage('_OT(\'a\'',1,'Info');)"},
      {{1, EchoInfo, "_OT"}, "g_algManager.echoMessage('_OT',1,'Info');"},
      {{1, EchoInfo, "_OTx"}, "g_algManager.echoMessage('_OTx',1,'Info');"},
      {{1, EchoInfo, "_OT(x)"}, "g_algManager.echoMessage('_OT(x)',1,'Info');"},
      {{1, EchoInfo, "_OT(')"}, R"(g_algManager.echoMessage('_OT(\')',1,'Info');)"},
      {{1, EchoInfo, "_OT('')"}, "g_algManager.echoMessage(_OT(''),1,'Info');"},
      // Reports of blocks end in a line feed; blanks after the call are no
      // part of it.
      {{4, EchoFatal, "_OT('Failed to initialize block')\n"},
       "g_algManager.echoMessage(_OT('Failed to initialize block'),4,'Fatal');"},
      {{1, EchoInfo, "_OT('a') \t\r\n\n"}, "g_algManager.echoMessage(_OT('a'),1,'Info');"},
      // A call with numbered places takes whole numbers only (block ids).
      {{3, EchoFail, "_OTf('Block {0} cannot take a position from the result of block {1}',3,2)"},
       "g_algManager.echoMessage(_OTf('Block {0} cannot take a position from the result of block {1}',3,2),3,'Fail');"},
      {{3, EchoFail, "_OTf('a {0}',-12345678901234567890)\n"}, "g_algManager.echoMessage(_OTf('a {0}',-12345678901234567890),3,'Fail');"},
      {{1, EchoInfo, "_OTf('a')"}, "g_algManager.echoMessage(_OTf('a'),1,'Info');"},
      {{1, EchoInfo, "_OTf('a',x)"}, R"(g_algManager.echoMessage('_OTf(\'a\',x)',1,'Info');)"},
      {{1, EchoInfo, "_OTf('a',1,alert(1))"}, R"(g_algManager.echoMessage('_OTf(\'a\',1,alert(1))',1,'Info');)"},
      {{1, EchoInfo, "_OTf('a',)"}, R"(g_algManager.echoMessage('_OTf(\'a\',)',1,'Info');)"},
      {{1, EchoInfo, "_OTf('a', 1)"}, R"(g_algManager.echoMessage('_OTf(\'a\', 1)',1,'Info');)"},
      {{1, EchoInfo, "_OTf('a',1);alert(1)//)"}, R"(g_algManager.echoMessage('_OTf(\'a\',1);alert(1)//)',1,'Info');)"},
      {{1, EchoInfo, "_OTf('a',123456789012345678901)"}, R"(g_algManager.echoMessage('_OTf(\'a\',123456789012345678901)',1,'Info');)"},
      {{1, EchoInfo, "_OT('a',1)"}, R"(g_algManager.echoMessage('_OT(\'a\',1)',1,'Info');)"},
  };
  for (const Case& c : cases) {
    RecordingWebInterface page;
    echo(c.message, &page);
    EXPECT_EQ(page.statements(), std::vector<std::string>{c.statement}) << c.message.text;
  }
}

TEST(Echo, ATranslationCallMayNotHideANulByte) {
  EXPECT_FALSE(isTranslationCall(std::string("_OT('a\0b')", 10)));
}

// The console shows the English text that the page would show before
// translating it: a translation call is never printed as a call.
TEST(Echo, LinesForTheConsole) {
  struct Case {
    EchoMessage message;
    const char* line;
  } cases[] = {
      {{2, EchoInfo, "Waiting for 3 seconds"}, "Info (block 2): Waiting for 3 seconds"},
      {{0, EchoFatal, "x"}, "Fatal (block 0): x"},
      {{2, EchoFatal, "Type mismatch\n"}, "Fatal (block 2): Type mismatch"},
      {{2, EchoInfo, "two lines\n"}, "Info (block 2): two lines\n"},  // an echo block's text as it stands
      {{0, EchoFatal, "_OT('Unknown block type')"}, "Fatal (block 0): Unknown block type"},
      {{4, EchoFatal, "_OT('Failed to initialize block')\n"}, "Fatal (block 4): Failed to initialize block"},
      {{3, EchoFail, "_OTf('Block {0} cannot take a position from the result of block {1}',3,2)"},
       "Fail (block 3): Block 3 cannot take a position from the result of block 2"},
      {{3, EchoFail, "_OTf('{1} before {0}, {0} again',7,-8)"}, "Fail (block 3): -8 before 7, 7 again"},
      {{3, EchoFail, "_OTf('no value for {2} or {x} or {} or {1',1,2)"},
       "Fail (block 3): no value for {2} or {x} or {} or {1"},
      {{3, EchoFail, "_OTf('{{0}}',5)"}, "Fail (block 3): {5}"},
      {{3, EchoFail, "_OTf('a {0}')"}, "Fail (block 3): a {0}"},
      {{1, EchoInfo, "_OT('')"}, "Info (block 1): "},
      // Not a bare call: printed as it stands.
      {{1, EchoInfo, "_OT('a');alert(1)"}, "Info (block 1): _OT('a');alert(1)"},
      {{1, EchoInfo, "_OTf('a {0}',x)"}, "Info (block 1): _OTf('a {0}',x)"},
      // A name goes between apostrophes, which the line leaves out.
      {{2, EchoFatal, "_OTf('Unknown block type “{0}”','tele-port_2')"}, "Fatal (block 2): Unknown block type “tele-port_2”"},
      {{2, EchoFatal, "_OTf('{0}','a,b')"}, "Fatal (block 2): _OTf('{0}','a,b')"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(echoLine(c.message), c.line) << c.message.text;
  }
}

TEST(Echo, WithoutAPageOnlyLogs) {
  LogCapture log;
  echo({3, EchoInfo, "x"}, nullptr);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"OASSERT failed on _webInterface!"});
}

}  // namespace
