# The two set-up commands: `make run` and `make test`. Both install what is
# missing on a Debian machine, then build in build/.
PACKAGES := cmake make g++ pkg-config qt6-base-dev libqt6sql6-sqlite qt6-translations-l10n \
            libsqlite3-dev sqlite3 fonts-wqy-zenhei xvfb xauth xdotool imagemagick poppler-utils
BUILD := build
PROGRAM := program
JOBS := $(shell nproc 2>/dev/null || echo 2)
SUDO := $(shell [ "$$(id -u)" -eq 0 ] || echo sudo)

.PHONY: deps build test run layout bench clean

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
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The program folder: the executable with its data files beside it. The
# ledger there is the user's: it is laid out only when missing.
layout: build
	mkdir -p $(PROGRAM)/Data $(PROGRAM)/Reports
	cp -f $(BUILD)/luting $(PROGRAM)/luting
	cp -f $(BUILD)/shipped/Data/Temp.mdb $(PROGRAM)/Data/Temp.mdb
	[ -e $(PROGRAM)/Data/Data.mdb ] || cp $(BUILD)/shipped/Data/Data.mdb $(PROGRAM)/Data/Data.mdb
	[ -e $(PROGRAM)/Reports/Report_TZ.fr3 ] || cp $(BUILD)/shipped/Reports/Report_TZ.fr3 $(PROGRAM)/Reports/Report_TZ.fr3

run: layout
	./$(PROGRAM)/luting

# Speed and memory at ledger scale (README, Performance). Not part of the
# tests: figures depend on the machine. Extra flags: BENCH_ARGS="--devices N".
bench: build
	QT_QPA_PLATFORM=offscreen $(BUILD)/bench/luting-bench $(BENCH_ARGS)

clean:
	rm -rf $(BUILD)
