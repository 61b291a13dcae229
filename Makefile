# The project's commands. Each installs what is missing first.
BUILD_DIR ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: deps configure build test run fuzz fuzz-fast sanitize clean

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

# The same targets with coverage only, no sanitizers: about five times the inputs a second.
# A memory fault they pass over unseen shows when their corpus is replayed on build-fuzz's.
fuzz-fast:
	@bash scripts/install-deps --fuzz
	@CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz-fast -G Ninja -DQUENNA_FUZZ=ON \
	  -DQUENNA_FUZZ_SANITIZERS= -DQUENNA_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build-fuzz-fast -j $(JOBS)
	@echo "fuzz targets: $$(find build-fuzz-fast -name '*_fuzz_*' -type f -executable | sort | tr '\n' ' ')"

# The whole suite built by GCC with address, leak and undefined-behaviour sanitizers, in its
# own build directory. Leaks inside the system's libraries are suppressed by scripts/lsan.supp;
# the same settings reach the programs the tests start. The build runs test programs too (to
# list their tests), so it gets the settings as well.
SANITIZE_ENV = ASAN_OPTIONS=detect_leaks=1 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
sanitize: deps
	@CC=gcc CXX=g++ cmake -S . -B build-sanitize -G Ninja -DQUENNA_SANITIZE=ON -DQUENNA_BENCH=OFF \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@$(SANITIZE_ENV) cmake --build build-sanitize -j $(JOBS)
	@$(SANITIZE_ENV) ctest --test-dir build-sanitize -j $(JOBS) --output-on-failure --timeout 1800

clean:
	@rm -rf $(BUILD_DIR) build-fuzz build-fuzz-fast build-sanitize
