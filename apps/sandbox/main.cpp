// quib-sandbox: a stateful emulator of the server's control API, for tests and the demo.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "platform/error.hpp"
#include "sandbox/certificate.hpp"
#include "sandbox/options.hpp"
#include "sandbox/router.hpp"
#include "sandbox/seeds.hpp"
#include "sandbox/server.hpp"

namespace {

using namespace quib::sandbox;

// Only ever used on loopback, and only when no password was given.
constexpr const char* kDemoUsername = "admin";
// These credentials are printed in the --help footer and are used whenever neither --password-env
// nor --password-file is given.
constexpr const char* kDemoPassword = "sandbox-demo";

// Writes pem through a temporary file named path + ".tmp" beside the target, throwing quib::Error
// if either the write or the rename fails.
void writeCertificate(const std::string& path, const std::string& pem) {
  std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << pem;
    // The stream is closed at the end of this block, before the rename below.
    if (!out.flush()) throw quib::Error("--cert-out: cannot write \"" + path + "\"");
  }
  // Written whole and then renamed, so a reader never sees half a certificate.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    // The temporary copy is removed, so a failed rename leaves no extra file.
    std::remove(temporary.c_str());
    throw quib::Error("--cert-out: cannot write \"" + path + "\"");
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Emulates the control API of an Orrinet Home server on loopback."};
  app.footer(
      std::string("Without --password-env or --password-file the demo credentials ") +
      kDemoUsername + " / " + kDemoPassword +
      " are used; they are meant for `make demo` only.\n"
      "Control endpoints (same credentials): POST /_sandbox/faults, GET|DELETE "
      "/_sandbox/faults,\nGET|POST|DELETE /_sandbox/chaos (random faults, seeded), GET|PATCH "
      "/_sandbox/state,\nGET|DELETE /_sandbox/requests[?path=P], POST /_sandbox/reset.\n"
      "At start one line is printed: listening URL, the API's base URL.");

  // Defaults: loopback with a port the system picks, and an API base of "/dns/control/".
  std::string listen = "127.0.0.1:0";
  std::string prefix = "/dns";
  std::string apiPath = "/control";
  std::string username = kDemoUsername;
  std::string passwordEnv;
  std::string passwordFile;
  bool tls = false;
  std::string certOut;

  app.add_option("--listen", listen, "HOST:PORT on loopback; port 0 picks a free one")
      ->capture_default_str();
  app.add_option("--prefix", prefix, "path in front of the API path")->capture_default_str();
  app.add_option("--api-path", apiPath, "the API path")->capture_default_str();
  app.add_option("--username", username, "user name for Basic authentication")
      ->capture_default_str();
  auto* envOption =
      app.add_option("--password-env", passwordEnv, "read the password from this variable");
  auto* fileOption = app.add_option("--password-file", passwordFile,
                                    "read the password from the first line of this file");
  // At most one password source may be given; CLI11 rejects the command line when both are.
  envOption->excludes(fileOption);
  auto* tlsFlag = app.add_flag("--tls", tls, "serve HTTPS with a self-signed certificate");
  // --cert-out is accepted only together with --tls, since there is no certificate without it.
  app.add_option("--cert-out", certOut, "write the certificate (PEM) to this file")->needs(tlsFlag);

  // On --help or a parse error this macro returns from main with CLI11's exit code, before
  // anything below runs.
  CLI11_PARSE(app, argc, argv);

  try {
    ListenAddress address = parseListenAddress(listen);
    // Each piece is normalised to a leading slash and no trailing one, so "--prefix dns/" with
    // "--api-path /control" gives "/dns/control/".
    std::string apiBase = normalisePathPiece(prefix) + normalisePathPiece(apiPath) + "/";

    std::string password;
    // Choice order is the environment variable, then the file, then the demo password; a named
    // variable that is unset is an error, not a fallback.
    if (envOption->count() > 0) {
      const char* value = std::getenv(passwordEnv.c_str());
      if (!value) throw quib::Error("--password-env: " + passwordEnv + " is not set");
      password = value;
    } else if (fileOption->count() > 0) {
      password = readPasswordFile(passwordFile);
    } else {
      password = kDemoPassword;
      std::cerr << "quib-sandbox: no password given, using the demo credentials (see --help)\n";
    }

    // tls stays empty for plain HTTP and is filled only when --tls is given.
    ServerOptions serverOptions{address.host, address.port, std::nullopt};
    if (tls) {
      // A new key and certificate are made on every start; the certificate file, when asked for,
      // is written before the server starts running.
      serverOptions.tls = generateSelfSignedCertificate();
      if (!certOut.empty()) writeCertificate(certOut, serverOptions.tls->certificatePem);
    }

    Router router({apiBase, BasicAuth(username, std::move(password))}, demonstrationSeeds());
    SandboxServer server(std::move(serverOptions), router);
    // The port comes from the server rather than from --listen, where it may have been 0;
    // std::endl flushes this line so a process reading stdout sees it at once.
    std::cout << "listening " << (tls ? "https" : "http") << "://"
              << address.hostAndPort(server.port()) << apiBase << std::endl;
    server.run();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "quib-sandbox: " << e.what() << "\n";
    return 1;
  }
}
