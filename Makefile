# The two set-up commands: `make run` and `make test`. Both install what is
# missing on a Debian machine, then build in build/.
PACKAGES := cmake make g++ pkg-config qt6-base-dev qt6-charts-dev libqt6opengl6-dev libqt6sql6-sqlite qt6-translations-l10n \
            libsqlite3-dev libicu-dev zlib1g-dev sqlite3 fonts-wqy-zenhei fonts-hanazono fonts-symbola xvfb xauth xdotool \
            imagemagick poppler-utils desktop-file-utils appstream \
            libxlsxwriter-dev libzip-dev libexpat1-dev mdbtools-dev libcsv-dev python3-openpyxl \
            postgresql libqt6sql6-psql \
            libmicrohttpd-dev libsodium-dev libqrencode-dev zbar-tools chromium chromium-driver python3-selenium
BUILD := build
PROGRAM := program
WERROR ?= OFF
JOBS := $(shell nproc 2>/dev/null || echo 2)
SUDO := $(shell [ "$$(id -u)" -eq 0 ] || echo sudo)

.PHONY: deps build test run layout bench clean check-sanitize fuzz

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) apt-get update && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUTING_WERROR=$(WERROR)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer.
check-sanitize: deps
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DLUTING_SANITIZE=ON -DLUTING_WERROR=$(WERROR)
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

# libFuzzer targets, each run for FUZZ_RUNS inputs (not part of CI).
FUZZ_RUNS ?= 1000000
FUZZ_PACKAGES := clang libclang-rt-14-dev
fuzz: deps
	@missing=""; for p in $(FUZZ_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	[ -z "$$missing" ] || $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUTING_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS)
	@for target in build-fuzz/fuzz/*_fuzz; do \
	  name=$$(basename $$target _fuzz); work=$$(mktemp -d); \
	  cp fuzz/corpus/$$name/* $$work/ 2>/dev/null || true; \
	  echo "== $$name: $(FUZZ_RUNS) runs"; \
	  QT_QPA_PLATFORM=offscreen $$target -runs=$(FUZZ_RUNS) $$work || exit 1; \
	  rm -rf $$work; \
	done

# The program folder: the executable with its data files beside it (see
# cmake/install.cmake). The ledger and the report template there are the
# user's: they are laid out only when missing.
layout: build
	cmake --install $(BUILD) --prefix $(PROGRAM)

run: layout
	./$(PROGRAM)/luting

# Speed and memory at ledger scale (README, Performance). Not part of the
# tests: figures depend on the machine. Extra flags: BENCH_ARGS="--devices N".
bench: build
	QT_QPA_PLATFORM=offscreen $(BUILD)/bench/luting-bench $(BENCH_ARGS)

clean:
	rm -rf $(BUILD)
