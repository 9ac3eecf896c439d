/*
 * Wraps a WebFace as one of the host's faces. The factory keeps one shared options object for
 * every face it makes. Each face builds its WebFace, writes the sign-in link to a private file
 * that lives as long as the face, and, when asked, starts a browser on a detached thread. Change
 * notices go straight to the WebFace, and the headline reports the link.
 */
#include "host/web/host_face.hpp"

#include <optional>
#include <thread>

#include "host/web/opener.hpp"
#include "host/web/private_file.hpp"
#include "host/web/web_face.hpp"
#include "platform/paths.hpp"

namespace quib::host::web {
namespace {

class HostWebFace : public Face {
 public:
  // Members build in declaration order: options_ first, because face_ and services() read through
  // it, then linkFile_ from face_.link().
  HostWebFace(WidgetHost& host, std::shared_ptr<const HostFaceOptions> options)
      : options_(std::move(options)),
        face_(options_->listen, services(host, *options_)),
        linkFile_(platform::quibHome() / "web-link", face_.link() + "\n") {
    if (options_->open) openInBrowser();
  }

  void changed() override { face_.changed(); }

  std::string headline() const override {
    std::string line = "Web face: " + face_.link();
    // Any bound address that is not loopback gets the warning, the wildcard included.
    if (!face_.boundAddress().isLoopback()) {
      line += "  (reachable from other machines: whoever has this link controls your servers)";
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

  void openInBrowser() {
    const auto link = face_.link();
    // Kept in openPage_, so the page file lasts as long as the face, and its destructor removes
    // the file if it is unchanged.
    openPage_.emplace(platform::quibHome() / "web-open.html",
                      "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                      "<meta http-equiv=\"refresh\" content=\"0; url=" +
                          link + "\"><title>quib</title></head>\n<body><p><a href=\"" + link +
                          "\">Open quib</a></p></body></html>\n");
    // The opener may wait for the browser it starts; the host does not.
    std::thread([program = options_->opener, page = openPage_->path().string(),
                 notice = options_->notice] {
      // The thread captures copies of the program, page path and notice rather than this, so it
      // can run past the face's end. notice is called only when it is set.
      if (const auto failure = runOpener(program, page); failure && notice) {
        notice("cannot open a browser (" + *failure + "); open the link above");
      }
    }).detach();
  }

  std::shared_ptr<const HostFaceOptions> options_;  // outlives the face that points into it
  WebFace face_;
  PrivateFile linkFile_;
  std::optional<PrivateFile> openPage_;
};

}  // namespace

// The options move into one const shared object, and every face the returned function makes holds
// a reference to it.
std::function<std::unique_ptr<Face>(WidgetHost&)> webFaceFactory(HostFaceOptions options) {
  auto shared = std::make_shared<const HostFaceOptions>(std::move(options));
  return [shared](WidgetHost& host) -> std::unique_ptr<Face> {
    return std::make_unique<HostWebFace>(host, shared);
  };
}

}  // namespace quib::host::web
