# The two commands a newcomer needs: `make run` and `make test`.
# Each installs the Debian packages it lacks first.
SHELL := /bin/bash
XVFB := xvfb-run -a -s "-screen 0 1280x1024x24"

.PHONY: all test run build native win64 clean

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

test: native win64
	ctest --preset native
	$(XVFB) ctest --preset win64

run:
	@scripts/ensure-deps.sh run
	cmake --preset win64
	cmake --build --preset win64
	scripts/run.sh build/win64

clean:
	rm -rf build
