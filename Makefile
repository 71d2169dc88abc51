# The two commands a newcomer needs: `make run` and `make test`.
# Each installs the Debian packages it lacks first.
SHELL := /bin/bash

.PHONY: all test run build native win64 win32 release-checks x86-route dist lint clean

all: build

# Two commands may build one tree at once (make run beside make test, or the stages of
# .ci/run side by side), so CMake and Ninja take the tree's lock first.
locked = mkdir -p build && flock build/.$(1).lock
# make dist builds the release in the same trees, with the support address it is given;
# the tests expect the build's own placeholder, so each configure here puts it back.
address = -UORVANE_SUPPORT_EMAIL

build: native win64

native:
	@scripts/ensure-deps.sh
	$(call locked,native) cmake --preset native
	$(call locked,native) cmake --build --preset native

win64:
	@scripts/ensure-deps.sh
	$(call locked,win64) cmake --preset win64 $(address)
	$(call locked,win64) cmake --build --preset win64

win32:
	@scripts/ensure-deps.sh
	$(call locked,win32) cmake --preset win32 $(address)
	$(call locked,win32) cmake --build --preset win32

release-checks: win64 win32
	cmake -S tests/release -B build/release-checks -G Ninja \
	  -DORVANE_X64_BUILD=$(CURDIR)/build/win64 -DORVANE_X86_BUILD=$(CURDIR)/build/win32 >/dev/null

# Both builds' Windows suites and the release checks run side by side
# (scripts/wine-suites.sh), the x86 suite where scripts/wow64.sh says (README.md, "The
# x86 build under WoW64").
test: x86-route native win64 win32 release-checks
	ctest --preset native
	scripts/wine-suites.sh

# The format check over every C++ file and clang-tidy (.clang-tidy) over the program's
# own code as the x64 and x86 builds compile it; fails on any finding (scripts/lint.sh).
lint:
	@scripts/lint.sh

# The release packages in dist/; see "Releasing" in README.md.
dist:
	@scripts/ensure-deps.sh
	scripts/dist.sh

# What the x86 suites run in is made beside the builds, since it waits mostly on the
# network; the suites wait for it under its lock, and say why if it failed. Where sudo
# would ask for a password, it is left to the suites, which can ask.
x86-route:
	@scripts/ensure-deps.sh
	@mkdir -p build
	@echo "x86 programs run in: $$(scripts/wow64.sh where)"
	@if [ "$$(id -u)" -eq 0 ] || sudo -n true 2>/dev/null; then \
	  echo "making it ready beside the builds (build/x86-route.log)"; \
	  setsid scripts/wow64.sh prepare </dev/null >>build/x86-route.log 2>&1 & \
	fi

run:
	@scripts/ensure-deps.sh run
	$(call locked,win64) cmake --preset win64 $(address)
	$(call locked,win64) cmake --build --preset win64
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
