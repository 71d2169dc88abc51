# The two commands a newcomer needs: `make run` and `make test`.
# Each installs the Debian packages it lacks first.
SHELL := /bin/bash
XVFB := xvfb-run -a -s "-screen 0 1280x1024x24"

.PHONY: all test test-x86 run build native win64 win32 release-checks dist clean

all: build

build: native win64

native:
	@scripts/ensure-deps.sh
	cmake --preset native
	cmake --build --preset native

win64:
	@scripts/ensure-deps.sh
	cmake --preset win64
	cmake --build --preset win64

# x86 runs here only under emulation: `make test-x86`.
win32:
	@scripts/ensure-deps.sh
	cmake --preset win32
	cmake --build --preset win32 --target Orvane quandel_sim quandelsim

release-checks: win64 win32
	cmake -S tests/release -B build/release-checks -G Ninja \
	  -DORVANE_X64_BUILD=$(CURDIR)/build/win64 -DORVANE_X86_BUILD=$(CURDIR)/build/win32 >/dev/null

test: native win64 win32 release-checks
	ctest --preset native
	$(XVFB) ctest --preset win64
	ctest --test-dir build/release-checks -LE slow --output-on-failure

# The x86 build end to end under 32-bit Wine in an emulated i386 root, with the
# stand-in built stdcall, cdecl, and with decorated names; see "The x86 build under emulation" in README.md.
test-x86:
	@scripts/ensure-deps.sh x86
	cmake --preset win32
	cmake --build --preset win32 --target Orvane quandel_sim quandel_sim_cdecl quandel_sim_decorated orvane_e2e_tests orvane_text_hook
	scripts/x86-test.sh

# The release packages in dist/; see "Releasing" in README.md.
dist:
	@scripts/ensure-deps.sh
	scripts/dist.sh

run:
	@scripts/ensure-deps.sh run
	cmake --preset win64
	cmake --build --preset win64
	scripts/run.sh build/win64

clean:
	rm -rf build

# Figures for docs/performance.md and docs/reliability.md. Neither is part of `make
# test`: the bench only reports, and the soak takes half an hour (SOAK_CYCLES=20 for a
# quick try).
.PHONY: bench soak
bench:
	@scripts/ensure-deps.sh
	bench/bench.sh

soak:
	@scripts/ensure-deps.sh
	bench/soak.sh
