/*
 * Maps raw integer codes to the declared statuses and back, names them, and turns any caught
 * exception into a NetworkingError. One table, generated from the same macro list as the enum,
 * pairs each status with its declared name. Every name and code query goes through the same linear
 * scan of that table in declaration order. The table is built at compile time, and its length is
 * checked against the declared count.
 */
#include "networking/networking_error.hpp"

#include <algorithm>
#include <cctype>

#include "platform/http/transfer_error.hpp"

namespace quib::networking {

namespace {

struct Entry {
  NetworkingStatus status;
  std::string_view name;
};

#define QUIB_STATUS_ENTRY(name, value) Entry{NetworkingStatus::name, #name},
// Expanding the list with a stringifying entry keeps each status paired with its own spelling, so
// NetworkingStatus::notFound sits next to "notFound".
constexpr Entry kEntries[] = {QUIB_NETWORKING_STATUSES(QUIB_STATUS_ENTRY)};
#undef QUIB_STATUS_ENTRY
// Refuses to compile when the list and kNetworkingStatusCount disagree. allNetworkingStatuses
// relies on this when it copies the table into an array of exactly that size.
static_assert(std::size(kEntries) == kNetworkingStatusCount);

// Scans in declaration order, so the first entry with that raw value wins. A value that no entry
// has gives nullptr.
const Entry* entryFor(int rawValue) {
  const auto* it = std::find_if(std::begin(kEntries), std::end(kEntries), [&](const Entry& e) {
    return static_cast<int>(e.status) == rawValue;
  });
  return it == std::end(kEntries) ? nullptr : it;
}

// These tests cover ASCII letters only, so readableName does not depend on the C locale.
bool isLower(char c) {
  return c >= 'a' && c <= 'z';
}
bool isUpper(char c) {
  return c >= 'A' && c <= 'Z';
}

}  // namespace

NetworkingError::NetworkingError(Status status, std::optional<boost::json::value> jsonPayload)
    : Error(std::string(statusName(status))),
      status_(status),
      jsonPayload_(std::move(jsonPayload)) {}

NetworkingError NetworkingError::withErrorCode(int code) {
  const auto status = networkingStatus(code);
  return NetworkingError(status.value_or(Status::unknown));
}

NetworkingError NetworkingError::from(const std::exception& error) {
  // A NetworkingError comes back as a copy that keeps both its status and its JSON payload.
  if (const auto* same = dynamic_cast<const NetworkingError*>(&error)) return *same;
  if (const auto* transfer = dynamic_cast<const platform::http::TransferError*>(&error)) {
    return withErrorCode(transfer->code());
  }
  return unknownError();
}

NetworkingError NetworkingError::from(std::exception_ptr error) {
  // A null pointer has nothing to rethrow, so it maps straight to unknown. An exception not
  // derived from std::exception also ends as unknown.
  if (!error) return unknownError();
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return from(e);
  } catch (...) {
    return unknownError();
  }
}

std::string NetworkingError::errorDescription() const {
  return std::string(statusName(status_));
}

std::string NetworkingError::description() const {
  return readableName(statusName(status_));
}

const std::array<NetworkingStatus, kNetworkingStatusCount>& allNetworkingStatuses() {
  static const auto all = [] {
    std::array<NetworkingStatus, kNetworkingStatusCount> statuses{};
    for (std::size_t i = 0; i < kNetworkingStatusCount; ++i) statuses[i] = kEntries[i].status;
    return statuses;
  }();
  return all;
}

std::optional<NetworkingStatus> networkingStatus(int rawValue) {
  if (const auto* entry = entryFor(rawValue)) return entry->status;
  return std::nullopt;
}

std::string_view statusName(NetworkingStatus status) {
  if (const auto* entry = entryFor(static_cast<int>(status))) return entry->name;
  return "unknown";
}

std::string readableName(std::string_view name) {
  // A blank goes between a lower-case letter and an upper-case one, and
  // between two upper-case letters when the second starts a word ("HTTPSPort").
  std::string spaced;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (i > 0) {
      const char before = name[i - 1];
      const char here = name[i];
      const bool wordAfterLower = isLower(before) && isUpper(here);
      const bool wordAfterAcronym =
          isUpper(before) && isUpper(here) && i + 1 < name.size() && isLower(name[i + 1]);
      if (wordAfterLower || wordAfterAcronym) spaced.push_back(' ');
    }
    spaced.push_back(name[i]);
  }
  // Second pass: the first character of each word is upper-cased and the rest lower-cased, so
  // "IMUsed" becomes "IM Used" and then "Im Used". A digit at a word start stays as it is and
  // still ends the word start.
  bool wordStart = true;
  for (char& c : spaced) {
    if (c == ' ') {
      wordStart = true;
      continue;
    }
    c = wordStart ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                  : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    wordStart = false;
  }
  return spaced;
}

}  // namespace quib::networking
