#pragma once
// The journal beside a kept copy: the keystrokes typed since the copy was
// written, so that each reaches the disk at once without the whole
// document being written again at every key (a document with pictures may
// be megabytes). A keystroke is one change: a property of one block set to
// a new value, or removed; the page writes the whole copy again whenever
// anything else changes, and now and then while typing.
//
// The file is a header line that names the copy it belongs to, then one
// record a keystroke:
//
//   "qnjournal 2 " COPY-TOKEN " " COPY-SIZE " " COPY-HASH "\n"
//   PAYLOAD-SIZE " " PAYLOAD-HASH "\n" PAYLOAD "\n"
//
// where the token is that of the one writing of the copy the journal
// follows (recovery_copies.h: a copy written again with the same bytes is
// another writing, whose journal starts anew), the sizes are decimal byte
// counts, the hashes 16 hexadecimal digits of FNV-1a 64 over the copy's
// bytes as written (header line included) and over the payload, and the
// payload is the block's id, a tab, the property's name, a tab and the
// value's JSON text (empty: the property is removed). A keystroke in a long
// text goes as a splice of the property's text instead, so that its record
// does not grow with the text: the id, a tab, the name, a tab, "~", the
// position and the count of removed characters (decimal, in UTF-16 code
// units, as the page counts them) separated by a space, a tab and the
// inserted text as one JSON string. The text spliced is the value when it
// is a string, else that of an array's first element (a literal's pair) or
// of an object's "content" member (a script's code). A copy of an earlier
// version, without a token, has "qnjournal 1 " COPY-SIZE " " COPY-HASH.
// A number in a record beyond what its field holds is damage.
// Each record is written with one write(2): a kill leaves it whole or cut
// off, and the kernel keeps what was written through a kill of the process.
// A record cut off, or whose hash does not match, ends the journal there: it
// and whatever follows are ignored. A journal whose header does not name the
// copy beside it (the program ended between the copy's replacement and the
// journal's removal) is ignored whole.
//
// Threads: none of its own; pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace OQNAppData {

// One keystroke's change of a document.
struct PropertyEdit {
  struct Splice;
  PropertyEdit() = default;
  PropertyEdit(int64_t block, std::string key, std::string value, std::optional<struct Splice> splice = std::nullopt);

  int64_t block = 0;
  // Letters, digits and "_" only.
  std::string key;
  // JSON text; empty removes the property. For a splice, the inserted
  // text as a JSON string.
  std::string value;
  // A splice of the property's text rather than its whole value: `removed`
  // UTF-16 code units at `at` replaced by `value`.
  struct Splice {
    uint64_t at = 0;
    uint64_t removed = 0;
    bool operator==(const Splice&) const = default;
  };
  std::optional<Splice> splice;
  bool operator==(const PropertyEdit&) const = default;
};

namespace RecoveryJournal {

// The header of a journal that belongs to the writing `token` of the copy
// file holding `copyBytes` ("" for a copy of an earlier version).
std::string headerFor(const std::string& copyBytes, const std::string& token);
std::string record(const PropertyEdit& edit);

// The edits of `journal` when it belongs to the writing `token` of the
// copy file `copyBytes`, up to the first record that is cut off or
// damaged; none when it belongs to another copy or writing (or is no
// journal). `name` names it in the log.
std::optional<std::vector<PropertyEdit>> read(const std::string& journal, const std::string& copyBytes,
                                              const std::string& token, const std::string& name);

// Whether the edit can be written and applied: a property name of the
// page's kind and a value that is one JSON value (or empty).
bool isWellFormed(const PropertyEdit& edit);

// The document `text` (the page's JSON) with the edits made, the last of a
// block's property winning; only the properties named change, byte for
// byte the rest stays. A text that is no document is returned as it is,
// and an edit of a block it does not hold is dropped (both logged). A
// splice that does not fit the text it changes (no such property, no text,
// or a range beyond it) is damage: it and the edits after it, which were
// typed on top of it, are not made (logged).
std::string apply(const std::string& text, const std::vector<PropertyEdit>& edits);

}  // namespace RecoveryJournal

}  // namespace OQNAppData
