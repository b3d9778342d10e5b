// The page's messages that start the capture and position tools, ask the
// block store for a view, and start and cancel the running macro's
// commands. The tools and the macro answer the page later, themselves.

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "common/log.h"
#include "qn_main/app_quennel.h"
#include "qn_overlays/qn_desktop_overlay.h"
#include "qn_overlays/qn_desktop_position_tools.h"
#include "qn_performer/qn_performer.h"
#include "qn_recorder/qn_recorder.h"
#include "web_interface/web_interface.h"

namespace {

// The C way, as the page promises: blanks and a sign, then digits; no
// digits read as 0. Out-of-range values stop at the ends of int.
int toInt(const std::string& text) {
  long value = std::strtol(text.c_str(), nullptr, 10);
  if (value > INT_MAX) {
    return INT_MAX;
  }
  if (value < INT_MIN) {
    return INT_MIN;
  }
  return static_cast<int>(value);
}

int64_t toId(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

// Also for a tool that shows its window only after a delay.
void setCursor(OQNDesktopOverlay* tool, const char* cursor) {
  if (tool) {
    tool->setCursor(cursor);
  }
}

}  // namespace

template <typename Tool, typename... Args>
Tool* OAppQuennel::_replaceOverlay(Args&&... args) {
  m_overlay.reset();
  auto tool = std::make_unique<Tool>(std::forward<Args>(args)...);
  Tool* raw = tool.get();
  m_overlay = std::move(tool);
  return raw;
}

void OAppQuennel::_onCaptureArea(const std::vector<std::string>& args) {
  const std::string& target = args[1];
  const std::string& mode = args[2];
  const std::string& hint = args[3];
  // A delay below 0 is none; the tool holds a long one to its longest.
  int delay = std::max(0, toInt(args[4]));
  OQNDesktopOverlay* tool = nullptr;
  const char* cursor = "crosshair";
  if (mode == "screenshot") {
    tool = _replaceOverlay<OQNDesktopRectCapture>(m_webInterface, target, hint, delay);
  } else if (mode == "lasso") {
    tool = _replaceOverlay<OQNDesktopLassoCapture>(m_webInterface, target, hint, delay);
    cursor = "default";
  } else if (mode == "click") {
    tool = _replaceOverlay<OQNDesktopSmartCapture>(m_webInterface, target, hint, delay);
    cursor = "pointer";
  } else if (mode == "motion") {
    tool = _replaceOverlay<OQNDesktopMotionCapture>(m_webInterface, &m_inputManager, target, hint, delay);
  } else {
    OLOG_ERROR("OASSERT failed on capture!");
    m_overlay.reset();
    return;
  }
  setCursor(tool, cursor);
}

void OAppQuennel::_onClickToPosition(const std::vector<std::string>& args) {
  setCursor(_replaceOverlay<OQNDesktopClickPosition>(m_webInterface, args[1], args[2]), "crosshair");
}

void OAppQuennel::_onShowPosition(const std::vector<std::string>& args) {
  OPointBase<int> point{toInt(args[1]), toInt(args[2])};
  _replaceOverlay<OQNDesktopShowPosition>(m_webInterface, point);
}

// The new key recorder listens before the old one goes: at no moment is the
// page's request without a listener. [2] "chord": the keys held together
// are sent at once when the first of them comes up (a hotkey), not the
// first key alone.
void OAppQuennel::_onKeycodePress(const std::vector<std::string>& args) {
  auto takes = args.size() > 2 && args[2] == "chord" ? OQNKeyRecorderForEditor::Takes::Chord
                                                     : OQNKeyRecorderForEditor::Takes::OneKey;
  auto recorder = std::make_unique<OQNKeyRecorderForEditor>(m_webInterface, args[1], takes);
  m_inputManager.addListener(recorder.get());
  if (m_keyRecorder) {
    m_inputManager.removeListener(m_keyRecorder.get());
  }
  m_keyRecorder = std::move(recorder);
}

int OAppQuennel::_inductionLevel() {
  int64_t level = _settingsData().get("induction").get("value").toInt();
  return static_cast<int>(std::clamp<int64_t>(level, 0, OQNRecorder::kInductionLevelCount - 1));
}

void OAppQuennel::_onRecord(const std::vector<std::string>& args) {
  auto recorder = std::make_unique<OQNRecorder>(m_webInterface, static_cast<uint32_t>(_inductionLevel()),
                                                &m_inputManager, args[1]);
  m_recorder = std::move(recorder);
}

// A recording that two Escape taps have ended was sent then; finishing it
// again sends nothing.
void OAppQuennel::_onRecordStop(const std::vector<std::string>&) {
  if (!m_recorder) {
    return;
  }
  m_recorder->finish(OQNRecorder::EndedBy::Page);
  m_recorder.reset();
}

void OAppQuennel::_onPdbView(const std::vector<std::string>& args) {
  int64_t id = toId(args[1]);
  OVariant request;
  request.assign(args[2].c_str(), OVariant::SourceJson);
  OVariant result;
  m_pdb.getView(id, request, result);
  _sendPdbView({OVariant(id), result});
}

void OAppQuennel::_sendPdbView(const std::vector<OVariant>& values) {
  std::string statement = "g_pdb._onView(";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) {
      statement += ",";
    }
    statement += values[i].toJson(true);
  }
  _reply(statement + ");");
}

// The performer takes both requests between two of its steps: the main
// thread never waits for a step that may run for minutes.
void OAppQuennel::_onExecCommand(const std::vector<std::string>& args) {
  if (!OASSERT(m_performer)) {
    return;
  }
  m_performer->postCommand(toId(args[1]));
}

void OAppQuennel::_onCancelCommand(const std::vector<std::string>& args) {
  if (!OASSERT(m_performer)) {
    return;
  }
  m_performer->postCancel(toId(args[1]));
}
