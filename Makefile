# The README's commands. PYTHON=python3.14 uses an existing interpreter on the host instead of
# the provisioned Debian testing root.
PYTHON ?=
DEVENV := $(if $(PYTHON),env VELMORA_PYTHON=$(PYTHON) ,)tools/devenv
BUILD ?= build/dev

.PHONY: test demo bench check env clean
test:
	VELMORA_BUILD_DIR=$(BUILD) $(DEVENV) tools/test

# Sanitizers, reference leaks, hostile input and threads under load (tools/check; needs the
# provisioned environment: its sanitizer runtimes and debug interpreter).
check:
	VELMORA_BUILD_DIR=$(BUILD) tools/check

demo:
	VELMORA_BUILD_DIR=$(BUILD) $(DEVENV) python3 demo/run_demo.py --out demo-output

# Core micro-benchmarks and the station benchmark on a release build of their own (tools/bench).
BENCH_BUILD ?= build/bench
bench:
	VELMORA_BUILD_DIR=$(BENCH_BUILD) VELMORA_BUILD_TYPE=Release \
	  VELMORA_CMAKE_ARGS="-DVELMORA_BENCH=ON -DVELMORA_TESTS=OFF" $(DEVENV) tools/bench

env:
	tools/provision

clean:
	rm -rf build

# Validation against the NGA-West2 models and the stress calibration (validation/): a Markdown
# report with tables and figures in validation-output/.
.PHONY: validate
validate:
	VELMORA_BUILD_DIR=$(BUILD) $(DEVENV) python3 validation/run_validation.py --out validation-output

# A wheel that installs without a compiler (FFTW, GeographicLib, SLEEF and the C++ runtime
# inside; tools/wheel), written to dist/, and its check: installed into a fresh virtual
# environment of a minimal root with no compiler and no headers, the quick start, the command
# line and the record digests run there.
.PHONY: wheel wheel-check
wheel:
	tools/wheel build dist

wheel-check: wheel
	tools/wheel check

# The documentation (docs/): Sphinx with the examples of docs/examples run by sphinx-gallery,
# warnings as errors, into docs/_build/html.
.PHONY: docs
docs:
	VELMORA_BUILD_DIR=$(BUILD) $(DEVENV) python3 -m sphinx -W --keep-going -b html -j 1 docs docs/_build/html
