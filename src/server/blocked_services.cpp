/*
 * Turns the server's blocked-services JSON into the plain structs declared alongside. Each decode
 * takes a keyed view of the decoder and reads fields by their JSON names. Fields read with decode
 * are required. Fields read with decodeIfPresent become nullopt when the key is absent. Nested
 * structs and vectors of them are requested by type, so a BlockedServicesObject is read as its
 * schedule, then that schedule's day ranges, then the id list.
 */
#include "server/blocked_services.hpp"

namespace quib::server {

OrrinetHomeBlockedService OrrinetHomeBlockedService::decode(
    const platform::json::Decoder& decoder) {
  const auto keyed = decoder.keyed();
  OrrinetHomeBlockedService service;
  service.id = keyed.decode<std::string>("id");
  service.name = keyed.decode<std::string>("name");
  service.iconSvg = keyed.decode<std::string>("iconSvg");
  service.rules = keyed.decode<std::vector<std::string>>("rules");
  // A service with no "groupId" key gets nullopt rather than failing the whole catalogue.
  service.groupId = keyed.decodeIfPresent<std::string>("groupId");
  return service;
}

OrrinetHomeBlockedServiceGroup OrrinetHomeBlockedServiceGroup::decode(
    const platform::json::Decoder& decoder) {
  // Only "id" is read; any other field of a group object is ignored.
  return {decoder.keyed().decode<std::string>("id")};
}

BlockedServiceResponse BlockedServiceResponse::decode(const platform::json::Decoder& decoder) {
  const auto keyed = decoder.keyed();
  BlockedServiceResponse response;
  response.blockedServices =
      keyed.decode<std::vector<OrrinetHomeBlockedService>>("blockedServices");
  // An absent "groups" key gives nullopt, while an empty array gives an empty vector; the two
  // compare unequal.
  response.groups = keyed.decodeIfPresent<std::vector<OrrinetHomeBlockedServiceGroup>>("groups");
  return response;
}

ScheduleDayRange ScheduleDayRange::decode(const platform::json::Decoder& decoder) {
  const auto keyed = decoder.keyed();
  ScheduleDayRange range;
  range.start = keyed.decode<std::int64_t>("start");
  // Both bounds are stored as given, with no check of their range or that start is at most end.
  range.end = keyed.decode<std::int64_t>("end");
  return range;
}

BlockedServicesSchedule BlockedServicesSchedule::decode(const platform::json::Decoder& decoder) {
  const auto keyed = decoder.keyed();
  BlockedServicesSchedule schedule;
  // The time zone text is required and kept as written. Each of the seven days is optional, and a
  // day missing from the JSON has no range.
  schedule.timeZone = keyed.decode<std::string>("timeZone");
  schedule.sun = keyed.decodeIfPresent<ScheduleDayRange>("sun");
  schedule.mon = keyed.decodeIfPresent<ScheduleDayRange>("mon");
  schedule.tue = keyed.decodeIfPresent<ScheduleDayRange>("tue");
  schedule.wed = keyed.decodeIfPresent<ScheduleDayRange>("wed");
  schedule.thu = keyed.decodeIfPresent<ScheduleDayRange>("thu");
  schedule.fri = keyed.decodeIfPresent<ScheduleDayRange>("fri");
  schedule.sat = keyed.decodeIfPresent<ScheduleDayRange>("sat");
  return schedule;
}

BlockedServicesObject BlockedServicesObject::decode(const platform::json::Decoder& decoder) {
  const auto keyed = decoder.keyed();
  BlockedServicesObject object;
  object.schedule = keyed.decode<BlockedServicesSchedule>("schedule");
  // The ids keep the array's order and any repeats.
  object.ids = keyed.decode<std::vector<std::string>>("ids");
  return object;
}

}  // namespace quib::server
