# The commands a user needs. `make` builds optimised into build/; `make test` builds with checks
# into build-dev/ and runs the tests; `make demo` runs an example job on four tasks; `make install
# PREFIX=dir` installs the optimised build there; `make bench` builds the benchmarks optimised and
# prints what they measured beside the machine's limits and UCX's ucx_perftest; `make faults` runs
# the kill run at full length (KILL_RUNS jobs, each with a random task killed at a random moment);
# `make soak` runs a seeded, self-checking mix of every kind of traffic for SOAK_SECONDS (60 by
# default) under SOAK_SEED (fresh by default), with the checks' build or, with SOAK_PRESET=asan or
# tsan, under a sanitizer; `make tidy` runs clang-tidy over the library's sources.

JOBS ?= 3
KILL_RUNS ?= 200
PREFIX ?= /usr/local
# iproute2 and the ssh pair serve the test that runs a job across network namespaces; valgrind the
# test that a job sends no byte it never wrote; ucx-utils the benchmarks' peer, ucx_perftest,
# whose figures `make bench` shows beside ours.
PACKAGES := cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev gfortran clang-format \
  pkg-config iproute2 openssh-client openssh-server clang-tidy-16 valgrind
# What `make bench` needs beside them: ucx-utils has UCX's ucx_perftest, whose figures the table
# shows beside ours.
BENCH_PACKAGES := ucx-utils
# An older clang-tidy cannot read the standard library's std::source_location.
TIDY ?= clang-tidy-16

.PHONY: all packages bench-packages demo test faults install bench soak tidy clean

all: packages
	cmake --preset release -DTAVO_TESTS=OFF
	ninja -C build -j$(JOBS)

# On Debian, install what is missing of the packages named when root, or name it.
define install_missing
	@command -v dpkg >/dev/null 2>&1 || exit 0; \
	missing=""; \
	for package in $(1); do \
	  dpkg -s $$package >/dev/null 2>&1 || missing="$$missing $$package"; \
	done; \
	[ -z "$$missing" ] && exit 0; \
	if [ "$$(id -u)" = 0 ]; then \
	  echo "Installing$$missing"; \
	  apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	else \
	  echo "Missing packages:$$missing"; \
	  echo "Install them with: sudo apt-get install$$missing"; \
	  exit 1; \
	fi
endef

packages:
	$(call install_missing,$(PACKAGES))

bench-packages:
	$(call install_missing,$(PACKAGES) $(BENCH_PACKAGES))

demo: all
	build/bin/mpiexec -n 4 --hosts 127.0.0.1:2,127.0.0.2:2 --label build/examples/ring_allreduce

test: packages
	cmake --preset dev
	ninja -C build-dev -j$(JOBS)
	ctest --test-dir build-dev -j$(JOBS) --output-on-failure

faults: packages
	cmake --preset dev
	ninja -C build-dev -j$(JOBS)
	TAVO_KILL_RUNS=$(KILL_RUNS) ctest --test-dir build-dev -L faults --output-on-failure -V

install: all
	cmake --install build --prefix $(PREFIX)

# The pack benchmark runs on the datatype tests' support code, which only a tree with the tests has.
bench: bench-packages
	cmake --preset release -DTAVO_TESTS=ON
	ninja -C build -j$(JOBS) run_benchmarks

# The checks of .clang-tidy over the library's sources, with the dev tree's compile commands. The
# counts of compiler warnings that the checks leave out are not shown.
tidy: packages
	cmake --preset dev >/dev/null
	@status=0; \
	find mpi tavo platform bindings -name '*.cpp' | sort | \
	  xargs -P$(JOBS) -n4 $(TIDY) -p build-dev --quiet >build-dev/tidy.log 2>&1 || status=$$?; \
	grep -vE '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$$' build-dev/tidy.log; \
	[ $$status = 0 ] && echo "clang-tidy finds nothing in the library's sources"; \
	exit $$status

SOAK_PRESET ?= dev
soak: packages
	cmake --preset $(SOAK_PRESET)
	ninja -C build-$(SOAK_PRESET) -j$(JOBS) soak_job
	tests/soak/soak.sh build-$(SOAK_PRESET)/tests/bin/soak_job build-$(SOAK_PRESET)/bin/mpiexec

clean:
	rm -rf build build-dev build-asan build-tsan
