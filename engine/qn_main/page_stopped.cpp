// The page will not be loaded again: the person is told, in the page's
// language, what became of the unsaved document. The page cannot say it
// any more, so the texts are the program's own.

#include <array>
#include <cerrno>
#include <string>

#include "common/log.h"
#include "common/posix_utils.h"
#include "file/safe_file_writer.h"
#include "qn_main/app_quennel.h"
#include "web_interface/web_interface.h"

namespace {

struct StoppedTexts {
  const char* language;
  const char* heading;
  const char* why;
  // {0} the copy's file.
  const char* kept;
  const char* nothingUnsaved;
  // {0} the folder, {1} the reason.
  const char* onlyInMemory;
  const char* saveLabel;
  const char* saveButton;
  const char* cancelButton;
  const char* closeLabel;
  // Asked at a close while the document lives only in memory.
  const char* closeAnywayLabel;
  // {0} the file chosen, {1} the reason.
  const char* saved;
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

const StoppedTexts& textsFor(const std::string& language) {
  for (const StoppedTexts& texts : kTexts) {
    if (language == texts.language) {
      return texts;
    }
  }
  return kTexts[0];
}

// The reasons a copy cannot be kept, by the code the copies give (an errno
// name, or the program's own), in the order of kTexts' languages; the same
// words as the page's.
struct ReasonTexts {
  const char* code;
  std::array<const char*, 7> texts;
};

constexpr ReasonTexts kReasons[] = {
    {"ENOSPC",
     {"No space left on device", "Plus d'espace disponible sur le périphérique", "No queda espacio en el dispositivo",
      "设备上没有空间", "На устройстве не осталось места", "Kein Platz mehr auf dem Gerät",
      "لا توجد مساحة متبقية على الجهاز"}},
    {"EDQUOT",
     {"Disk quota exceeded", "Quota de disque dépassé", "Se ha excedido la cuota de disco", "超出磁盘配额",
      "Превышена дисковая квота", "Festplattenkontingent überschritten", "تم تجاوز حصة القرص"}},
    {"EACCES",
     {"Permission denied", "Permission refusée", "Permiso denegado", "权限不够", "Отказано в доступе",
      "Zugriff verweigert", "تم رفض الإذن"}},
    {"EPERM",
     {"Operation not permitted", "Opération non permise", "Operación no permitida", "不允许的操作", "Операция не позволена",
      "Vorgang nicht zulässig", "العملية غير مسموح بها"}},
    {"EROFS",
     {"Read-only file system", "Système de fichiers en lecture seule", "Sistema de archivos de solo lectura",
      "只读文件系统", "Файловая система доступна только для чтения", "Schreibgeschütztes Dateisystem",
      "نظام ملفات للقراءة فقط"}},
    {"ENOTDIR",
     {"Not a directory", "N'est pas un dossier", "No es un directorio", "不是目录", "Не является каталогом",
      "Ist kein Verzeichnis", "ليس مجلدًا"}},
    {"EISDIR",
     {"Is a directory", "Est un dossier", "Es un directorio", "是一个目录", "Является каталогом", "Ist ein Verzeichnis",
      "هو مجلد"}},
    {"ENOENT",
     {"No such file or directory", "Aucun fichier ou dossier de ce nom", "No existe el archivo o el directorio",
      "没有那个文件或目录", "Нет такого файла или каталога", "Datei oder Verzeichnis nicht gefunden",
      "لا يوجد ملف أو مجلد بهذا الاسم"}},
    {"EEXIST",
     {"File exists", "Le fichier existe", "El archivo ya existe", "文件已存在", "Файл существует",
      "Die Datei existiert bereits", "الملف موجود"}},
    {"EFBIG",
     {"File too large", "Fichier trop volumineux", "Archivo demasiado grande", "文件过大", "Файл слишком велик",
      "Datei zu groß", "الملف كبير جدًا"}},
    {"ELOOP",
     {"Too many levels of symbolic links", "Trop de niveaux de liens symboliques",
      "Demasiados niveles de enlaces simbólicos", "符号链接的层数过多", "Слишком много уровней символических ссылок",
      "Zu viele Ebenen symbolischer Links", "مستويات كثيرة جدًا من الروابط الرمزية"}},
    {"ENAMETOOLONG",
     {"File name too long", "Nom de fichier trop long", "Nombre de archivo demasiado largo", "文件名过长",
      "Слишком длинное имя файла", "Dateiname zu lang", "اسم الملف طويل جدًا"}},
    {"EIO",
     {"Input/output error", "Erreur d'entrée/sortie", "Error de entrada/salida", "输入/输出错误", "Ошибка ввода/вывода",
      "Ein-/Ausgabefehler", "خطأ في الإدخال/الإخراج"}},
    {"EMFILE",
     {"Too many open files", "Trop de fichiers ouverts", "Demasiados archivos abiertos", "打开的文件过多",
      "Слишком много открытых файлов", "Zu viele offene Dateien", "ملفات مفتوحة كثيرة جدًا"}},
    {"ENFILE",
     {"Too many open files in system", "Trop de fichiers ouverts dans le système",
      "Demasiados archivos abiertos en el sistema", "系统中打开的文件过多", "Слишком много открытых файлов в системе",
      "Zu viele offene Dateien im System", "ملفات مفتوحة كثيرة جدًا في النظام"}},
    {"ENOMEM",
     {"Cannot allocate memory", "Impossible d'allouer de la mémoire", "No se puede asignar memoria", "无法分配内存",
      "Невозможно выделить память", "Speicher kann nicht zugewiesen werden", "تعذّر تخصيص الذاكرة"}},
    {"EBUSY",
     {"Device or resource busy", "Périphérique ou ressource occupé", "Dispositivo o recurso ocupado", "设备或资源忙",
      "Устройство или ресурс занято", "Gerät oder Ressource belegt", "الجهاز أو المورد مشغول"}},
    {"ETXTBSY",
     {"Text file busy", "Fichier texte occupé", "Archivo de texto ocupado", "文本文件忙", "Текстовый файл занят",
      "Textdatei belegt", "الملف النصي مشغول"}},
    {"EMLINK",
     {"Too many links", "Trop de liens", "Demasiados enlaces", "链接过多", "Слишком много ссылок", "Zu viele Links",
      "روابط كثيرة جدًا"}},
    {"ESTALE",
     {"Stale file handle", "Descripteur de fichier périmé", "Descriptor de archivo obsoleto", "失效的文件句柄",
      "Устаревший дескриптор файла", "Veralteter Datei-Handle", "مقبض ملف قديم"}},
    {"EINVAL",
     {"Invalid argument", "Argument invalide", "Argumento no válido", "无效的参数", "Недопустимый аргумент",
      "Ungültiges Argument", "وسيط غير صالح"}},
    {"EAGAIN",
     {"Resource temporarily unavailable", "Ressource temporairement indisponible",
      "Recurso no disponible temporalmente", "资源暂时不可用", "Ресурс временно недоступен",
      "Ressource vorübergehend nicht verfügbar", "المورد غير متاح مؤقتًا"}},
    {"ENODEV",
     {"No such device", "Aucun périphérique de ce type", "No existe tal dispositivo", "没有那个设备",
      "Нет такого устройства", "Kein solches Gerät", "لا يوجد جهاز كهذا"}},
    {"ENXIO",
     {"No such device or address", "Aucun périphérique ou adresse de ce type",
      "No existe el dispositivo o la dirección", "没有那个设备或地址", "Нет такого устройства или адреса",
      "Kein solches Gerät oder keine solche Adresse", "لا يوجد جهاز أو عنوان كهذا"}},
    {"QN_NAMES_TAKEN",
     {"every name for it is taken", "tous les noms possibles sont déjà pris",
      "todos los nombres posibles ya están en uso", "所有可用的名称都已被占用", "все возможные имена уже заняты",
      "alle möglichen Namen sind bereits vergeben", "كل الأسماء الممكنة له مستخدمة"}},
    {"QN_NOT_YOURS",
     {"the folder is not yours alone", "le dossier n'est pas à vous seul", "la carpeta no es solo suya",
      "该文件夹并非仅属于您", "папка принадлежит не только вам", "der Ordner gehört nicht Ihnen allein",
      "المجلد ليس لك وحدك"}},
};

// The reason in the language of `texts`, by its code; the system's text for
// a code without a translation.
std::string reasonIn(const StoppedTexts& texts, const std::string& code, const std::string& text) {
  const std::size_t language = static_cast<std::size_t>(&texts - kTexts.data());
  for (const ReasonTexts& reason : kReasons) {
    if (code == reason.code) {
      return reason.texts[language];
    }
  }
  return text;
}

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
    what = filled(texts.onlyInMemory, m_recoveryCopies.folder(),
                  reasonIn(texts, m_recoveryCopies.failureCode(), m_copyFailure));
    notice.saveLabel = texts.saveLabel;
    notice.saveButton = texts.saveButton;
    notice.cancelButton = texts.cancelButton;
    // The text as it is now: the page that could change it is gone. The
    // host calls it on the main thread while this object lives.
    notice.saveTo = [this, text = m_recoveryText, &texts](const std::string& file) {
      OSafeFileWriter writer(file);
      if (writer.write(text.data(), text.size()) && writer.commit()) {
        m_savedElsewhere = file;
        return OPageStoppedNotice::Saved{true, filled(texts.saved, file)};
      }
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
  notice.text = std::string(texts.why) + "\n\n" + what;
  return notice;
}

bool OAppQuennel::_livesOnlyInMemory() const {
  return m_pageStopped && !m_recoveryText.empty() && !m_copyFailure.empty() && m_savedElsewhere.empty();
}

bool OAppQuennel::_askBeforeClosingStoppedPage() {
  if (!_livesOnlyInMemory()) {
    return false;
  }
  // The disk may have room again.
  _keepRecoveryCopy();
  if (!_livesOnlyInMemory()) {
    return false;
  }
  m_webInterface->showPageStopped(_pageStoppedNotice(StoppedNoticeAt::Close));
  return true;
}

void OAppQuennel::_onPageStopped() {
  m_pageStopped = true;
  // What lives only in memory is written once more: the disk may have room
  // again, and a close would take it.
  if (!m_recoveryText.empty() && !m_recoveryLeftBehind) {
    _keepRecoveryCopy();
  }
  m_webInterface->showPageStopped(_pageStoppedNotice(StoppedNoticeAt::Stop));
}
