/*
 * Checks the networking status catalogue and the NetworkingError type built on it. The first test
 * pins the catalogue's size, the distinctness of its raw values, its order and its names, and the
 * lookup from a raw code back to a status. The second ties the spaced, capitalised description to
 * the case name. The last two cover the ways an error is made: from a raw HTTP code, from a
 * captured exception, and from the named helpers. Codes with no status, foreign exceptions and an
 * empty exception_ptr all end as unknown.
 */
#include "networking/networking_error.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "platform/http/transfer_error.hpp"

namespace {

using quib::networking::NetworkingError;
using quib::networking::NetworkingStatus;
using Status = NetworkingStatus;

TEST(NetworkingError, CatalogueKeepsItsDeclarationOrderRawValuesAndNames) {
  const auto& all = quib::networking::allNetworkingStatuses();
  // ASSERT rather than EXPECT, because the cases below index up to 109 and a shorter catalogue
  // would be read out of range.
  ASSERT_EQ(all.size(), 110u);
  std::set<int> rawValues;
  // Raw values go into a set, so a duplicate raw value shows up as a set smaller than the
  // catalogue, and a shared value would also break the one-to-one lookup checked below.
  for (const auto status : all) rawValues.insert(static_cast<int>(status));
  EXPECT_EQ(rawValues.size(), all.size()) << "raw values must be distinct";

  struct Case {
    std::size_t index;
    int rawValue;
    const char* name;
  };
  // The positions are sampled across every group of the catalogue. Index 53 holds 451 and index 54
  // holds 444, so the order is the declaration order, not numeric order. Names are compared
  // exactly as spelled, capitals included.
  const Case cases[] = {
      {0, -1, "unknown"},
      {1, 0, "networkUnreachable"},
      {2, 1, "unableToParseResponse"},
      {3, 2, "unableToParseRequest"},
      {4, 100, "continueError"},
      {16, 226, "IMUsed"},
      {30, 404, "notFound"},
      {44, 418, "teapot"},
      {53, 451, "unavailableForLegalReasons"},
      {54, 444, "noResponse"},
      {57, 497, "httpRequestSentToHTTPSPort"},
      {69, 511, "networkAuthenticationRequired"},
      {70, -999, "cancelled"},
      {72, -1001, "timedOut"},
      {89, -1022, "appTransportSecurityRequiresSecureConnection"},
      {100, -1206, "CclientCertificateRequired"},
      {101, -2000, "cannotLoadFromNetwork"},
      {106, -3004, "CcannotRemoveFile"},
      {109, -3007, "downloadDecodingFailedToComplete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is checked three ways: its raw value at that index, its name, and the round trip
    // from the raw value back to the same status.
    EXPECT_EQ(static_cast<int>(all[c.index]), c.rawValue);
    EXPECT_EQ(quib::networking::statusName(all[c.index]), c.name);
    EXPECT_EQ(quib::networking::networkingStatus(c.rawValue), all[c.index]);
  }
  // Codes without a case have no status of their own.
  for (const int code : {103, 420, 425, 509, 599, -1018, -4}) {
    // The lookup returns an empty optional, not unknown, when no case has that raw value.
    EXPECT_EQ(quib::networking::networkingStatus(code), std::nullopt) << code;
  }
}

// The description splits the name where a lower-case letter meets a capital, or where a run of
// capitals ends. Each run of capitals becomes one word with only its first letter kept upper case:
// "IMUsed" gives "Im Used" and "HTTPSPort" gives "Https Port". errorDescription is the raw name,
// and localizedDescription repeats it.
TEST(NetworkingError, DescriptionSplitsAndCapitalisesTheCaseName) {
  const std::pair<Status, const char*> cases[] = {
      {Status::notFound, "Not Found"},
      {Status::IMUsed, "Im Used"},
      {Status::badURL, "Bad Url"},
      {Status::httpRequestSentToHTTPSPort, "Http Request Sent To Https Port"},
      {Status::CclientCertificateRequired, "Cclient Certificate Required"},
      {Status::ok, "Ok"},
      {Status::continueError, "Continue Error"},
      {Status::appTransportSecurityRequiresSecureConnection,
       "App Transport Security Requires Secure Connection"},
  };
  for (const auto& [status, description] : cases) {
    const NetworkingError error(status);
    EXPECT_EQ(error.description(), description);
    EXPECT_EQ(error.errorDescription(), quib::networking::statusName(status));
    EXPECT_EQ(error.localizedDescription(), error.errorDescription());
  }
}

TEST(NetworkingError, FromAnHTTPStatusCode) {
  // withErrorCode looks the code up in the catalogue. 404 keeps its status and code, and an error
  // made from a code carries no JSON payload.
  const NetworkingError notFound = NetworkingError::withErrorCode(404);
  EXPECT_EQ(notFound.status(), Status::notFound);
  EXPECT_EQ(notFound.code(), 404);
  EXPECT_EQ(notFound.errorDescription(), "notFound");
  EXPECT_EQ(notFound.description(), "Not Found");
  EXPECT_FALSE(notFound.jsonPayload());
  // None of these codes has a case, so each error becomes unknown and reports -1, the raw value of
  // unknown, not the code it was given.
  for (const int code : {599, 103, 0 - 5, 1000000}) {
    const NetworkingError error = NetworkingError::withErrorCode(code);
    EXPECT_EQ(error.status(), Status::unknown) << code;
    EXPECT_EQ(error.code(), -1) << code;
  }
}

TEST(NetworkingError, FromAnyFailure) {
  namespace http = quib::platform::http;
  // A transfer failure's code is looked up among the negative raw values. -4242 has no case, so it
  // falls back to unknown.
  const std::pair<int, Status> transfers[] = {
      {-1001, Status::timedOut},
      {-1009, Status::notConnectedToInternet},
      {-1206, Status::CclientCertificateRequired},
      {-999, Status::cancelled},
      {-1202, Status::serverCertificateUntrusted},
      {-4242, Status::unknown},
  };
  for (const auto& [code, status] : transfers) {
    const auto error =
        NetworkingError::from(std::make_exception_ptr(http::TransferError(code, "x")));
    EXPECT_EQ(error.status(), status) << code;
    EXPECT_FALSE(error.jsonPayload());
  }

  // A NetworkingError thrown as it is comes back with both its status and its JSON payload intact.
  NetworkingError forbidden(Status::forbidden, boost::json::value{{"reason", "no"}});
  const auto kept = NetworkingError::from(std::make_exception_ptr(forbidden));
  EXPECT_EQ(kept.status(), Status::forbidden);
  ASSERT_TRUE(kept.jsonPayload());
  // The extra parentheses keep the braced value from being split into macro arguments at its
  // commas.
  EXPECT_EQ(*kept.jsonPayload(), (boost::json::value{{"reason", "no"}}));

  // Any other exception gives unknown. This includes a non-standard one such as a thrown int, and
  // a null exception_ptr.
  EXPECT_EQ(NetworkingError::from(std::make_exception_ptr(std::runtime_error("x"))).status(),
            Status::unknown);
  EXPECT_EQ(NetworkingError::from(std::make_exception_ptr(42)).status(), Status::unknown);
  EXPECT_EQ(NetworkingError::from(std::exception_ptr()).status(), Status::unknown);

  // The named helpers each map to the status they are named after, and unknownError gives unknown.
  EXPECT_EQ(NetworkingError::unableToParseRequest().status(), Status::unableToParseRequest);
  EXPECT_EQ(NetworkingError::unableToParseResponse().status(), Status::unableToParseResponse);
  EXPECT_EQ(NetworkingError::unknownError().status(), Status::unknown);
}

}  // namespace
