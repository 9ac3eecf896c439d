#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/appintents/app_enum.hpp"
#include "platform/appintents/entity.hpp"
#include "platform/appintents/errors.hpp"
#include "platform/appintents/result.hpp"
#include "platform/date.hpp"
#include "platform/runtime/tasks.hpp"
#include "platform/text/enum_text.hpp"

// Actions: a type with a static title (and, if it likes, a parameter summary),
// an empty constructor, typed parameters and an asynchronous perform().
//
//   class PauseAppIntent : public AppIntent {
//    public:
//     static constexpr std::string_view kName = "PauseAppIntent";
//     static constexpr std::string_view title = "pause";
//     static constexpr bool runsOnMainActor = true;
//     static ParameterSummary parameterSummary() {
//       return {{ParameterSummary::text("pause_for_"), ParameterSummary::slot("minutes")}};
//     }
//
//     IntentParameter<std::optional<std::int64_t>> minutes{
//         this, {"minutes", "minutes_title", "minutes_explainer", Control::stepper}};
//
//     Awaitable<IntentResult> perform() override;
//   };
//
// Parameters register with the action they are members of, in declaration
// order, which is the order the runtime asks for them. The runtime creates an
// action with its empty constructor, fills its parameters, then calls
// perform() once; an optional parameter left empty arrives absent.
namespace quib::platform::appintents {

enum class ParameterKind { flag, integer, date, entity, entityList, enumeration };
BOOST_DESCRIBE_ENUM(ParameterKind, flag, integer, date, entity, entityList, enumeration)
// The enumerator's name, except "entities" for entityList.
std::string_view parameterKindName(ParameterKind kind);

// How a person sets an integer parameter.
enum class Control { none, stepper };

// What an action declares about one parameter. Title and description are
// localization keys.
struct ParameterOptions {
  ParameterOptions(std::string name, std::string title,
                   std::optional<std::string> description = std::nullopt,
                   Control control = Control::none)
      : name(std::move(name)),
        title(std::move(title)),
        description(std::move(description)),
        stepper(control == Control::stepper) {}

  std::string name;
  std::string title;
  std::optional<std::string> description;
  bool stepper = false;
};

struct ParameterSpec {
  std::string name;
  ParameterKind kind = ParameterKind::flag;
  bool optional = false;
  std::string title;
  std::optional<std::string> description;
  bool stepper = false;
  std::shared_ptr<const EntityTypeInfo> entityType;  // entity, entityList
  std::shared_ptr<const EnumTypeInfo> enumType;      // enumeration

  // The entity or enumeration type's name, else the kind's.
  std::string valueTypeName() const;
};

// An enumeration case as the runtime passes it: its raw value.
struct EnumValue {
  std::string rawValue;
};

// A resolved value as the runtime hands it to a parameter.
using ParameterValue =
    std::variant<bool, std::int64_t, Date, AnyEntity, std::vector<AnyEntity>, EnumValue>;

class AppIntent;

class AnyIntentParameter {
 public:
  virtual ~AnyIntentParameter() = default;
  AnyIntentParameter(const AnyIntentParameter&) = delete;
  AnyIntentParameter& operator=(const AnyIntentParameter&) = delete;

  const ParameterSpec& spec() const { return spec_; }
  // Sets what the runtime resolved; nothing leaves an optional parameter
  // absent. Throws IntentInputError for a value of the wrong kind, or nothing
  // for a required parameter.
  virtual void assign(const std::optional<ParameterValue>& value) = 0;
  virtual bool hasValue() const = 0;

 protected:
  AnyIntentParameter(AppIntent& owner, ParameterSpec spec);

 private:
  ParameterSpec spec_;
};

namespace detail {

[[noreturn]] void throwWrongKind(const ParameterSpec& spec);

template <class V>
const V& expect(const ParameterValue& value, const ParameterSpec& spec) {
  const V* v = std::get_if<V>(&value);
  if (!v) throwWrongKind(spec);
  return *v;
}

template <class T>
struct ValueTraits;

template <>
struct ValueTraits<bool> {
  static constexpr ParameterKind kind = ParameterKind::flag;
  static void describe(ParameterSpec&) {}
  static bool from(const ParameterValue& v, const ParameterSpec& s) { return expect<bool>(v, s); }
};

template <>
struct ValueTraits<std::int64_t> {
  static constexpr ParameterKind kind = ParameterKind::integer;
  static void describe(ParameterSpec&) {}
  static std::int64_t from(const ParameterValue& v, const ParameterSpec& s) {
    return expect<std::int64_t>(v, s);
  }
};

template <>
struct ValueTraits<Date> {
  static constexpr ParameterKind kind = ParameterKind::date;
  static void describe(ParameterSpec&) {}
  static Date from(const ParameterValue& v, const ParameterSpec& s) { return expect<Date>(v, s); }
};

template <AppEntity E>
const E& entityOf(const AnyEntity& entity, const ParameterSpec& spec) {
  const E* e = entity.as<E>();
  if (!e) throwWrongKind(spec);
  return *e;
}

template <AppEntity E>
struct ValueTraits<E> {
  static constexpr ParameterKind kind = ParameterKind::entity;
  static void describe(ParameterSpec& spec) { spec.entityType = entityTypeInfo<E>(); }
  static E from(const ParameterValue& v, const ParameterSpec& s) {
    return entityOf<E>(expect<AnyEntity>(v, s), s);
  }
};

template <AppEntity E>
struct ValueTraits<std::vector<E>> {
  static constexpr ParameterKind kind = ParameterKind::entityList;
  static void describe(ParameterSpec& spec) { spec.entityType = entityTypeInfo<E>(); }
  static std::vector<E> from(const ParameterValue& v, const ParameterSpec& s) {
    std::vector<E> out;
    for (const auto& entity : expect<std::vector<AnyEntity>>(v, s))
      out.push_back(entityOf<E>(entity, s));
    return out;
  }
};

template <AppEnum E>
struct ValueTraits<E> {
  static constexpr ParameterKind kind = ParameterKind::enumeration;
  static void describe(ParameterSpec& spec) { spec.enumType = enumTypeInfo<E>(); }
  static E from(const ParameterValue& v, const ParameterSpec& s) {
    const auto value = enumDescription<E>().fromRawValue(expect<EnumValue>(v, s).rawValue);
    if (!value) throwWrongKind(s);
    return *value;
  }
};

template <class T>
struct ParameterTraits : ValueTraits<T> {
  static constexpr bool optional = false;
};

template <class T>
struct ParameterTraits<std::optional<T>> : ValueTraits<T> {
  static constexpr bool optional = true;
};

template <class T>
ParameterSpec makeSpec(ParameterOptions options) {
  ParameterSpec spec;
  spec.name = std::move(options.name);
  spec.kind = ParameterTraits<T>::kind;
  spec.optional = ParameterTraits<T>::optional;
  spec.title = std::move(options.title);
  spec.description = std::move(options.description);
  spec.stepper = options.stepper;
  ParameterTraits<T>::describe(spec);
  return spec;
}

[[noreturn]] void throwMissing(const ParameterSpec& spec);

}  // namespace detail

// A parameter of type T: bool (flag), std::int64_t (integer), Date (date and
// time), an AppEntity, a std::vector of one (a list of entities), or an
// AppEnum; std::optional<...> of any of them for an optional parameter.
template <class T>
class IntentParameter final : public AnyIntentParameter {
  using Traits = detail::ParameterTraits<T>;

 public:
  IntentParameter(AppIntent* owner, ParameterOptions options)
      : AnyIntentParameter(*owner, detail::makeSpec<T>(std::move(options))) {}

  IntentParameter& operator=(T value) {
    value_ = std::move(value);
    set_ = true;
    return *this;
  }
  const T& wrappedValue() const { return value_; }
  const T& operator*() const { return value_; }
  const T* operator->() const { return &value_; }

  bool hasValue() const override {
    if constexpr (Traits::optional) {
      return value_.has_value();
    } else {
      return set_;
    }
  }

  void assign(const std::optional<ParameterValue>& value) override {
    if (!value) {
      if constexpr (Traits::optional) {
        value_.reset();
        set_ = true;
        return;
      } else {
        detail::throwMissing(spec());
      }
    }
    value_ = Traits::from(*value, spec());
    set_ = true;
  }

 private:
  T value_{};
  bool set_ = false;
};

// A parameter summary: texts (localization keys) and parameter slots.
struct ParameterSummary {
  struct Part {
    enum class Kind { text, slot };
    Kind kind = Kind::text;
    std::string value;  // the text, or the parameter's name
    bool operator==(const Part&) const = default;
  };
  std::vector<Part> parts;

  static Part text(std::string key) { return {Part::Kind::text, std::move(key)}; }
  static Part slot(std::string parameterName) {
    return {Part::Kind::slot, std::move(parameterName)};
  }

  // The summary with its texts localized and each slot written ${name}.
  std::string pattern() const;
  bool operator==(const ParameterSummary&) const = default;
};

class AppIntent {
 public:
  AppIntent() = default;
  // Parameters point back at their action, so an action stays where it was made.
  AppIntent(const AppIntent&) = delete;
  AppIntent& operator=(const AppIntent&) = delete;
  virtual ~AppIntent() = default;

  // Runs the action once. Failures are thrown; the runtime shows their
  // localized description.
  virtual Awaitable<IntentResult> perform() = 0;

  // In declaration order.
  const std::vector<AnyIntentParameter*>& parameters() const { return parameters_; }
  AnyIntentParameter* parameter(std::string_view name) const;

 private:
  friend class AnyIntentParameter;
  std::vector<AnyIntentParameter*> parameters_;
};

}  // namespace quib::platform::appintents
