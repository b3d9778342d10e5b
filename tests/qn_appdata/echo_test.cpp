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
      {{1, EchoInfo, "don't"}, R"(g_algManager.echoMessage('don\'t',1,'Info');)"},
      {{1, EchoWarning, "\"hello\""}, R"(g_algManager.echoMessage('\"hello\"',1,'Warning');)"},
      {{1, EchoOK, "a\\b\nc\td\re"}, R"(g_algManager.echoMessage('a\\b\nc\td\re',1,'OK');)"},
      {{1, EchoInfo, ""}, "g_algManager.echoMessage('',1,'Info');"},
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

TEST(Echo, LinesForTheConsole) {
  EXPECT_EQ(echoLine({2, EchoInfo, "Waiting for 3 seconds"}), "Info (block 2): Waiting for 3 seconds");
  EXPECT_EQ(echoLine({0, EchoFatal, "x"}), "Fatal (block 0): x");
}

TEST(Echo, WithoutAPageOnlyLogs) {
  LogCapture log;
  echo({3, EchoInfo, "x"}, nullptr);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"OASSERT failed on _webInterface!"});
}

}  // namespace
