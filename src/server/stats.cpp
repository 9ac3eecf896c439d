#include "server/stats.hpp"

#include <algorithm>
#include <exception>
#include <iterator>
#include <memory>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "platform/json/key_conversion.hpp"

namespace quib::server {

namespace json = platform::json;

namespace {

using Counts = std::vector<CountMap<std::int64_t>>;
using Times = std::vector<CountMap<double>>;
using Series = std::vector<double>;

// The record's fields in the order decode() reads them: when several fail,
// the first of them in this order is the failure reported.
enum Field : int {
  timeUnits,
  numDnsQueries,
  numBlockedFiltering,
  numReplacedSafebrowsing,
  numReplacedSafesearch,
  numReplacedParental,
  avgProcessingTime,
  topQueriedDomains,
  topClients,
  topBlockedDomains,
  topUpstreamsResponses,
  topUpstreamsAvgTime,
  dnsQueries,
  blockedFiltering,
  replacedSafebrowsing,
  replacedParental,
  updated,
  kFieldCount
};

constexpr std::string_view kNames[kFieldCount] = {"timeUnits",
                                                  "numDnsQueries",
                                                  "numBlockedFiltering",
                                                  "numReplacedSafebrowsing",
                                                  "numReplacedSafesearch",
                                                  "numReplacedParental",
                                                  "avgProcessingTime",
                                                  "topQueriedDomains",
                                                  "topClients",
                                                  "topBlockedDomains",
                                                  "topUpstreamsResponses",
                                                  "topUpstreamsAvgTime",
                                                  "dnsQueries",
                                                  "blockedFiltering",
                                                  "replacedSafebrowsing",
                                                  "replacedParental",
                                                  "updated"};

bool isCountField(int f) {
  return f >= topQueriedDomains && f <= topUpstreamsAvgTime;
}
bool isSeriesField(int f) {
  return f >= dnsQueries && f <= replacedParental;
}
bool isOptional(int f) {
  return f == topUpstreamsResponses || f == topUpstreamsAvgTime || f == updated;
}

// A value of the given kind standing for one the text holds, where only its
// kind matters (a container about to be read, a text where none belongs, the
// top-level value): it owns no memory.
boost::json::value standIn(boost::json::kind kind) {
  switch (kind) {
    case boost::json::kind::array:
      return boost::json::value(boost::json::array_kind);
    case boost::json::kind::object:
      return boost::json::value(boost::json::object_kind);
    case boost::json::kind::string:
      return boost::json::value(boost::json::string_kind);
    case boost::json::kind::bool_:
      return boost::json::value(false);
    case boost::json::kind::int64:
      return boost::json::value(std::int64_t{0});
    case boost::json::kind::uint64:
      return boost::json::value(std::uint64_t{0});
    case boost::json::kind::double_:
      return boost::json::value(0.0);
    case boost::json::kind::null:
      break;
  }
  return boost::json::value(nullptr);
}

// Builds a Stats from the events of its text. Each field's verdict (its
// value or its failure) is kept until the text has been read whole, since a
// text that turns out not to be JSON fails as such, and a later member of
// the same name replaces an earlier one. Which member a field takes, and
// which failure wins, follow what reading the parsed value gives: among
// spellings of one field (with the key conversion) the one first seen last,
// with its last value; in a top-list element, members in the order of their
// first appearance, each with its last value.
class StatsReader final : public json::EventHandler {
 public:
  explicit StatsReader(const json::DecoderOptions& options)
      : options_(options), root_(objectStandIn_, options) {
    stats_.updated = std::nullopt;
  }

  Stats finish() {
    if (top_ != boost::json::kind::object) {
      const auto value =
          top_ == boost::json::kind::null ? boost::json::value(nullptr) : standIn(top_);
      (void)json::Decoder(value, options_).keyed();  // throws: not a record
    }
    for (int f = 0; f < kFieldCount; ++f) {
      const Slot& slot = slots_[f];
      if (slot.error) std::rethrow_exception(slot.error);
      if (!slot.present && !isOptional(f)) json::Decoder::Keyed::keyNotFound(root_, kNames[f]);
    }
    return std::move(stats_);
  }

  void objectBegin() override {
    arrive(objectStandIn_, true);
    ++depth_;
  }
  void arrayBegin() override {
    arrive(arrayStandIn_, true);
    ++depth_;
  }
  void objectEnd() override {
    // An element of a top list ends: it is decided now.
    if (depth_ == 3 && field_ >= 0 && inElement_) closeElement();
    --depth_;
  }
  void arrayEnd() override {
    if (depth_ == 2 && field_ >= 0) lastLength()[field_] = index_;
    --depth_;
  }

  void key(std::string_view key) override {
    if (depth_ == 1) {
      selectField(key);
    } else if (depth_ == 3 && field_ >= 0 && inElement_) {
      memberKey_.assign(key);
    }
  }
  void string(std::string_view text) override {
    if (depth_ == 1 && field_ == timeUnits) {
      stats_.timeUnits.assign(text);
      return;
    }
    arrive(stringStandIn_, false);
  }
  void scalar(const boost::json::value& value) override { arrive(value, false); }

 private:
  struct Slot {
    bool present = false;
    std::exception_ptr error;
    std::string spelling;  // the member the field takes its value from
    // Other spellings seen before it, whose later values are ignored.
    std::unique_ptr<std::unordered_set<std::string>> earlier;
  };

  // One member of a top-list element, with its last value or its failure.
  struct Member {
    std::string name;
    std::int64_t count = 0;
    double time = 0;
    std::exception_ptr error;
  };

  int lookup(std::string_view key) {
    // A key names one field at most; servers send them in the record's
    // order, so the search starts after the last one found.
    for (int i = 0; i < kFieldCount; ++i) {
      const int f = (nextField_ + i) % kFieldCount;
      if (options_.convertFromSnakeCase ? json::convertedKeyEquals(key, kNames[f])
                                        : key == kNames[f]) {
        nextField_ = f + 1;
        return f;
      }
    }
    return -1;
  }

  void selectField(std::string_view key) {
    field_ = -1;
    const int f = lookup(key);
    if (f < 0) return;
    Slot& slot = slots_[f];
    if (!slot.present) {
      slot.present = true;
      slot.spelling.assign(key);
    } else if (slot.spelling != key) {
      if (!slot.earlier) slot.earlier = std::make_unique<std::unordered_set<std::string>>();
      // A spelling seen before the one in use comes earlier in the record.
      if (slot.earlier->contains(std::string(key))) return;
      slot.earlier->insert(std::move(slot.spelling));
      slot.spelling.assign(key);
    }
    slot.error = nullptr;
    field_ = f;
    inElement_ = false;
    switch (f) {
      case topUpstreamsResponses:
        stats_.topUpstreamsResponses.reset();
        break;
      case topUpstreamsAvgTime:
        stats_.topUpstreamsAvgTime.reset();
        break;
      case updated:
        stats_.updated.reset();
        break;
      default:
        break;
    }
  }

  // The field fails: the rest of its value is read past.
  void fail(std::exception_ptr error) {
    slots_[field_].error = std::move(error);
    field_ = -1;
    inElement_ = false;
  }

  Counts* counts() {
    switch (field_) {
      case topQueriedDomains:
        return &stats_.topQueriedDomains;
      case topClients:
        return &stats_.topClients;
      case topBlockedDomains:
        return &stats_.topBlockedDomains;
      case topUpstreamsResponses:
        return &*stats_.topUpstreamsResponses;
      default:
        return nullptr;
    }
  }
  Series& series() {
    switch (field_) {
      case dnsQueries:
        return stats_.dnsQueries;
      case blockedFiltering:
        return stats_.blockedFiltering;
      case replacedSafebrowsing:
        return stats_.replacedSafebrowsing;
      default:
        return stats_.replacedParental;
    }
  }

  // A value (or the start of a container) at the current depth.
  void arrive(const boost::json::value& value, bool container) {
    if (depth_ == 0) {
      top_ = value.kind();
      return;
    }
    if (field_ < 0) return;
    try {
      if (depth_ == 1) {
        memberValue(value, container);
      } else if (depth_ == 2) {
        elementValue(value);
      } else if (depth_ == 3 && inElement_) {
        countValue(value);
      }
    } catch (const json::DecodingError&) {
      fail(std::current_exception());
    }
  }

  // The value of the record's member `field_`.
  void memberValue(const boost::json::value& value, bool container) {
    const json::Decoder d = root_.child(kNames[field_], value);
    switch (field_) {
      case timeUnits:
        (void)d.decode<std::string>();  // a text was taken by string(): this fails
        return;
      case avgProcessingTime:
        stats_.avgProcessingTime = d.decode<double>();
        return;
      case updated:
        stats_.updated = d.decode<std::optional<platform::Date>>();
        return;
      default:
        break;
    }
    if (!isCountField(field_) && !isSeriesField(field_)) {
      const std::int64_t count = d.decode<std::int64_t>();
      switch (field_) {
        case numDnsQueries:
          stats_.numDnsQueries = count;
          break;
        case numBlockedFiltering:
          stats_.numBlockedFiltering = count;
          break;
        case numReplacedSafebrowsing:
          stats_.numReplacedSafebrowsing = count;
          break;
        case numReplacedSafesearch:
          stats_.numReplacedSafesearch = count;
          break;
        default:
          stats_.numReplacedParental = count;
          break;
      }
      return;
    }
    // A list: null is nothing for an optional one; any value but an array
    // fails as the list decoder fails it.
    if (value.is_null() && isOptional(field_)) return;
    if (!(container && value.is_array())) {
      if (isSeriesField(field_)) (void)d.decode<Series>();
      (void)d.decode<Counts>();
      return;  // not reached: the value is no array
    }
    index_ = 0;
    // Room for as many elements as this list had in the last answer read on
    // this thread (a server's lists keep their length from one answer to the
    // next), so that a list is not grown element by element.
    const std::size_t room = std::min(lastLength()[field_], kLargestRoom);
    if (isSeriesField(field_)) {
      series().clear();
      series().reserve(room);
    } else if (field_ == topUpstreamsAvgTime) {
      stats_.topUpstreamsAvgTime.emplace().reserve(room);
    } else {
      if (field_ == topUpstreamsResponses) stats_.topUpstreamsResponses.emplace();
      counts()->clear();
      counts()->reserve(room);
    }
  }

  static constexpr std::size_t kLargestRoom = 1024;
  static std::size_t* lastLength() {
    thread_local std::size_t lengths[kFieldCount] = {};
    return lengths;
  }

  // An element of the list in `field_`.
  void elementValue(const boost::json::value& value) {
    const json::Decoder list = root_.child(kNames[field_], arrayStandIn_);
    const json::Decoder d = list.child(index_, value);
    if (isSeriesField(field_)) {
      series().push_back(d.decode<double>());
      ++index_;
      return;
    }
    if (!value.is_object()) {
      (void)d.decode<CountMap<std::int64_t>>();  // fails as the element decoder does
      return;
    }
    inElement_ = true;
    memberCount_ = 0;
    if (memberIndex_) memberIndex_->clear();
  }

  Member& member(const std::string& name) {
    // Elements have one member; a long one is looked up through an index.
    constexpr std::size_t kScanned = 16;
    if (memberCount_ <= kScanned) {
      for (std::size_t i = 0; i < memberCount_; ++i) {
        if (members_[i].name == name) return members_[i];
      }
      if (memberCount_ == kScanned) {
        if (!memberIndex_)
          memberIndex_ = std::make_unique<std::unordered_map<std::string, std::size_t>>();
        for (std::size_t i = 0; i < memberCount_; ++i) memberIndex_->emplace(members_[i].name, i);
      }
    } else if (const auto it = memberIndex_->find(name); it != memberIndex_->end()) {
      return members_[it->second];
    }
    if (memberCount_ >= kScanned) memberIndex_->emplace(name, memberCount_);
    // Members are kept from element to element, their names' room with them.
    if (memberCount_ == members_.size()) members_.emplace_back();
    Member& m = members_[memberCount_++];
    m.name.assign(name);
    return m;
  }

  // A member's value in an element of a top list.
  void countValue(const boost::json::value& value) {
    Member& m = member(memberKey_);
    m.error = nullptr;
    const json::Decoder list = root_.child(kNames[field_], arrayStandIn_);
    const json::Decoder element = list.child(index_, objectStandIn_);
    const json::Decoder d = element.child(m.name, value);
    try {
      if (field_ == topUpstreamsAvgTime) {
        m.time = d.decode<double>();
      } else {
        m.count = d.decode<std::int64_t>();
      }
    } catch (const json::DecodingError&) {
      m.error = std::current_exception();
    }
  }

  void closeElement() {
    inElement_ = false;
    const auto used = std::span(members_).first(memberCount_);
    for (const auto& m : used) {
      if (m.error) {
        fail(m.error);
        return;
      }
    }
    if (field_ == topUpstreamsAvgTime) {
      auto& map = stats_.topUpstreamsAvgTime->emplace_back();
      for (const auto& m : used) map.insert_or_assign(m.name, m.time);
    } else {
      auto& map = counts()->emplace_back();
      for (const auto& m : used) map.insert_or_assign(m.name, m.count);
    }
    ++index_;
  }

  const json::DecoderOptions& options_;
  const boost::json::value objectStandIn_ = standIn(boost::json::kind::object);
  const boost::json::value arrayStandIn_ = standIn(boost::json::kind::array);
  const boost::json::value stringStandIn_ = standIn(boost::json::kind::string);
  const json::Decoder root_;
  Stats stats_;
  Slot slots_[kFieldCount];
  boost::json::kind top_ = boost::json::kind::null;
  int depth_ = 0;
  int field_ = -1;  // the member being read, -1 when its value is read past
  std::size_t index_ = 0;
  bool inElement_ = false;
  std::string memberKey_;
  std::vector<Member> members_;
  std::size_t memberCount_ = 0;  // of members_, those of the element being read
  int nextField_ = 0;
  std::unique_ptr<std::unordered_map<std::string, std::size_t>> memberIndex_;
};

}  // namespace

Stats Stats::decode(const platform::json::Decoder& decoder) {
  const auto keyed = decoder.keyed();
  Stats stats;
  stats.timeUnits = keyed.decode<std::string>("timeUnits");
  stats.numDnsQueries = keyed.decode<std::int64_t>("numDnsQueries");
  stats.numBlockedFiltering = keyed.decode<std::int64_t>("numBlockedFiltering");
  stats.numReplacedSafebrowsing = keyed.decode<std::int64_t>("numReplacedSafebrowsing");
  stats.numReplacedSafesearch = keyed.decode<std::int64_t>("numReplacedSafesearch");
  stats.numReplacedParental = keyed.decode<std::int64_t>("numReplacedParental");
  stats.avgProcessingTime = keyed.decode<double>("avgProcessingTime");
  stats.topQueriedDomains = keyed.decode<Counts>("topQueriedDomains");
  stats.topClients = keyed.decode<Counts>("topClients");
  stats.topBlockedDomains = keyed.decode<Counts>("topBlockedDomains");
  stats.topUpstreamsResponses = keyed.decodeIfPresent<Counts>("topUpstreamsResponses");
  stats.topUpstreamsAvgTime = keyed.decodeIfPresent<Times>("topUpstreamsAvgTime");
  stats.dnsQueries = keyed.decode<Series>("dnsQueries");
  stats.blockedFiltering = keyed.decode<Series>("blockedFiltering");
  stats.replacedSafebrowsing = keyed.decode<Series>("replacedSafebrowsing");
  stats.replacedParental = keyed.decode<Series>("replacedParental");
  stats.updated = keyed.decodeIfPresent<platform::Date>("updated");
  return stats;
}

Stats Stats::decodeText(std::string_view text, const platform::json::DecoderOptions& options) {
  StatsReader reader(options);
  json::readEvents(text, reader);
  return reader.finish();
}

}  // namespace quib::server
