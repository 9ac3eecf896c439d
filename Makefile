# The two commands: `make test` and `make demo`. Both set up what they need first.
BUILD_DIR ?= build
CTEST_ARGS ?=

.PHONY: all build test demo bench clean bootstrap test-sanitize test-tsan fuzz soak install package

all: build

bootstrap:
	@scripts/bootstrap

build: bootstrap
	@QUIB_BUILD_DIR=$(BUILD_DIR) scripts/build

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j2 $(CTEST_ARGS)

demo: build
	@QUIB_BUILD_DIR=$(BUILD_DIR) scripts/demo

# The micro benchmarks, then the whole-process comparisons with curl and libcurl.
bench: build
	@QUIB_BUILD_DIR=$(BUILD_DIR) scripts/bench
	@echo "== host reload against curl and libcurl"; QUIB_BUILD_DIR=$(BUILD_DIR) bench/host/compare_reload.sh
	@echo "== quib widget timeline against curl"; QUIB_BUILD_DIR=$(BUILD_DIR) bench/server/compare_timeline.sh
	@echo "== quib intents run against curl"; QUIB_BUILD_DIR=$(BUILD_DIR) bench/actions/compare_enable.sh

# AddressSanitizer + UndefinedBehaviorSanitizer on the whole suite (build-asan/).
test-sanitize: bootstrap
	@scripts/test-sanitize address $(CTEST_ARGS)

# ThreadSanitizer on the HTTP session, the host and the runtime (build-tsan/).
test-tsan: bootstrap
	@scripts/test-sanitize thread $(CTEST_ARGS)

# Every libFuzzer target for FUZZ_SECONDS each, two at a time (build-fuzz/).
FUZZ_SECONDS ?= 60
fuzz: bootstrap
	@FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz

# The host under random faults for SOAK_SECONDS (default 10 minutes).
SOAK_SECONDS ?= 600
soak: build
	@QUIB_BUILD_DIR=$(BUILD_DIR) scripts/build reload_driver
	@QUIB_BUILD_DIR=$(BUILD_DIR) bench/soak.sh $(SOAK_SECONDS)

# Installs the program, its catalogues, the systemd user unit, the shell
# completions and the manual page under PREFIX; DESTDIR stages them elsewhere.
PREFIX ?= /usr/local
install: bootstrap
	@QUIB_BUILD_DIR=$(BUILD_DIR) scripts/build quib quib_install_files
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

# A Debian package of the same files under /usr, in $(BUILD_DIR)/package/.
package: bootstrap
	@QUIB_BUILD_DIR=$(BUILD_DIR) scripts/build quib quib_install_files
	@cd $(BUILD_DIR) && cpack

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan build-fuzz
