# The two set-up commands: `make demo` and `make check`. Both install any
# missing Debian package first, so they work on a fresh machine.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build check demo asan bench clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

check: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Decompiles the sample into the output directory beside bin/ and prints it.
demo: build
	@mkdir -p $(BUILD)/output && rm -f $(BUILD)/output/sample.c
	@KIVBINDIR=$(abspath $(BUILD))/bin $(BUILD)/bin/kivcli $(BUILD)/fixtures/sample32 $(abspath $(BUILD))/output/sample.c </dev/null >/dev/null; \
	 rc=$$?; if [ -f $(BUILD)/output/sample.c ]; then cat $(BUILD)/output/sample.c; \
	 else echo "demo: kivcli (exit status $$rc) wrote no $(BUILD)/output/sample.c" >&2; exit 1; fi

# Readers and engine tests again under AddressSanitizer and UBSan.
asan:
	@$(MAKE) --no-print-directory check BUILD=build-asan CMAKE_FLAGS="-DKIV_SANITIZE=ON -DKIV_GUI=OFF -DCMAKE_BUILD_TYPE=Debug"

bench: build
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf build build-asan
