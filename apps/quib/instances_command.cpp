#include "apps/quib/instances_command.hpp"

#include <boost/url/parse.hpp>
#include <functional>
#include <iostream>

#include "apps/quib/cli_error.hpp"
#include "apps/quib/terminal_output.hpp"
#include "platform/http/certificate_pins.hpp"
#include "platform/json/encoder.hpp"
#include "platform/log.hpp"
#include "server/app_group.hpp"
#include "server/instance_list_edit.hpp"
#include "server/instance_storage.hpp"

namespace quib::cli {
namespace {

using server::InstanceStorage;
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

std::pair<std::string, std::string> parseHeader(const std::string& text) {
  const auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0) {
    throw UsageError("header must be \"Name: value\": " + text);
  }
  const std::string name = text.substr(0, colon);
  std::string value = text.substr(colon + 1);
  value.erase(0, value.find_first_not_of(" \t"));
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    // A field name is an HTTP token: no blanks, separators or control characters.
    if (u <= 0x20 || u >= 0x7F ||
        std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos) {
      throw UsageError("invalid header name: " + name);
    }
  }
  for (const char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') throw UsageError("header value must be one line");
  }
  return {name, value};
}

// Extra header fields often carry credentials (a bearer token, an API key):
// listed by name, their values only when asked for.
constexpr const char* kHiddenValue = "********";

boost::json::object listedJson(const QUIB_Instance& instance, bool showSecrets) {
  auto object = instance.toJson().as_object();
  if (!showSecrets) {
    object.erase("password");
    if (auto* headers = object.if_contains("headers")) {
      for (auto& field : headers->as_object()) field.value() = kHiddenValue;
    }
  }
  object["passwordSet"] = !instance.password.empty();
  return object;
}

std::string headersColumn(const QUIB_Instance& instance, bool showSecrets) {
  if (!instance.headers || instance.headers->empty()) return "-";
  std::string text;
  for (const auto& [name, value] : *instance.headers) {
    if (!text.empty()) text += ", ";
    text += showSecrets ? name + ": " + value : name;
  }
  return text;
}

void list(Context& context, bool json, bool showSecrets) {
  const auto suite = server::appGroupSuiteOrStandard();
  // Reading through the store keeps the mirrored list current, as every reader does.
  InstanceStorage storage;
  const auto instances = storage.instances();
  if (instances.empty()) {
    // Tell people when the list is empty because it could not be read.
    server::decodeStoredInstanceList(suite->storedObject(InstanceStorage::kStorageKey));
  }
  auto& out = *context.out;
  if (json) {
    boost::json::array array;
    for (const auto& instance : instances) array.push_back(listedJson(instance, showSecrets));
    printJson(out, array, {.prettyPrinted = true});
    return;
  }
  if (instances.empty()) {
    out << "No servers configured. Add one with: quib instances add --name NAME --host HOST\n";
    return;
  }
  out << cell("ID", 38) << cell("NAME", 20) << cell("ADDRESS", 30) << cell("TLS", 6)
      << cell("PASSWORD", 10) << "HEADERS\n";
  for (const auto& instance : instances) {
    out << cell(instance.identifier(), 38) << cell(instance.name, 20)
        << cell(instance.displayAddress(), 30) << cell(instance.ssl ? "yes" : "no", 6)
        << cell(instance.password.empty() ? "not set" : "set", 10)
        << shown(headersColumn(instance, showSecrets)) << "\n";
  }
}

void add(Context& context, const AddOptions& options) {
  if (options.port < 0 || options.port > 65535) throw UsageError("--port must be 0 to 65535");

  QUIB_Instance instance;
  instance.id = platform::Uuid::random();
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
    server::validateNewInstance(instance);
  } catch (const server::InvalidInstanceError& e) {
    throw UsageError(e.what());
  }

  // New servers go to the end of the list.
  server::appendStoredInstance(instance);
  *context.out << instance.identifier() << "\n";
}

void remove(const std::string& identifier) {
  const auto id = platform::Uuid::parse(identifier);
  if (!id) throw UsageError("not an instance id: " + identifier);
  server::removeStoredInstance(*id);
}

// Drops the certificate pinned for the server's address, so that the next
// contact trusts the certificate it shows then (after a deliberate change).
void forgetCertificate(Context& context, const std::string& identifier) {
  const auto id = platform::Uuid::parse(identifier);
  if (!id) throw UsageError("not an instance id: " + identifier);
  InstanceStorage storage;
  const auto instances = storage.instances();
  const auto* instance = server::findInstance(instances, id->uuidString());
  if (!instance) throw CommandError("no instance with id " + id->uuidString());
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
  addCmd->add_option("--port", options->port, "TCP port (0: the scheme's default)");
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
