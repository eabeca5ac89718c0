# The README's commands. PYTHON=python3.14 uses an existing interpreter on the host instead of
# the provisioned Debian testing root.
PYTHON ?=
DEVENV := $(if $(PYTHON),env VELMORA_PYTHON=$(PYTHON) ,)tools/devenv
BUILD ?= build/dev

.PHONY: test demo bench check env clean
test:
	VELMORA_BUILD_DIR=$(BUILD) $(DEVENV) bash -o pipefail -c 'ctest --test-dir $(BUILD) --output-on-failure -j2 | tail -n 25 && python3 -m pytest -q tests/python'

env:
	tools/provision

clean:
	rm -rf build
