# The project's commands. Each installs what is missing first.
BUILD_DIR ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: deps configure build test run fuzz clean

deps:
	@bash scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD_DIR) -j $(JOBS) --output-on-failure --timeout 600

# Without a display: the scripted run under a virtual display, printing its transcript.
run: build
	@if [ ! -x $(BUILD_DIR)/app/quenna ]; then \
	  echo "quenna: the application is not built yet; only its libraries and their tests exist (make test)."; \
	elif [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  $(BUILD_DIR)/app/quenna; \
	elif command -v xvfb-run >/dev/null; then \
	  xvfb-run -a $(BUILD_DIR)/app/quenna --drive; \
	else \
	  echo "quenna: no display, and no xvfb-run to make one (scripts/install-deps)."; \
	fi

# Fuzz targets (each library's fuzz/*.cpp) with libFuzzer, address and undefined-behaviour
# sanitizers, built by clang in their own build directory.
fuzz:
	@bash scripts/install-deps --fuzz
	@CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DQUENNA_FUZZ=ON \
	  -DQUENNA_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build-fuzz -j $(JOBS)
	@echo "fuzz targets: $$(find build-fuzz -name '*_fuzz_*' -type f -executable | sort | tr '\n' ' ')"

clean:
	@rm -rf $(BUILD_DIR) build-fuzz
