/*
 * Tests the sandbox's random fault injection: reading and writing its settings, repeatable seeded
 * draws, the limits that rate and kinds put on what is drawn, and certificate swaps drawn apart
 * from request faults. The last test drives the same machinery through the router's
 * /_sandbox/chaos endpoint, together with queued faults and reset. The helpers turn a run of draws
 * into strings so that two runs can be compared.
 */
#include "sandbox/chaos.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <set>

#include "fixture.hpp"
#include "sandbox/api_bodies.hpp"
#include "sandbox/router.hpp"

namespace quib::sandbox {
namespace {

namespace json = boost::json;

ChaosSettings settings(std::string_view text) {
  return ChaosSettings::fromJson(json::parse(text));
}

// What one draw did, in a form two runs can be compared by.
std::string describe(const std::optional<Fault>& fault) {
  // The checks run in order: no fault, a drop, a positive delay, and otherwise a replaced answer
  // written as status:body, for example "401:unauthorized\n".
  if (!fault) return "-";
  if (fault->drop) return "drop";
  if (fault->delay.count() > 0) return "delay " + std::to_string(fault->delay.count());
  return std::to_string(fault->status.value_or(0)) + ":" + fault->body.value_or("");
}

std::vector<std::string> draws(const ChaosSettings& s, int n) {
  // Each call builds a new Chaos from the settings, so equal settings start from the same point.
  Chaos chaos(s);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(describe(chaos.drawRequestFault()));
  return out;
}

TEST(SandboxChaosTest, ReadsSettingsAndRefusesBadOnes) {
  ChaosSettings s = settings(R"({"seed":7,"rate":0.5,"kinds":["drop","garbage","drop"],
                                 "delayMs":20})");
  EXPECT_EQ(s.seed, 7u);
  EXPECT_EQ(s.rate, 0.5);
  // Duplicate kinds collapse and keep first appearance: ["drop","garbage","drop"] reads as Drop,
  // Garbage.
  EXPECT_EQ(s.kinds, (std::vector{ChaosKind::Drop, ChaosKind::Garbage}));
  EXPECT_EQ(s.delay, std::chrono::milliseconds(20));
  // Writing the settings to JSON and reading them back must give equal settings.
  EXPECT_EQ(ChaosSettings::fromJson(s.toJson()), s);
  EXPECT_EQ(settings("{}").kinds.size(), 6u) << "no kinds given: all of them";
  // All of them in the order a seed's draws depend on, under their API names.
  EXPECT_EQ(boost::json::serialize(settings("{}").toJson().at("kinds")),
            R"(["unauthorized","server_error","garbage","delay","drop","certificate"])");

  // Refused settings: a non-object, a negative or string seed, a rate outside 0 to 1 or not a
  // number, kinds that are empty, unknown, non-string or not a list, delayMs below 0 or above
  // 600000, and an unknown key.
  for (const char* bad :
       {R"([])", R"({"seed":-1})", R"({"seed":"1"})", R"({"rate":1.5})", R"({"rate":-0.1})",
        R"({"rate":"half"})", R"({"kinds":[]})", R"({"kinds":["fire"]})", R"({"kinds":[3]})",
        R"({"kinds":"drop"})", R"({"delayMs":-5})", R"({"delayMs":600001})", R"({"speed":1})"}) {
    EXPECT_THROW(settings(bad), BadRequest) << bad;
  }
}

TEST(SandboxChaosTest, TheSameSeedDrawsTheSameFaults) {
  ChaosSettings s = settings(R"({"seed":42,"rate":0.5})");
  std::vector<std::string> first = draws(s, 400);
  EXPECT_EQ(draws(s, 400), first);
  s.seed = 43;
  // Changing the seed is expected to change at least one of the 400 draws.
  EXPECT_NE(draws(s, 400), first);
}

TEST(SandboxChaosTest, RateAndKindsBoundWhatIsDrawn) {
  for (const std::string& d : draws(settings(R"({"rate":0})"), 200)) EXPECT_EQ(d, "-");

  std::set<std::string> seen;
  // With rate 1 and 200 draws, every allowed kind is expected to appear and no other.
  for (const std::string& d :
       draws(settings(R"({"rate":1,"kinds":["unauthorized","server_error","delay","drop"],
                          "delayMs":30})"),
             200)) {
    seen.insert(d);
  }
  EXPECT_EQ(seen, (std::set<std::string>{"401:unauthorized\n", "500:internal error\n", "delay 30",
                                         "drop"}));

  // Garbage is a 200 answer that is not the JSON the client asked for.
  Chaos garbage(settings(R"({"rate":1,"kinds":["garbage"]})"));
  for (int i = 0; i < 100; ++i) {
    std::optional<Fault> f = garbage.drawRequestFault();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->status, 200);
    EXPECT_TRUE(f->replacesAnswer());
  }
  // The per-kind counter counted all 100 garbage draws.
  EXPECT_EQ(garbage.toJson().at("drawn").at("garbage").as_uint64(), 100u);
}

TEST(SandboxChaosTest, CertificateSwapsAreDrawnPerConnectionOnly) {
  // With certificate as the only kind, request draws yield nothing, while swaps fire at rate 1.
  Chaos onlyCertificate(settings(R"({"rate":1,"kinds":["certificate"]})"));
  EXPECT_FALSE(onlyCertificate.drawRequestFault());
  EXPECT_TRUE(onlyCertificate.drawCertificateSwap());

  Chaos noCertificate(settings(R"({"rate":1,"kinds":["drop"]})"));
  EXPECT_FALSE(noCertificate.drawCertificateSwap());
  EXPECT_TRUE(noCertificate.drawRequestFault());
}

constexpr const char* kAuth = "Basic dXNlcjpwdw==";  // user:pw

TEST(SandboxChaosRouterTest, ControlEndpointStartsShowsAndStopsRandomFaults) {
  Router router({"/dns/control/", BasicAuth("user", "pw")}, testing::smallSeeds());
  auto send = [&](std::string method, std::string target, std::string body = "") {
    HttpRequest r{
        std::move(method), std::move(target), {{"Authorization", kAuth}}, std::move(body)};
    // accept may drop the connection or answer with a fault itself; only otherwise does the router
    // give the normal answer. A drop shows up here as status 0.
    Plan plan = router.accept(r);
    if (plan.drop) return HttpResponse{0, {}, ""};
    return plan.response ? *plan.response : router.answer(r);
  };

  // With no chaos settings, the endpoint reports null.
  EXPECT_EQ(send("GET", "/_sandbox/chaos").body, "null");
  EXPECT_EQ(send("POST", "/_sandbox/chaos", R"({"rate":2})").status, 400);
  EXPECT_EQ(send("POST", "/_sandbox/chaos", "not json").status, 400);
  EXPECT_EQ(send("PUT", "/_sandbox/chaos", "{}").status, 405);

  HttpResponse started =
      send("POST", "/_sandbox/chaos", R"({"seed":3,"rate":1,"kinds":["server_error"]})");
  ASSERT_EQ(started.status, 200) << started.body;
  EXPECT_EQ(send("GET", "/dns/control/status").status, 500);
  EXPECT_EQ(send("GET", "/dns/control/stats").status, 500);
  EXPECT_EQ(send("GET", "/_sandbox/state").status, 200) << "control paths are never faulted";

  // A queued fault still comes first.
  EXPECT_EQ(send("POST", "/_sandbox/faults", R"({"path":"status","status":418})").status, 200);
  EXPECT_EQ(send("GET", "/dns/control/status").status, 418);

  json::value shown = json::parse(send("GET", "/_sandbox/chaos").body);
  // Only two draws hit server_error, for status and stats. Control paths are not faulted, and the
  // queued 418 is not counted as a draw.
  EXPECT_EQ(shown.at("drawn").at("server_error").to_number<std::uint64_t>(), 2u);

  EXPECT_EQ(send("DELETE", "/_sandbox/chaos").status, 200);
  // DELETE ends chaos, so the status request is answered normally again.
  EXPECT_EQ(send("GET", "/dns/control/status").status, 200);

  send("POST", "/_sandbox/chaos", R"({"rate":1,"kinds":["certificate"]})");
  // At rate 1 with only the certificate kind, a swap is drawn.
  EXPECT_TRUE(router.swapCertificate());
  EXPECT_EQ(send("POST", "/_sandbox/reset").status, 200);
  EXPECT_FALSE(router.swapCertificate()) << "reset ends random faults";
}

}  // namespace
}  // namespace quib::sandbox
