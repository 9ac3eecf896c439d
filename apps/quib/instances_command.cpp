#include "apps/quib/instances_command.hpp"

#include <boost/url/parse.hpp>
#include <functional>
#include <iostream>

#include "apps/quib/cli_error.hpp"
#include "apps/quib/terminal_output.hpp"
#include "platform/http/certificate_pins.hpp"
#include "platform/json/encoder.hpp"
#include "platform/log.hpp"
#include "platform/widgetkit/widget_center.hpp"
#include "server/instance_directory.hpp"
#include "server/instance_storage.hpp"

namespace quib::cli {
namespace {

using server::QUIB_Instance;

struct AddOptions {
  std::string name;
  std::string host;
  std::int64_t port = 0;
  bool ssl = false;
  std::string apiPath = "/control";
  std::string username;
  bool passwordFromStdin = false;
  std::string icon;
  std::vector<std::string> headers;
};

// "Name: value"; the name and value are checked with the rest of the server.
std::pair<std::string, std::string> parseHeader(const std::string& text) {
  const auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0) {
    throw UsageError("header must be \"Name: value\": " + text);
  }
  std::string value = text.substr(colon + 1);
  value.erase(0, value.find_first_not_of(" \t"));
  return {text.substr(0, colon), value};
}

std::string headersColumn(const QUIB_Instance& instance, bool showSecrets) {
  if (!instance.headers || instance.headers->empty()) return "-";
  std::string text;
  for (const auto& [name, value] : *instance.headers) {
    if (!text.empty()) text += ", ";
    // Masked values are left out: the names say enough.
    text += showSecrets ? name + ": " + value : name;
  }
  return text;
}

// Announces a change to a running host over its socket (nothing when none
// runs), so widgets that show "the first server" follow at once.
server::InstanceDirectory directory() {
  return server::InstanceDirectory(
      [] { platform::widgetkit::WidgetCenter::shared().reloadAllTimelines(); });
}

void list(Context& context, bool json, bool showSecrets) {
  const auto listed = directory().list(showSecrets ? server::InstanceDirectory::Secrets::shown
                                                   : server::InstanceDirectory::Secrets::masked);
  auto& out = *context.out;
  if (json) {
    boost::json::array array;
    for (const auto& item : listed) {
      auto object = item.toJson();
      if (showSecrets) object["password"] = item.instance.password;
      array.push_back(std::move(object));
    }
    printJson(out, array, {.prettyPrinted = true});
    return;
  }
  if (listed.empty()) {
    out << "No servers configured. Add one with: quib instances add --name NAME --host HOST\n";
    return;
  }
  out << cell("ID", 38) << cell("NAME", 20) << cell("ADDRESS", 30) << cell("TLS", 6)
      << cell("PASSWORD", 10) << "HEADERS\n";
  for (const auto& item : listed) {
    const auto& instance = item.instance;
    out << cell(instance.identifier(), 38) << cell(instance.name, 20)
        << cell(instance.displayAddress(), 30) << cell(instance.ssl ? "yes" : "no", 6)
        << cell(item.passwordSet ? "set" : "not set", 10)
        << shown(headersColumn(instance, showSecrets)) << "\n";
  }
}

void add(Context& context, const AddOptions& options) {
  QUIB_Instance instance;
  instance.name = options.name;
  if (!options.icon.empty()) instance.icon = options.icon;
  instance.host = options.host;
  instance.apiPath = options.apiPath;
  instance.port = options.port;
  instance.ssl = options.ssl;
  instance.username = options.username;
  if (options.passwordFromStdin) {
    std::getline(*context.in, instance.password);
    if (!instance.password.empty() && instance.password.back() == '\r')
      instance.password.pop_back();
  }
  if (!options.headers.empty()) {
    std::map<std::string, std::string> headers;
    for (const auto& text : options.headers) {
      auto [name, value] = parseHeader(text);
      headers[name] = value;
    }
    instance.headers = std::move(headers);
  }
  try {
    // New servers go to the end of the list.
    const auto stored = directory().add(std::move(instance));
    *context.out << stored.identifier() << "\n";
  } catch (const server::InvalidInstanceError& e) {
    throw UsageError(e.what());
  }
}

void remove(const std::string& identifier) {
  try {
    directory().remove(identifier);
  } catch (const server::UnknownInstanceError&) {
    throw;
  } catch (const server::InvalidInstanceError& e) {
    throw UsageError(e.what());
  }
}

// Drops the certificate pinned for the server's address, so that the next
// contact trusts the certificate it shows then (after a deliberate change).
void forgetCertificate(Context& context, const std::string& identifier) {
  std::optional<QUIB_Instance> instance;
  try {
    instance = directory().find(identifier);
  } catch (const server::InvalidInstanceError& e) {
    throw UsageError(e.what());
  }
  if (!instance) {
    throw CommandError("no instance with id " +
                       server::InstanceDirectory::parseId(identifier).uuidString());
  }
  const std::string baseUrl = instance->apiBaseURL();
  const auto url = boost::urls::parse_uri(baseUrl);  // a view into baseUrl
  if (!url) throw CommandError("the server's address is not a valid URL: " + baseUrl);
  const std::string host(url->encoded_host());
  const int port = url->has_port() ? url->port_number() : (url->scheme() == "https" ? 443 : 80);
  const auto key = platform::http::pinKey(host, port);
  if (platform::http::forgetPinnedCertificate(host, port)) {
    *context.out << "Forgot the certificate pinned for " << shown(key)
                 << "; the next connection trusts the one the server shows then.\n";
  } else {
    *context.out << "No certificate was pinned for " << shown(key) << ".\n";
  }
}

}  // namespace

void addInstancesCommands(CLI::App& app, Context& context) {
  auto* instances = app.add_subcommand("instances", "List, add and remove servers");
  instances->require_subcommand(1);

  auto* listCmd = instances->add_subcommand(
      "list", "List the configured servers\n  e.g. quib instances list --json");
  auto listJson = std::make_shared<bool>(false);
  auto listSecrets = std::make_shared<bool>(false);
  listCmd->add_flag("--json", *listJson,
                    "records as JSON (the password replaced by passwordSet, the values of extra "
                    "header fields by ********)");
  listCmd->add_flag("--show-secrets", *listSecrets,
                    "show the password and the values of extra header fields as stored");
  listCmd->callback([&context, listJson, listSecrets] {
    context.action = [&context, json = *listJson, secrets = *listSecrets] {
      list(context, json, secrets);
    };
  });

  auto* addCmd = instances->add_subcommand(
      "add",
      "Add a server and print its id\n  e.g. echo secret | quib instances add --name Home "
      "--host 192.168.1.2 --port 3000 --username admin --password-stdin");
  auto options = std::make_shared<AddOptions>();
  addCmd->add_option("--name", options->name, "display name")->required();
  addCmd->add_option("--host", options->host, "host name or address, optionally followed by /path")
      ->required();
  addCmd->add_option("--port", options->port, "TCP port (0: the scheme's default)")
      ->check(CLI::Range(0, 65535));
  addCmd->add_flag("--ssl", options->ssl, "use https");
  addCmd->add_option("--api-path", options->apiPath, "path of the control API")
      ->capture_default_str();
  addCmd->add_option("--username", options->username, "user name for Basic authentication");
  addCmd->add_flag("--password-stdin", options->passwordFromStdin,
                   "read the password from the first line of standard input");
  addCmd->add_option("--icon", options->icon, "symbol name of the server's icon");
  addCmd->add_option("--header", options->headers,
                     "extra header field \"Name: value\" (repeatable)");
  addCmd->callback(
      [&context, options] { context.action = [&context, options] { add(context, *options); }; });

  auto* forgetCmd = instances->add_subcommand(
      "forget-certificate",
      "Forget the certificate trusted for a server, after it changed on purpose\n"
      "  e.g. quib instances forget-certificate 0C5E0B4E-6C6B-4A53-9B43-3F0C0E7C2D11");
  auto forgetId = std::make_shared<std::string>();
  forgetCmd->add_option("ID", *forgetId, "the server's id")->required();
  forgetCmd->callback([&context, forgetId] {
    context.action = [&context, id = *forgetId] { forgetCertificate(context, id); };
  });

  auto* removeCmd = instances->add_subcommand("remove", "Remove a server by id");
  auto removeId = std::make_shared<std::string>();
  removeCmd->add_option("ID", *removeId, "the server's id")->required();
  removeCmd->callback([&context, removeId] { context.action = [id = *removeId] { remove(id); }; });
}

}  // namespace quib::cli
