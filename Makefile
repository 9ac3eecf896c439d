# The two commands: `make test` and `make demo`. Both set up what they need first.
BUILD_DIR ?= build
CTEST_ARGS ?=

.PHONY: all build test demo bench clean bootstrap

all: build

bootstrap:
	@scripts/bootstrap

build: bootstrap
	@QUIB_BUILD_DIR=$(BUILD_DIR) scripts/build

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j2 $(CTEST_ARGS)

demo: build
	@QUIB_BUILD_DIR=$(BUILD_DIR) scripts/demo

bench: build
	@QUIB_BUILD_DIR=$(BUILD_DIR) scripts/bench

clean:
	rm -rf $(BUILD_DIR)
