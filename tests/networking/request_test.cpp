/*
 * Checks how NetworkingRequest turns its fields into an http::Request. GET puts the parameters in
 * the query. The other verbs send a form-encoded body, or a JSON body when parameterEncoding is
 * json, and multipart data replaces either with a multipart body under a fresh boundary. Anything
 * that cannot be sent as given surfaces as a NetworkingError with status unableToParseRequest,
 * which statusOf turns into a comparable value. The helpers build requests through
 * NetworkingRequest::make and read URLs back with Boost.URL. Parameters come out sorted by key in
 * every encoding, as the a/b and l/n cases show.
 */
#include "networking/request.hpp"

#include <gtest/gtest.h>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <cmath>
#include <limits>
#include <regex>

#include "platform/http/request.hpp"

namespace {

using namespace quib::networking;
namespace http = quib::platform::http;

std::string field(const http::Request& request, std::string_view name) {
  return http::headerValue(request.headerFields, name).value_or("<none>");
}

// Returns ok when the action completes. Exceptions other than NetworkingError propagate and fail
// the test.
NetworkingStatus statusOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const NetworkingError& error) {
    return error.status();
  }
  return NetworkingStatus::ok;
}

TEST(HTTPVerb, RawValuesAndTheFiveTextsOnly) {
  EXPECT_EQ(rawValue(HTTPVerb::get), "GET");
  EXPECT_EQ(rawValue(HTTPVerb::put), "PUT");
  EXPECT_EQ(rawValue(HTTPVerb::patch), "PATCH");
  EXPECT_EQ(rawValue(HTTPVerb::post), "POST");
  EXPECT_EQ(rawValue(HTTPVerb::delete_), "DELETE");
  EXPECT_EQ(httpVerb("DELETE"), HTTPVerb::delete_);
  // Only the five exact upper-case texts parse. Lower case, other methods, an empty string or a
  // trailing blank all give an empty optional.
  for (const char* text : {"get", "HEAD", "", "GET ", "OPTIONS"}) {
    EXPECT_EQ(httpVerb(text), std::nullopt) << text;
  }
}

TEST(ParameterValue, TextualForms) {
  const std::pair<ParameterValue, const char*> cases[] = {
      {"a b", "a b"},
      {std::string(""), ""},
      {42, "42"},
      {-7L, "-7"},
      {1.0, "1.0"},
      {0.1, "0.1"},
      {2.5, "2.5"},
      {-0.0, "-0.0"},
      {1e20, "1e+20"},
      {1.0 / 3.0, "0.3333333333333333"},
      {true, "true"},
      {false, "false"},
      {ParameterValue::List{}, "[]"},
      {ParameterValue::List{"a", "b"}, R"(["a", "b"])"},
      {ParameterValue::List{1, 2.0, true}, "[1, 2.0, true]"},
      {ParameterValue::List{"say \"hi\""}, R"(["say \"hi\""])"},
      {ParameterValue::List{std::string("a\tb\x01")}, R"(["a\tb\u{1}"])"},
      {ParameterValue::List{ParameterValue::List{1}, "x"}, R"([[1], "x"])"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(value.description(), text);
}

// Everything outside letters, digits and "-._~/?" is percent-encoded byte by byte, so "é" becomes
// %C3%A9 and a space becomes %20, never "+". A list expands to one key[]=value pair per element,
// with its brackets left as they are. An empty list still adds an empty entry between its
// neighbours, which gives "a=1&&z=2".
TEST(FormBody, EncodesEveryCharacterOutsideTheFormSet) {
  const std::pair<Parameters, const char*> cases[] = {
      {{{"q", "a b&c"}}, "q=a%20b%26c"},
      {{{"ids", ParameterValue::List{"a", "b"}}}, "ids[]=a&ids[]=b"},
      {{{"a b", ParameterValue::List{"c d"}}}, "a%20b[]=c%20d"},
      {{{"a", 1}, {"ids", ParameterValue::List{}}, {"z", 2}}, "a=1&&z=2"},
      {{{"k", "-._~/?"}}, "k=-._~/?"},
      {{{"k", ":#[]@!$&'()*+,;="}}, "k=%3A%23%5B%5D%40%21%24%26%27%28%29%2A%2B%2C%3B%3D"},
      {{{"k", "é\n%"}}, "k=%C3%A9%0A%25"},
      {{{"k e y", true}}, "k%20e%20y=true"},
      {{}, ""},
  };
  for (const auto& [params, body] : cases) EXPECT_EQ(makeFormBody(params), body);
}

std::shared_ptr<NetworkingRequest> requestFor(HTTPVerb verb, std::string base, std::string route,
                                              Parameters params = {}) {
  auto request = NetworkingRequest::make();
  request->httpVerb = verb;
  request->baseURL = std::move(base);
  request->route = std::move(route);
  request->params = std::move(params);
  return request;
}

// The query items of a URL as a server reads them back.
std::vector<std::pair<std::string, std::string>> itemsOf(const std::string& url) {
  std::vector<std::pair<std::string, std::string>> items;
  // encoding_opts(false) keeps "+" as a literal plus when reading back, so a plus in the URL would
  // not turn into a blank here.
  auto parsed = boost::urls::parse_uri(url);
  EXPECT_TRUE(parsed.has_value()) << url;
  // On a parse failure the list stays empty, so the comparison fails instead of reading a missing
  // value.
  if (!parsed) return items;
  for (const auto& param : parsed->params(boost::urls::encoding_opts(false))) {
    items.emplace_back(param.key, param.value);
  }
  return items;
}

// Items already in the route's query stay first. A list parameter adds one "ids[]" item per
// element and then a plain "ids" item holding the list's description. Reserved characters in keys
// and values are encoded, so "&", "=", "#" and "+" read back whole.
TEST(QueryURL, AppendsItemsToWhatTheURLAlreadyHas) {
  using Items = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* route;
    Parameters params;
    Items items;
  };
  const Case cases[] = {
      {"/x?a=1", {}, {{"a", "1"}}},
      {"/x?a=1", {{"b", 2}}, {{"a", "1"}, {"b", "2"}}},
      {"/x",
       {{"ids", ParameterValue::List{"a", "b"}}},
       {{"ids[]", "a"}, {"ids[]", "b"}, {"ids", R"(["a", "b"])"}}},
      {"/x", {{"q", "a b+c&d=e#f"}}, {{"q", "a b+c&d=e#f"}}},
      {"/x", {{"b", true}, {"a", 1.5}}, {{"a", "1.5"}, {"b", "true"}}},
      {"/x", {{"k&=", "é"}}, {{"k&=", "é"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    const std::string url =
        requestFor(HTTPVerb::get, "http://h", c.route, c.params)->makeQueryURL();
    EXPECT_TRUE(url.starts_with("http://h/x?")) << url;
    EXPECT_EQ(itemsOf(url), c.items) << url;
    // A plus sign would read back as a blank on many servers.
    EXPECT_EQ(url.find('+'), std::string::npos) << url;
    EXPECT_EQ(url.find(' '), std::string::npos) << url;
  }
  // With no parameters and no existing query, the URL still ends in "?".
  EXPECT_EQ(requestFor(HTTPVerb::get, "http://h", "/x")->makeQueryURL(), "http://h/x?");
  // A URL that does not parse comes back as it was.
  EXPECT_EQ(requestFor(HTTPVerb::get, "http://h", "/a b", {{"x", 1}})->makeQueryURL(),
            "http://h/a b");
}

TEST(MakeURLRequest, GetCarriesItsParametersInTheURLOnly) {
  const auto request = requestFor(HTTPVerb::get, "http://h", "/x", {{"a", 1}})->makeURLRequest();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.url, "http://h/x?a=1");
  EXPECT_TRUE(request.body.empty());
  EXPECT_EQ(field(request, "Content-Type"), "<none>");
  // Without a time-out set on the request, the built request gets 60 seconds.
  EXPECT_EQ(request.timeout, std::chrono::seconds(60));

  const auto bare = requestFor(HTTPVerb::get, "http://h", "/x")->makeURLRequest();
  EXPECT_EQ(bare.url, "http://h/x?");
  EXPECT_TRUE(bare.body.empty());
}

TEST(MakeURLRequest, BodiesOfTheOtherVerbs) {
  auto form = requestFor(HTTPVerb::post, "http://h", "/x", {{"q", "a b&c"}});
  auto request = form->makeURLRequest();
  // A form-encoded POST leaves its URL without "?" and moves the parameters into the body.
  EXPECT_EQ(request.url, "http://h/x");
  EXPECT_EQ(request.body, "q=a%20b%26c");
  EXPECT_EQ(field(request, "Content-Type"), "application/x-www-form-urlencoded");

  for (const auto verb : {HTTPVerb::put, HTTPVerb::patch, HTTPVerb::delete_, HTTPVerb::post}) {
    auto json = requestFor(
        verb, "http://h", "/x",
        {{"s", "t\"x"}, {"n", 3}, {"d", 1.5}, {"b", false}, {"l", ParameterValue::List{"a", 2}}});
    json->parameterEncoding = NetworkParameterEncoding::json;
    request = json->makeURLRequest();
    EXPECT_EQ(request.method, rawValue(verb));
    EXPECT_EQ(field(request, "Content-Type"), "application/json");
    // The JSON body is compact, with keys sorted. Numbers keep their type (3 and 1.5), and an
    // embedded quote is escaped.
    EXPECT_EQ(request.body, R"({"b":false,"d":1.5,"l":["a",2],"n":3,"s":"t\"x"})");
  }
}

// Request headers replace a built-in field of the same name whatever its case, so exactly one
// Content-Type is left. The time-out is a count of seconds as a double: 5 gives 5 s and 0.25 gives
// 250 ms.
TEST(MakeURLRequest, HeadersReplaceFieldsOfTheSameNameAndTimeoutReplacesTheDefault) {
  auto request = requestFor(HTTPVerb::post, "http://h", "/x");
  request->headers = {{"content-type", "text/plain"}, {"X-Key", "1"}};
  request->timeout = 5;
  const auto built = request->makeURLRequest();
  EXPECT_EQ(field(built, "Content-Type"), "text/plain");
  EXPECT_EQ(std::count_if(
                built.headerFields.begin(), built.headerFields.end(),
                [](const auto& f) { return f.name == "Content-Type" || f.name == "content-type"; }),
            1);
  EXPECT_EQ(field(built, "X-Key"), "1");
  EXPECT_EQ(built.timeout, std::chrono::seconds(5));

  request->timeout = 0.25;
  EXPECT_EQ(request->makeURLRequest().timeout, std::chrono::milliseconds(250));
}

TEST(MakeURLRequest, RefusesWhatCannotBeSentAsGiven) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::function<std::shared_ptr<NetworkingRequest>()> make;
  };
  // Every case must be refused while building: a URL that does not parse for POST or GET, a
  // missing base or scheme, a non-finite number anywhere in a JSON body, and a NaN or negative
  // time-out.
  const Case cases[] = {
      {"route that breaks the URL", [] { return requestFor(HTTPVerb::post, "http://h", "/a b"); }},
      {"get with a broken route", [] { return requestFor(HTTPVerb::get, "http://h", "/a b"); }},
      {"no base at all", [] { return requestFor(HTTPVerb::get, "", "not a url"); }},
      {"base without a scheme", [] { return requestFor(HTTPVerb::get, "h", "/x"); }},
      {"NaN in a JSON body",
       [&] {
         auto r = requestFor(HTTPVerb::post, "http://h", "/x", {{"n", nan}});
         r->parameterEncoding = NetworkParameterEncoding::json;
         return r;
       }},
      {"infinity inside a JSON list",
       [&] {
         auto r =
             requestFor(HTTPVerb::put, "http://h", "/x", {{"l", ParameterValue::List{1, -inf}}});
         r->parameterEncoding = NetworkParameterEncoding::json;
         return r;
       }},
      {"NaN time-out",
       [&] {
         auto r = requestFor(HTTPVerb::get, "http://h", "/x");
         r->timeout = nan;
         return r;
       }},
      {"negative time-out",
       [&] {
         auto r = requestFor(HTTPVerb::get, "http://h", "/x");
         r->timeout = -1;
         return r;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto request = c.make();
    // The built request is discarded; only the status of the thrown error matters.
    EXPECT_EQ(statusOf([&] { request->makeURLRequest(); }), NetworkingStatus::unableToParseRequest);
  }
  // A huge time-out is capped rather than overflowing.
  auto patient = requestFor(HTTPVerb::get, "http://h", "/x");
  patient->timeout = 1e300;
  // Only a lower bound is checked, so the exact cap is not fixed by this test.
  EXPECT_GT(patient->makeURLRequest().timeout, std::chrono::hours(24 * 365));
}

TEST(Multipart, BodyBytesExactly) {
  const std::string boundary = "Boundary-B";
  const std::string binary("a\0\xFF", 3);
  // Each part opens with "--boundary\r\n" and a Content-Disposition line. File parts add a
  // filename and a Content-Type, then a blank line, the content and "\r\n". The body ends with
  // "--boundary--" and no trailing CRLF.
  EXPECT_EQ(makeMultipartBody(
                {}, {MultipartData("file", binary, "a.bin", "application/octet-stream")}, boundary),
            "--Boundary-B\r\n"
            "Content-Disposition: form-data; name=\"file\"; filename=\"a.bin\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n" +
                binary + "\r\n--Boundary-B--");
  // Plain parameters come before files, sorted by key, and a list parameter sends its description
  // text. Empty file content still leaves the CRLF after the blank line.
  EXPECT_EQ(makeMultipartBody({{"n", 1}, {"l", ParameterValue::List{"x"}}},
                              {MultipartData("f", "F", "f.txt", "text/plain"),
                               MultipartData("g", "", "g", "x/y")},
                              boundary),
            "--Boundary-B\r\nContent-Disposition: form-data; name=\"l\"\r\n\r\n[\"x\"]\r\n"
            "--Boundary-B\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\n1\r\n"
            "--Boundary-B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"f.txt\"\r\n"
            "Content-Type: text/plain\r\n\r\nF\r\n"
            "--Boundary-B\r\nContent-Disposition: form-data; name=\"g\"; filename=\"g\"\r\n"
            "Content-Type: x/y\r\n\r\n\r\n"
            "--Boundary-B--");
  // With no parts at all, only the closing delimiter remains.
  EXPECT_EQ(makeMultipartBody({}, {}, boundary), "--Boundary-B--");
  EXPECT_EQ(buildHttpBodyPart(Parameters{}, boundary), "");
}

// Multipart data wins even for GET. The body is multipart, although the URL still takes the query
// path with its trailing "?". Unlike the case above, a Content-Type header entry does not replace
// the multipart type, because it carries the boundary.
TEST(Multipart, RequestGetsAFreshBoundaryThatNoHeaderEntryReplaces) {
  auto request = requestFor(HTTPVerb::get, "http://h", "/up");
  request->headers = {{"Content-Type", "text/plain"}};
  request->multipartData = {{MultipartData("file", "data", "d.txt", "text/plain")}};
  const auto built = request->makeURLRequest();
  const std::string type = field(built, "Content-Type");
  const std::regex pattern(
      "multipart/form-data; boundary=(Boundary-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-"
      "[0-9A-F]{12})");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(type, match, pattern)) << type;
  // The boundary is read from the header and used to rebuild the expected body.
  const std::string boundary = match[1];
  EXPECT_EQ(built.body, "--" + boundary +
                            "\r\nContent-Disposition: form-data; name=\"file\"; "
                            "filename=\"d.txt\"\r\nContent-Type: text/plain\r\n\r\ndata\r\n--" +
                            boundary + "--");
  EXPECT_EQ(built.url, "http://h/up?");
  // Two builds of the same request must differ, since each draws its own boundary.
  EXPECT_NE(request->makeURLRequest().body, built.body) << "each request draws a new boundary";
}

TEST(Multipart, NamesThatWouldForgeHeadersAreRefused) {
  // Each text holds a CR, a LF, a NUL or a quote, any of which could end a header line or a quoted
  // value early.
  const std::string hostile[] = {"a\r\nX-Evil: 1", "a\"; filename=\"x", "a\nb", "a\rb",
                                 std::string("a\0b", 3)};
  for (const auto& text : hostile) {
    SCOPED_TRACE(text);
    // Slots 0 to 2 put the text into the part's name, file name or MIME type; slot 3 puts it into
    // a parameter key.
    for (int slot = 0; slot < 4; ++slot) {
      auto request = requestFor(HTTPVerb::post, "http://h", "/up");
      MultipartData part("file", "data", "d.txt", "text/plain");
      if (slot == 0) part.name = text;
      if (slot == 1) part.fileName = text;
      if (slot == 2) part.mimeType = text;
      if (slot == 3) request->params = {{text, 1}};
      request->multipartData = {{part}};
      EXPECT_EQ(statusOf([&] { request->makeURLRequest(); }),
                NetworkingStatus::unableToParseRequest)
          << "slot " << slot;
    }
  }
  // File content is sent as it is, whatever it holds.
  auto request = requestFor(HTTPVerb::post, "http://h", "/up");
  // Content is never placed inside a header, so CR, LF, quotes and dashes in it are not refused.
  request->multipartData = {{MultipartData("file", "\r\n\"--x", "f", "t/p")}};
  EXPECT_NO_THROW(request->makeURLRequest());
}

}  // namespace
