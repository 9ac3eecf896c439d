#include "host/web/host_face.hpp"

#include "host/web/web_face.hpp"

namespace quib::host::web {
namespace {

class HostWebFace : public Face {
 public:
  HostWebFace(WidgetHost& host, std::shared_ptr<const HostFaceOptions> options)
      : options_(std::move(options)), face_(options_->listen, services(host, *options_)) {}

  void changed() override { face_.changed(); }

  std::string headline() const override {
    std::string line = "Web face: " + face_.url();
    if (!face_.boundAddress().isLoopback()) {
      line += "  (reachable from other machines: whoever opens it controls your servers)";
    }
    return line;
  }

 private:
  static WebServices services(WidgetHost& host, const HostFaceOptions& options) {
    WebServices s;
    s.host = &host;
    s.widgets = &options.widgets;
    s.intents = options.intents;
    s.runButton = options.runButton;
    s.describeError = options.describeError;
    return s;
  }

  std::shared_ptr<const HostFaceOptions> options_;  // outlives the face that points into it
  WebFace face_;
};

}  // namespace

std::function<std::unique_ptr<Face>(WidgetHost&)> webFaceFactory(HostFaceOptions options) {
  auto shared = std::make_shared<const HostFaceOptions>(std::move(options));
  return [shared](WidgetHost& host) -> std::unique_ptr<Face> {
    return std::make_unique<HostWebFace>(host, shared);
  };
}

}  // namespace quib::host::web
