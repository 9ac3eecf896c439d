#pragma once

#include <any>
#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/runtime/tasks.hpp"

// Entities: things an action parameter can name (a server, a service), with
// the query the runtime lists and resolves them through.
//
//   struct ServerEntity {
//     static constexpr std::string_view kTypeName = "ServerEntity";
//     using DefaultQuery = ServerQuery;
//     static TypeDisplayRepresentation typeDisplayRepresentation() { return {"server"}; }
//     std::string id;
//     DisplayRepresentation displayRepresentation() const { return {name, host, "server.rack"}; }
//   };
//   struct ServerQuery {
//     Awaitable<std::vector<ServerEntity>> entities(std::vector<std::string> ids);
//     Awaitable<std::vector<ServerEntity>> suggestedEntities();
//   };
//
// The runtime shows entities in pick lists and keeps a pick as its id; an id
// that comes back from entities(for:) with no entity is unresolved.
namespace quib::platform::appintents {

template <class T = void>
using Awaitable = runtime::Awaitable<T>;

// How an entity shows in a pick list. The texts are as shown (already
// localized where they are keys); the image is a system symbol name.
struct DisplayRepresentation {
  std::string title;
  std::optional<std::string> subtitle;
  std::optional<std::string> image;

  bool operator==(const DisplayRepresentation&) const = default;
};

// The name of an entity or enumeration type, a localization key.
struct TypeDisplayRepresentation {
  std::string name;

  bool operator==(const TypeDisplayRepresentation&) const = default;
};

template <class Q, class E>
concept EntityQuery = std::default_initializable<Q> &&
    requires(Q& query, std::vector<std::string> ids) {
  { query.entities(std::move(ids)) } -> std::same_as<Awaitable<std::vector<E>>>;
  { query.suggestedEntities() } -> std::same_as<Awaitable<std::vector<E>>>;
};

template <class E>
concept AppEntity = std::copy_constructible<E> && requires(const E& entity) {
  { entity.id } -> std::convertible_to<std::string>;
  { entity.displayRepresentation() } -> std::same_as<DisplayRepresentation>;
  { E::typeDisplayRepresentation() } -> std::same_as<TypeDisplayRepresentation>;
  { E::kTypeName } -> std::convertible_to<std::string_view>;
  typename E::DefaultQuery;
} && EntityQuery<typename E::DefaultQuery, E>;

// An entity of any type, as the runtime passes it around.
class AnyEntity {
 public:
  template <AppEntity E>
  static AnyEntity of(E entity) {
    AnyEntity out;
    out.id_ = entity.id;
    out.display_ = entity.displayRepresentation();
    out.value_ = std::move(entity);
    return out;
  }

  const std::string& id() const { return id_; }
  const DisplayRepresentation& displayRepresentation() const { return display_; }
  // The entity itself, when it is an E.
  template <class E>
  const E* as() const {
    return std::any_cast<E>(&value_);
  }

 private:
  std::string id_;
  DisplayRepresentation display_;
  std::any value_;
};

// An entity type seen from the runtime: its names and its default query.
struct EntityTypeInfo {
  std::string typeName;
  TypeDisplayRepresentation typeDisplayRepresentation;
  // suggestedEntities(): the pick list.
  std::function<Awaitable<std::vector<AnyEntity>>()> suggestedEntities;
  // entities(for:): those of the given ids that still exist.
  std::function<Awaitable<std::vector<AnyEntity>>(std::vector<std::string>)> entitiesFor;
};

namespace detail {

template <AppEntity E>
Awaitable<std::vector<AnyEntity>> erased(Awaitable<std::vector<E>> entities) {
  auto list = co_await std::move(entities);
  std::vector<AnyEntity> out;
  out.reserve(list.size());
  for (auto& entity : list) out.push_back(AnyEntity::of(std::move(entity)));
  co_return out;
}

// The query lives in this frame while its operation runs.
template <AppEntity E>
Awaitable<std::vector<AnyEntity>> suggested() {
  typename E::DefaultQuery query;
  co_return co_await erased<E>(query.suggestedEntities());
}

template <AppEntity E>
Awaitable<std::vector<AnyEntity>> resolved(std::vector<std::string> ids) {
  typename E::DefaultQuery query;
  co_return co_await erased<E>(query.entities(std::move(ids)));
}

}  // namespace detail

template <AppEntity E>
std::shared_ptr<const EntityTypeInfo> entityTypeInfo() {
  static const auto info = std::make_shared<const EntityTypeInfo>(
      EntityTypeInfo{std::string(E::kTypeName), E::typeDisplayRepresentation(),
                     &detail::suggested<E>, &detail::resolved<E>});
  return info;
}

}  // namespace quib::platform::appintents
