#pragma once

#include <array>
#include <boost/describe/enum.hpp>
#include <boost/describe/enum_to_string.hpp>
#include <boost/describe/enumerators.hpp>
#include <boost/mp11/algorithm.hpp>
#include <cstddef>
#include <optional>
#include <string_view>

// Enum values as text, for enums described with BOOST_DESCRIBE_ENUM next to
// their declaration: the text of a value is its enumerator's name as spelled
// in the code, so JSON, the command line and logs stay in step with the
// declaration without a hand-kept table.
//
//   enum class Edges { all, top };
//   BOOST_DESCRIBE_ENUM(Edges, all, top)
//   text::enumText(Edges::top, "all") == "top"
//   text::enumFromText<Edges>("top") == Edges::top
namespace quib::platform::text {

// The name of `value`'s enumerator; `fallback` for a value that is none.
template <class E>
std::string_view enumText(E value, const char* fallback) noexcept {
  return boost::describe::enum_to_string(value, fallback);
}

// The enumerator of exactly that name; nothing for any other text. Compared
// as a view: boost::describe::enum_from_string reads a C string, which would
// let "name\0anything" match "name".
template <class E>
std::optional<E> enumFromText(std::string_view name) noexcept {
  std::optional<E> found;
  boost::mp11::mp_for_each<boost::describe::describe_enumerators<E>>([&](auto D) {
    if (!found && name == D.name) found = D.value;
  });
  return found;
}

// Every enumerator of `E`, in declaration order.
template <class E>
inline constexpr auto kEnumerators = [] {
  using List = boost::describe::describe_enumerators<E>;
  std::array<E, boost::mp11::mp_size<List>::value> all{};
  std::size_t i = 0;
  boost::mp11::mp_for_each<List>([&](auto D) { all[i++] = D.value; });
  return all;
}();

}  // namespace quib::platform::text
