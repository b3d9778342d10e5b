// Why a copy of the unsaved document cannot be kept, by the code the
// program gives with it (an errno name, or one of the program's own), in
// English and then in the languages of g_translationLanguages, in their
// order. The program builds this same table into itself for what it says
// once the page is gone, so that both say the same words: the table stays
// JSON, from its first brace to the line that closes it.

var g_failureReasons = {
    "ENOSPC": ["No space left on device", "Plus d'espace disponible sur le périphérique", "No queda espacio en el dispositivo", "设备上没有空间", "На устройстве не осталось места", "Kein Platz mehr auf dem Gerät", "لا توجد مساحة متبقية على الجهاز"],
    "EDQUOT": ["Disk quota exceeded", "Quota de disque dépassé", "Se ha excedido la cuota de disco", "超出磁盘配额", "Превышена дисковая квота", "Festplattenkontingent überschritten", "تم تجاوز حصة القرص"],
    "EACCES": ["Permission denied", "Permission refusée", "Permiso denegado", "权限不够", "Отказано в доступе", "Zugriff verweigert", "تم رفض الإذن"],
    "EPERM": ["Operation not permitted", "Opération non permise", "Operación no permitida", "不允许的操作", "Операция не позволена", "Vorgang nicht zulässig", "العملية غير مسموح بها"],
    "EROFS": ["Read-only file system", "Système de fichiers en lecture seule", "Sistema de archivos de solo lectura", "只读文件系统", "Файловая система доступна только для чтения", "Schreibgeschütztes Dateisystem", "نظام ملفات للقراءة فقط"],
    "ENOTDIR": ["Not a directory", "N'est pas un dossier", "No es un directorio", "不是目录", "Не является каталогом", "Ist kein Verzeichnis", "ليس مجلدًا"],
    "EISDIR": ["Is a directory", "Est un dossier", "Es un directorio", "是一个目录", "Является каталогом", "Ist ein Verzeichnis", "هو مجلد"],
    "ENOENT": ["No such file or directory", "Aucun fichier ou dossier de ce nom", "No existe el archivo o el directorio", "没有那个文件或目录", "Нет такого файла или каталога", "Datei oder Verzeichnis nicht gefunden", "لا يوجد ملف أو مجلد بهذا الاسم"],
    "EEXIST": ["File exists", "Le fichier existe", "El archivo ya existe", "文件已存在", "Файл существует", "Die Datei existiert bereits", "الملف موجود"],
    "EFBIG": ["File too large", "Fichier trop volumineux", "Archivo demasiado grande", "文件过大", "Файл слишком велик", "Datei zu groß", "الملف كبير جدًا"],
    "ELOOP": ["Too many levels of symbolic links", "Trop de niveaux de liens symboliques", "Demasiados niveles de enlaces simbólicos", "符号链接的层数过多", "Слишком много уровней символических ссылок", "Zu viele Ebenen symbolischer Links", "مستويات كثيرة جدًا من الروابط الرمزية"],
    "ENAMETOOLONG": ["File name too long", "Nom de fichier trop long", "Nombre de archivo demasiado largo", "文件名过长", "Слишком длинное имя файла", "Dateiname zu lang", "اسم الملف طويل جدًا"],
    "EIO": ["Input/output error", "Erreur d'entrée/sortie", "Error de entrada/salida", "输入/输出错误", "Ошибка ввода/вывода", "Ein-/Ausgabefehler", "خطأ في الإدخال/الإخراج"],
    "EMFILE": ["Too many open files", "Trop de fichiers ouverts", "Demasiados archivos abiertos", "打开的文件过多", "Слишком много открытых файлов", "Zu viele offene Dateien", "ملفات مفتوحة كثيرة جدًا"],
    "ENFILE": ["Too many open files in system", "Trop de fichiers ouverts dans le système", "Demasiados archivos abiertos en el sistema", "系统中打开的文件过多", "Слишком много открытых файлов в системе", "Zu viele offene Dateien im System", "ملفات مفتوحة كثيرة جدًا في النظام"],
    "ENOMEM": ["Cannot allocate memory", "Impossible d'allouer de la mémoire", "No se puede asignar memoria", "无法分配内存", "Невозможно выделить память", "Speicher kann nicht zugewiesen werden", "تعذّر تخصيص الذاكرة"],
    "EBUSY": ["Device or resource busy", "Périphérique ou ressource occupé", "Dispositivo o recurso ocupado", "设备或资源忙", "Устройство или ресурс занято", "Gerät oder Ressource belegt", "الجهاز أو المورد مشغول"],
    "ETXTBSY": ["Text file busy", "Fichier texte occupé", "Archivo de texto ocupado", "文本文件忙", "Текстовый файл занят", "Textdatei belegt", "الملف النصي مشغول"],
    "EMLINK": ["Too many links", "Trop de liens", "Demasiados enlaces", "链接过多", "Слишком много ссылок", "Zu viele Links", "روابط كثيرة جدًا"],
    "ESTALE": ["Stale file handle", "Descripteur de fichier périmé", "Descriptor de archivo obsoleto", "失效的文件句柄", "Устаревший дескриптор файла", "Veralteter Datei-Handle", "مقبض ملف قديم"],
    "EINVAL": ["Invalid argument", "Argument invalide", "Argumento no válido", "无效的参数", "Недопустимый аргумент", "Ungültiges Argument", "وسيط غير صالح"],
    "EAGAIN": ["Resource temporarily unavailable", "Ressource temporairement indisponible", "Recurso no disponible temporalmente", "资源暂时不可用", "Ресурс временно недоступен", "Ressource vorübergehend nicht verfügbar", "المورد غير متاح مؤقتًا"],
    "ENODEV": ["No such device", "Aucun périphérique de ce type", "No existe tal dispositivo", "没有那个设备", "Нет такого устройства", "Kein solches Gerät", "لا يوجد جهاز كهذا"],
    "ENXIO": ["No such device or address", "Aucun périphérique ou adresse de ce type", "No existe el dispositivo o la dirección", "没有那个设备或地址", "Нет такого устройства или адреса", "Kein solches Gerät oder keine solche Adresse", "لا يوجد جهاز أو عنوان كهذا"],
    "QN_NAMES_TAKEN": ["every name for it is taken", "tous les noms possibles sont déjà pris", "todos los nombres posibles ya están en uso", "所有可用的名称都已被占用", "все возможные имена уже заняты", "alle möglichen Namen sind bereits vergeben", "كل الأسماء الممكنة له مستخدمة"],
    "QN_NOT_YOURS": ["the folder is not yours alone", "le dossier n'est pas à vous seul", "la carpeta no es solo suya", "该文件夹并非仅属于您", "папка принадлежит не только вам", "der Ordner gehört nicht Ihnen allein", "المجلد ليس لك وحدك"]
};

// The page translates a reason by its English text, as any other.
(function () {
    Object.keys(g_failureReasons).forEach(function (code) {
        var texts = g_failureReasons[code];
        g_autoTranslations[texts[0]] = texts.slice(1);
    });
})();
