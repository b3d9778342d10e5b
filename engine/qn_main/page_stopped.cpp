// The page will not be loaded again: the person is told, in the page's
// language, what became of the unsaved document. The page cannot say it
// any more, so the texts are the program's own.

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "common/log.h"
#include "common/posix_utils.h"
#include "failure_reasons_page.h"
#include "file/safe_file_writer.h"
#include "qn_main/app_quennel.h"
#include "variant/variant.h"
#include "web_interface/web_interface.h"

namespace {

// One language's wording of the notice shown once the page has stopped; textsFor matches
// `language` against the code from _pageLanguage, and filled() puts the values into the {0} and
// {1} marks.
struct StoppedTexts {
  const char* language;
  // Put before every notice's text, with a blank line between it and the text of the case.
  const char* heading;
  const char* why;
  // {0} the copy's file.
  const char* kept;
  // The case's text when there is no recovery text at all.
  const char* nothingUnsaved;
  // {0} the folder, {1} the reason.
  const char* onlyInMemory;
  // This and the two buttons below are set on the notice only in the only-in-memory case, the one
  // case that offers saving elsewhere.
  const char* saveLabel;
  const char* saveButton;
  const char* cancelButton;
  // Set on every notice, whatever the case.
  const char* closeLabel;
  // Asked at a close while the document lives only in memory.
  const char* closeAnywayLabel;
  // {0} the file chosen, {1} the reason.
  const char* saved;
  // {0} the file chosen, {1} the reason; shown when writing or committing the copy elsewhere
  // fails.
  const char* saveFailed;
};

// One row a language of the page, English first.
constexpr std::array<StoppedTexts, 7> kTexts = {{
    {"en", "The editor page keeps stopping",
     "Its process ended three times within a minute, so it is not loaded again. This happens when the disk is full "
     "or memory runs out.",
     "Your unsaved changes are kept in {0}; the next start offers them. Close the program, make room and start it "
     "again.",
     "You have no unsaved changes. Close the program, make room and start it again.",
     "Your unsaved changes could not be kept in {0}: {1}. They are only in this program's memory: save them "
     "elsewhere before you close the program.",
     "Save elsewhere\u2026", "Save", "Cancel", "Close", "Close without saving",
     "Your unsaved changes were saved to {0}. Close the program, make room and start it again.",
     "They could not be saved to {0}: {1}."},
    {"fr", "La page de l'éditeur ne cesse de s'arrêter",
     "Son processus s'est arrêté trois fois en une minute ; elle n'est donc plus rechargée. Cela arrive quand le "
     "disque est plein ou que la mémoire manque.",
     "Vos modifications non enregistrées sont conservées dans {0} ; le prochain démarrage vous les proposera. "
     "Fermez le programme, libérez de la place et relancez-le.",
     "Vous n'avez aucune modification non enregistrée. Fermez le programme, libérez de la place et relancez-le.",
     "Vos modifications non enregistrées n'ont pas pu être conservées dans {0} : {1}. Elles ne sont que dans la "
     "mémoire du programme : enregistrez-les ailleurs avant de fermer le programme.",
     "Enregistrer ailleurs\u2026", "Enregistrer", "Annuler", "Fermer", "Fermer sans enregistrer",
     "Vos modifications non enregistrées ont été enregistrées dans {0}. Fermez le programme, libérez de la place "
     "et relancez-le.",
     "Elles n'ont pas pu être enregistrées dans {0} : {1}."},
    {"es", "La página del editor se detiene una y otra vez",
     "Su proceso terminó tres veces en un minuto, por lo que no se vuelve a cargar. Esto ocurre cuando el disco "
     "está lleno o se agota la memoria.",
     "Sus cambios sin guardar se conservan en {0}; el próximo inicio se los ofrecerá. Cierre el programa, libere "
     "espacio e inícielo de nuevo.",
     "No tiene cambios sin guardar. Cierre el programa, libere espacio e inícielo de nuevo.",
     "Sus cambios sin guardar no se pudieron conservar en {0}: {1}. Solo están en la memoria de este programa: "
     "guárdelos en otro lugar antes de cerrar el programa.",
     "Guardar en otro lugar\u2026", "Guardar", "Cancelar", "Cerrar", "Cerrar sin guardar",
     "Sus cambios sin guardar se guardaron en {0}. Cierre el programa, libere espacio e inícielo de nuevo.",
     "No se pudieron guardar en {0}: {1}."},
    {"zh", "编辑器页面反复停止", "其进程在一分钟内结束了三次，因此不再重新加载。磁盘已满或内存不足时会发生这种情况。",
     "您未保存的更改已保留在 {0} 中；下次启动时会提供给您。请关闭程序，腾出空间后重新启动。",
     "您没有未保存的更改。请关闭程序，腾出空间后重新启动。",
     "您未保存的更改无法保留在 {0} 中：{1}。它们只存在于本程序的内存中：请在关闭程序之前将其保存到其他位置。",
     "保存到其他位置\u2026", "保存", "取消", "关闭", "不保存并关闭", "您未保存的更改已保存到 {0}。请关闭程序，腾出空间后重新启动。",
     "无法保存到 {0}：{1}。"},
    {"ru", "Страница редактора постоянно останавливается",
     "Её процесс завершился три раза за минуту, поэтому она больше не загружается. Так бывает, когда диск заполнен "
     "или не хватает памяти.",
     "Ваши несохранённые изменения сохранены в {0}; при следующем запуске их предложат восстановить. Закройте "
     "программу, освободите место и запустите её снова.",
     "Несохранённых изменений нет. Закройте программу, освободите место и запустите её снова.",
     "Ваши несохранённые изменения не удалось сохранить в {0}: {1}. Они есть только в памяти программы: "
     "сохраните их в другом месте, прежде чем закрыть программу.",
     "Сохранить в другом месте\u2026", "Сохранить", "Отмена", "Закрыть", "Закрыть без сохранения",
     "Ваши несохранённые изменения записаны в {0}. Закройте программу, освободите место и запустите её снова.",
     "Не удалось записать их в {0}: {1}."},
    {"de", "Die Editorseite hält immer wieder an",
     "Ihr Prozess wurde innerhalb einer Minute dreimal beendet, daher wird sie nicht erneut geladen. Das geschieht, "
     "wenn die Festplatte voll ist oder der Speicher ausgeht.",
     "Ihre ungespeicherten Änderungen sind in {0} aufbewahrt; der nächste Start bietet sie an. Schließen Sie das "
     "Programm, schaffen Sie Platz und starten Sie es erneut.",
     "Sie haben keine ungespeicherten Änderungen. Schließen Sie das Programm, schaffen Sie Platz und starten Sie "
     "es erneut.",
     "Ihre ungespeicherten Änderungen konnten nicht in {0} aufbewahrt werden: {1}. Sie sind nur im Speicher "
     "dieses Programms: Speichern Sie sie anderswo, bevor Sie das Programm schließen.",
     "Anderswo speichern\u2026", "Speichern", "Abbrechen", "Schließen", "Schließen ohne zu speichern",
     "Ihre ungespeicherten Änderungen wurden in {0} gespeichert. Schließen Sie das Programm, schaffen Sie Platz "
     "und starten Sie es erneut.",
     "Sie konnten nicht in {0} gespeichert werden: {1}."},
    {"ar", "صفحة المحرر تتوقف باستمرار",
     "انتهت عمليتها ثلاث مرات خلال دقيقة، لذلك لن يُعاد تحميلها. يحدث هذا عندما يمتلئ القرص أو تنفد الذاكرة.",
     "تم الاحتفاظ بتغييراتك غير المحفوظة في {0}؛ وسيعرضها البدء التالي. أغلق البرنامج وأفرغ مساحة ثم شغّله من "
     "جديد.",
     "ليست لديك تغييرات غير محفوظة. أغلق البرنامج وأفرغ مساحة ثم شغّله من جديد.",
     "تعذّر الاحتفاظ بتغييراتك غير المحفوظة في {0}: {1}. إنها موجودة في ذاكرة هذا البرنامج فقط: احفظها في "
     "مكان آخر قبل إغلاق البرنامج.",
     "الحفظ في مكان آخر\u2026", "حفظ", "إلغاء", "إغلاق", "إغلاق دون حفظ", "تم حفظ تغييراتك غير المحفوظة في {0}. أغلق البرنامج وأفرغ مساحة ثم شغّله من جديد.",
     "تعذّر حفظها في {0}: {1}."},
}};

// Finds the row by an exact match of its code. A code with no row gets the English row at index 0,
// and that includes a code the page's language table knows but kTexts lacks.
const StoppedTexts& textsFor(const std::string& language) {
  for (const StoppedTexts& texts : kTexts) {
    if (language == texts.language) {
      return texts;
    }
  }
  return kTexts[0];
}

// The reasons a copy cannot be kept, by the code the copies give (an errno
// name, or the program's own): the page's own table, built in, read once.
// Each code holds the reason in the languages of kTexts, in their order.
const OVariant& pageReasons() {
  // Built on the first call only, through a function-local static, which C++ initialises once even
  // when threads race. A table that cannot be read stays an empty OVariant for the rest of the run
  // and is not read again.
  static const OVariant table = [] {
    // The table runs from its first brace to the line that closes it.
    OVariant read;
    // Found by the variable's name, then by the first brace after it, then by the first newline
    // followed by "};" after that brace.
    const char* name = std::strstr(kFailureReasonsPage, "g_failureReasons");
    const char* begin = name ? std::strchr(name, '{') : nullptr;
    const char* end = begin ? std::strstr(begin, "\n};") : nullptr;
    // `end` points at that newline, so end + 2 stops just past the closing brace, and the JSON
    // parser gets the braces and what lies between them; anything other than a map is refused.
    if (!end || !read.assign(std::string(begin, end + 2).c_str(), OVariant::SourceJson) ||
        read.getType() != OVariant::TypeMap) {
      OLOG_ERROR("The page's table of failure reasons cannot be read: reasons are told in the system's words");
      return OVariant();
    }
    return read;
  }();
  return table;
}

// The reason in the language of `texts`, by its code; the system's text for
// a code without a translation.
std::string reasonIn(const StoppedTexts& texts, const std::string& code, const std::string& text) {
  // The row's index in kTexts is also the index into each code's list: for the German row it is 5.
  // The pointer subtraction needs `texts` to be an element of kTexts, which textsFor returns.
  const auto language = static_cast<int64_t>(&texts - kTexts.data());
  const OVariant& said = pageReasons().get(code).get(language);
  // Anything but a non-empty string falls back to the system's text.
  if (said.getType() != OVariant::TypeString || said.getString().empty()) {
    return text;
  }
  return said.getString();
}

// Only the first {0} and the first {1} are replaced, in that order. A text without the marks comes
// back as it was, and `second` defaults to empty for texts that hold only {0}. For example,
// filled("They could not be saved to {0}: {1}.", "a.qnsc", "No space") gives "They could not be
// saved to a.qnsc: No space.".
std::string filled(std::string text, const std::string& first, const std::string& second = "") {
  if (std::size_t at = text.find("{0}"); at != std::string::npos) {
    text.replace(at, 3, first);
  }
  if (std::size_t at = text.find("{1}"); at != std::string::npos) {
    text.replace(at, 3, second);
  }
  return text;
}

}  // namespace

// Picks the first case that holds: nothing unsaved, a copy kept on disk, a copy saved elsewhere,
// or else the text lives only in memory. Only that last case offers a save. Only at a close does
// it also offer closing without one; a call at a stop never gets the close-anyway choice.
OPageStoppedNotice OAppQuennel::_pageStoppedNotice(StoppedNoticeAt at) {
  const StoppedTexts& texts = textsFor(_pageLanguage(_settingsData().get("language")));
  OPageStoppedNotice notice;
  notice.heading = texts.heading;
  notice.closeLabel = texts.closeLabel;
  std::string what;
  if (m_recoveryText.empty()) {
    what = texts.nothingUnsaved;
  } else if (m_copyFailure.empty() && !m_recoveryCopies.heldFile().empty()) {
    what = filled(texts.kept, m_recoveryCopies.heldFile());
  } else if (!m_savedElsewhere.empty()) {
    what = filled(texts.saved, m_savedElsewhere);
  } else {
    // The folder fills {0}. The reason fills {1}: translated by the failure code, or else the
    // failure text as it stands.
    what = filled(texts.onlyInMemory, m_recoveryCopies.folder(),
                  reasonIn(texts, m_recoveryCopies.failureCode(), m_copyFailure));
    notice.saveLabel = texts.saveLabel;
    notice.saveButton = texts.saveButton;
    notice.cancelButton = texts.cancelButton;
    // The text as it is now: the page that could change it is gone. The
    // host calls it on the main thread while this object lives.
    notice.saveTo = [this, text = m_recoveryText, &texts](const std::string& file) {
      OSafeFileWriter writer(file);
      // commit runs only after a full write; a failed write skips it.
      if (writer.write(text.data(), text.size()) && writer.commit()) {
        m_savedElsewhere = file;
        return OPageStoppedNotice::Saved{true, filled(texts.saved, file)};
      }
      // A writer that reports no error number still gets EIO, so the reason has a code to look up
      // and a system text.
      int error = writer.error() != 0 ? writer.error() : EIO;
      return OPageStoppedNotice::Saved{false, filled(texts.saveFailed, file,
                                                     reasonIn(texts, OPosixUtils::errorName(error),
                                                              OPosixUtils::errorText(error)))};
    };
    if (at == StoppedNoticeAt::Close) {
      notice.closeAnywayLabel = texts.closeAnywayLabel;
      notice.closeAnyway = [this] { _close(); };
    }
  }
  // For example, at a stop with nothing unsaved, the notice is the row's `why`, a blank line, then
  // its nothingUnsaved text.
  notice.text = std::string(texts.why) + "\n\n" + what;
  return notice;
}

// True only when all four hold: the page stopped, there is recovery text, the last copy failed,
// and nothing was saved elsewhere since.
bool OAppQuennel::_livesOnlyInMemory() const {
  return m_pageStopped && !m_recoveryText.empty() && !m_copyFailure.empty() && m_savedElsewhere.empty();
}

// True when the close is held back and the notice is shown instead; false lets the close go on.
bool OAppQuennel::_askBeforeClosingStoppedPage() {
  if (!_livesOnlyInMemory()) {
    return false;
  }
  // The disk may have room again.
  _keepRecoveryCopy();
  // Asked again after the retry, so the notice shows only when the text still lives only in
  // memory.
  if (!_livesOnlyInMemory()) {
    return false;
  }
  // At Close the notice carries closeAnyway, which calls _close, for when the person gives up on
  // saving.
  m_webInterface->showPageStopped(_pageStoppedNotice(StoppedNoticeAt::Close));
  return true;
}

void OAppQuennel::_onPageStopped() {
  // Set first: _livesOnlyInMemory, which is asked at every later close, answers false until this
  // flag is set.
  m_pageStopped = true;
  // What lives only in memory is written once more: the disk may have room
  // again, and a close would take it.
  if (!m_recoveryText.empty() && !m_recoveryLeftBehind) {
    _keepRecoveryCopy();
  }
  // At Stop the notice offers saving elsewhere when the text lives only in memory, but never
  // closing without it.
  m_webInterface->showPageStopped(_pageStoppedNotice(StoppedNoticeAt::Stop));
}
