#include "platform/json/decoder.hpp"

#include <boost/json/parse.hpp>

#include "platform/json/key_conversion.hpp"

namespace quib::platform::json {
namespace {

const char* jsonTypeName(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return "null value";
    case boost::json::kind::bool_: return "bool";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: return "number";
    case boost::json::kind::string: return "string";
    case boost::json::kind::array: return "array";
    case boost::json::kind::object: return "dictionary";
  }
  return "value";
}

std::string describePath(const CodingPath& path) {
  std::string text = pathText(path);
  return text.empty() ? "the top level" : text;
}

}  // namespace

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

DecodingError::DecodingError(Kind kind, CodingPath path, std::string debugDescription)
    : Error(std::string(kindName(kind)) + " at " + describePath(path) + ": " + debugDescription),
      kind_(kind),
      path_(std::move(path)),
      debugDescription_(std::move(debugDescription)) {}

const char* DecodingError::kindName(Kind kind) {
  switch (kind) {
    case Kind::keyNotFound: return "keyNotFound";
    case Kind::valueNotFound: return "valueNotFound";
    case Kind::typeMismatch: return "typeMismatch";
    case Kind::dataCorrupted: return "dataCorrupted";
  }
  return "unknown";
}

void Decoder::typeMismatch(std::string_view expected) const {
  fail(DecodingError::Kind::typeMismatch, "Expected to decode " + std::string(expected) +
                                              " but found " + jsonTypeName(value()) +
                                              " instead.");
}

void Decoder::requireNonNull(std::string_view expected) const {
  if (value().is_null()) {
    fail(DecodingError::Kind::valueNotFound,
         "Expected " + std::string(expected) + " value but found null instead.");
  }
}

Decoder::Keyed::Keyed(const Decoder& decoder) : decoder_(decoder) {
  decoder_.requireNonNull("Dictionary");
  if (!decoder_.value().is_object()) decoder_.typeMismatch("Dictionary");
  if (decoder_.options().convertFromSnakeCase) {
    for (const auto& member : decoder_.value().get_object()) {
      converted_.insert_or_assign(convertFromSnakeCase(member.key()), &member.value());
    }
  }
}

const boost::json::value* Decoder::Keyed::find(std::string_view key) const {
  if (decoder_.options().convertFromSnakeCase) {
    const auto it = converted_.find(std::string(key));
    return it == converted_.end() ? nullptr : it->second;
  }
  return decoder_.value().get_object().if_contains(key);
}

std::vector<std::string> Decoder::Keyed::allKeys() const {
  std::vector<std::string> keys;
  for (const auto& member : decoder_.value().get_object()) {
    keys.push_back(decoder_.options().convertFromSnakeCase ? convertFromSnakeCase(member.key())
                                                           : std::string(member.key()));
  }
  return keys;
}

const boost::json::value& Decoder::Keyed::nullValue() {
  static const boost::json::value null;
  return null;
}

boost::json::value parse(std::string_view text) {
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(text, ec);
  if (ec) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                        "The given data was not valid JSON.");
  }
  return value;
}

bool Decodable<bool>::decode(const Decoder& d) {
  d.requireNonNull("Bool");
  if (!d.value().is_bool()) d.typeMismatch("Bool");
  return d.value().get_bool();
}

std::string Decodable<std::string>::decode(const Decoder& d) {
  d.requireNonNull("String");
  if (!d.value().is_string()) d.typeMismatch("String");
  return std::string(d.value().get_string());
}

double Decodable<double>::decode(const Decoder& d) {
  d.requireNonNull("Double");
  const auto& v = d.value();
  if (v.is_double()) return v.get_double();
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
    if (std::trunc(x) != x || x < 0 || x >= 18446744073709551616.0 ||
        x > static_cast<double>(max)) {
      return outOfRange();
    }
    return static_cast<std::uint64_t>(x);
  }
  d.typeMismatch(typeName);
}

Uuid Decodable<Uuid>::decode(const Decoder& d) {
  const std::string text = d.decode<std::string>();
  auto uuid = Uuid::parse(text);
  if (!uuid) {
    d.fail(DecodingError::Kind::dataCorrupted, "Attempted to decode UUID from invalid UUID string.");
  }
  return *uuid;
}

}  // namespace quib::platform::json
