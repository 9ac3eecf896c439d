/*
 * Turns JSON text into boost::json values and reads typed values out of them, with errors that
 * name where in the document they happened. parse runs Boost's basic parser with a handler that
 * builds the value tree and converts decimal numbers again; documents up to the size limit reuse
 * one parser per thread. Each Decoder links to its parent, so codingPath can rebuild the route
 * from the top to the current value. The Decodable readers report null as valueNotFound, a wrong
 * JSON kind as typeMismatch, and a number that does not fit as dataCorrupted.
 */
#include "platform/json/decoder.hpp"

#include <algorithm>
#include <boost/describe/enum_to_string.hpp>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value_stack.hpp>
#include <charconv>
#include <cmath>
#include <string>

#include "platform/json/key_conversion.hpp"

namespace quib::platform::json {
namespace {

// All three Boost number kinds read as "number", since the message names the JSON kind and not the
// storage.
const char* jsonTypeName(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      return "null value";
    case boost::json::kind::bool_:
      return "bool";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
      return "number";
    case boost::json::kind::string:
      return "string";
    case boost::json::kind::array:
      return "array";
    case boost::json::kind::object:
      return "dictionary";
  }
  return "value";
}

std::string describePath(const CodingPath& path) {
  std::string text = pathText(path);
  // An empty path means the top-level value, which would otherwise leave a blank in "at ...".
  return text.empty() ? "the top level" : text;
}

}  // namespace

// Keys are joined with dots and indices are appended in brackets with no dot. For example, the
// path "servers", 2, "name" gives "servers", then "servers[2]", then "servers[2].name".
std::string pathText(const CodingPath& path) {
  std::string text;
  for (const auto& element : path) {
    if (const auto* key = std::get_if<std::string>(&element)) {
      if (!text.empty()) text.push_back('.');
      text += *key;
    } else {
      text += "[" + std::to_string(std::get<std::size_t>(element)) + "]";
    }
  }
  return text;
}

// The message reads, for example, "typeMismatch at servers[2].name: Expected to decode String but
// found number instead."
DecodingError::DecodingError(Kind kind, CodingPath path, std::string debugDescription)
    : Error(std::string(kindName(kind)) + " at " + describePath(path) + ": " + debugDescription),
      kind_(kind),
      path_(std::move(path)),
      debugDescription_(std::move(debugDescription)) {}

const char* DecodingError::kindName(Kind kind) {
  return boost::describe::enum_to_string(kind, "unknown");
}

CodingPath Decoder::codingPath() const {
  CodingPath path;
  // Walks from the innermost decoder outward, so the path is built backwards and reversed at the
  // end; a decoder that is neither key nor index adds nothing.
  for (const Decoder* d = this; d; d = d->parent_) {
    if (d->element_ == Element::key) {
      path.emplace_back(std::string(d->key_));
    } else if (d->element_ == Element::index) {
      path.emplace_back(d->index_);
    }
  }
  std::reverse(path.begin(), path.end());
  return path;
}

void Decoder::typeMismatch(std::string_view expected) const {
  // Nothing is returned after fail here or in its callers, so control must not come back from
  // fail.
  fail(DecodingError::Kind::typeMismatch, "Expected to decode " + std::string(expected) +
                                              " but found " + jsonTypeName(value()) + " instead.");
}

void Decoder::requireNonNull(std::string_view expected) const {
  // Null is checked before the kind, so a null where a String is expected reports valueNotFound,
  // not typeMismatch.
  if (value().is_null()) {
    fail(DecodingError::Kind::valueNotFound,
         "Expected " + std::string(expected) + " value but found null instead.");
  }
}

// Checking once on construction lets find and allKeys call get_object with no further checks.
Decoder::Keyed::Keyed(const Decoder& decoder) : decoder_(decoder) {
  decoder_.requireNonNull("Dictionary");
  if (!decoder_.value().is_object()) decoder_.typeMismatch("Dictionary");
}

const boost::json::value* Decoder::Keyed::find(std::string_view key) const {
  const auto& object = decoder_.value().get_object();
  if (decoder_.options().convertFromSnakeCase) {
    // The converted key lengths are cached and rebuilt only when the member count changes, so this
    // relies on the object's members staying the same between lookups.
    if (convertedLengths_.size() != object.size()) {
      convertedLengths_.clear();
      for (const auto& member : object) {
        convertedLengths_.push_back(static_cast<std::uint32_t>(convertedKeyLength(member.key())));
      }
    }
    // When two members convert to the same name, the last one wins.
    for (std::size_t i = object.size(); i-- > 0;) {
      const auto& member = object.begin()[i];
      // Comparing the cached lengths first skips the full convertedKeyEquals for most members.
      if (convertedLengths_[i] == key.size() && convertedKeyEquals(member.key(), key)) {
        return &member.value();
      }
    }
    return nullptr;
  }
  // Without conversion the key must match a member exactly; if_contains gives null when none does.
  return object.if_contains(key);
}

std::vector<std::string> Decoder::Keyed::allKeys() const {
  std::vector<std::string> keys;
  for (const auto& member : decoder_.value().get_object()) {
    // Keys come out in the converted form, so each one is a name that find accepts.
    keys.push_back(decoder_.options().convertFromSnakeCase ? convertFromSnakeCase(member.key())
                                                           : std::string(member.key()));
  }
  return keys;
}

const boost::json::value& Decoder::Keyed::nullValue() {
  // One static null that lives for the whole program, so a reference to it never dangles.
  static const boost::json::value null;
  return null;
}

namespace {

// Builds the value as boost::json::parser does, except for decimal numbers:
// Boost.JSON 1.81 converts them with a fast method that is one unit in the
// last place off for about a third of all doubles, so a number we wrote in its
// shortest form would not read back as itself. The number's text is converted
// again with std::from_chars, which rounds correctly.
class PreciseHandler {
 public:
  using string_view = boost::json::string_view;
  using error_code = boost::json::error_code;

  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  boost::json::value_stack st;

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return true; }
  // The n key and value pairs already pushed are gathered into one object; arrays work the same
  // way with their n elements.
  bool on_object_end(std::size_t n, error_code&) {
    st.push_object(n);
    return true;
  }
  bool on_array_begin(error_code&) { return true; }
  bool on_array_end(std::size_t n, error_code&) {
    st.push_array(n);
    return true;
  }
  // A key or string split across input chunks builds up in the stack's characters until on_key or
  // on_string finishes it.
  bool on_key_part(string_view s, std::size_t, error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    st.push_key(s);
    return true;
  }
  bool on_string_part(string_view s, std::size_t, error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) {
    st.push_string(s);
    return true;
  }
  // A number split across chunks is gathered here, because on_double needs the whole text.
  bool on_number_part(string_view s, error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, string_view, error_code&) {
    // Integers come from the parser exactly, so their gathered text is simply dropped.
    number_.clear();
    st.push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, string_view, error_code&) {
    number_.clear();
    st.push_uint64(u);
    return true;
  }
  bool on_double(double d, string_view s, error_code&) {
    // Adds the last piece, so number_ holds the number's full text, and from_chars must use all of
    // it for its result to be taken.
    number_.append(s.data(), s.size());
    double exact = 0;
    const char* end = number_.data() + number_.size();
    const auto result = std::from_chars(number_.data(), end, exact);
    // Out of range (1e400) keeps what the parser made of it.
    st.push_double(result.ec == std::errc() && result.ptr == end ? exact : d);
    number_.clear();
    return true;
  }
  bool on_bool(bool b, error_code&) {
    st.push_bool(b);
    return true;
  }
  bool on_null(error_code&) {
    st.push_null();
    return true;
  }
  // Comment text is ignored; nothing from it reaches the value tree.
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  std::string number_;
};

boost::json::parse_options parseOptions() {
  boost::json::parse_options options;
  options.max_depth = 512;  // Boost's default of 32 refuses ordinary nested records
  return options;
}

using Parser = boost::json::basic_parser<PreciseHandler>;

boost::json::value parseWith(Parser& parser, std::string_view text,
                             boost::json::storage_ptr storage) {
  // Both resets are needed because a thread's parser is reused; new values are allocated from the
  // given storage.
  parser.reset();
  parser.handler().st.reset(std::move(storage));
  boost::json::error_code ec;
  // Passing false marks this text as the whole document. An error, unused input or an unfinished
  // document all give the same dataCorrupted error with an empty path.
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (ec || used < text.size() || !parser.done()) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                        "The given data was not valid JSON.");
  }
  return parser.handler().st.release();
}

// Above this size a document gets a parser of its own: a parser keeps the
// largest working stack it ever needed, and one kept per thread would hold a
// large answer's worth of memory for good.
constexpr std::size_t kLargeDocument = std::size_t{64} << 10;

}  // namespace

boost::json::value parse(std::string_view text, boost::json::storage_ptr storage) {
  // The limit is 64 << 10 = 65536 bytes: a 65537-byte document gets a parser that is freed on
  // return.
  if (text.size() > kLargeDocument) {
    Parser parser(parseOptions());
    return parseWith(parser, text, std::move(storage));
  }
  // thread_local keeps threads from sharing one parser's state.
  thread_local Parser parser(parseOptions());
  return parseWith(parser, text, std::move(storage));
}

boost::json::value parse(std::string_view text) {
  // Parsed documents are read, not edited: one arena per document (shared by
  // its values and freed with the last of them) saves an allocation per value.
  return parse(text, boost::json::make_shared_resource<boost::json::monotonic_resource>());
}

bool Decodable<bool>::decode(const Decoder& d) {
  d.requireNonNull("Bool");
  if (!d.value().is_bool()) d.typeMismatch("Bool");
  // Only JSON true and false count; the numbers 0 and 1 are a type mismatch here.
  return d.value().get_bool();
}

std::string Decodable<std::string>::decode(const Decoder& d) {
  d.requireNonNull("String");
  if (!d.value().is_string()) d.typeMismatch("String");
  // Copies the text out, so the result outlives the parsed document's storage.
  return std::string(d.value().get_string());
}

double Decodable<double>::decode(const Decoder& d) {
  d.requireNonNull("Double");
  const auto& v = d.value();
  if (v.is_double()) {
    // JSON has no infinity: 1e400 is a number no double holds.
    if (!std::isfinite(v.get_double())) {
      d.fail(DecodingError::Kind::dataCorrupted, "Parsed JSON number does not fit in Double.");
    }
    return v.get_double();
  }
  // Integers are accepted as doubles; a uint64 too large for a double to hold exactly is rounded.
  if (v.is_int64()) return static_cast<double>(v.get_int64());
  if (v.is_uint64()) return static_cast<double>(v.get_uint64());
  d.typeMismatch("Double");
}

std::int64_t IntegerDecoding::decodeSigned(const Decoder& d, std::int64_t min, std::int64_t max,
                                           std::string_view typeName) {
  d.requireNonNull(typeName);
  const auto& v = d.value();
  const auto outOfRange = [&]() -> std::int64_t {
    d.fail(DecodingError::Kind::dataCorrupted,
           "Parsed JSON number does not fit in " + std::string(typeName) + ".");
  };
  if (v.is_int64()) {
    const auto i = v.get_int64();
    // Narrower types pass their own bounds: for min -128 and max 127, the value 200 goes out of
    // range.
    return i < min || i > max ? outOfRange() : i;
  }
  if (v.is_uint64()) {
    const auto u = v.get_uint64();
    return u > static_cast<std::uint64_t>(max) ? outOfRange() : static_cast<std::int64_t>(u);
  }
  if (v.is_double()) {
    const double x = v.get_double();
    // 2^63 itself is out of range: compare against the exclusive bound.
    if (std::trunc(x) != x || x < static_cast<double>(min) || x >= -static_cast<double>(min) ||
        x > static_cast<double>(max)) {
      return outOfRange();
    }
    // x is whole and in range here, so the conversion keeps its value exactly.
    return static_cast<std::int64_t>(x);
  }
  d.typeMismatch(typeName);
}

std::uint64_t IntegerDecoding::decodeUnsigned(const Decoder& d, std::uint64_t max,
                                              std::string_view typeName) {
  d.requireNonNull(typeName);
  const auto& v = d.value();
  const auto outOfRange = [&]() -> std::uint64_t {
    d.fail(DecodingError::Kind::dataCorrupted,
           "Parsed JSON number does not fit in " + std::string(typeName) + ".");
  };
  if (v.is_int64()) {
    const auto i = v.get_int64();
    return i < 0 || static_cast<std::uint64_t>(i) > max ? outOfRange()
                                                        : static_cast<std::uint64_t>(i);
  }
  if (v.is_uint64()) {
    const auto u = v.get_uint64();
    return u > max ? outOfRange() : u;
  }
  if (v.is_double()) {
    const double x = v.get_double();
    // The literal is an exclusive upper bound that plays the same part as the negated min in
    // decodeSigned.
    if (std::trunc(x) != x || x < 0 || x >= 18446744073709551616.0 ||
        x > static_cast<double>(max)) {
      return outOfRange();
    }
    return static_cast<std::uint64_t>(x);
  }
  d.typeMismatch(typeName);
}

Uuid Decodable<Uuid>::decode(const Decoder& d) {
  // Read as a string first, so null or a non-string reports a String error; only malformed text
  // reaches the UUID error.
  const std::string text = d.decode<std::string>();
  auto uuid = Uuid::parse(text);
  if (!uuid) {
    d.fail(DecodingError::Kind::dataCorrupted,
           "Attempted to decode UUID from invalid UUID string.");
  }
  return *uuid;
}

}  // namespace quib::platform::json
