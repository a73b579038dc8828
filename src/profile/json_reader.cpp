#include "profile/json_reader.h"

#include <utf8proc.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>

namespace quill {

namespace {

using Json = nlohmann::json;

// Walks the text for the parser and counts the bytes it has taken, so that a
// type error found in a callback can say where it lies.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, const char* begin, std::size_t* taken) : at_(at), begin_(begin), taken_(taken) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    *taken_ = static_cast<std::size_t>(at_ - begin_);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  const char* begin_;
  std::size_t* taken_;
};

// "line L, column C" of the last of the first `taken` bytes, counted the way
// the parser counts in its own messages.
std::string Position(std::string_view text, std::size_t taken) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < taken && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(taken - line_start);
}

// Letter case aside, do two keys name the same field? Each character is
// compared by its simple lower- and upper-case forms.
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    utf8proc_int32_t ca, cb;
    utf8proc_ssize_t la = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(a.data() + i),
                                           static_cast<utf8proc_ssize_t>(a.size() - i), &ca);
    utf8proc_ssize_t lb = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(b.data() + j),
                                           static_cast<utf8proc_ssize_t>(b.size() - j), &cb);
    if (la <= 0 || lb <= 0) return false;  // the parser lets only valid UTF-8 through
    if (ca != cb && utf8proc_tolower(ca) != utf8proc_tolower(cb) && utf8proc_toupper(ca) != utf8proc_toupper(cb)) {
      return false;
    }
    i += static_cast<std::size_t>(la);
    j += static_cast<std::size_t>(lb);
  }
  return i == a.size() && j == b.size();
}

// One field of a record that the reader fills: a text or a 64-bit number,
// which may be optional (absent unless the key is there).
template <class Record>
struct Field {
  std::string_view key;
  std::string Record::*text = nullptr;
  std::int64_t Record::*number = nullptr;
  std::optional<std::int64_t> Record::*optional_number = nullptr;
  bool is_number() const { return number != nullptr || optional_number != nullptr; }
};

const Field<Profile> kProfileFields[] = {
    {"LocalReleasePath", &Profile::local_release_path},
    {"ConnectionType", &Profile::connection_type},
    {"Host", &Profile::host},
    {"Port", nullptr, &Profile::port},
    {"Username", &Profile::username},
    {"Password", &Profile::password},
    {"RemotetDirectory", &Profile::remote_directory},
    {"PasswordEnv", &Profile::password_env},
    {"TlsFingerprint", &Profile::tls_fingerprint},
    {"PrivateKeyFile", &Profile::private_key_file},
    {"ProtectedPassword", &Profile::protected_password},
    {"Connections", nullptr, nullptr, &Profile::connections},
};

const Field<LogEntry> kLogFields[] = {{"path", &LogEntry::path}, {"md5f", &LogEntry::md5}};

// The field that a key fills: the one of its exact name, else the one of its
// name regardless of letter case; none for an unknown key.
template <class Record>
const Field<Record>* MatchField(std::span<const Field<Record>> fields, std::string_view key) {
  for (const Field<Record>& field : fields) {
    if (field.key == key) return &field;
  }
  for (const Field<Record>& field : fields) {
    if (EqualIgnoringCase(field.key, key)) return &field;
  }
  return nullptr;
}

// Receives the parser's events and fills one record, or a list of records
// (elements may be null), from them. Type errors are noted and parsing goes on,
// so that a syntax error anywhere in the text is the one reported.
template <class Record>
class RecordReader : public nlohmann::json_sax<Json> {
 public:
  enum class Shape { kRecord, kList };

  RecordReader(Shape shape, std::span<const Field<Record>> fields, std::string_view text, const std::size_t* taken,
               Record* record, std::vector<Record>* list)
      : shape_(shape), fields_(fields), text_(text), taken_(taken), record_(record), list_(list) {}

  const std::optional<std::string>& type_error() const { return type_error_; }
  const std::optional<std::string>& syntax_error() const { return syntax_error_; }

  bool null() override {
    if (skip_depth_ > 0) return true;
    if (Where() == Place::kElement) list_->emplace_back();
    return true;
  }
  bool boolean(bool) override { return Scalar("a boolean", false); }
  bool number_integer(number_integer_t value) override {
    if (std::int64_t* target = NumberTarget()) {
      *target = value;
      return true;
    }
    return Scalar("a number", true);
  }
  bool number_unsigned(number_unsigned_t value) override {
    if (std::int64_t* target = NumberTarget()) {
      if (value <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
        *target = static_cast<std::int64_t>(value);
      } else {
        NoteTypeError(FieldName() + " is out of range: " + std::to_string(value), true);
      }
      return true;
    }
    return Scalar("a number", true);
  }
  bool number_float(number_float_t, const string_t& raw) override {
    if (NumberTarget() != nullptr) {
      bool whole = raw.find_first_of(".eE") == std::string::npos;
      NoteTypeError(
          FieldName() + (whole ? " is out of range: " : " must be a whole number without fraction or exponent: ") + raw,
          true);
      return true;
    }
    return Scalar("a number", true);
  }
  bool string(string_t& value) override {
    if (std::string* target = TextTarget()) {
      // Copied, not moved: the parser's buffer has grown to hold its longest
      // text so far, and a log of many entries would keep that much per text.
      *target = value;
      return true;
    }
    return Scalar("a string", false);
  }
  bool binary(binary_t&) override { return Scalar("binary data", false); }

  bool start_object(std::size_t) override {
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    switch (Where()) {
      case Place::kTop:
        if (shape_ == Shape::kRecord) {
          in_record_ = true;
          return true;
        }
        break;
      case Place::kElement:
        list_->emplace_back();
        in_record_ = true;
        return true;
      case Place::kMember:
        break;
    }
    return Container("an object");
  }
  bool end_object() override {
    if (skip_depth_ > 0) {
      --skip_depth_;
    } else {
      in_record_ = false;
      field_ = nullptr;
    }
    return true;
  }
  bool start_array(std::size_t) override {
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    if (Where() == Place::kTop && shape_ == Shape::kList) {
      in_list_ = true;
      return true;
    }
    return Container("an array");
  }
  bool end_array() override {
    if (skip_depth_ > 0) {
      --skip_depth_;
    } else {
      in_list_ = false;
    }
    return true;
  }
  bool key(string_t& key) override {
    if (skip_depth_ == 0) field_ = Match(key);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) override {
    // The parser's texts begin with a tag of their own, "[json.exception.parse_error.101] ".
    std::string text = error.what();
    if (text.rfind("[json.exception.", 0) == 0 && text.find("] ") != std::string::npos) {
      text.erase(0, text.find("] ") + 2);
    }
    if (text.find(" at line ") == std::string::npos) text = "parse error at " + Position(text_, position) + ": " + text;
    syntax_error_ = std::move(text);
    return false;
  }

 private:
  // Where the next value goes.
  enum class Place { kTop, kElement, kMember };
  Place Where() const {
    if (in_record_) return Place::kMember;
    if (in_list_) return Place::kElement;
    return Place::kTop;
  }
  Record& Current() { return shape_ == Shape::kRecord ? *record_ : list_->back(); }

  // The field that the value being read fills, when it is one of that kind.
  std::int64_t* NumberTarget() {
    if (skip_depth_ != 0 || Where() != Place::kMember || field_ == nullptr) return nullptr;
    if (field_->number != nullptr) return &(Current().*(field_->number));
    if (field_->optional_number != nullptr) return &(Current().*(field_->optional_number)).emplace();
    return nullptr;
  }
  std::string* TextTarget() {
    return skip_depth_ == 0 && Where() == Place::kMember && field_ != nullptr && field_->text != nullptr
               ? &(Current().*(field_->text))
               : nullptr;
  }
  std::string FieldName() const { return "the value of \"" + std::string(field_->key) + "\""; }

  const Field<Record>* Match(std::string_view key) const { return MatchField(fields_, key); }

  std::string Expected() const {
    switch (Where()) {
      case Place::kTop:
        return shape_ == Shape::kRecord ? "the document must be an object or null"
                                        : "the document must be an array or null";
      case Place::kElement:
        return "an element of the list must be an object or null";
      case Place::kMember:
        break;
    }
    return FieldName() + " must be " + (field_->is_number() ? "a whole number" : "a string");
  }

  // A scalar where none fits (a scalar for an unknown key is skipped).
  bool Scalar(const char* found, bool at_number) {
    if (skip_depth_ > 0 || (Where() == Place::kMember && field_ == nullptr)) return true;
    NoteTypeError(Expected() + ", not " + found, at_number);
    return true;
  }

  // An object or array where none fits: noted, unless its key is unknown, and skipped whole.
  bool Container(const char* found) {
    if (!(Where() == Place::kMember && field_ == nullptr)) NoteTypeError(Expected() + ", not " + found);
    skip_depth_ = 1;
    return true;
  }

  void NoteTypeError(const std::string& what, bool at_number = false) {
    if (type_error_) return;
    std::size_t taken = *taken_;
    // The parser ends a number by reading the character after it; point at the number.
    if (at_number && taken > 0 &&
        std::string_view("0123456789.eE+-").find(text_[taken - 1]) == std::string_view::npos) {
      --taken;
    }
    type_error_ = "type error at " + Position(text_, taken) + ": " + what;
  }

  Shape shape_;
  std::span<const Field<Record>> fields_;
  std::string_view text_;
  const std::size_t* taken_;
  Record* record_;
  std::vector<Record>* list_;

  bool in_list_ = false;
  bool in_record_ = false;
  const Field<Record>* field_ = nullptr;  // the field of the member being read; null for unknown keys
  int skip_depth_ = 0;                    // inside a value being skipped: its container depth
  std::optional<std::string> type_error_;
  std::optional<std::string> syntax_error_;
};

template <class Record>
Status Read(std::string_view text, typename RecordReader<Record>::Shape shape, std::span<const Field<Record>> fields,
            Record* record, std::vector<Record>* list) {
  // The parser would skip a byte-order mark silently; the program's files never have one.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
    return Error{"parse error at line 1, column 1: a byte-order mark is not allowed"};
  }
  std::size_t taken = 0;
  RecordReader<Record> reader(shape, fields, text, &taken, record, list);
  CountingIterator first(text.data(), text.data(), &taken);
  CountingIterator last(text.data() + text.size(), text.data(), &taken);
  bool parsed = false;
  try {
    parsed = Json::sax_parse(first, last, &reader);
  } catch (const std::exception& e) {
    return Error{std::string("parse error: ") + e.what()};
  }
  if (reader.syntax_error()) return Error{*reader.syntax_error()};
  if (!parsed) return Error{"parse error at " + Position(text, taken)};
  if (reader.type_error()) return Error{*reader.type_error()};
  return Status::Ok();
}

}  // namespace

Result<Profile> ParseProfile(std::string_view text) {
  Profile conf;
  Status status = Read<Profile>(text, RecordReader<Profile>::Shape::kRecord, kProfileFields, &conf, nullptr);
  if (!status) return Error{status.error()};
  return conf;
}

Result<ReleaseLog> ParseReleaseLog(std::string_view text) {
  ReleaseLog log;
  Status status = Read<LogEntry>(text, RecordReader<LogEntry>::Shape::kList, kLogFields, nullptr, &log);
  if (!status) return Error{status.error()};
  return log;
}

std::string_view ProfileFieldOf(std::string_view key) {
  const Field<Profile>* field = MatchField(std::span<const Field<Profile>>(kProfileFields), key);
  return field != nullptr ? field->key : std::string_view();
}

}  // namespace quill
