// The page protocol: the page's messages reach the application object as
// lists of texts, the name first, and every answer is a statement run in
// the page. Whatever comes from a file or from the user (paths, document
// text, names) is escaped before it stands in a statement.

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <optional>
#include <sstream>
#include <utility>

#include "common/data_utils.h"
#include "common/log.h"
#include "common/str_utils.h"
#include "common/posix_utils.h"
#include "file/file.h"
#include "file/safe_file_writer.h"
#include "image/image.h"
#include "qn_main/app_quennel.h"
#include "qn_performer/qn_performer.h"
#include "web_interface/web_interface.h"
#include "window/window.h"
#include "x11/x11.h"

namespace {

// How long the end asks the server where the window stands before it takes
// the place the window last had.
constexpr int kServerAnswerMs = 500;

std::string escaped(const std::string& text) { return OStrUtils::escapeJsString(text.c_str()); }

// A page function by name: identifiers joined by dots, nothing that could
// end the statement or call something else.
bool isFunctionName(const std::string& name) {
  bool atStart = true;
  for (char c : name) {
    bool letter = std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$';
    bool digit = std::isdigit(static_cast<unsigned char>(c));
    if (c == '.' && !atStart) {
      atStart = true;
    } else if (letter || (digit && !atStart)) {
      atStart = false;
    } else {
      return false;
    }
  }
  return !atStart;
}

// The system's reason of a failure as the page gets it: its text, in the
// system's language, and its errno name, by which the page says it in its
// own (g_recovery.reasonText).
std::string reasonArguments(int error) {
  return "\"" + escaped(OPosixUtils::errorText(error)) + "\", \"" + OPosixUtils::errorName(error) + "\"";
}

// The extension of `path`, lower case, without its dot; "" for none.
std::string extensionOf(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return "";
  }
  std::string extension = path.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

}  // namespace

// ---------------------------------------------------------------------------
// Dispatch

void OAppQuennel::_onUiMessage(const std::vector<std::string>& args, void* context) {
  if (!OASSERT(context)) {
    return;
  }
  static_cast<OAppQuennel*>(context)->_dispatch(args);
}

void OAppQuennel::_dispatch(const std::vector<std::string>& args) {
  if (args.empty()) {
    OLOG_ERROR("A page message without a name cannot be processed!");
    return;
  }
  if (m_messageHandlers.empty()) {
    _initMessageHandlers();
  }
  // The host's own messages begin with "_"; anything else came from a page
  // that is alive.
  if (args[0].rfind('_', 0) != 0) {
    m_closeAsked = false;
  }
  auto found = m_messageHandlers.find(args[0]);
  if (found == m_messageHandlers.end()) {
    OLOG_ERROR("Message %s cannot be processed!", args[0].c_str());
    return;
  }
  found->second(args);
}

void OAppQuennel::_initMessageHandlers() {
  using Handler = void (OAppQuennel::*)(const std::vector<std::string>&);
  struct Row {
    const char* name;
    // The least number of elements, the name included; 0 tests nothing.
    unsigned least;
    Handler handler;
  };
  static const Row rows[] = {
      {"_created_", 0, &OAppQuennel::_onCreated},
      {"_close_", 0, nullptr},
      {"_page_ended_", 0, &OAppQuennel::_onPageEnded},
      {"qn_close_win", 0, &OAppQuennel::_onCloseWin},
      {"qn_fill_fd", 2, &OAppQuennel::_onFillFd},
      {"qn_context_fd", 1, &OAppQuennel::_onContextFd},
      {"qn_file_new", 1, &OAppQuennel::_onFileNew},
      {"qn_file_load", 2, &OAppQuennel::_onFileLoad},
      {"qn_file_save", 3, &OAppQuennel::_onFileSave},
      {"qn_save_image", 3, &OAppQuennel::_onSaveImage},
      {"qn_load_image", 3, &OAppQuennel::_onLoadImage},
      {"qn_capture_area", 5, &OAppQuennel::_onCaptureArea},
      {"qn_click_to_position", 3, &OAppQuennel::_onClickToPosition},
      {"qn_show_position", 3, &OAppQuennel::_onShowPosition},
      {"qn_keycode_press", 2, &OAppQuennel::_onKeycodePress},
      {"qn_launch", 2, &OAppQuennel::_onLaunch},
      {"qn_record", 2, &OAppQuennel::_onRecord},
      {"qn_record_stop", 1, &OAppQuennel::_onRecordStop},
      {"qn_request_options", 1, &OAppQuennel::_onRequestOptions},
      {"qn_save_options", 2, &OAppQuennel::_onSaveOptions},
      {"qn_exec_abort", 1, &OAppQuennel::_onExecAbort},
      {"qn_app_ready", 0, &OAppQuennel::_onAppReady},
      {"qn_disable_intro", 1, &OAppQuennel::_onDisableIntro},
      {"qn_pdb_view", 3, &OAppQuennel::_onPdbView},
      {"qn_exec_command", 2, &OAppQuennel::_onExecCommand},
      {"qn_cancel_command", 2, &OAppQuennel::_onCancelCommand},
      {"qn_quick_mode", 2, &OAppQuennel::_onQuickMode},
      {"qn_active_side_panels", 1, &OAppQuennel::_onActiveSidePanels},
      {"qn_fake_href", 2, &OAppQuennel::_onFakeHref},
      {"qn_get_time_now", 3, &OAppQuennel::_onGetTimeNow},
      {"qn_recovery_copy", 3, &OAppQuennel::_onRecoveryCopy},
      {"qn_recovery_set_aside", 1, &OAppQuennel::_onRecoverySetAside},
      {"qn_recovery_edit", 5, &OAppQuennel::_onRecoveryEdit},
  };
  for (const Row& row : rows) {
    m_messageHandlers[row.name] = [this, row](const std::vector<std::string>& args) {
      if (args.size() < row.least) {
        OLOG_ERROR("Too few args (%zu of %u)!", args.size(), row.least);
        return;
      }
      if (row.handler) {
        (this->*row.handler)(args);
      }
    };
  }
}

void OAppQuennel::_reply(const std::string& statement) {
  m_webInterface->exec(OWebInterfaceBase::ExecScript, statement.c_str(), nullptr);
}

std::string OAppQuennel::_joinQuoted(const std::vector<std::string>& texts, const std::string& quote,
                                     const std::string& separator) {
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) {
      joined += quote + separator + quote;
    }
    joined += texts[i];
  }
  return joined;
}

// ---------------------------------------------------------------------------
// The editor's start and end

void OAppQuennel::_close() {
  m_performer.reset();
  // A copy that lives only in memory, or whose file someone removed, gets a
  // last chance at the disk.
  bool removed = !m_recoveryCopies.heldFile().empty() && !m_recoveryCopies.isOnDisk();
  if ((!m_copyFailure.empty() || removed) && !m_recoveryText.empty()) {
    _keepRecoveryCopy();
  }
  OWindow window = m_webInterface->getLocalWindow();
  const char* key = _state().get("quick_view_enabled").toBool() ? "quick_view_pos" : "full_view_pos";
  // Where the server has the window, when it answers at all; else as the
  // window last stood: a server that does not answer must not hold the end.
  uint32_t serverNow = 0;
  ORectBase<int> rect = OX11::serverTime(OX11::threadDisplay(), serverNow, kServerAnswerMs) ? window.getRect()
                                                                                            : window.getKnownRect();
  // No window (the page host has none open): the stored placement stays.
  if (!rect.isEmpty()) {
    m_appState.setRect(key, rect);
  }
  // A state that cannot be written has said why; the window closes all the
  // same, with the state of the last run kept.
  (void)m_appState.save();
  // A copy still held is left for the next start, which may begin before
  // this run is quite over.
  m_recoveryCopies.leave();
  m_webInterface->closeAll();
  m_isClosing = true;
  m_closeAsked = false;
}

// The page agreed to close: its unsaved changes were saved or discarded.
// A close that goes through without it keeps the copy.
void OAppQuennel::_onCloseWin(const std::vector<std::string>&) {
  _dropRecoveryCopy();
  _close();
}

void OAppQuennel::_onAppReady(const std::vector<std::string>&) {
  m_pageReady = true;
  // Unsaved changes that an earlier run left behind, once a run: offered
  // in place of the start document, as after a reload; those of the start
  // document first.
  bool leftBehind = !std::exchange(m_leftCopyLooked, true) && m_recoveryText.empty() &&
                    _adoptLeftBehind(_startDocument());
  if (!m_pageEndReason.empty()) {
    _answerRestartedPage();
  } else if (leftBehind) {
    _offerRecoveryCopy("program");
  } else {
    _openStartDocument(_startDocument());
    if (_state().get("show_intro").toBool()) {
      _reply("showIntro();");
    }
  }
  _tellCopiesFound();
}

void OAppQuennel::_tellCopiesFound() {
  if (!m_setAsideCopies.empty() || !m_unreadableCopies.empty()) {
    auto list = [](const std::vector<std::string>& files) {
      return files.empty() ? std::string("[]") : "[\"" + _joinQuoted(files, "\"", ", ") + "\"]";
    };
    _reply("g_recovery.onUnreadableCopies(" + list(m_setAsideCopies) + ", " + list(m_unreadableCopies) + ");");
    m_setAsideCopies.clear();
    m_unreadableCopies.clear();
  }
  const std::string& refused = m_recoveryCopies.refusedFolder();
  if (!refused.empty() && refused != m_recoveryCopies.folder() && !std::exchange(m_refusedFolderTold, true)) {
    _reply("g_recovery.onFolderRefused(\"" + escaped(refused) + "\", \"" + escaped(m_recoveryCopies.folder()) +
           "\");");
  }
}

bool OAppQuennel::_adoptLeftBehind(const std::string& preferred) {
  OQNAppData::RecoveryCopies::Survey survey;
  std::optional<OQNAppData::RecoveryCopies::Copy> left = m_recoveryCopies.adoptLeftBehind(preferred, &survey);
  m_otherLeftCopies = survey.others;
  for (const std::string& file : survey.setAside) {
    m_setAsideCopies.push_back(escaped(file));
  }
  for (const std::string& file : survey.unreadable) {
    m_unreadableCopies.push_back(escaped(file));
  }
  if (!left) {
    return false;
  }
  m_recoveryPath = left->path;
  m_recoveryText = left->text;
  m_recoveryStamp = left->stamp;
  m_recoveryBehind = left->behind;
  m_recoveryLeftBehind = true;
  return true;
}

void OAppQuennel::_offerNextLeftBehind() {
  if (m_otherLeftCopies == 0 || !m_pageReady || m_isClosing || !m_recoveryText.empty()) {
    return;
  }
  if (_adoptLeftBehind("")) {
    _offerRecoveryCopy("program", true);
  }
  _tellCopiesFound();
}

std::string OAppQuennel::_startDocument() {
  std::string path = m_args.size() >= 2 ? m_args[1] : _state().get("current_file").getString();
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

void OAppQuennel::_openStartDocument(std::string path) {
  if (path.empty()) {
    _reply("g_docManager.newFile();");
    return;
  }
  std::replace(path.begin(), path.end(), '\\', '/');
  _reply("docManagerSettings.loadFileFunc('" + escaped(path) + "')");
}

void OAppQuennel::_answerRestartedPage() {
  std::string reason = std::exchange(m_pageEndReason, "");
  if (!m_recoveryText.empty()) {
    _offerRecoveryCopy(reason);
    // The page loaded again knows nothing of it yet.
    if (!m_copyFailure.empty()) {
      _tellCopyFailure();
    } else if (!m_copyElsewhere.empty()) {
      _tellCopyElsewhere();
    }
    return;
  }
  // The document the page had, as last opened or saved: not the one the
  // program was started with, which the person may have left since.
  _openStartDocument(_state().get("current_file").getString());
  _reply("g_recovery.onPageRestarted('" + reason + "');");
}

void OAppQuennel::_onPageEnded(const std::vector<std::string>& args) {
  m_pageReady = false;
  // Nothing more comes from that page: what it typed last is final.
  _foldRecoveryEdits();
  m_closeAsked = false;
  // Its run would go on with nothing left to show or stop it.
  m_performer.reset();
  if (args.size() >= 2 && args[1] == "stop") {
    _onPageStopped();
    return;
  }
  if (args.size() < 3 || args[1] != "reload") {
    return;
  }
  // The reason stands in a statement: only the words the page knows.
  const std::string& reason = args[2];
  m_pageEndReason = reason == "crashed" || reason == "memory" ? reason : "ended";
  _loadPage();
}

// The page offers it; without it the page opens the path as saved. A copy
// an earlier run left may be of another document than the one this run was
// started with: declining it opens the start document instead. What the
// page is told besides: the copies still to come, what became of the
// document's file since the changes began, and whether later changes than
// these could not be kept.
void OAppQuennel::_offerRecoveryCopy(const std::string& reason, bool next) {
  _foldRecoveryEdits();
  std::string declined = m_recoveryLeftBehind && !next ? "\"" + escaped(_startDocument()) + "\"" : "null";
  std::string notes = "{others: " + std::to_string(m_otherLeftCopies) + ", file: '" + _fileSinceCopy() + "'" +
                      ", behind: " + (m_recoveryBehind ? "true" : "false") + ", next: " + (next ? "true" : "false") +
                      "}";
  m_recoveryOfferOpen = true;
  _reply("var recoveryContent = \"" + escaped(m_recoveryText) + "\";\ng_recovery.onPageRestarted('" + reason +
         "', \"" + escaped(m_recoveryPath) + "\", recoveryContent, " + declined + ", " + notes + ");\n");
}

void OAppQuennel::_onRecoveryCopy(const std::vector<std::string>& args) {
  // Whatever it is, the page has answered the offer.
  m_recoveryOfferOpen = false;
  if (args[2].empty()) {
    _dropRecoveryCopy();
    _offerNextLeftBehind();
    return;
  }
  if (m_recoveryPath != args[1] || m_recoveryText.empty()) {
    // The changes begin now, from the file as it is now: one another
    // program saved after the page opened it is what they are told apart
    // from. Those of a copy restored began where the copy's did.
    m_recoveryStamp = OQNAppData::FileStamp::of(args[1], m_loaded.path == args[1] ? &m_loaded.stamp : nullptr);
  }
  m_recoveryText = args[2];
  m_recoveryEdits.clear();
  m_recoveryPath = args[1];
  m_recoveryLeftBehind = false;
  m_recoveryBehind = false;
  _keepRecoveryCopy();
}

void OAppQuennel::_onRecoveryEdit(const std::vector<std::string>& args) {
  // A keystroke follows the copy of its document, which the page sends
  // first; anything else would be made in another document.
  if (m_recoveryText.empty() || m_recoveryLeftBehind || args[1] != m_recoveryPath) {
    OLOG_ERROR("Ignored \"qn_recovery_edit\": no copy of %s is kept", args[1].c_str());
    return;
  }
  OQNAppData::PropertyEdit edit;
  char* end = nullptr;
  // An id beyond 64 bits would be read as the largest one, naming another
  // block of the same fate: refused rather than written into that block.
  errno = 0;
  edit.block = std::strtoll(args[2].c_str(), &end, 10);
  const bool inRange = errno != ERANGE;
  edit.key = args[3];
  edit.value = args[4];
  // A splice of the property's text: its position and count follow.
  bool spliceRead = args.size() < 7;
  if (!spliceRead) {
    std::size_t atEnd = 0;
    std::size_t removedEnd = 0;
    std::optional<uint64_t> at = OStrUtils::readDecimal(args[5], atEnd);
    std::optional<uint64_t> removed = OStrUtils::readDecimal(args[6], removedEnd);
    spliceRead = at && removed && atEnd == args[5].size() && removedEnd == args[6].size();
    edit.splice = OQNAppData::PropertyEdit::Splice{at.value_or(0), removed.value_or(0)};
  }
  if (args[2].empty() || !end || *end != '\0' || !inRange || !spliceRead ||
      !OQNAppData::RecoveryJournal::isWellFormed(edit)) {
    OLOG_ERROR("Ignored \"qn_recovery_edit\": block \"%s\", property \"%s\" or its value is malformed",
               args[2].c_str(), args[3].c_str());
    return;
  }
  // A whole value stands for the edits of its property before it; a splice
  // is made on top of them.
  if (!edit.splice && !m_recoveryEdits.empty() && m_recoveryEdits.back().block == edit.block &&
      m_recoveryEdits.back().key == edit.key) {
    m_recoveryEdits.back() = edit;
  } else {
    m_recoveryEdits.push_back(edit);
  }
  if (m_recoveryCopies.note(edit)) {
    return;
  }
  // Removed by someone while held, with its journal or its folder: the
  // whole copy goes again, to the folder made anew.
  if (!m_recoveryCopies.heldFile().empty() && !m_recoveryCopies.isOnDisk()) {
    _keepRecoveryCopy();
    return;
  }
  // The copy's folder no longer takes keystrokes (a full disk, a read-only
  // one): the whole copy goes at once, where it can be kept. While none can
  // be kept, it lives in memory only, and the page's next whole copy tries
  // the disk again.
  if (m_copyFailure.empty()) {
    _keepRecoveryCopy();
    return;
  }
  const std::string& failure = m_recoveryCopies.failure();
  if (failure != std::exchange(m_copyFailure, failure)) {
    _tellCopyFailure();
  }
}

void OAppQuennel::_foldRecoveryEdits() {
  if (m_recoveryEdits.empty()) {
    return;
  }
  m_recoveryText = OQNAppData::RecoveryJournal::apply(m_recoveryText, m_recoveryEdits);
  m_recoveryEdits.clear();
}

void OAppQuennel::_keepRecoveryCopy() {
  _foldRecoveryEdits();
  if (m_recoveryCopies.keep(m_recoveryPath, m_recoveryText, m_recoveryStamp)) {
    _tellCopyKept(!std::exchange(m_copyFailure, "").empty());
    // The first copy written may have gone elsewhere than asked.
    _tellCopiesFound();
    return;
  }
  // The copy in memory still outlives the page; the person learns at once
  // that it would not outlive the program.
  const std::string& failure = m_recoveryCopies.failure();
  if (failure != std::exchange(m_copyFailure, failure)) {
    _tellCopyFailure();
  }
}

// The page shows where the copy is kept once the usual folder could not
// take it, and nothing once it lies where asked; said when that changes, or
// when it showed a failure before.
void OAppQuennel::_tellCopyKept(bool failedBefore) {
  const std::string& why = m_recoveryCopies.displacedBy();
  std::string elsewhere = why.empty() ? "" : m_recoveryCopies.folder() + "\n" + why;
  if (elsewhere == m_copyElsewhere && !failedBefore) {
    return;
  }
  m_copyElsewhere = elsewhere;
  if (elsewhere.empty()) {
    _reply("g_recovery.onCopyKept();");
    return;
  }
  _tellCopyElsewhere();
}

void OAppQuennel::_tellCopyElsewhere() {
  _reply("g_recovery.onCopyFailed(\"" + escaped(m_recoveryCopies.usualFolder()) + "\", \"" +
         escaped(m_recoveryCopies.displacedBy()) + "\", \"" + escaped(m_recoveryCopies.displacedCode()) + "\", \"" +
         escaped(m_recoveryCopies.folder()) + "\");");
}

void OAppQuennel::_tellCopyFailure() {
  // The failure takes the banner's place.
  m_copyElsewhere.clear();
  _reply("g_recovery.onCopyFailed(\"" + escaped(m_recoveryCopies.folder()) + "\", \"" + escaped(m_copyFailure) +
         "\", \"" + escaped(m_recoveryCopies.failureCode()) + "\");");
}

// What became of the held copy's document file since its changes began:
// "saved" (again, or made), "gone" (moved or deleted), "unchanged", or ""
// when that is not known (a copy of an earlier version, a file that cannot
// be looked at, a document that never had a file).
std::string OAppQuennel::_fileSinceCopy() const {
  using Kind = OQNAppData::FileStamp::Kind;
  OQNAppData::FileStamp now = OQNAppData::FileStamp::of(m_recoveryPath);
  if (m_recoveryPath.empty() || m_recoveryStamp.kind == Kind::Unknown || now.kind == Kind::Unknown) {
    return "";
  }
  if (now.kind == Kind::Missing) {
    return m_recoveryStamp.kind == Kind::Present ? "gone" : "";
  }
  return m_recoveryStamp.changedSince(now) ? "saved" : "unchanged";
}

void OAppQuennel::_onRecoverySetAside(const std::vector<std::string>& args) {
  // Only a copy offered can be found unrestorable; at any other time the
  // copy held is the page's current one, valid and not to be set aside.
  if (!std::exchange(m_recoveryOfferOpen, false)) {
    OLOG_ERROR("Ignored \"qn_recovery_set_aside\": no kept copy is offered");
    return;
  }
  bool chosen = args.size() >= 2 && args[1] == "open";
  std::string file = m_recoveryCopies.setAside(chosen ? OQNAppData::RecoveryCopies::Aside::Chosen
                                                      : OQNAppData::RecoveryCopies::Aside::Damaged);
  if (chosen && file.empty()) {
    // The copy could not be moved (logged), or the changes live only in
    // memory: the page restores them rather than open the file over them,
    // and says they were not set aside.
    m_recoveryOfferOpen = true;
    _reply("g_recovery.onCopySetAside(\"\", 'open');");
    return;
  }
  if (file.empty()) {
    // It stays where it is, for a person to look at; this run lets go of it.
    m_recoveryCopies.leave();
  }
  _forgetRecoveryCopy();
  _reply("g_recovery.onCopySetAside(\"" + escaped(file) + "\"" + (chosen ? ", 'open'" : "") + ");");
  _offerNextLeftBehind();
}

void OAppQuennel::_dropRecoveryCopy() {
  m_recoveryCopies.drop();
  _forgetRecoveryCopy();
}

void OAppQuennel::_forgetRecoveryCopy() {
  m_recoveryText.clear();
  m_recoveryEdits.clear();
  m_recoveryPath.clear();
  m_recoveryLeftBehind = false;
  m_recoveryBehind = false;
  // Nothing is left that would need keeping.
  bool told = !std::exchange(m_copyFailure, "").empty();
  told = !std::exchange(m_copyElsewhere, "").empty() || told;
  if (told) {
    _reply("g_recovery.onCopyKept();");
  }
}

void OAppQuennel::_onDisableIntro(const std::vector<std::string>&) { _state().set("show_intro", false); }

void OAppQuennel::_onActiveSidePanels(const std::vector<std::string>& args) {
  // Without names the value stays null, which removes the key.
  OVariant panels;
  for (std::size_t i = 1; i < args.size(); ++i) {
    panels.set(static_cast<int64_t>(i - 1), args[i]);
  }
  _state().set("active_side_panels", panels);
}

// ---------------------------------------------------------------------------
// Documents and images

void OAppQuennel::_onFileNew(const std::vector<std::string>&) { _state().set("current_file", ""); }

void OAppQuennel::_onFileLoad(const std::vector<std::string>& args) {
  const std::string& path = args[1];
  std::string text;
  if (int error = OFile::readAllTextOrReason(path.c_str(), text); error != 0) {
    OLOG_ERROR("Cannot read the document %s: %s", path.c_str(), OPosixUtils::errorText(error).c_str());
    _reply("g_docManager.onFileLoaded(\"" + escaped(path) + "\", null, " + reasonArguments(error) + ");");
    return;
  }
  m_loaded = {path, OQNAppData::FileStamp::ofRead(path, text)};
  // The page's JSON reader refuses the mark that editors elsewhere write.
  OStrUtils::dropByteOrderMark(text);
  _state().set("current_file", path);
  _reply("var jsonContent = \"" + escaped(text) + "\";\ng_docManager.onFileLoaded(\"" + escaped(path) +
         "\", jsonContent);\n");
}

void OAppQuennel::_onFileSave(const std::vector<std::string>& args) {
  const std::string& path = args[1];
  std::string statement = "g_docManager.onFileSaved(\"" + escaped(path) + "\"";
  OSafeFileWriter writer(path);
  bool opened = writer.isOpen();
  if (opened && writer.write(args[2].data(), args[2].size()) && writer.commit()) {
    _state().set("current_file", path);
    statement += ");";
  } else {
    // The system's reason, which the page says in its own words, and the
    // way out it offers: another folder (Save As).
    if (opened) {
      writer.cancel();
    }
    int error = writer.error() != 0 ? writer.error() : EIO;
    statement += ", \"_OT('The file cannot be saved.')\", " + reasonArguments(error) + ");";
  }
  _reply(statement);
}

void OAppQuennel::_onSaveImage(const std::vector<std::string>& args) {
  const char* error = nullptr;
  std::vector<uint8_t> bytes;
  if (!ODataUtils::decodeBase64(args[2].c_str(), bytes)) {
    error = "_OT('Failed to decode image')";
  } else if (!OFile::save(args[1].c_str(), bytes.data(), bytes.size())) {
    error = "_OT('Failed to save image to file')";
  }
  std::string statement = "g_propsIO.capture._onImageSaved(";
  if (error) {
    statement += std::string("\"") + error + "\"";
  }
  _reply(statement + ");");
}

void OAppQuennel::_onLoadImage(const std::vector<std::string>& args) {
  const std::string& path = args[1];
  std::vector<uint8_t> bytes;
  std::string refused = "g_propsIO.capture._onImageLoaded('" + escaped(args[2]) + "', '', '" + escaped(path) + "', ";
  // A file that cannot be read, or whose bytes are no picture of its
  // kind, is refused now, naming the file and why, rather than failing
  // the run that would search for it.
  if (int error = OFile::readAllOrReason(path.c_str(), bytes); error != 0) {
    OLOG_ERROR("Cannot read the image %s: %s", path.c_str(), OPosixUtils::errorText(error).c_str());
    _reply(refused + reasonArguments(error) + ");");
    return;
  }
  std::string extension = extensionOf(path);
  std::shared_ptr<OFrame> picture = OImage::loadFromMemory(bytes, ("." + extension).c_str());
  if (!picture || picture->getWidth() <= 0 || picture->getHeight() <= 0) {
    OLOG_ERROR("The image %s does not decode as a .%s picture", path.c_str(), extension.c_str());
    _reply(refused + "\"\", \"\", '" + escaped(extension) + "');");
    return;
  }
  std::string base64;
  ODataUtils::encodeBase64(bytes.data(), static_cast<unsigned>(bytes.size()), base64);
  _reply("g_propsIO.capture._onImageLoaded('" + escaped(args[2]) + "', '" + base64 + "');");
}

// ---------------------------------------------------------------------------
// Options

void OAppQuennel::_onRequestOptions(const std::vector<std::string>&) {
  _reply("g_algManager._setOptionsInfo(" + _settingsData().toJson() + ");");
}

void OAppQuennel::_onSaveOptions(const std::vector<std::string>& args) {
  bool saved = m_settings.save(args[1].c_str());
  _reply(std::string("g_algManager.onOptionsSaveEnded(") + (saved ? "true" : "false") + ");");
}

// ---------------------------------------------------------------------------
// Runs

// The previous macro is stopped first: two macros must never inject input
// at once, and its end report must come before anything of the new run.
void OAppQuennel::_onLaunch(const std::vector<std::string>& args) {
  m_performer.reset();
  m_performer = std::make_unique<OQNPerformer>(args[1], m_webInterface, &m_inputManager);
  _watchRunningBlock();
}

void OAppQuennel::_onExecAbort(const std::vector<std::string>& args) {
  m_performer.reset();
  bool flag = args.size() >= 2 && args[1] == "true";
  _reply(std::string("g_algManager.onLaunchEnd(true, ") + (flag ? "true" : "false") + ");");
}

// ---------------------------------------------------------------------------
// The window's view mode

ORectBase<int> OAppQuennel::_getViewRect(bool quick, const ORectBase<int>& stored, const ORectBase<int>& desk) {
  bool overlaps = std::max(stored.left, desk.left) < std::min(stored.right, desk.right) &&
                  std::max(stored.top, desk.top) < std::min(stored.bottom, desk.bottom);
  if (overlaps) {
    return stored;
  }
  if (quick) {
    return {desk.right - 300, desk.top, desk.right, desk.top + 400};
  }
  ORectBase<int> half = desk;
  half.scale({desk.getWidth() / 2, desk.getHeight() / 2},
             {(desk.left + desk.right) / 2, (desk.top + desk.bottom) / 2});
  return half;
}

void OAppQuennel::_onQuickMode(const std::vector<std::string>& args) {
  bool quick = args[1] == "1";
  OWindow window = m_webInterface->getLocalWindow();
  window.setTopmost(quick);
  if (quick == _state().get("quick_view_enabled").toBool()) {
    return;
  }
  ORectBase<int> target = m_appState.getRect(quick ? "quick_view_pos" : "full_view_pos");
  ORectBase<int> current = window.getRect();
  // No window to measure: the mode being left keeps what it had.
  if (!current.isEmpty()) {
    m_appState.setRect(quick ? "full_view_pos" : "quick_view_pos", current);
  }
  target = _getViewRect(quick, target, OWindow().getRect());
  window.setRect(target);
  _state().set("quick_view_enabled", quick);
  _reply("correctBlockPositions();");
}

// ---------------------------------------------------------------------------
// Links and time

bool OAppQuennel::_isOpenableLink(const std::string& url) {
  if (url.size() != std::strlen(url.c_str())) {
    return false;
  }
  char* scheme = g_uri_parse_scheme(url.c_str());
  bool openable = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0 ||
                             g_ascii_strcasecmp(scheme, "mailto") == 0);
  g_free(scheme);
  return openable;
}

// Through the desktop's default handler, never a shell: the address is
// one argument of the program that opens it, whatever it holds.
void OAppQuennel::_onFakeHref(const std::vector<std::string>& args) {
  const std::string& url = args[1];
  if (!_isOpenableLink(url)) {
    OLOG_ERROR("Refused to open %s: only web and mail addresses are opened", url.c_str());
    return;
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    OLOG_ERROR("Cannot open %s: %s", url.c_str(), error ? error->message : "unknown error");
  }
  g_clear_error(&error);
}

std::string OAppQuennel::_formatTime(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  std::time_t seconds = system_clock::to_time_t(time);
  auto milliseconds = duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
  if (milliseconds < 0) {
    milliseconds += 1000;
  }
  std::tm local{};
  localtime_r(&seconds, &local);
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << std::put_time(&local, "%Y-%m-%d %H:%M:%S") << ':' << std::setw(3) << std::setfill('0') << milliseconds;
  return text.str();
}

void OAppQuennel::_onGetTimeNow(const std::vector<std::string>& args) {
  if (!isFunctionName(args[1])) {
    OLOG_ERROR("Not a page function: %s", args[1].c_str());
    return;
  }
  _reply(args[1] + "('" + escaped(args[2]) + "', '" + _formatTime(std::chrono::system_clock::now()) + "');");
}
