# make run   -- install what is missing, build, open the window on the sample mesh
# make test  -- install what is missing, build, run every test
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifeq ($(WERROR),1)
CMAKE_FLAGS += -DKELVORA_WERROR=ON
endif

.PHONY: all setup test-setup build run test sanitize-test bench clean

all: build

setup:
	@bash scripts/setup.sh

test-setup:
	@bash scripts/setup.sh --test

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  ./$(BUILD)/kelvora data/sample.3ds; \
	else \
	  echo "No display here: writing all modes of the sample mesh to $(BUILD)/contact-sheet.png instead."; \
	  ./$(BUILD)/kelvora --contact-sheet $(BUILD)/contact-sheet.png data/sample.3ds; \
	fi

test: test-setup build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The whole suite once more, built with AddressSanitizer and UBSan.
sanitize-test: test-setup
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVORA_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

bench: build
	./$(BUILD)/kelvora --bench

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
