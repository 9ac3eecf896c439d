/*
 * Registers `quib cloud`. status prints the chosen store and each synchronised key's last push and
 * pull, taken from the standard suite's cloudSyncHistory dictionary. use folder and use redis
 * check their target before writing the store choice, and off writes an empty choice. sync refuses
 * when no store is chosen, then waits for the store, adopts pulled server lists, stamps values
 * that were never synchronised, and runs a full synchronisation until it is done. Each callback
 * only stores an action in the context, so nothing runs unless the whole command line parses.
 */
#include "apps/quib/cloud_command.hpp"

#include <chrono>
#include <ostream>

#include "apps/quib/cli_error.hpp"
#include "apps/quib/subcommand_rule.hpp"
#include "apps/quib/terminal_output.hpp"
#include "host/server_list_adoption.hpp"
#include "platform/cloud/configuration.hpp"
#include "platform/cloud/folder_store.hpp"
#include "platform/cloud/redis_address.hpp"
#include "platform/runtime/tasks.hpp"
#include "platform/suite/suite.hpp"
#include "server/instance_keys.hpp"
#include "settings/icloud.hpp"

namespace quib::cli {
namespace {

using platform::cloud::StoreChoice;

// The choice is rendered as text for status and for the use redis reply.
std::string choiceText(const StoreChoice& choice) {
  switch (choice.kind) {
    case StoreChoice::Kind::folder:
      return "folder " + choice.location;
    case StoreChoice::Kind::redis:
      try {
        return "redis " + platform::cloud::parseRedisUrl(choice.location).description();
      } catch (const Error&) {
        // A Redis URL that no longer parses is shown as unusable rather than failing the whole
        // status listing.
        return "redis (unusable URL)";
      }
    // The off case breaks out to the final return, which also covers any kind not named here.
    case StoreChoice::Kind::off:
      break;
  }
  return "off";
}

std::string dateText(const platform::plist::Dictionary& entry, const char* what) {
  const auto it = entry.find(what);
  // A missing entry, or one holding another type, prints "never".
  if (it == entry.end() || !it->second.is<platform::Date>()) return "never";
  return it->second.getIf<platform::Date>()->iso8601();
}

void status(std::ostream& out) {
  const auto choice = platform::cloud::readStoreChoice();
  out << "store: " << shown(choiceText(choice)) << "\n";
  if (choice.kind == StoreChoice::Kind::off) {
    out << "server list and its passwords: on this machine only\n";
  } else {
    out << "server list and its passwords: also held by the " << shown(choiceText(choice)) << "\n";
  }
  platform::plist::Dictionary history;
  // The history is optional: if it is missing or not a dictionary, every key reads "never".
  if (const auto stored = platform::Suite::standard()->object("cloudSyncHistory")) {
    if (const auto* d = stored->getIf<platform::plist::Dictionary>()) history = *d;
  }
  const auto& instances = Defaults::Keys::instances();
  std::vector<Defaults::CloudKey> keys = Defaults::CloudKeys::all();
  for (const auto& key : keys) {
    // History entries are keyed "suite/key", so the same key name in two suites stays separate.
    const auto id = key.key.suite()->name() + "/" + key.key.name();
    platform::plist::Dictionary entry;
    if (const auto it = history.find(id); it != history.end()) {
      if (const auto* d = it->second.getIf<platform::plist::Dictionary>()) entry = *d;
    }
    out << "key " << shown(key.key.name()) << " (suite " << shown(key.key.suite()->name())
        << "): last push " << dateText(entry, "push") << ", last pull " << dateText(entry, "pull")
        << "\n";
  }
  (void)instances;
}

}  // namespace

void addCloudCommands(CLI::App& app, Context& context) {
  auto* cloud = app.add_subcommand("cloud", "keep the server list in step between machines");
  requireOneSubcommand(cloud);

  cloud->add_subcommand("status", "the store in use, the keys kept in step and when")
      ->callback([&context] { context.action = [&context] { status(*context.out); }; });

  auto* use = cloud->add_subcommand("use", "choose the store");
  requireOneSubcommand(use);
  auto* folder = use->add_subcommand("folder", "a folder (shared by a file-sync tool)");
  auto folderPath = std::make_shared<std::string>();
  folder->add_option("PATH", *folderPath, "the folder")->required();
  folder->callback([&context, folderPath] {
    context.action = [&context, folderPath] {
      // The path is made absolute and normalised, so the stored choice names the same folder
      // whatever directory a later run starts in.
      const auto path = std::filesystem::absolute(*folderPath).lexically_normal();
      try {
        platform::cloud::FolderStore check(path);  // creates it, private
      } catch (const platform::cloud::CloudStoreError& e) {
        // A folder that cannot become a store fails the command (exit 1) and leaves the store
        // choice unchanged.
        throw CommandError(e.what());
      }
      platform::cloud::writeStoreChoice({StoreChoice::Kind::folder, path.string(), {}});
      *context.out << "store: folder " << shown(path.string()) << "\n";
    };
  });

  auto* redis = use->add_subcommand("redis", "a Redis server");
  auto url = std::make_shared<std::string>();
  auto passwordFile = std::make_shared<std::string>();
  redis->add_option("URL", *url, "redis://HOST[:PORT], rediss://HOST[:PORT] or unix:///SOCKET")
      ->required();
  redis->add_option("--password-file", *passwordFile,
                    "a file holding the password (else QUIB_REDIS_PASSWORD)");
  redis->callback([&context, url, passwordFile] {
    context.action = [&context, url, passwordFile] {
      try {
        // The URL is parsed first, so a bad one is a usage error (exit 2) and no choice is
        // written.
        platform::cloud::parseRedisUrl(*url);
      } catch (const platform::cloud::CloudStoreError& e) {
        throw UsageError(e.what());
      }
      std::string file;
      if (!passwordFile->empty()) {
        // The password file is stored as an absolute path so later runs find it from any
        // directory. Without the option, an empty path is stored.
        file = std::filesystem::absolute(*passwordFile).lexically_normal().string();
        if (!std::filesystem::is_regular_file(file)) {
          throw UsageError("no password file at " + file);
        }
      }
      const StoreChoice choice{StoreChoice::Kind::redis, *url, file};
      platform::cloud::writeStoreChoice(choice);
      *context.out << "store: " << shown(choiceText(choice)) << "\n";
    };
  });

  cloud->add_subcommand("off", "keep settings on this machine only")->callback([&context] {
    context.action = [&context] {
      platform::cloud::writeStoreChoice({});
      *context.out << "store: off\n";
    };
  });

  cloud->add_subcommand("sync", "synchronise every key now and wait until done")
      ->callback([&context] {
        context.action = [&context] {
          if (platform::cloud::readStoreChoice().kind == StoreChoice::Kind::off) {
            throw CommandError(
                "cloud synchronisation is off; choose a store with `quib cloud use`");
          }
          const auto synchronizer = Defaults::iCloud::synchronizer();
          // Decide each key's side on what the store holds, not on an empty copy.
          if (!synchronizer->remoteStorage().waitUntilReady(std::chrono::seconds(10))) {
            throw CommandError("cannot reach " + synchronizer->remoteStorage().description());
          }
          // A pulled server list is taken into the stored one (the key joins
          // on first use).
          host::adoptPulledServerLists();
          // A value written while nothing synchronised (by `quib instances add`
          // with no host running) has no time stamp on either side and would
          // never leave this machine: asked to sync, stamp it now.
          for (const auto& key : synchronizer->keys()) {
            // Only keys holding a stored value but no data source get a stamp. The stamp is the
            // current time, written in the key's own suite under its name plus defaultsSyncKey.
            if (!synchronizer->dataSource(key) && key.suite()->storedObject(key.name())) {
              key.suite()->set(key.name() + Defaults::iCloudSynchronizer::defaultsSyncKey,
                               platform::plist::Value(platform::Clock::now()));
            }
          }
          // syncAll starts the run and runBlocking waits for it to finish. Only then is the store
          // given up to 10 s more to take every change.
          Defaults::iCloud::syncAll();
          platform::runtime::runBlocking(Defaults::iCloud::waitForSyncCompletion());
          if (!synchronizer->remoteStorage().waitUntilSent(std::chrono::seconds(10))) {
            throw CommandError(
                "the store did not take every change within 10 s; the next sync "
                "sends the rest");
          }
          *context.out << "synchronised with " << shown(synchronizer->remoteStorage().description())
                       << "\n";
        };
      });
}

}  // namespace quib::cli
