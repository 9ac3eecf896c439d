#include "platform/widgetkit/intent_configuration.hpp"

#include <algorithm>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/storage_ptr.hpp>
#include <cstddef>
#include <memory>
#include <new>

namespace quib::platform::widgetkit {

namespace {

// Counts what a copy of a value asks for, in the order a bump allocator
// would hand it out.
class SizingResource final : public boost::json::memory_resource {
 public:
  std::size_t needed = 0;

 private:
  void* do_allocate(std::size_t n, std::size_t align) override {
    needed = (needed + align - 1) / align * align + n;
    return ::operator new(n, std::align_val_t(align));
  }
  void do_deallocate(void* p, std::size_t n, std::size_t align) override {
    ::operator delete(p, n, std::align_val_t(align));
  }
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }
};

// A kept value's storage in one heap block. An entry's JSON is a few dozen
// small keys, strings and tables; each on its own would be a heap chunk
// with its own overhead, for as long as the entry is kept. Never freed
// piecemeal: the value does not change.
class PackedResource final : public boost::json::memory_resource {
 public:
  explicit PackedResource(std::size_t size)
      : block_(new unsigned char[size]), arena_(block_.get(), size) {}

 private:
  void* do_allocate(std::size_t n, std::size_t align) override {
    return arena_.allocate(n, align);  // past the block (never, when sized by a dry run): the heap
  }
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }

  std::unique_ptr<unsigned char[]> block_;
  boost::json::monotonic_resource arena_;
};

boost::json::value packed(const boost::json::value& made) {
  SizingResource sizing;
  { const boost::json::value dryRun(made, boost::json::storage_ptr(&sizing)); }
  if (sizing.needed == 0) return made;  // nothing outside the value itself
  return boost::json::value(made, boost::json::make_shared_resource<PackedResource>(
                                      sizing.needed + alignof(std::max_align_t)));
}

// JSON given by hand, with no typed entry behind it.
class ReadyJson final : public EntryModel {
 public:
  explicit ReadyJson(boost::json::value json) : json_(std::move(json)) {}
  view::Node view(const view::Environment&) const override { throw std::bad_function_call(); }

 private:
  boost::json::value makeJson() const override { return json_; }
  boost::json::value json_;
};

}  // namespace

const boost::json::value& EntryModel::json() const {
  std::call_once(built_, [this] { json_.emplace(packed(makeJson())); });
  return *json_;
}

EntryJson::EntryJson(boost::json::value ready)
    : model_(std::make_shared<const ReadyJson>(std::move(ready))) {}

const boost::json::value& EntryJson::value() const {
  static const boost::json::value none;
  return model_ ? model_->json() : none;
}

std::vector<WidgetFamily> IntentConfiguration::families() const {
  if (families_) return *families_;
  return std::vector<WidgetFamily>(std::begin(view::kAllWidgetFamilies),
                                   std::end(view::kAllWidgetFamilies));
}

bool IntentConfiguration::supports(WidgetFamily family) const {
  const auto all = families();
  return std::find(all.begin(), all.end(), family) != all.end();
}

}  // namespace quib::platform::widgetkit
