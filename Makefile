# The project's commands. Each installs what is missing first.
BUILD_DIR ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: deps configure build test run clean

deps:
	@bash scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD_DIR) -j $(JOBS) --output-on-failure --timeout 600

run: build
	@if [ -x $(BUILD_DIR)/app/quenna ]; then \
	  $(BUILD_DIR)/app/quenna; \
	else \
	  echo "quenna: the application is not built yet; only its libraries and their tests exist (make test)."; \
	fi

clean:
	@rm -rf $(BUILD_DIR)
