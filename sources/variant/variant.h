#pragma once
// OVariant: the one dynamic value of the system (null, bool, int64, double,
// string, map). String and map payloads are shared by copies through a
// reference count, so a map changed through one copy changes for all. An array
// is a map keyed by the ints 0..n-1, and a map never holds a null value.

#include <atomic>
#include <concepts>
#include <cstdint>
#include <map>
#include <string>

class OVariant {
 public:
  enum Type { TypeNull = 0, TypeBool = 1, TypeInt = 2, TypeDouble = 3, TypeString = 4, TypeMap = 5 };
  enum Source { SourceText = 0, SourceJson = 1, SourceJsVars = 2 };
  using Map = std::map<OVariant, OVariant>;

  OVariant() noexcept : m_type(TypeNull) { m_payload.integer = 0; }
  OVariant(bool value) noexcept : m_type(TypeBool) { m_payload.integer = value ? 1 : 0; }
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  OVariant(T value) noexcept : m_type(TypeInt) {
    m_payload.integer = static_cast<int64_t>(value);
  }
  OVariant(double value) noexcept : m_type(TypeDouble) { m_payload.real = value; }
  // A null pointer gives the null value.
  OVariant(const char* text);
  OVariant(const std::string& text);
  OVariant(std::string&& text);

  OVariant(const OVariant& other) noexcept : m_type(other.m_type), m_payload(other.m_payload) {
    if (m_type >= TypeString) {
      _retain();
    }
  }
  OVariant(OVariant&& other) noexcept : m_type(other.m_type), m_payload(other.m_payload) {
    other.m_type = TypeNull;
    other.m_payload.integer = 0;
  }
  OVariant& operator=(const OVariant& other) noexcept;
  OVariant& operator=(OVariant&& other) noexcept;
  OVariant& operator=(const std::string& text);
  ~OVariant() {
    if (m_type >= TypeString) {
      _release();
    }
  }

  int getType() const { return m_type; }

  // Becomes a new map of the entries, each key as a string value.
  void assign(const std::map<std::string, OVariant>& members);
  // Reads `text` as the given source kind (SourceText, SourceJson,
  // SourceJsVars).
  bool assign(const char* text, int source);
  bool assign(const std::string& text) { return assign(text.c_str(), SourceText); }
  // Becomes null, then reads JSON at *cursor and leaves the cursor where
  // reading stopped.
  bool assignJson(const char** cursor, bool jsMode);
  // Whether the text reads as JSON only because its end closed an object,
  // array or text still open, as the end of a cut-off file does. The
  // reader accepts such a text; a reader that must have the whole of it
  // asks first.
  static bool isCutOffJson(const char* text);

  bool toBool() const;
  int64_t toInt() const;
  double toDouble() const;
  const std::string& getString() const;
  const Map& getMap() const;
  const OVariant& get(const OVariant& key) const;
  bool has(const OVariant& key) const;

  // Makes this value a map first when it is not one (a non-null old value
  // stays under the null key), then stores `value` under `key`, or removes
  // the key when `value` is null.
  void set(const OVariant& key, const OVariant& value);

  // What the writer puts where a double is NaN, which JSON has no form for:
  // null, or 0 with a logged error where a null would lose its place (the
  // reader drops nulls, so inside a list the elements after it would move).
  enum class NanForm { Null, LoggedZero };

  // Texts "true", "false" and "null" are written so that they read back as
  // texts, not as the literals.
  std::string toJson(bool jsMode = false) const;
  void appendJson(std::string& out, bool jsMode = false, NanForm nan = NanForm::Null) const;
  // JSON that every reader takes: toJson writes keys that are not texts as
  // they are ({1: "a"}), the form the page reads, where this one quotes
  // them ({"1": "a"}). For text meant for other programs.
  std::string toStandardJson() const;
  // Appends "var <name> = " (when a name is given), the JavaScript-mode JSON
  // and ";\n".
  void writeVar(const char* name, std::string& out) const;

  // Types order first (null < bool < int < double < string < map); scalars by
  // their 8 payload bytes as a signed integer, strings by unsigned bytes,
  // maps member by member.
  bool operator<(const OVariant& other) const;
  bool operator==(const OVariant& other) const;

  // The shared values returned for what is missing; never written.
  static const OVariant& nullValue();
  static const std::string& emptyString();
  static const Map& emptyMap();

  // JSON text nested deeper than this is refused rather than read.
  static constexpr std::size_t kMaxJsonDepth = 1'000'000;

 private:
  struct StringBlock {
    std::atomic<int> references{1};
    std::string text;
  };
  struct MapBlock {
    std::atomic<int> references{1};
    Map members;
  };
  class _JsonReceiver;
  friend class _JsonReceiver;

  static bool _isArray(const Map& members);
  static int _compare(const OVariant& a, const OVariant& b);
  int64_t _payloadBits() const;
  bool _readJson(const char** cursor, bool jsMode, bool* endedInside = nullptr);
  bool _assignJsVars(const char* text);
  void _appendScalarJson(std::string& out, bool jsMode, NanForm nan) const;
  enum class KeyForm { AsTheyAre, Quoted };
  void _appendJson(std::string& out, bool jsMode, NanForm nan, KeyForm keys) const;
  void _retain() const noexcept;
  void _release() noexcept;
  static void _freeMapBlock(MapBlock* block) noexcept;
  Map& _makeMap();

  int m_type;
  union Payload {
    int64_t integer;
    double real;
    StringBlock* string;
    MapBlock* map;
  } m_payload;
};
