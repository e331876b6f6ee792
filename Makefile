# make run      -- install what the program needs, build it, open the window on the sample mesh
# make test     -- install what the tests need, build everything, run every test
# make install  -- the program, its data and a desktop entry under $(DESTDIR)$(PREFIX)
# The packages each make target installs: scripts/setup.sh --dry-run TARGET.
BUILD ?= build
ASAN_BUILD ?= build-asan
ARM_BUILD ?= build-arm
TSAN_BUILD ?= build-tsan
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
DESTDIR ?=
CMAKE_FLAGS ?=
ifeq ($(WERROR),1)
CMAKE_FLAGS += -DKELVORA_WERROR=ON
endif

.PHONY: all setup test-setup program build run install test sanitize-build sanitize-test same-bits \
        arm-test tsan-test fuzz bench clean

all: build

# What building and running the program needs; neither adds a foreign
# architecture nor upgrades an installed package.
setup:
	@bash scripts/setup.sh run

# That and what the tests need.
test-setup:
	@bash scripts/setup.sh test

# The program alone, without the tests (nor GoogleTest).
program: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target kelvora

# The program and the tests.
build: test-setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

run: program
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  ./$(BUILD)/kelvora data/sample.3ds; \
	else \
	  echo "No display here: writing all modes of the sample mesh to $(BUILD)/contact-sheet.png instead."; \
	  ./$(BUILD)/kelvora --contact-sheet $(BUILD)/contact-sheet.png data/sample.3ds; \
	fi

install: program
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The whole suite once more, built with AddressSanitizer and UBSan.
sanitize-build: test-setup
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVORA_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)

sanitize-test: sanitize-build
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The scenario set drawn by the release build (-O3) and by the sanitizer
# build (-O2, instrumented): every buffer word must be the same.
same-bits: build sanitize-build
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	  bash scripts/same-bits.sh $(BUILD)/kelvora $(ASAN_BUILD)/kelvora

# The headless program and its tests built for 64-bit ARM (SSE2 mapped to
# NEON by SIMDe), every test run under qemu-aarch64, and the scenario set
# compared with the x86-64 release build. Its setup may add the arm64
# architecture and upgrade host packages to the arm64 libraries' versions.
arm-test: program
	@bash scripts/setup.sh arm-test
	cmake -S . -B $(ARM_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DKELVORA_DESKTOP=OFF $(CMAKE_FLAGS)
	cmake --build $(ARM_BUILD) -j $(JOBS)
	ctest --test-dir $(ARM_BUILD) --output-on-failure -j $(JOBS)
	bash scripts/same-bits.sh $(BUILD)/kelvora $(ARM_BUILD)/kelvora-emulated

# The tests that draw on several threads, built with ThreadSanitizer: the
# pool, frames on 2 to 16 threads against one, no allocation per frame.
TSAN_TESTS = ThreadPool.*:ThreadedFrame.*:TakingOver.*:ThreadCounts.*:NoAllocationTest.*
tsan-test: test-setup
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVORA_TSAN=ON $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target kelvora_tests
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ./$(TSAN_BUILD)/kelvora_tests --gtest_filter='$(TSAN_TESTS)'

bench: program
	./$(BUILD)/kelvora --bench

# Both mesh readers under libFuzzer (FUZZ_SECONDS each, default 60); its
# setup installs clang.
fuzz:
	@bash scripts/setup.sh fuzz
	bash scripts/fuzz.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(ARM_BUILD) $(TSAN_BUILD)
