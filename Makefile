# The two commands a newcomer needs: `make run` and `make test`.
# Each installs the Debian packages it lacks first.
SHELL := /bin/bash

# Every processor this build may use (nproc honours CPU affinity): the trees build side
# by side, each with as many compilers. The stages of make test run side by side, as
# many as there are, since they mostly wait (-j with no limit: each build's Ninja keeps
# to JOBS), each one's output shown whole once it ends (-O). make run's session speaks as
# it goes.
JOBS := $(shell nproc)
MAKEFLAGS += -j --no-print-directory
ifeq ($(filter run,$(MAKECMDGOALS)),)
MAKEFLAGS += -O
endif
# The Wine suites wait mostly on the tool's own timers, not on the processors: each runs
# this many tests at once (as many as they have on 15 cores, 5 on two).
WINE_JOBS := $(shell echo $$(($(JOBS) + 3)))

.PHONY: all test run build builds deps native win64 win32 release-checks x86-route x86-prepare \
  native-tests x64-suite x86-suite release-tests dist lint fuzz clean bench soak \
  ci ci-lint ci-fuzz ci-reproducible ci-bench-programs ci-session ci-bench ci-soak ci-docs

all: build

# $(call timed,NAME,COMMAND): COMMAND, with its seconds, its verdict, when it began and the
# processor seconds it used (its waited-for children's, from this shell's /proc stat)
# added to the file that ORVANE_STAGES names, if any (.ci/run's table of stages): on two
# cores the stages share the processors, and a stage's seconds alone do not say whether
# it waited or worked.
timed = timed_began=$$SECONDS; timed_status=0; $(2) || timed_status=$$?; [ -z "$${ORVANE_STAGES:-}" ] || \
  { read -ra timed_stat </proc/$$$$/stat; echo "$(1)|$$((SECONDS - timed_began))|$$timed_status|$$((EPOCHSECONDS - \
  ORVANE_STAGES_BEGAN - SECONDS + timed_began))|$$(((timed_stat[15] + timed_stat[16]) / $$(getconf CLK_TCK)))" \
  >>"$$ORVANE_STAGES"; }; (exit $$timed_status)
# $(call reached,NAME): the seconds since .ci/run began, as NAME's row.
reached = [ -z "$${ORVANE_STAGES:-}" ] || echo "$(1)|$$((EPOCHSECONDS - ORVANE_STAGES_BEGAN))|0" >>"$$ORVANE_STAGES"

deps:
	@scripts/ensure-deps.sh

# $(call tree,PRESET[,CONFIGURE ARGS]): configures and builds PRESET's tree under its lock,
# since two commands may build one tree at once (scripts/tree.sh). make dist builds the
# release in the same trees, with the support address it is given; the tests expect the
# build's own placeholder, so each configure here puts it back (address).
tree = $(call timed,build $(1),scripts/tree.sh locked $(1) cmake --preset $(1) $(2) && \
  scripts/tree.sh locked $(1) cmake --build --preset $(1) -j $(JOBS))
address = -UORVANE_SUPPORT_EMAIL

build: native win64
builds: native win64 win32 release-checks
	@$(call reached,builds)

native: deps
	@$(call tree,native)
win64: deps
	@$(call tree,win64,$(address))
win32: deps
	@$(call tree,win32,$(address))

release-checks: win64 win32
	cmake -S tests/release -B build/release-checks -G Ninja \
	  -DORVANE_X64_BUILD=$(CURDIR)/build/win64 -DORVANE_X86_BUILD=$(CURDIR)/build/win32 >/dev/null

# Where x86 programs run (scripts/wow64.sh; docs/building.md, "The x86 build under WoW64"),
# decided once for all of make test and kept in build/x86-route. What that place needs is
# made beside the builds, since it waits mostly on the network; where sudo would ask for a
# password, it is left to the x86 suite, which can ask.
x86-route: deps
	@scripts/wow64.sh decide
x86-prepare: x86-route
	@rm -f $(x86-done)
	@$(call timed,x86 route ready,if [ "$$(id -u)" -eq 0 ] || sudo -n true 2>/dev/null; then scripts/wow64.sh prepare; fi)

# The suites of every build and the release checks, side by side once every tree is
# built: most of their time is spent waiting on the tool's own timers. The timed ones start
# only once the x86 route is ready too, so that the root's or the VM's install never runs
# beside their timing (on two cores it starves the x64 suite's windows past their waits).
test: native-tests x64-suite x86-suite release-tests
	@$(call reached,make test)
native-tests: builds
	@echo "== native tests"
	@$(call timed,native tests,ctest --preset native -j $(JOBS))
# On the VM route the x64 suite and the release checks run once the x86 suite has ended,
# not beside it. Beside the emulator, on two cores, the tool's windows are starved past
# the tests' waits; and the emulator itself needs far more processor time for the same
# work beside other work, so only what compiles at the lowest priority runs beside it.
# The x86 suite leaves $(x86-done) however it ends, passed, failed or stopped; one killed
# outright leaves none, so the wait gives up after x86-wait seconds, an hour, where the
# suite takes under ten minutes there (docs/building.md, "CI").
x86-done := build/.x86-suite-done
x86-wait := 3600
on-vm = [[ "$$(scripts/wow64.sh where)" == vm* ]]
after-vm = if $(on-vm) && [ -n "$(filter test ci x86-suite,$(MAKECMDGOALS))" ]; then \
  began=$$SECONDS; until [ -e $(x86-done) ]; do \
    [ $$((SECONDS - began)) -lt $(x86-wait) ] || \
      { echo "make: waited $(x86-wait) s for the x86 suite to leave $(x86-done); giving up" >&2; exit 1; }; \
    sleep 2; done; fi
x64-suite: builds x86-prepare
	@$(after-vm)
	@echo "== x64 suites (host Wine)"
	@$(call timed,x64 suites,ctest --preset win64 -j $(WINE_JOBS))
# Under emulation the x86 tests are bound by the guest's two processors, not by the tool's
# timers: there two run at a time, or a test's first start waits its turn past a step's time.
x86-suite: builds x86-prepare
	@echo "== x86 suites (WoW64 in $$(scripts/wow64.sh where | cut -d' ' -f1))"
	@trap 'touch $(x86-done)' EXIT; jobs=$(WINE_JOBS); ! $(on-vm) || jobs=2; \
	  $(call timed,x86 suites,scripts/wow64.sh run ctest --preset win32 -j $$jobs)
# The release checks (but the slow one) four at a time.
release-tests: builds x86-prepare
	@$(after-vm)
	@echo "== release checks"
	@$(call timed,release checks,ctest --test-dir build/release-checks --output-on-failure -j 4 -LE slow)

# The format check over every C++ file and clang-tidy (.clang-tidy) over the program's
# own code as the x64 and x86 builds compile it; fails on any finding (scripts/lint.sh).
lint: deps
	@scripts/lint.sh

# The fuzz targets (tests/fuzz/), built with clang's libFuzzer and run for FUZZ_SECONDS
# each, FUZZ_JOBS at a time (scripts/fuzz.sh). make test runs them only over their
# committed inputs, with the native build (fuzz_regression_*).
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1
fuzz: deps
	@FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(FUZZ_JOBS) scripts/fuzz.sh

# The release packages in dist/; see docs/releasing.md.
dist: deps
	scripts/dist.sh

run:
	@scripts/ensure-deps.sh run
	scripts/tree.sh locked win64 cmake --preset win64 $(address)
	scripts/tree.sh locked win64 cmake --build --preset win64 -j $(JOBS)
	scripts/run.sh build/win64

clean:
	rm -rf build

# Figures for docs/performance.md and docs/reliability.md. Neither is part of `make
# test`: the bench only reports, and the soak takes half an hour (SOAK_CYCLES=20 for a
# quick try).
bench: deps
	bench/bench.sh
soak: deps
	bench/soak.sh

# .ci/run: make test, and beside it, at the lowest priority, what only builds and compares
# and so waits on no timer: it takes only the processor time that make test leaves, most
# of one processor while the x86 suite is emulated. Every command the developers'
# documents name runs here once per landing: make lint; the reproducible release (HEAD's
# release from this clean clone, in the trees make test has built, against one built from
# nothing in another folder, byte for byte); the quick bench's programs. They start once
# make test's trees are built, or they would hold the trees' locks at the lowest priority
# while make test waits.
# What waits on the tool's own timers runs after make test, side by side, each on its own
# display and in its own Wine prefix; their figures are not judged here. The fuzz targets
# run from the start, 30 s each at the lowest priority, as they need no tree of make
# test's: one at a time on two cores, so that they take at most one processor, and one
# per four processors on more, so that eight of them end beside make test, not after it.
ci: test ci-lint ci-fuzz ci-reproducible ci-bench-programs ci-session ci-bench ci-soak ci-docs
ci-lint ci-reproducible ci-bench-programs: builds
ci-fuzz: deps
ci-session ci-bench ci-soak ci-docs: test
# COMMAND at the lowest priority, by its own processes' scheduling, which their children
# inherit: SCHED_IDLE, which the kernel takes the processor from at once for any other
# task that wakes (the VM's processor threads wait on each other, and beside work at mere
# nice 19 a woken one can still wait out that work's time slice); nice 19 where that
# policy is refused. It stays in make's session, and so in its autogroup, the group a
# nice value counts in.
quietly = bash -c 'if chrt --idle 0 true 2>/dev/null; then exec chrt --idle 0 "$$@"; fi; \
  echo "quietly: SCHED_IDLE is refused here, so $$1 runs at nice 19" >&2; exec nice -n 19 "$$@"' quietly
ci-lint:
	@echo "== make lint"
	@$(call timed,make lint,$(quietly) $(MAKE) lint)
ci-fuzz:
	@echo "== make fuzz, 30 s each"
	@$(call timed,make fuzz (30 s each),$(quietly) $(MAKE) fuzz FUZZ_SECONDS=30 \
	  FUZZ_JOBS=$$(( $(JOBS) >= 8 ? $(JOBS) / 4 : 1 )))
ci-reproducible:
	@echo "== reproducible release"
	@$(call timed,reproducible release,$(quietly) tests/release/reproducible.sh --first-copy-is-this-checkout \
	  build/release-checks/reproducible)
ci-bench-programs:
	@echo "== quick bench: its programs"
	@$(call timed,quick bench: its programs,$(quietly) bench/bench.sh build)
ci-session:
	@echo "== make run (headless session)"
	@$(call timed,make run (headless session),ORVANE_HEADLESS=1 $(MAKE) run)
ci-bench:
	@echo "== quick bench"
	@$(call timed,quick bench,$(MAKE) bench BENCH_RUNS=1 BENCH_IDLE_RUNS=1 BENCH_IDLE_SECONDS=2)
ci-soak:
	@echo "== soak, 10 cycles"
	@$(call timed,soak (10 cycles),$(MAKE) soak SOAK_CYCLES=10)
# The commands the developers' documents show, read from the documents themselves.
ci-docs:
	@echo "== the documents' commands"
	@$(call timed,the documents' commands,tests/docs/documented-commands.sh)
